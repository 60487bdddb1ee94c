// What the bridge from other receivers adds between the receiver and the
// program (Google Benchmark, manual time): from the last byte of a fix
// epoch written into the bridge's source to the first byte of its record
// line read at the simulator's pseudo-terminal.
//
//   BM_NmeaEpochToRecord   an NMEA receiver on a pseudo-terminal (as a USB
//                          receiver is), its cycle of five sentences; the
//                          last one is written alone, the clock runs from
//                          just before that write
//   BM_GpsdTpvToRecord     a gpsd stand-in on a loopback TCP port: a SKY
//                          first, then the TPV that ends the epoch
//   BM_DecodeEpoch         the decoding and the record line alone, in
//                          process (one cycle of sentences)
//
// The bridge runs in a child process, as naviko-sim or NAVIKO_COM1=nmea:
// runs it. Each latency benchmark reports the median, p99 and largest
// latency of its iterations as counters (p50_us, p99_us, max_us).
//
//   naviko_bridge_bench [Google Benchmark flags]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/sim/nmea_text.h"
#include "wire/gpsd_reports.h"
#include "wire/nmea_decoder.h"
#include "wire/nmea_record.h"
#include "wire/receiver_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pty {
  int master = -1, slave = -1;
  std::string slavePath;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
    slavePath = ptsname(master);
    slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios t;
    if (slave < 0 || tcgetattr(slave, &t) != 0) std::abort();
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
};

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
}

// Record lines from fd, one at a time.
class RecordReader {
 public:
  explicit RecordReader(int fd) : fd_(fd) {}
  // Reads one record line (up to its LF); the time its first byte was
  // there (for a line already read with the one before: the time it came).
  Clock::time_point Next() {
    Clock::time_point first = buffer_.empty() ? Clock::time_point{} : cameAt_;
    size_t end;
    while ((end = buffer_.find('\n')) == std::string::npos) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) {
        std::fprintf(stderr, "no record line within 10 s\n");
        std::abort();
      }
      char chunk[256];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) std::abort();
      cameAt_ = Clock::now();
      if (buffer_.empty()) first = cameAt_;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    std::string line = buffer_.substr(0, end + 1);
    buffer_.erase(0, end + 1);
    if (line.size() != 110 || line.compare(0, 4, "SONY") != 0) {
      std::fprintf(stderr, "not a record line: %s\n", line.c_str());
      std::abort();
    }
    return first;
  }

 private:
  int fd_;
  std::string buffer_;
  Clock::time_point cameAt_{};
};

// The bridge with these options in a child process on line's master.
pid_t StartBridge(const std::vector<std::string>& args, Pty& line) {
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(line.slave);
    receiver_sim::SimulatorOptions options;
    std::string error;
    if (!receiver_sim::ParseSimulatorOptions(args, options, error)) _exit(99);
    _exit(receiver_sim::RunReceiverSimulator(options, line.master, -1));
  }
  return pid;
}

void StopBridge(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

void ReportLatencies(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["max_us"] = us.back();
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_NmeaEpochToRecord(benchmark::State& state) {
  Pty receiver, line;
  pid_t bridge = StartBridge({"--nmea", receiver.slavePath, "--quiet"}, line);
  close(line.master);
  line.master = -1;
  // Two epochs teach the bridge the cycle; their records come late, at the
  // next epoch's first sentence, and are not timed.
  int second = 0;
  WriteAll(receiver.master, nmea_text::Sentences(nmea_text::GpsEpoch(second++)));
  WriteAll(receiver.master, nmea_text::Sentences(nmea_text::GpsEpoch(second++)));
  WriteAll(receiver.master, nmea_text::Sentences(nmea_text::GpsEpoch(second++)));
  RecordReader records(line.slave);
  for (int i = 0; i < 3; ++i) records.Next();
  std::vector<double> us;
  for (auto _ : state) {
    std::vector<std::string> epoch = nmea_text::GpsEpoch(second++ % 2400);
    std::string last = nmea_text::Sentence(epoch.back());
    epoch.pop_back();
    WriteAll(receiver.master, nmea_text::Sentences(epoch));
    Clock::time_point start = Clock::now();
    WriteAll(receiver.master, last);
    Clock::time_point first = records.Next();
    state.SetIterationTime(Seconds(first - start));
    us.push_back(Seconds(first - start) * 1e6);
  }
  ReportLatencies(state, us);
  StopBridge(bridge);
}
BENCHMARK(BM_NmeaEpochToRecord)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

int Listen(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::abort();
  }
  port = ntohs(address.sin_port);
  return fd;
}

std::string Tpv(int second) {
  char text[320];
  std::snprintf(text, sizeof text,
                "{\"class\":\"TPV\",\"device\":\"/dev/ttyACM0\",\"mode\":3,\"time\":"
                "\"2025-06-12T%02d:%02d:%02d.000Z\",\"lat\":35.666666667,\"lon\":139.75,"
                "\"altMSL\":40.2,\"speed\":3.344,\"track\":270.0}\n",
                second / 3600 % 24, second / 60 % 60, second % 60);
  return text;
}

const char kSky[] =
    "{\"class\":\"SKY\",\"device\":\"/dev/ttyACM0\",\"hdop\":1.10,\"pdop\":2.10,\"satellites\":["
    "{\"PRN\":2,\"ss\":40.0,\"used\":true,\"gnssid\":0,\"svid\":2},"
    "{\"PRN\":13,\"ss\":35.0,\"used\":true,\"gnssid\":0,\"svid\":13},"
    "{\"PRN\":23,\"ss\":44.0,\"used\":true,\"gnssid\":0,\"svid\":23},"
    "{\"PRN\":5,\"ss\":20.0,\"used\":false,\"gnssid\":0,\"svid\":5}]}\n";

void BM_GpsdTpvToRecord(benchmark::State& state) {
  int port = 0;
  int listener = Listen(port);
  Pty line;
  pid_t bridge = StartBridge({"--gpsd", "127.0.0.1:" + std::to_string(port), "--quiet"}, line);
  close(line.master);
  line.master = -1;
  int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) std::abort();
  char watch[256];
  if (read(client, watch, sizeof watch) <= 0) std::abort();
  RecordReader records(line.slave);
  std::vector<double> us;
  int second = 0;
  for (auto _ : state) {
    WriteAll(client, kSky);
    std::string tpv = Tpv(second++);
    Clock::time_point start = Clock::now();
    WriteAll(client, tpv);
    Clock::time_point first = records.Next();
    state.SetIterationTime(Seconds(first - start));
    us.push_back(Seconds(first - start) * 1e6);
  }
  ReportLatencies(state, us);
  StopBridge(bridge);
  close(client);
  close(listener);
}
BENCHMARK(BM_GpsdTpvToRecord)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_DecodeEpoch(benchmark::State& state) {
  std::vector<std::string> cycles;
  for (int i = 0; i < 64; ++i) cycles.push_back(nmea_text::Sentences(nmea_text::GpsEpoch(i)));
  nmea_bridge::NmeaDecoder decoder;
  nmea_bridge::RecordMaker maker;
  std::vector<nmea_bridge::EpochReport> reports;
  size_t next = 0;
  for (auto _ : state) {
    decoder.Take(cycles[next++ % cycles.size()], reports);
    for (const nmea_bridge::EpochReport& r : reports) benchmark::DoNotOptimize(maker.Line(r));
    reports.clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cycles[0].size()));
}
BENCHMARK(BM_DecodeEpoch);

}  // namespace

BENCHMARK_MAIN();
