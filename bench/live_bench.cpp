// The whole program in live operation: a receiver on one pseudo-terminal,
// the program's terminal on another. Measures the CPU the program uses while
// it waits for a receiver that sends one line a second.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

int64_t Ns() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

std::string Record(int second) {
  char time[16];  // room for any int, as the compiler checks
  std::snprintf(time, sizeof time, "01%02d%02d", second / 60 % 60, second % 60);
  std::string line = "SONY01261219" "0" + std::string(time) +
                     "N3540000E13945000000400051230000000000000C40A45F0C45F0H45F0K45F0Q45T0a45T0h45F0X45T000000";
  return line + "\r\n";
}

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
  }
}

// Reads fd until text has come (true) or timeoutMs passed.
bool ReadUntil(int fd, std::string& seen, const std::string& text, int timeoutMs) {
  int64_t deadline = Ns() + timeoutMs * 1'000'000LL;
  while (seen.find(text) == std::string::npos) {
    int64_t left = (deadline - Ns()) / 1'000'000;
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    seen.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

// The scheduler's CPU time of every thread of the process, in nanoseconds
// (/proc/PID/task/*/schedstat): a process that runs a few hundred
// microseconds a second shows in it, where the clock ticks of /proc/PID/stat
// (10 ms each) mostly read 0.
double CpuSecondsOf(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task", pid);
  DIR* tasks = opendir(path);
  if (!tasks) return 0;
  double total = 0;
  while (struct dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    char stat[320];
    std::snprintf(stat, sizeof stat, "/proc/%d/task/%s/schedstat", pid, entry->d_name);
    FILE* f = std::fopen(stat, "r");
    if (!f) continue;
    unsigned long long ns = 0;
    if (std::fscanf(f, "%llu", &ns) == 1) total += static_cast<double>(ns) / 1e9;
    std::fclose(f);
  }
  closedir(tasks);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 1 ? argv[1] : "build/naviko";
  int receiver, receiverSlave;
  if (openpty(&receiver, &receiverSlave, nullptr, nullptr, nullptr) != 0) return 1;
  struct termios t;
  tcgetattr(receiverSlave, &t);
  cfmakeraw(&t);
  tcsetattr(receiverSlave, TCSANOW, &t);
  std::string com1 = ttyname(receiverSlave);

  struct winsize size = {25, 80, 0, 0};
  int terminal;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid == 0) {
    setenv("NAVIKO_COM1", com1.c_str(), 1);
    setenv("TERM", "xterm-256color", 1);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen, sent;
  ReadUntil(terminal, screen, "Initialize IPS-3000", 5000);
  WriteAll(receiver, Record(0));
  WriteAll(receiver, Record(1));
  if (!ReadUntil(receiver, sent, "@DMS\r\n", 5000)) {
    std::fprintf(stderr, "no handshake\n");
    return 1;
  }
  usleep(200'000);

  // The time from a record line to the screen showing it is measured by
  // naviko_replay_bench, which reads the screen through libvterm: the first
  // frame after a line need not be the one that shows it.

  // CPU while waiting: one line a second for 30 s.
  constexpr int kSeconds = 30;
  double cpu0 = CpuSecondsOf(pid);
  int64_t start = Ns();
  for (int i = 0; i < kSeconds; ++i) {
    WriteAll(receiver, Record(500 + i));
    int64_t next = start + (i + 1) * 1'000'000'000LL;
    while (Ns() < next) {
      std::string drain;
      ReadUntil(terminal, drain, "\x01never", static_cast<int>((next - Ns()) / 1'000'000) + 1);
    }
  }
  double cpu = CpuSecondsOf(pid) - cpu0;
  std::printf("CPU while waiting for a receiver sending one line a second: %.3f%% of one core over %d s "
              "(the scheduler's nanoseconds)\n",
              cpu / (static_cast<double>(Ns() - start) / 1e9) * 100, kSeconds);
  WriteAll(terminal, "\x1b");
  int status = 0;
  waitpid(pid, &status, 0);
  return 0;
}
