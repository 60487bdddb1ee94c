#include "platform/host/host_terminal.h"

#include "platform/host/key_decoder.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <ctime>

namespace {
struct termios savedModes;
// Unsent bytes beyond this (only plain lines the program writes before its
// first clear can pile up so) are waited for.
constexpr size_t kMostUnsent = 4 << 20;
constexpr int kStallMs = 5000;

int64_t MonotonicMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}
}  // namespace

void HostTerminal::Open() {
  inputTty_ = isatty(0) == 1;
  outputTty_ = isatty(1) == 1;
  if (outputTty_ && outFd_ < 0) {
    char name[256];
    if (ttyname_r(1, name, sizeof name) == 0) outFd_ = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  if (!inputTty_ || tcgetattr(0, &savedModes) != 0) return;
  struct termios modes = savedModes;
  modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  modes.c_cflag |= CS8;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  // Output processing stays as it was: plain lines before the first clear
  // rely on the terminal's own line feed handling.
  if (tcsetattr(0, TCSAFLUSH, &modes) == 0) raw_ = true;
}

void HostTerminal::Restore() {
  if (!raw_) return;
  raw_ = false;
  if (statusOut_ && answers_ && !stalled_) {
    // Its bytes are told by a key decoder of its own, as the machine's tells
    // them; what else comes now (keys typed at the end) goes, as the flush
    // below would take it.
    KeyDecoder decoder;
    int64_t deadline = MonotonicMs() + kStatusWaitMs;
    while (decoder.StatusAnswers() == 0) {
      int64_t left = deadline - MonotonicMs();
      if (left <= 0) break;
      struct pollfd p = {0, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) {
        if (errno == EINTR) continue;
        break;
      }
      uint8_t bytes[256];
      ssize_t n = read(0, bytes, sizeof bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      decoder.Feed(bytes, static_cast<size_t>(n), MonotonicMs(), [](uint16_t) {});
    }
    if (decoder.StatusAnswers() != 0) statusOut_ = false;
  }
  tcsetattr(0, TCSAFLUSH, &savedModes);
}

int HostTerminal::ReadInput(uint8_t* buffer, int size) {
  struct pollfd p = {0, POLLIN, 0};
  int ready = poll(&p, 1, 0);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (ready == 0) return 0;
  if (p.revents & POLLNVAL) return -1;
  ssize_t n = read(0, buffer, static_cast<size_t>(size));
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  return -1;  // end of the input, or the terminal went away
}

void HostTerminal::WaitInput(int timeoutMs, bool inputEnded) {
  if (timeoutMs < 0) timeoutMs = 0;
  if (inputEnded) {
    struct timespec pause = {timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
    return;
  }
  struct pollfd p = {0, POLLIN, 0};
  poll(&p, 1, timeoutMs);
}

void HostTerminal::Write(const char* bytes, size_t count) {
  if (outFd_ < 0) {
    WriteFd(1, bytes, count);
    return;
  }
  if (Unsent() == 0) {
    unsent_.clear();
    sentFrom_ = 0;
    while (count > 0) {
      ssize_t n = write(outFd_, bytes, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes += n;
      count -= static_cast<size_t>(n);
    }
    if (count == 0) return;
  }
  unsent_.append(bytes, count);
  if (Unsent() > kMostUnsent && !Drain(kStallMs)) {
    // A terminal that has taken nothing for seconds: its backlog goes.
    unsent_.clear();
    sentFrom_ = 0;
  }
}

bool HostTerminal::SendSome() {
  while (Unsent() > 0) {
    ssize_t n = write(outFd_, unsent_.data() + sentFrom_, Unsent());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      // The terminal has gone: what is left is lost, the program goes on.
      unsent_.clear();
      sentFrom_ = 0;
      break;
    }
    if (n <= 0) return false;
    sentFrom_ += static_cast<size_t>(n);
  }
  unsent_.clear();
  sentFrom_ = 0;
  return true;
}

bool HostTerminal::Drain(int stallMs) {
  if (outFd_ < 0) return true;
  int64_t lastProgress = MonotonicMs();
  stalled_ = false;
  while (!SendSome()) {
    size_t before = Unsent();
    int64_t left = lastProgress + stallMs - MonotonicMs();
    if (left <= 0) {
      stalled_ = true;
      return false;
    }
    struct pollfd p = {outFd_, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left));
    SendSome();
    if (Unsent() < before) lastProgress = MonotonicMs();
  }
  return true;
}

void HostTerminal::AskStatus(int64_t nowMs) {
  if (statusOut_ || outFd_ < 0) return;
  statusOut_ = true;
  askedAt_ = nowMs;
  Write("\x1b[5n", 4);
}

void HostTerminal::NoteStatusAnswers(uint64_t answers) {
  if (answers == statusAnswers_) return;
  statusAnswers_ = answers;
  statusOut_ = false;
  answers_ = true;
}

bool HostTerminal::FrameMayGo(int64_t nowMs) const {
  return !statusOut_ || !answers_ || nowMs >= StatusWaitEnds();
}

void HostTerminal::WriteFd(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return;  // the reader has gone: output is lost, the program goes on
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
}
