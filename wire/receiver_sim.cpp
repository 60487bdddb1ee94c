// The simulator's run: one poll loop that sends the lines at their times
// (or those a bridge made), queues and writes them as the line takes them,
// reads the commands, and stops on a signal, a hang-up or when told to.
#include "wire/receiver_sim.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wire/nmea_source.h"
#include "wire/sim_commands.h"
#include "wire/sim_line.h"
#include "wire/sim_record_lines.h"

namespace receiver_sim {
namespace {

using detail::CommandRecorder;
using detail::HungUpNow;
using detail::kSignalCheckNs;
using detail::kTypicalLine;
using detail::LineMaker;
using detail::NonBlockingScope;
using detail::SignalScope;
using detail::stopSignal;
using detail::TakePendingStopSignal;

int64_t MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Complain(const std::string& message) {
  std::string text = "naviko-sim: " + message + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// ---------------------------------------------------------------------------
// The run

constexpr int64_t kSecondNs = 1000000000;
constexpr int64_t kHungUpCheckNs = 100000000;  // how often a hung-up line is looked at
constexpr size_t kMaxQueued = 8;               // lines waiting to go out; more are dropped
constexpr int kStaleBytes = 2 * static_cast<int>(kTypicalLine) + 36;  // unread at the slave

class Run {
 public:
  // bridge: where the lines come from instead of the route or the replay;
  // started already.
  Run(const SimulatorOptions& o, int fd, int heldSlaveFd, std::vector<std::string> replay,
      nmea_bridge::BridgeSource* bridge = nullptr)
      : options_(o), fd_(fd), heldSlaveFd_(heldSlaveFd), maker_(o, std::move(replay)),
        bridge_(bridge) {
    intervalNs_ = static_cast<int64_t>(std::llround(kSecondNs / o.rate));
  }

  bool OpenRecorder(std::string& error) { return recorder_.Open(options_, fd_, error); }

  int Loop(const sigset_t* waitMask) {
    seenOpen_ = !HungUpNow(fd_);
    hungUp_ = !seenOpen_;
    int64_t nextLineNs = MonotonicNs();
    int64_t signalCheckNs = nextLineNs + kSignalCheckNs;
    bool signalsOpen = false;  // the last wait let them in
    while (stopSignal == 0) {
      int64_t now = MonotonicNs();
      if (signalsOpen) {
        // The wait just over took every signal that had come: none is
        // pending, and the next look is due a while after it.
        signalsOpen = false;
        signalCheckNs = now + kSignalCheckNs;
      } else if (now >= signalCheckNs) {
        signalCheckNs = now + kSignalCheckNs;
        TakePendingStopSignal();
        if (stopSignal != 0) break;
      }
      if (hangupAtNs_ < 0 && options_.hangupAfter >= 0 && sent_ >= options_.hangupAfter) {
        // A pty drops what its slave has not read when the master closes:
        // give the other side a line's time to take the last one.
        hangupAtNs_ = now + std::max(kSecondNs / 5, std::min(2 * kSecondNs, intervalNs_));
      }
      if (hangupAtNs_ >= 0 && (now >= hangupAtNs_ || SlaveTookEverything(now))) return 0;
      int64_t bridgeWakeNs = bridge_ ? bridge_->WakeAtNs() : -1;
      if (bridgeWakeNs >= 0 && now >= bridgeWakeNs) {
        ServeBridge(now, 0);
        if (!WriteQueued()) return 1;
        if (ended_) return 0;
        continue;
      }
      if (!bridge_ && Sending() && now >= nextLineNs) {
        SendLine();
        nextLineNs += intervalNs_;
        if (nextLineNs < now - 2 * intervalNs_) nextLineNs = now + intervalNs_;  // after a stall
        if (!WriteQueued()) return 1;
        if (ended_) return 0;
        continue;
      }

      int64_t waitNs = !bridge_ && Sending() ? nextLineNs - now : -1;
      if (bridgeWakeNs >= 0) waitNs = Earliest(waitNs, bridgeWakeNs - now);
      if (hangupAtNs_ >= 0) waitNs = Earliest(waitNs, std::min(hangupAtNs_ - now, kHungUpCheckNs));
      if (hungUp_) waitNs = Earliest(waitNs, kHungUpCheckNs);
      // The line (unless nobody is on it), then the bridge's source.
      struct pollfd polled[2];
      nfds_t count = 0;
      if (!hungUp_) {
        polled[count++] = {fd_, static_cast<short>(POLLIN | (queue_.empty() ? 0 : POLLOUT)), 0};
      }
      int bridgeFd = bridge_ ? bridge_->WaitFd() : -1;
      if (bridgeFd >= 0) polled[count++] = {bridgeFd, bridge_->WaitEvents(), 0};
      struct timespec timeout;
      if (waitNs >= 0) {
        timeout.tv_sec = waitNs / kSecondNs;
        timeout.tv_nsec = waitNs % kSecondNs;
      }
      int ready = ppoll(count ? polled : nullptr, count, waitNs >= 0 ? &timeout : nullptr, waitMask);
      signalsOpen = true;
      if (ready < 0) {
        if (errno == EINTR) continue;
        Complain(std::string("poll: ") + std::strerror(errno));
        return 1;
      }
      if (bridgeFd >= 0 && polled[count - 1].revents != 0) {
        ServeBridge(MonotonicNs(), polled[count - 1].revents);
        if (!hungUp_ && !WriteQueued()) return 1;
        if (ended_) return 0;
      }
      struct pollfd& p = polled[0];
      if (hungUp_) {
        if (!HungUpNow(fd_)) hungUp_ = false, seenOpen_ = true;
        continue;
      }
      if (p.revents & POLLNVAL) {
        Complain("the line's descriptor is not open");
        return 1;
      }
      if (p.revents & POLLIN) ReadCommands();
      if (!hungUp_ && (p.revents & (POLLHUP | POLLERR))) HangUp();
      if (!hungUp_ && !(p.revents & (POLLHUP | POLLERR))) seenOpen_ = true;
      if (ended_) return 0;
      if (!hungUp_ && (p.revents & POLLOUT) && !WriteQueued()) return 1;
      if (ended_) return 0;
    }
    return 0;
  }

 private:
  static int64_t Earliest(int64_t a, int64_t b) {
    if (a < 0) return std::max<int64_t>(b, 0);
    return std::max<int64_t>(std::min(a, b), 0);
  }

  bool Sending() const {
    if (options_.silent || hangupAtNs_ >= 0) return false;
    return options_.stopAfter < 0 || sent_ < options_.stopAfter;
  }

  // Reads what the bridge's source has and queues the record lines it made.
  void ServeBridge(int64_t now, short revents) {
    std::vector<std::string> lines;
    bridge_->Serve(now, revents, lines);
    for (std::string& line : lines) {
      if (!Sending()) break;
      line += "\r\n";
      Queue(std::move(line));
    }
  }

  void SendLine() { Queue(maker_.Next()); }

  void Queue(std::string line) {
    ++sent_;
    if (hungUp_) return;  // nobody on the line: it is lost
    FlushStaleInput();
    if (queue_.size() >= kMaxQueued) return;  // the other side takes nothing: overrun
    queue_.push_back(std::move(line));
  }

  // Lines that nobody read at the held slave are dropped, as the wire would.
  void FlushStaleInput() {
    if (heldSlaveFd_ < 0) return;
    int pending = 0;
    if (ioctl(heldSlaveFd_, FIONREAD, &pending) == 0 && pending > kStaleBytes) {
      tcflush(heldSlaveFd_, TCIFLUSH);
    }
  }

  // Everything written has been read at the held slave. The pty hands
  // written bytes on to the slave a moment later, so a write within the last
  // 100 ms does not count as read yet.
  bool SlaveTookEverything(int64_t now) const {
    if (heldSlaveFd_ < 0 || !queue_.empty() || now - lastWriteNs_ < kSecondNs / 10) return false;
    int pending = 0;
    return ioctl(heldSlaveFd_, FIONREAD, &pending) == 0 && pending == 0;
  }

  // Writes what is queued, a line (or the rest of one) per write, until the
  // line takes no more. False on a failure that ends the run.
  bool WriteQueued() {
    while (!queue_.empty() && !hungUp_) {
      const std::string& line = queue_.front();
      ssize_t n = write(fd_, line.data() + written_, line.size() - written_);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        if (errno == EIO || errno == ENXIO || errno == EPIPE) {
          HangUp();
          return true;
        }
        Complain(std::string("write: ") + std::strerror(errno));
        return false;
      }
      written_ += static_cast<size_t>(n);
      lastWriteNs_ = MonotonicNs();
      if (written_ == line.size()) {
        queue_.pop_front();
        written_ = 0;
      }
    }
    return true;
  }

  // One read per wake-up: poll said there is something, so reading nothing
  // (end of file) or EIO means the other side has gone.
  void ReadCommands() {
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      recorder_.Take(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      HangUp();
    }
  }

  void HangUp() {
    queue_.clear();
    written_ = 0;
    if (seenOpen_ && !options_.ignoreHangup) {
      ended_ = true;
    } else {
      hungUp_ = true;
    }
  }

  const SimulatorOptions& options_;
  int fd_;
  int heldSlaveFd_;
  LineMaker maker_;
  nmea_bridge::BridgeSource* bridge_;
  CommandRecorder recorder_;
  int64_t intervalNs_;
  std::deque<std::string> queue_;
  size_t written_ = 0;  // of the front line
  int64_t sent_ = 0;
  int64_t hangupAtNs_ = -1;
  int64_t lastWriteNs_ = 0;
  bool seenOpen_ = false;
  bool hungUp_ = false;
  bool ended_ = false;
};

}  // namespace

int RunReceiverSimulator(const SimulatorOptions& options, int fd, int heldSlaveFd) {
  std::vector<std::string> replay;
  std::string error;
  if (!(options.rate >= 0.01 && options.rate <= kMaxRate)) {
    Complain("the rate must be 0.01 to 8.7 lines a second");
    return 1;
  }
  if (!options.replayFile.empty() && !ReadRecordFile(options.replayFile, replay, error)) {
    Complain(error);
    return 1;
  }
  std::unique_ptr<nmea_bridge::BridgeSource> bridge;
  if (!options.nmeaSource.empty()) {
    bridge = nmea_bridge::MakeNmeaSource(options.nmeaSource, options.nmeaBaud);
  } else if (options.gpsd) {
    bridge = nmea_bridge::MakeGpsdSource(options.gpsdHost, options.gpsdPort);
  }
  if (bridge && !bridge->Start(MonotonicNs(), error)) {
    Complain(error);
    return 1;
  }
  Run run(options, fd, heldSlaveFd, std::move(replay), bridge.get());
  if (!run.OpenRecorder(error)) {
    Complain(error);
    return 1;
  }
  NonBlockingScope nonBlocking(fd);
  if (!nonBlocking.Ok()) {
    Complain(std::string("the line: ") + std::strerror(errno));
    return 1;
  }
  int status;
  {
    SignalScope signals;
    status = run.Loop(signals.WaitMask());
  }
  if (bridge && !options.quiet) Complain(bridge->Summary());
  return status;
}

}  // namespace receiver_sim
