#include "wire/nmea_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

#include "wire/nmea_decoder.h"
#include "wire/nmea_record.h"

namespace nmea_bridge {
namespace {

constexpr int64_t kSecondNs = 1000000000;
constexpr int64_t kShortestPaceNs = 115000000;  // 8.7 record lines a second fill 9600 baud
constexpr size_t kReadChunk = 16384;
constexpr size_t kReadBudget = 65536;  // a replayed file's bytes read in one serve at most

void Note(const std::string& message) {
  std::string text = "naviko-sim: " + message + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

speed_t BaudConstant(int baud) {
  switch (baud) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B4800;
  }
}


enum class Kind { kDevice, kFile, kStream };

// Opens path ("-": standard input, not owned) and tells what it is; a
// device is set to baud unless that is 0. A terminal on standard input is
// left as it is set.
int OpenSource(const std::string& path, int baud, Kind& kind, bool& owned, std::string& error) {
  int fd = 0;
  owned = path != "-";
  if (owned) {
    fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error = Failure(path);
      return -1;
    }
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = Failure(path == "-" ? "standard input" : path);
    if (owned) close(fd);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    error = path + ": is a folder";
    if (owned) close(fd);
    return -1;
  }
  if (isatty(fd)) {
    kind = Kind::kDevice;
    if (owned && baud != 0 && !MakeRawLine(fd, baud)) {
      error = Failure(path);
      if (owned) close(fd);
      return -1;
    }
  } else {
    kind = S_ISREG(st.st_mode) ? Kind::kFile : Kind::kStream;
  }
  return fd;
}

class NmeaSource : public BridgeSource {
 public:
  NmeaSource(std::string path, int baud) : path_(std::move(path)), baud_(baud) {}
  ~NmeaSource() override { CloseFd(); }

  bool Start(int64_t, std::string& error) override {
    fd_ = OpenSource(path_, baud_, kind_, owned_, error);
    return fd_ >= 0;
  }

  int WaitFd() const override { return kind_ == Kind::kFile || ended_ ? -1 : fd_; }
  short WaitEvents() const override { return POLLIN; }

  int64_t WakeAtNs() const override {
    if (fd_ < 0 && kind_ == Kind::kDevice && !ended_) return reopenAtNs_;
    if (kind_ != Kind::kFile) return -1;
    if (!held_.empty()) return dueNs_;
    return ended_ ? -1 : 0;
  }

  void Serve(int64_t nowNs, short revents, std::vector<std::string>& lines) override {
    if (kind_ == Kind::kFile) {
      ServeFile(nowNs, lines);
      return;
    }
    if (fd_ < 0) {
      if (nowNs >= reopenAtNs_) Reopen(nowNs);
      return;
    }
    if (revents == 0) return;
    char buffer[kReadChunk];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    int readError = n < 0 ? errno : 0;
    if (n > 0) {
      decoder_.Take(std::string_view(buffer, static_cast<size_t>(n)), reports_);
      TakeReports(lines);
      return;
    }
    if (n < 0 && (readError == EINTR || readError == EAGAIN || readError == EWOULDBLOCK)) return;
    // The end, or the device went away.
    decoder_.Finish(reports_);
    TakeReports(lines);
    if (kind_ == Kind::kDevice && owned_) {
      Note("nmea: " + path_ + (n < 0 ? ": " + std::string(std::strerror(readError)) : ": hung up") +
           "; opening it again once a second");
      CloseFd();
      reopenAtNs_ = nowNs + kSecondNs;
      Relearn();
    } else {
      Note("nmea: " + Name() + ": end of input");
      ended_ = true;
      CloseFd();
    }
  }

  std::string Summary() const override {
    NmeaCounts total = decoder_.Counts();
    total += carried_;
    return "nmea: " + Name() + ": " + DescribeCounts(total);
  }

 private:
  std::string Name() const { return path_ == "-" ? "standard input" : path_; }

  void CloseFd() {
    if (fd_ >= 0 && owned_) close(fd_);
    fd_ = -1;
  }

  // A device that comes back may be another receiver: its cycle is learnt
  // anew, with the counts kept.
  void Relearn() {
    carried_ += decoder_.Counts();
    decoder_ = NmeaDecoder();
  }

  void Reopen(int64_t nowNs) {
    std::string error;
    Kind kind;
    bool owned;
    int fd = OpenSource(path_, baud_, kind, owned, error);
    if (fd < 0) {
      reopenAtNs_ = nowNs + kSecondNs;
      return;
    }
    fd_ = fd;
    kind_ = kind == Kind::kDevice ? Kind::kDevice : Kind::kStream;
    Note("nmea: " + path_ + ": open again");
  }

  void TakeReports(std::vector<std::string>& lines) {
    for (const EpochReport& report : reports_) lines.push_back(maker_.Line(report));
    reports_.clear();
  }

  // A replayed file: one epoch is read ahead and held until it is due.
  void ServeFile(int64_t nowNs, std::vector<std::string>& lines) {
    size_t budget = kReadBudget;
    for (;;) {
      if (!held_.empty()) {
        if (dueNs_ < 0) {
          dueNs_ = sentNs_ < 0 ? nowNs : sentNs_ + FilePaceNs(sentMs_, held_.front().msOfDay);
        }
        if (nowNs < dueNs_) return;
        lines.push_back(maker_.Line(held_.front()));
        sentMs_ = held_.front().msOfDay;
        // Late (the loop was held up): the pace goes on from now.
        sentNs_ = nowNs - dueNs_ < kShortestPaceNs ? dueNs_ : nowNs;
        dueNs_ = -1;
        held_.pop_front();
        continue;
      }
      if (ended_) return;
      size_t lineEnd = pending_.find('\n', position_);
      if (lineEnd == std::string::npos && pending_.size() - position_ > NmeaDecoder::kMaxSentence + 8) {
        lineEnd = pending_.size() - 1;  // no line end in sight: the decoder drops it
      }
      if (lineEnd == std::string::npos) {
        if (budget == 0) return;  // served again at once
        pending_.erase(0, position_);
        position_ = 0;
        char buffer[kReadChunk];
        ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
          pending_.append(buffer, static_cast<size_t>(n));
          budget -= std::min(budget, static_cast<size_t>(n));
          continue;
        }
        if (n < 0) Note(Failure("nmea: " + Name()));
        decoder_.Take(std::string_view(pending_).substr(position_), fileReports_);
        decoder_.Finish(fileReports_);
        pending_.clear();
        position_ = 0;
        ended_ = true;
        Note("nmea: " + Name() + ": end of the file");
        CloseFd();
      } else {
        decoder_.Take(std::string_view(pending_).substr(position_, lineEnd + 1 - position_),
                      fileReports_);
        position_ = lineEnd + 1;
      }
      for (EpochReport& report : fileReports_) held_.push_back(std::move(report));
      fileReports_.clear();
    }
  }

  std::string path_;
  int baud_;
  Kind kind_ = Kind::kStream;
  bool owned_ = true;
  int fd_ = -1;
  bool ended_ = false;
  int64_t reopenAtNs_ = -1;
  NmeaDecoder decoder_;
  NmeaCounts carried_;
  RecordMaker maker_;
  std::vector<EpochReport> reports_;

  // A replayed file.
  std::string pending_;
  size_t position_ = 0;
  std::vector<EpochReport> fileReports_;
  std::deque<EpochReport> held_;
  int64_t dueNs_ = -1;
  int64_t sentNs_ = -1;
  std::optional<int> sentMs_;
};

}  // namespace

// Raw bytes in, 8N1 at the rate given, no flow control; the modem lines are
// not waited for.
bool MakeRawLine(int fd, int baud) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, BaudConstant(baud));
  cfsetospeed(&t, BaudConstant(baud));
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

int64_t FilePaceNs(std::optional<int> previousMs, std::optional<int> nextMs) {
  if (!previousMs || !nextMs) return kSecondNs;
  int64_t apart = *nextMs - *previousMs;
  if (apart < -43200000) apart += 86400000;  // across midnight
  if (apart <= 0) return kSecondNs;
  return std::clamp<int64_t>(apart * 1000000, kShortestPaceNs, kSecondNs);
}

bool CheckNmeaSource(const std::string& path, std::string& error) {
  Kind kind;
  bool owned;
  int fd = OpenSource(path, 0, kind, owned, error);
  if (fd < 0) return false;
  if (owned) close(fd);
  return true;
}

std::unique_ptr<BridgeSource> MakeNmeaSource(const std::string& path, int baud) {
  return std::make_unique<NmeaSource>(path, baud);
}

}  // namespace nmea_bridge
