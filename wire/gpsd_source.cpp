// The bridge's connection to a gpsd daemon (see wire/nmea_source.h).
//
// What it says on the error stream, each once until things change: the
// first time the daemon cannot be reached or its connection ends, that it
// is connected again once it speaks, and each time another device is
// followed. A daemon that is not there (refused, no route, a name that does
// not resolve) is tried again every second. One that takes the connection
// and ends it before saying anything is tried again after 1 s, 2 s, 4 s and
// so on, at most 30 s apart, until one of its connections brings a report.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/shown_text.h"
#include "wire/gpsd_reports.h"
#include "wire/nmea_record.h"
#include "wire/nmea_source.h"

namespace nmea_bridge {
namespace {

constexpr int64_t kSecondNs = 1000000000;
constexpr int64_t kLongestBackOffNs = 30 * kSecondNs;
// gpsd's longest reports (a SKY of many satellites) are a few kilobytes; a
// longer line is dropped.
constexpr size_t kMaxLine = 262144;

void Note(const std::string& message) {
  std::string text = "naviko-sim: " + message + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

class GpsdSource : public BridgeSource {
 public:
  GpsdSource(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {}
  ~GpsdSource() override {
    Disconnect();
    if (addresses_) freeaddrinfo(addresses_);
  }

  // Succeeds even when the daemon cannot be reached, since Serve goes on trying; the error string
  // stays untouched.
  bool Start(int64_t nowNs, std::string&) override {
    Connect(nowNs);
    return true;
  }

  int WaitFd() const override { return fd_; }
  short WaitEvents() const override { return connecting_ ? POLLOUT : POLLIN; }
  int64_t WakeAtNs() const override { return fd_ < 0 ? retryAtNs_ : -1; }

  void Serve(int64_t nowNs, short revents, std::vector<std::string>& lines) override {
    if (fd_ < 0) {
      if (nowNs >= retryAtNs_) Connect(nowNs);
      return;
    }
    if (revents == 0) return;
    if (connecting_) {
      int problem = 0;
      socklen_t size = sizeof problem;
      if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &problem, &size) != 0) problem = errno;
      if (problem != 0) {
        lastError_ = std::strerror(problem);
        Disconnect();
        ConnectNext(trying_ ? trying_->ai_next : nullptr, nowNs);
        return;
      }
      Connected(nowNs);
      return;
    }
    char buffer[16384];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      Lost(n < 0 ? std::strerror(errno) : "the daemon closed the connection", nowNs);
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      char c = buffer[i];
      if (c == '\n') {
        if (!overlong_) TakeLine(nowNs, lines);
        line_.clear();
        overlong_ = false;
      } else if (line_.size() < kMaxLine) {
        line_ += c;
      } else {
        overlong_ = true;
      }
    }
  }

  std::string Summary() const override {
    return "gpsd at " + Where() + ": " + DescribeCounts(reports_.Counts());
  }

 private:
  std::string Where() const {
    // A host with a colon is an IPv6 address and needs brackets to part it from the port: ::1 and
    // 2947 give [::1]:2947.
    return (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) + ":" + port_;
  }

  void TakeLine(int64_t nowNs, std::vector<std::string>& lines) {
    int64_t unreadable = reports_.Counts().unreadable;
    EpochReport report;
    if (reports_.TakeLine(line_, report, nowNs)) lines.push_back(maker_.Line(report));
    std::string previous;
    if (reports_.TakeSwitch(previous)) {
      Note("gpsd " + Where() + ": following " + shown_text::Shown(reports_.Device()) + " (was " +
           shown_text::Shown(previous) + ")");
    }
    if (spoke_ || reports_.Counts().unreadable != unreadable) return;
    // The daemon speaks: this connection works.
    spoke_ = true;
    backOffNs_ = kSecondNs;
    if (complained_) Note("gpsd " + Where() + ": connected again");
    complained_ = false;
  }

  // Looks the address up (again: a name may not resolve yet), then tries it.
  void Connect(int64_t nowNs) {
    if (addresses_) freeaddrinfo(addresses_);
    addresses_ = nullptr;
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    int status = getaddrinfo(host_.c_str(), port_.c_str(), &hints, &addresses_);
    if (status != 0) {
      addresses_ = nullptr;
      lastError_ = gai_strerror(status);
    }
    ConnectNext(addresses_, nowNs);
  }

  // Tries the addresses from next on; after the last, waits a second.
  void ConnectNext(struct addrinfo* next, int64_t nowNs) {
    for (trying_ = next; trying_; trying_ = trying_->ai_next) {
      fd_ = socket(trying_->ai_family, trying_->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                   trying_->ai_protocol);
      if (fd_ < 0) {
        lastError_ = std::strerror(errno);
        continue;
      }
      if (connect(fd_, trying_->ai_addr, trying_->ai_addrlen) == 0) {
        Connected(nowNs);
        return;
      }
      if (errno == EINPROGRESS) {
        connecting_ = true;
        return;
      }
      // Kept before Disconnect, because close may overwrite errno.
      lastError_ = std::strerror(errno);
      Disconnect();
    }
    // One message per outage: the flag silences later failures until Connected clears it.
    if (!complained_) {
      Note("gpsd " + Where() + ": " + lastError_ + " (retrying every second)");
      complained_ = true;
    }
    retryAtNs_ = nowNs + kSecondNs;
  }

  void Connected(int64_t nowNs) {
    connecting_ = false;
    spoke_ = false;
    size_t length = sizeof kGpsdWatch - 1;
    if (send(fd_, kGpsdWatch, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) {
      Lost(std::strerror(errno), nowNs);
    }
  }

  // The connection ended. After one that brought reports the daemon is
  // connected again in a second; after one that brought nothing, later
  // each time.
  void Lost(const std::string& why, int64_t nowNs) {
    if (!complained_) {
      Note("gpsd " + Where() + ": " + why +
           (spoke_ ? " (connecting again)" : " before it said anything (trying again less and less often)"));
    }
    complained_ = true;
    Disconnect();
    retryAtNs_ = nowNs + backOffNs_;
    if (!spoke_) backOffNs_ = std::min(2 * backOffNs_, kLongestBackOffNs);
    spoke_ = false;
  }

  // Drops the half-read line too, or its beginning would be joined to the first line of the next
  // connection. May be called with no socket open.
  void Disconnect() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    connecting_ = false;
    line_.clear();
    overlong_ = false;
  }

  std::string host_, port_;
  struct addrinfo* addresses_ = nullptr;
  struct addrinfo* trying_ = nullptr;
  int fd_ = -1;
  bool connecting_ = false;
  bool complained_ = false;  // a failure was said, and no report has come since
  bool spoke_ = false;       // the daemon has sent a report on this connection
  int64_t backOffNs_ = kSecondNs;
  std::string lastError_ = "no address";
  int64_t retryAtNs_ = -1;
  std::string line_;
  bool overlong_ = false;
  GpsdReports reports_;
  RecordMaker maker_;
};

bool ValidPort(const std::string& port) {
  // Five digits at most keep value below 100000, so the sum cannot overflow; 99999 is then refused
  // by the range check.
  if (port.empty() || port.size() > 5) return false;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

// Both results are set to their defaults first and replaced only once the whole text has passed,
// so a refused text leaves the defaults. ":3000" gives localhost and 3000, "[::1]" gives ::1 and
// 2947, and "host:" is refused for its empty port.
bool SplitGpsdAddress(const std::string& text, std::string& host, std::string& port) {
  host = "localhost";
  port = "2947";
  std::string hostPart, portPart;
  bool portGiven = false;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos || close == 1) return false;
    hostPart = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      portPart = text.substr(close + 2);
      portGiven = true;
    }
  } else {
    size_t colon = text.find(':');
    // Two colons without brackets could be an IPv6 address with or without a port, so the text is
    // refused.
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) return false;
    hostPart = text.substr(0, colon);
    if (colon != std::string::npos) {
      portPart = text.substr(colon + 1);
      portGiven = true;
    }
  }
  if (portGiven && !ValidPort(portPart)) return false;
  for (char c : hostPart) {
    if (c <= ' ' || c > '~') return false;
  }
  if (!hostPart.empty()) host = hostPart;
  if (portGiven) port = portPart;
  return true;
}

std::unique_ptr<BridgeSource> MakeGpsdSource(const std::string& host, const std::string& port) {
  return std::make_unique<GpsdSource>(host, port);
}

}  // namespace nmea_bridge
