// A flood of record lines at full speed into the program's COM1 for a given
// time: the program runs live on one pseudo-terminal with a log (/l), the
// receiver writes valid records on another as fast as the line takes them.
// Every 60 s it prints the lines sent, the lines logged, the lines still on
// their way, what is lost or mangled so far, and the program's memory; at the
// end it waits until the log has caught up and checks every line.
//
//   naviko_flood_bench [SECONDS [PROGRAM]]     (600 s and the built naviko by default)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

int64_t Ns() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

constexpr size_t kLineBytes = 110;  // 108 characters and CR LF, in the log as on the line

// Record n: a valid fix, its time and the 13 digits at columns 47 to 59
// taken from n.
std::string Record(int64_t n) {
  std::string text =
      "SONY012506120000000N3540000E13945000000400122700000000000000B3 B45F0E45T0M45F0W45F0a45T0h45T0Y45T0Q45T000000";
  char time[16], counter[32];
  std::snprintf(time, sizeof time, "%02d%02d%02d", static_cast<int>(n / 3600 % 24), static_cast<int>(n / 60 % 60),
                static_cast<int>(n % 60));
  std::snprintf(counter, sizeof counter, "%013lld", static_cast<long long>(n));
  text.replace(13, 6, time);
  text.replace(47, 13, counter);
  return text + "\r\n";
}

long StatusKib(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

// Reads what is there on fd into seen (at most max bytes kept); false at its end.
bool Drain(int fd, std::string* seen, size_t max = 1 << 16) {
  char chunk[16384];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      if (seen) {
        seen->append(chunk, static_cast<size_t>(n));
        if (seen->size() > max) seen->erase(0, seen->size() - max);
      }
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;
  }
}

// Follows the log as it grows: every whole line is checked against the record
// it should be, the next in order.
struct LogCheck {
  int fd = -1;
  std::string partial;
  int64_t next = 0;       // the record the next line should be
  int64_t logged = 0;     // lines in the log
  int64_t missing = 0;    // records skipped over
  int64_t mangled = 0;    // lines that are no record sent
  int64_t goodBytes = 0;  // bytes of lines that are exactly their record

  void Follow(const std::string& path) {
    if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char chunk[1 << 16];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
      partial.append(chunk, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
        Line(partial.substr(start, end + 1 - start));
      }
      partial.erase(0, start);
    }
  }
  void Line(const std::string& line) {
    ++logged;
    long long n = -1;
    if (line.size() == kLineBytes && line.compare(0, 4, "SONY") == 0) n = std::atoll(line.substr(47, 13).c_str());
    if (n >= next && line == Record(n)) {
      missing += n - next;
      next = n + 1;
      goodBytes += static_cast<int64_t>(kLineBytes);
    } else {
      ++mangled;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  const char* program = argc > 2 ? argv[2] : NAVIKO_BINARY;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: %s [SECONDS [PROGRAM]]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  char pattern[] = "/tmp/naviko-flood-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string folder = pattern;
  const std::string log = folder + "/flood.log";

  int receiver, receiverSlave;
  if (openpty(&receiver, &receiverSlave, nullptr, nullptr, nullptr) != 0) return 1;
  struct termios t;
  tcgetattr(receiverSlave, &t);
  cfmakeraw(&t);
  tcsetattr(receiverSlave, TCSANOW, &t);
  const std::string com1 = ttyname(receiverSlave);
  fcntl(receiver, F_SETFD, FD_CLOEXEC);
  fcntl(receiverSlave, F_SETFD, FD_CLOEXEC);
  fcntl(receiver, F_SETFL, fcntl(receiver, F_GETFL) | O_NONBLOCK);

  struct winsize size = {25, 80, 0, 0};
  int terminal;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid == 0) {
    setenv("NAVIKO_COM1", com1.c_str(), 1);
    setenv("TERM", "xterm-256color", 1);
    if (chdir(folder.c_str()) != 0) _exit(127);
    execl(program, program, "/l", log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);

  // Waits up to ms with the terminal read (and the receiver's side too, into
  // sent), writing pending to the receiver's side meanwhile when asked.
  std::string screen, sent, pending;
  size_t pendingDone = 0;
  auto serve = [&](int ms, bool writing) {
    struct pollfd p[2] = {{terminal, POLLIN, 0}, {receiver, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0}};
    if (poll(p, 2, ms) <= 0) return;
    if (p[0].revents) Drain(terminal, &screen);
    if (p[1].revents & POLLIN) Drain(receiver, &sent);
    if (writing && (p[1].revents & POLLOUT) && pendingDone < pending.size()) {
      ssize_t n = write(receiver, pending.data() + pendingDone, pending.size() - pendingDone);
      if (n > 0) pendingDone += static_cast<size_t>(n);
    }
  };
  auto waitFor = [&](const std::string& what, std::string& in, int ms) {
    int64_t deadline = Ns() + ms * 1'000'000LL;
    while (in.find(what) == std::string::npos && Ns() < deadline) serve(20, false);
    return in.find(what) != std::string::npos;
  };

  // The handshake, as the receiver answers it.
  if (!waitFor("Initialize IPS-3000", screen, 10000)) {
    std::fprintf(stderr, "the program did not start\n");
    return 1;
  }
  std::string hello = Record(900000) + Record(900001);
  if (write(receiver, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size()) ||
      !waitFor("@DMS\r\n", sent, 10000)) {
    std::fprintf(stderr, "no handshake\n");
    return 1;
  }
  for (int64_t until = Ns() + 300'000'000; Ns() < until;) serve(20, false);  // the commands' pause, then the loop

  const long startKib = StatusKib(pid, "VmRSS:");
  std::printf("flood of %d s into %s; RSS at the start %ld KiB\n", seconds, program, startKib);
  std::printf("%6s %12s %12s %10s %8s %8s %10s %10s\n", "time", "sent", "logged", "on way", "missing", "mangled",
              "RSS KiB", "peak KiB");
  std::fflush(stdout);
  LogCheck check;
  int64_t linesSent = 0;
  const int64_t start = Ns();
  int64_t nextReport = start + 60'000'000'000LL;
  auto report = [&](double at) {
    check.Follow(log);
    std::printf("%6.0f %12lld %12lld %10lld %8lld %8lld %10ld %10ld\n", at, static_cast<long long>(linesSent),
                static_cast<long long>(check.logged), static_cast<long long>(linesSent - check.logged),
                static_cast<long long>(check.missing), static_cast<long long>(check.mangled),
                StatusKib(pid, "VmRSS:"), StatusKib(pid, "VmHWM:"));
    std::fflush(stdout);
  };
  while (Ns() - start < seconds * 1'000'000'000LL) {
    if (pendingDone == pending.size()) {
      pending.clear();
      pendingDone = 0;
      for (int k = 0; k < 64; ++k) pending += Record(linesSent + k);
      linesSent += 64;
    }
    serve(20, true);
    if (Ns() >= nextReport) {
      report(static_cast<double>(Ns() - start) / 1e9);
      nextReport += 60'000'000'000LL;
    }
  }
  // The chunk begun is finished, so that every line sent is whole.
  while (pendingDone < pending.size()) serve(20, true);
  const double floodSeconds = static_cast<double>(Ns() - start) / 1e9;
  const long endKib = StatusKib(pid, "VmRSS:");

  // The program works through what it took in; given up on once the log has
  // not grown for 30 s.
  int64_t lastGrowth = Ns(), lastLogged = -1;
  while (check.logged < linesSent && Ns() - lastGrowth < 30'000'000'000LL) {
    for (int i = 0; i < 10; ++i) serve(20, false);
    check.Follow(log);
    if (check.logged != lastLogged) {
      lastLogged = check.logged;
      lastGrowth = Ns();
    }
  }
  const double drainSeconds = static_cast<double>(Ns() - start) / 1e9 - floodSeconds;
  report(static_cast<double>(Ns() - start) / 1e9);
  const long peakKib = StatusKib(pid, "VmHWM:");
  if (write(terminal, "\x1b", 1) != 1) std::fprintf(stderr, "cannot type ESC\n");
  int status = -1;
  for (int64_t until = Ns() + 10'000'000'000LL; Ns() < until;) {
    serve(20, false);
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    status = -1;
  }
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  check.Follow(log);

  const long long bytesSent = static_cast<long long>(linesSent) * static_cast<long long>(kLineBytes);
  std::printf("flood %.1f s, then %.1f s until the log caught up\n", floodSeconds, drainSeconds);
  std::printf("lines sent %lld, lines logged %lld, missing %lld, mangled %lld, unfinished %zu bytes\n",
              static_cast<long long>(linesSent), static_cast<long long>(check.logged),
              static_cast<long long>(check.missing + (linesSent - check.next)), static_cast<long long>(check.mangled),
              check.partial.size());
  std::printf("bytes sent %lld, bytes logged whole %lld, lost %lld\n", bytesSent,
              static_cast<long long>(check.goodBytes), bytesSent - static_cast<long long>(check.goodBytes));
  std::printf("RSS %ld KiB at the start, %ld KiB at the end of the flood, peak %ld KiB\n", startKib, endKib,
              peakKib);
  std::printf("exit status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return bytesSent == check.goodBytes && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
