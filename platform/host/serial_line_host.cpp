#include "platform/host/serial_line_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/host/shown_text.h"

namespace {

int64_t MonotonicNowNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

speed_t SpeedFor(uint32_t baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
  }
}

}  // namespace

bool HostSerialLine::OpenDescriptor() {
  // No controlling terminal, no blocking, no exclusive lock: a pty's other
  // side must stay free to open it too.
  int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    openFailure_ = std::strerror(errno);
    return false;
  }
  if (!isatty(fd)) {
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    openFailure_ = regular ? "a regular file, not a terminal device" : "not a terminal device";
    close(fd);
    return false;
  }
  openFailure_.clear();
  fd_ = fd;
  if (tcgetattr(fd_, &original_) == 0) saved_ = true;
  int lines;
  modemLines_ = ioctl(fd_, TIOCMGET, &lines) == 0;
  ApplySettings();
  SetModemControl(dtr_, rts_);
  lost_ = false;
  return true;
}

bool HostSerialLine::Open(const std::string& path) {
  path_ = path;
  openedNs_ = MonotonicNowNs();
  return OpenDescriptor();
}

void HostSerialLine::Close() {
  if (fd_ < 0) return;
  if (saved_) tcsetattr(fd_, TCSANOW, &original_);
  close(fd_);
  fd_ = -1;
  saved_ = false;
}

void HostSerialLine::Lose() {
  // The line has gone (hang-up, an adapter unplugged): the port stays and
  // falls silent until the path can be opened again.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  saved_ = false;
  if (!lost_) breakPending_ = true;
  lost_ = true;
}

void HostSerialLine::Maintain() {
  if (lost_) OpenDescriptor();
}

void HostSerialLine::ApplySettings() {
  if (fd_ < 0) return;
  struct termios t;
  if (tcgetattr(fd_, &t) != 0) return;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // VMIN 1 with a non-blocking descriptor: an idle line reads EAGAIN and a
  // line whose other side has gone reads EIO or 0 (with VMIN 0 both would
  // read 0).
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (haveSettings_) {
    switch (settings_.dataBits) {
      case 5: t.c_cflag |= CS5; break;
      case 6: t.c_cflag |= CS6; break;
      case 7: t.c_cflag |= CS7; break;
      default: t.c_cflag |= CS8; break;
    }
    if (settings_.stopBits == 2) t.c_cflag |= CSTOPB;
    switch (settings_.parity) {
      case 'O': t.c_cflag |= PARENB | PARODD; break;
      case 'E': t.c_cflag |= PARENB; break;
      case 'M': t.c_cflag |= PARENB | PARODD | CMSPAR; break;
      case 'S': t.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
    if (speed_t speed = SpeedFor(settings_.baud)) {
      cfsetispeed(&t, speed);
      cfsetospeed(&t, speed);
    }
  } else {
    t.c_cflag |= CS8;
  }
  tcsetattr(fd_, TCSANOW, &t);
}

void HostSerialLine::Configure(const LineSettings& settings) {
  settings_ = settings;
  haveSettings_ = true;
  ApplySettings();
}

void HostSerialLine::SetModemControl(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  if (fd_ < 0 || !modemLines_) return;
  int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (on) ioctl(fd_, TIOCMBIS, &on);
  if (off) ioctl(fd_, TIOCMBIC, &off);
}

uint8_t HostSerialLine::ModemStatus() {
  if (fd_ < 0) return 0;
  if (!modemLines_) return kLineCts | kLineDsr;  // a pty: the other side is always ready
  // With the modem status interrupt on, the UART looks at the lines at
  // every call into the machine; a serial driver takes a lock for each
  // look, which would cost a busy program most of its time. The lines are
  // read afresh once a millisecond, a character's time at 9600 baud.
  int64_t nowNs = MonotonicNowNs();
  if (nowNs - modemReadNs_ < 1'000'000) return modemStatus_;
  modemReadNs_ = nowNs;
  int lines = 0;
  modemStatus_ = 0;
  if (ioctl(fd_, TIOCMGET, &lines) != 0) return 0;
  if (lines & TIOCM_CTS) modemStatus_ |= kLineCts;
  if (lines & TIOCM_DSR) modemStatus_ |= kLineDsr;
  if (lines & TIOCM_RI) modemStatus_ |= kLineRi;
  if (lines & TIOCM_CD) modemStatus_ |= kLineDcd;
  return modemStatus_;
}

void HostSerialLine::Refill(int64_t nowNs) {
  if (fd_ < 0 || !HasRoom()) return;
  lastRefillNs_ = nowNs;
  // The buffer never grows past kMaxHeld, so it is allocated once; its pages
  // are only touched as bytes come.
  if (held_.capacity() < kMaxHeld) held_.reserve(kMaxHeld);
  if (position_ > 0 && position_ == held_.size()) {
    held_.clear();
    position_ = 0;
  } else if ((position_ > 65536 && position_ * 2 > held_.size()) || held_.size() == kMaxHeld) {
    // What was handed on is dropped from the front once it is more than what
    // is still held, so that a byte is moved about once; a full buffer drops
    // it as soon as there is enough of it (HasRoom).
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ = 0;
  }
  // Everything the host holds now, so that its buffer never fills.
  for (;;) {
    uint8_t chunk[16384];
    size_t room = kMaxHeld - held_.size();
    if (room == 0) return;
    size_t asked = std::min(sizeof chunk, room);
    ssize_t n = read(fd_, chunk, asked);
    if (n > 0) {
      held_.insert(held_.end(), chunk, chunk + n);
      // A read that got less than it asked for took what the host had: the
      // next one would find nothing (a receiver writes a line at a time).
      if (static_cast<size_t>(n) < asked) {
        idleUntilNs_ = nowNs + 1'000'000;
        return;
      }
      continue;
    }
    idleUntilNs_ = nowNs + 1'000'000;
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      Lose();  // a tty that went away (EIO, ENXIO)
    } else if (n == 0) {
      // A pty whose other side has closed reads 0, but so, now and then,
      // does an idle one: only a hang-up that poll reports counts.
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) Lose();
    }
    return;
  }
}

int64_t HostSerialLine::HostNowNs() { return MonotonicNowNs(); }

bool HostSerialLine::Receive(int64_t nowNs, uint8_t& byte, uint8_t& errors) {
  // A blocking writer on a Linux pty loses what this side does not take soon
  // enough, so the host is read whenever nothing is held, and at least every
  // millisecond while bytes are (also while RTS is low).
  if (!lost_) {
    if (Held() == 0 ? nowNs >= idleUntilNs_ : nowNs - lastRefillNs_ >= 1'000'000) Refill(nowNs);
  }
  // A peer that honours RTS sends nothing while it is low: what it sent
  // waits on the wire.
  if (!rts_) return false;
  if (Held() == 0) {
    // The line went away after what was held: a break on the wire, as a
    // UART sees an unplugged cable (a NUL byte with break and framing).
    if (!breakPending_) return false;
    breakPending_ = false;
    byte = 0;
    errors = kLineBreak | kLineFraming;
    return true;
  }
  byte = held_[position_++];
  errors = 0;
  // What the program has been handed is what it judged the receiver by.
  if (sniffer_.Bytes() < LineSniffer::kWatched) sniffer_.Feed(&byte, 1);
  return true;
}

bool HostSerialLine::Send(uint8_t byte) {
  if (fd_ < 0) return true;  // a lost line swallows what is sent
  ssize_t n = write(fd_, &byte, 1);
  if (n == 1) return true;
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  Lose();
  return true;
}

std::string HostSerialLine::TakeRemarks(const char* port, bool ending) {
  if (remarked_) return "";
  if (sniffer_.Bytes() == 0) {
    // Silence longer than a receiver takes to answer: most often a receiver
    // on another port than the one the program was given.
    if (MonotonicNowNs() - openedNs_ < kSilenceNs) return "";
    remarked_ = true;
    return std::string("naviko: ") + port + " " + shown_text::Shown(path_) + ": nothing has arrived: is the receiver on another port? " +
           "NAVIKO_" + port + "=PATH names the port, NAVIKO_" + port + "=sim runs the simulator\n";
  }
  LineSniffer::Verdict verdict = sniffer_.Say();
  // Before the end, only once enough has come to be sure.
  bool sure = ending || sniffer_.NmeaSentences() >= 2 || sniffer_.Bytes() >= 64;
  if (!sure) return "";
  std::string text;
  if (verdict == LineSniffer::Verdict::kNmea) {
    text = std::string("naviko: ") + port + " speaks NMEA 0183: use NAVIKO_" + port + "=nmea:" + shown_text::Shown(path_) + "\n";
  } else if (verdict == LineSniffer::Verdict::kGarbage) {
    text = std::string("naviko: ") + port + " " + shown_text::Shown(path_) + ": what arrived is no readable text: is the receiver " +
           "sending at another baud rate than " + std::to_string(haveSettings_ ? settings_.baud : 9600) + "?\n";
  } else {
    return "";
  }
  remarked_ = true;
  return text;
}
