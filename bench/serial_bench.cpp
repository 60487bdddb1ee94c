// What the serial machine costs: per received byte (in-process line and a
// real pty), the CPU used while waiting for a receiver at 9600 baud, and the
// latency from a byte written at the pty master to SerialGetByte returning it.
// Prints one line per figure; medians of several runs.
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "serial/serial_port.h"

namespace {

int64_t Ns() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

double CpuSeconds() {
  struct rusage u;
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int master = -1;

void WriteAll(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(master, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
}

// CPU of the program's thread per byte taken from a pty written at full speed.
double PtyNsPerByte(SerialStatus* s, size_t bytes) {
  std::string data(bytes, 'x');
  std::thread writer([&] { WriteAll(data.data(), data.size()); });
  double cpu0 = CpuSeconds();
  size_t got = 0;
  while (got < bytes) {
    if (s->rxCount == 0) {
      BiosKeyWaiting();
      continue;
    }
    SerialGetByte();
    ++got;
  }
  double cpu = CpuSeconds() - cpu0;
  writer.join();
  return cpu * 1e9 / static_cast<double>(bytes);
}

// A receiver at 9600 baud: a 110-byte record line every 115 ms, for 10 s,
// while the program waits for bytes as its line reader does.
double WaitingCpuPercent(SerialStatus* s) {
  std::atomic<bool> done{false};
  std::string line(108, 'S');
  line += "\r\n";
  std::thread receiver([&] {
    int64_t next = Ns();
    while (!done) {
      WriteAll(line.data(), line.size());
      next += 115'000'000;
      int64_t left = next - Ns();
      if (left > 0) {
        struct timespec pause = {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        nanosleep(&pause, nullptr);
      }
    }
  });
  double cpu0 = CpuSeconds();
  int64_t until = Ns() + 10'000'000'000LL;
  while (Ns() < until) {
    while (s->rxCount == 0 && Ns() < until) BiosKeyWaiting();  // the next line comes within 115 ms
    while (s->rxCount > 0) SerialGetByte();
  }
  double cpu = CpuSeconds() - cpu0;
  done = true;
  receiver.join();
  return cpu / 10.0 * 100.0;
}

// Milliseconds from a byte written at the master to SerialGetByte returning
// it, one byte every 10 ms.
std::vector<double> LatencyMs(SerialStatus* s, int samples) {
  std::vector<double> ms;
  while (s->rxCount > 0) SerialGetByte();
  for (int i = 0; i < samples; ++i) {
    int64_t sent = Ns();
    char byte = 'L';
    WriteAll(&byte, 1);
    while (s->rxCount == 0) BiosKeyWaiting();
    SerialGetByte();
    ms.push_back(static_cast<double>(Ns() - sent) / 1e6);
    if (getenv("LAT_DEBUG") && ms.back() > 2) fprintf(stderr, "sample %d: %.3f ms\n", i, ms.back());
    // The pause until the next sample, as a program waits: through the BIOS
    // (the machine sleeps until a key or a byte; a look at the keyboard with
    // nothing to come would sleep with it).
    int64_t left = sent + 10'000'000 - Ns();
    if (left > 0) BiosWait(static_cast<uint32_t>(left / 1000));
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

}  // namespace

int main() {
  int slave;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 1;
  struct termios t;
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  MachineSettings settings;
  settings.hostStreams = false;
  settings.comPaths[0] = ttyname(slave);
  MachineStart(settings);
  SerialStatus* s = SerialOpen(ReceiverPortParams);
  if (!s) return 1;

  std::vector<double> perByte;
  for (int run = 0; run < (getenv("LAT_DEBUG") ? 0 : 5); ++run) perByte.push_back(PtyNsPerByte(s, 4 << 20));
  if (!perByte.empty()) std::printf("pty to SerialGetByte, CPU per byte: median %.0f ns over 5 runs of 4 MiB\n", Median(perByte));

  std::vector<double> latency = LatencyMs(s, 1000);
  std::printf("latency master write to SerialGetByte: median %.3f ms, p99 %.3f ms, max %.3f ms (1000 bytes)\n",
              latency[latency.size() / 2], latency[latency.size() * 99 / 100], latency.back());

  std::vector<double> waiting;
  for (int run = 0; run < 3; ++run) waiting.push_back(WaitingCpuPercent(s));
  std::printf("CPU while waiting for a 9600-baud receiver: median %.2f%% of one core (3 runs of 10 s)\n",
              Median(waiting));
  SerialClose(ReceiverPortParams);
  return 0;
}
