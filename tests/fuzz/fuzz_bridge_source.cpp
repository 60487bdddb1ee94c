// The bridge's sources served as the simulator's loop serves them, but on
// a clock of the harness's own: an NMEA 0183 file replayed at the pace of
// its time stamps, a FIFO and standard input read as they come, a
// receiver on a pseudo-terminal that hangs up and comes back behind the
// same name, and a gpsd daemon behind the stand-in resolver (sockets of
// the Unix domain in the scratch folder: it listens, takes the connection,
// sends reports in pieces, goes away, refuses). Every line is a record line
// of 108 characters; a file's lines come at least 115 ms and at most a
// second apart; a FIFO's, standard input's and gpsd's lines are those the
// bytes make when they are decoded in one go; what the sources say on the
// error stream is whole lines with the input shown escaped; nothing waits.
//
// Input: a byte for the source (its value mod 5: 0 a file, 1 a FIFO, 2
// standard input, 3 a pty, 4 gpsd; for a pty, an odd value / 5 has its rate
// found), then for a file its bytes, else steps: a byte for what
// (bytes from the other side, its hang-up and return, time passing, a
// serve), a byte for how many.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_machine.h"
#include "tests/fuzz/fuzz_wire.h"
#include "wire/gpsd_reports.h"
#include "wire/nmea_decoder.h"
#include "wire/nmea_record.h"
#include "wire/nmea_source.h"

namespace {

using nmea_bridge::BridgeSource;

constexpr int64_t kMs = 1000000;
constexpr int kMostServes = 100000;

// The source served the way the run loop serves it, at now.
struct Served {
  std::unique_ptr<BridgeSource> source;
  int64_t now = int64_t{1} << 40;
  std::vector<std::string> lines;
  std::vector<int64_t> times;  // when each line came

  // One serve: for its wake time if that has come, else for its
  // descriptor if poll says so (waiting up to waitMs for it).
  bool ServeOnce(int waitMs) {
    int64_t wake = source->WakeAtNs();
    short revents = 0;
    int fd = source->WaitFd();
    if (fd >= 0) {
      struct pollfd p = {fd, source->WaitEvents(), 0};
      if (poll(&p, 1, waitMs) > 0) revents = p.revents;
    }
    if (revents == 0 && !(wake >= 0 && now >= wake)) return false;
    std::vector<std::string> made;
    source->Serve(now, revents, made);
    for (std::string& line : made) {
      CheckRecordLine(line);
      lines.push_back(std::move(line));
      times.push_back(now);
    }
    return true;
  }
  // Serves until nothing is due now.
  void Settle(int waitMs) {
    for (int i = 0; i < kMostServes && ServeOnce(waitMs); ++i) {
    }
  }
  // Serves until nothing is due at all, the clock moving on to each wake
  // time (a replayed file, which ends).
  void Replay() {
    for (int i = 0; i < kMostServes; ++i) {
      if (ServeOnce(0)) continue;
      int64_t wake = source->WakeAtNs();
      if (wake < 0) return;
      now = std::max(now, wake);
    }
  }
};

// The lines the decoder makes of bytes taken in one go.
std::vector<std::string> NmeaLines(const std::string& bytes) {
  nmea_bridge::NmeaDecoder decoder;
  nmea_bridge::RecordMaker maker;
  std::vector<nmea_bridge::EpochReport> reports;
  decoder.Take(bytes, reports);
  decoder.Finish(reports);
  std::vector<std::string> lines;
  for (const auto& r : reports) lines.push_back(maker.Line(r));
  return lines;
}

void CheckMessages(const std::string& text) { FuzzCheckMessages(text, {"naviko-sim: "}); }

// A new pty behind the name; the master, or -1.
int Plug(const std::string& name) {
  int master, slave;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  fcntl(master, F_SETFL, O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  const char* path = ttyname(slave);
  std::string target = path ? path : "";
  close(slave);
  unlink(name.c_str());
  if (target.empty() || symlink(target.c_str(), name.c_str()) != 0) {
    close(master);
    return -1;
  }
  return master;
}

void ReplayFile(const uint8_t* data, size_t size, uint8_t choice) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::FILE* f = std::fopen("nmea.log", "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  std::string error;
  if (!nmea_bridge::CheckNmeaSource("nmea.log", error)) __builtin_trap();
  Served s;
  s.source = nmea_bridge::MakeNmeaSource("nmea.log", choice & 1 ? 9600 : 4800);
  if (!s.source->Start(s.now, error)) __builtin_trap();
  s.Replay();
  if (s.source->WakeAtNs() >= 0 || s.source->WaitFd() >= 0) __builtin_trap();  // the end of the file
  if (s.lines != NmeaLines(bytes)) __builtin_trap();
  for (size_t i = 1; i < s.times.size(); ++i) {
    int64_t gap = s.times[i] - s.times[i - 1];
    if (gap < 115 * kMs || gap > 1000 * kMs) __builtin_trap();
  }
  (void)s.source->Summary();
}

// A stream the harness writes in pieces: a FIFO, or standard input (a pipe
// in its place for the time of the run).
void Stream(const uint8_t* data, size_t size, bool standardInput) {
  int writer = -1;
  int savedInput = -1;
  std::string path = "nmea.fifo";
  if (standardInput) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    savedInput = dup(0);
    dup2(ends[0], 0);
    close(ends[0]);
    writer = ends[1];
    path = "-";
  } else {
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) std::abort();
  }
  std::string error;
  Served s;
  s.source = nmea_bridge::MakeNmeaSource(path, 4800);
  if (!s.source->Start(s.now, error)) __builtin_trap();
  if (!standardInput) writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer < 0) std::abort();
  std::string all;
  size_t at = 0;
  while (at + 2 <= size && writer >= 0) {
    uint8_t what = data[at], count = data[at + 1];
    at += 2;
    switch (what % 3) {
      case 0: {  // bytes
        size_t n = std::min<size_t>(count, size - at);
        ssize_t put = write(writer, data + at, n);
        if (put > 0) all.append(reinterpret_cast<const char*>(data + at), static_cast<size_t>(put));
        at += n;
        s.Settle(0);
        break;
      }
      case 1:  // the other side ends
        close(writer);
        writer = -1;
        break;
      case 2:
        s.now += count * kMs;
        s.Settle(0);
        break;
    }
  }
  if (writer >= 0) close(writer);
  s.Settle(0);
  if (s.source->WaitFd() >= 0 || s.source->WakeAtNs() >= 0) __builtin_trap();  // the end of the input seen
  if (s.lines != NmeaLines(all)) __builtin_trap();
  (void)s.source->Summary();
  s.source.reset();
  if (standardInput) {
    if (savedInput >= 0) {
      dup2(savedInput, 0);
      close(savedInput);
    } else {
      close(0);
    }
  }
}

// A receiver on a pty behind a name, unplugged and plugged in again; at a
// rate given, or at one found (baud 0).
void Device(const uint8_t* data, size_t size, int baud) {
  const std::string name = "nmea.tty";
  int master = Plug(name);
  if (master < 0) return;
  std::string error;
  if (!nmea_bridge::CheckNmeaSource(name, error)) __builtin_trap();
  Served s;
  s.source = nmea_bridge::MakeNmeaSource(name, baud);
  if (!s.source->Start(s.now, error)) __builtin_trap();
  size_t at = 0;
  while (at + 2 <= size) {
    uint8_t what = data[at], count = data[at + 1];
    at += 2;
    switch (what % 4) {
      case 0: {
        size_t n = std::min<size_t>(count, size - at);
        if (master >= 0 && n > 0 && write(master, data + at, n) < 0) {
          // Full: the bytes are lost, as on a wire.
        }
        at += n;
        if (master >= 0) s.ServeOnce(20);  // the pty hands them on a moment later
        s.Settle(0);
        break;
      }
      case 1:  // unplugged
        if (master >= 0) close(master);
        master = -1;
        s.Settle(0);
        break;
      case 2:  // plugged in again
        if (master < 0) master = Plug(name);
        s.Settle(0);
        break;
      case 3:
        s.now += count * 10 * kMs;
        s.Settle(0);
        break;
    }
  }
  s.source.reset();
  if (master >= 0) close(master);
}

// gpsd behind the stand-in resolver.
void Gpsd(const uint8_t* data, size_t size) {
  FuzzResolver& resolver = FuzzResolverAnswers();
  resolver = FuzzResolver();
  const std::string folder = FuzzFolderPath() + "/" + kFuzzKept;
  const std::string listening = folder + "/gpsd", missing = folder + "/nobody";
  int listener = FuzzListen(listening);
  if (listener < 0) return;
  auto Answer = [&](uint8_t how) {
    resolver.failWith = how % 4 == 3 ? EAI_NONAME : 0;
    resolver.paths.clear();
    if (how % 4 == 1) resolver.paths.push_back(missing);
    if (how % 4 != 2) resolver.paths.push_back(listening);
  };
  Answer(size > 0 ? data[0] : 0);
  std::string error;
  Served s;
  s.source = nmea_bridge::MakeGpsdSource("gpsd.example", "2947");
  if (!s.source->Start(s.now, error)) __builtin_trap();
  // What the daemon sent, line by line, as the reference reads it.
  nmea_bridge::GpsdReports reference;
  nmea_bridge::RecordMaker maker;
  std::vector<std::string> expected;
  std::string partial;
  int peer = -1;
  size_t at = 1;
  auto Drop = [&] {
    if (peer >= 0) close(peer);
    peer = -1;
  };
  while (at + 2 <= size) {
    uint8_t what = data[at], count = data[at + 1];
    at += 2;
    switch (what % 5) {
      case 0: {  // the daemon takes the connection and reads the question
        if (peer >= 0) break;
        peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) break;
        partial.clear();
        char question[128];
        ssize_t n = read(peer, question, sizeof question);
        if (n > 0 && std::string_view(question, static_cast<size_t>(n)) != nmea_bridge::kGpsdWatch) __builtin_trap();
        break;
      }
      case 1: {  // reports
        size_t n = std::min<size_t>(count, size - at);
        std::string piece(reinterpret_cast<const char*>(data + at), n);
        at += n;
        if (peer < 0) break;
        if (send(peer, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) break;
        s.ServeOnce(0);
        for (char c : piece) {
          if (c != '\n') {
            partial += c;
            continue;
          }
          nmea_bridge::EpochReport report;
          if (reference.TakeLine(partial, report, s.now)) expected.push_back(maker.Line(report));
          partial.clear();
        }
        break;
      }
      case 2:  // the daemon goes away
        if (peer < 0) break;
        Drop();
        s.ServeOnce(0);
        break;
      case 3:  // what the name resolves to from now on
        Answer(count);
        break;
      case 4:  // time passes
        s.now += count * 100 * kMs;
        s.ServeOnce(0);
        break;
    }
  }
  Drop();
  if (s.lines != expected) __builtin_trap();
  (void)s.source->Summary();
  s.source.reset();
  close(listener);
  unlink(listening.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  static const bool ready = [] {
    mkdir((FuzzFolderPath() + "/" + kFuzzKept).c_str(), 0700);
    return true;
  }();
  (void)ready;
  FuzzSweep(true);
  if (size < 1) return 0;
  FuzzCapturedStreams streams;
  switch (data[0] % 5) {
    case 0: ReplayFile(data + 1, size - 1, data[0] / 5); break;
    case 1: Stream(data + 1, size - 1, false); break;
    case 2: Stream(data + 1, size - 1, true); break;
    case 3: Device(data + 1, size - 1, data[0] / 5 % 2 ? 0 : 9600); break;
    case 4: Gpsd(data + 1, size - 1); break;
  }
  streams.Restore();
  CheckMessages(streams.Err());
  return 0;
}
