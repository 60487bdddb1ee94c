// An NMEA receiver on a pseudo-terminal that sends at one baud rate, for the
// bridge's rate search. A pty carries bytes at any speed, so the receiver
// looks at the speed its line is set to (the slave's termios, which the
// bridge sets when it opens the slave's path) and sends its sentences only
// when that is its own rate; at another speed it sends what a line at a
// wrong rate reads as, bytes that are no text (or nothing, when quiet).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace rated_receiver {

inline int BaudOf(speed_t speed) {
  switch (speed) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
  }
}

class RatedReceiver {
 public:
  // The line starts at lineSpeed, as a device is left by whoever used it
  // last.
  explicit RatedReceiver(int rate, speed_t lineSpeed = B2400) : rate_(rate) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[PATH_MAX];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return;
    }
    path_ = name;
    // Held, so that the line's settings stay readable and it never hangs up.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios t;
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0) {
      ADD_FAILURE() << name << ": " << std::strerror(errno);
      return;
    }
    cfmakeraw(&t);
    cfsetspeed(&t, lineSpeed);
    if (tcsetattr(slave_, TCSANOW, &t) != 0) ADD_FAILURE() << name << ": " << std::strerror(errno);
    Speed();
  }
  ~RatedReceiver() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  RatedReceiver(const RatedReceiver&) = delete;
  RatedReceiver& operator=(const RatedReceiver&) = delete;

  const std::string& Path() const { return path_; }
  // The receiver is set to send at another rate.
  void SetRate(int rate) { rate_ = rate; }
  void SetQuiet(bool quiet) { quiet_ = quiet; }

  // The line's speed now, in baud (0: not one of the usual), noted in
  // Speeds() when it changed.
  int Speed() {
    struct termios t;
    int baud = tcgetattr(slave_, &t) == 0 ? BaudOf(cfgetospeed(&t)) : -1;
    if (speeds_.empty() || speeds_.back() != baud) speeds_.push_back(baud);
    return baud;
  }
  // Every speed the line was seen at, in the order seen, the first the one
  // it started at.
  const std::vector<int>& Speeds() const { return speeds_; }
  int GarbageSent() const { return garbage_; }

  // Sends text when the line is at the receiver's rate (true), else 300
  // bytes that are no text, or nothing when quiet.
  bool Send(const std::string& text) {
    if (Speed() == rate_) {
      Write(text);
      return true;
    }
    if (!quiet_) {
      std::string noise;
      for (int i = 0; i < 300; ++i) noise += static_cast<char>(0x80 + (i * 37 + garbage_ * 11) % 0x80);
      Write(noise);
      ++garbage_;
    }
    return false;
  }

 private:
  // All of it, waiting (a bounded time) while the pty is full.
  void Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      struct pollfd p = {master_, POLLOUT, 0};
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (poll(&p, 1, 5000) != 1) break;
    }
    if (done < bytes.size()) ADD_FAILURE() << "the receiver's pty takes no more";
  }

  int rate_;
  bool quiet_ = false;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::vector<int> speeds_;
  int garbage_ = 0;
};

}  // namespace rated_receiver
