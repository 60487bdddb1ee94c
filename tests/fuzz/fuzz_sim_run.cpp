// The receiver simulator running: its lines made on any options (the
// route, a replayed file, the faults), its command recorder fed any bytes,
// its poll loop on one end of a socket pair whose other end is the
// harness, and naviko-sim's whole program on a pseudo-terminal of its own.
// Every run ends by itself: the harness's end has said everything it will
// (shut down for writing) before the loop starts, and where the loop would
// go on regardless (--ignore-hangup, naviko-sim's own pty) a stop signal
// waits for it, blocked until its first wait. The lines are record lines
// or garbage as the faults say; the commands are recorded a line each as
// they came; the messages are the simulator's own with the input escaped.
//
// Input: the options, NUL-separated, up to a byte 01h (a "/" at the start of
// a word and the second dot of a ".." become "_"); then, separated by bytes
// 02h, the file replay.rec, the file nmea.log, the bytes the other side
// sends, and a byte of choices (bits 0-1: the loop, naviko-sim's program,
// or the lines and the recorder alone; bits 2-7 how many lines).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_machine.h"
#include "tests/fuzz/fuzz_wire.h"
#include "wire/receiver_sim.h"
#include "wire/sim_commands.h"
#include "wire/sim_record_lines.h"
#include "wire/sim_replay.h"

int naviko_sim_main(int argc, char** argv);

namespace {

using receiver_sim::SimulatorOptions;

std::string Read(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The lines a run sent, each ending in CR LF: a record line, or garbage in
// which "SONY" does not occur.
void CheckSent(const std::string& sent, const SimulatorOptions& o) {
  if (o.corruptRate > 0) return;
  size_t start = 0;
  while (start < sent.size()) {
    size_t end = sent.find("\r\n", start);
    if (end == std::string::npos) return;  // the last line cut off where the run ended
    std::string line = sent.substr(start, end - start);
    start = end + 2;
    if (line.rfind("SONY", 0) == 0) {
      if (!o.nmeaSource.empty() || o.gpsd || o.replayFile.empty()) {
        if (line.size() < 108 || (!o.longLines && line.size() != 108) || line.size() > 148) __builtin_trap();
      }
      continue;
    }
    if (!o.garbage && o.firstGarbage == 0 && o.replayFile.empty()) __builtin_trap();
    if (line.find("SONY") != std::string::npos || line.size() < 24 || line.size() > 108) __builtin_trap();
    for (unsigned char c : line) {
      if (c < 0x20 || c >= 0x7f) __builtin_trap();
    }
  }
}

// What the run says on the error stream: its own lines, the input shown
// escaped.
void CheckMessages(const std::string& text) {
  FuzzCheckMessages(text, {"naviko-sim: ", "command: ", "(naviko-sim --help"});
}

// The recorder's file for bytes received: a line each, CR dropped, lines
// longer than its limit in pieces, the rest at the end.
std::string Recorded(const std::string& bytes) {
  std::string text, pending;
  for (char c : bytes) {
    if (c == '\n') {
      text += pending + "\n";
      pending.clear();
    } else if (c != '\r') {
      pending += c;
      if (pending.size() >= receiver_sim::detail::CommandRecorder::kMaxLine) {
        text += pending + "\n";
        pending.clear();
      }
    }
  }
  if (!pending.empty()) text += pending + "\n";
  return text;
}

// For its lifetime SIGTERM is blocked and pending: the run that unblocks
// it for its wait stops there. Whatever the run left of it is taken at the
// end, and the signal mask is as it was.
class PendingStop {
 public:
  PendingStop() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &old_);
    raise(SIGTERM);
  }
  ~PendingStop() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, s);
    struct timespec zero = {0, 0};
    sigset_t pending;
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    while (sigpending(&pending) == 0 && sigismember(&pending, SIGTERM) && sigtimedwait(&stops, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PendingStop(const PendingStop&) = delete;
  PendingStop& operator=(const PendingStop&) = delete;

 private:
  sigset_t old_;
};

// Standard input reads the bytes for the time of a run.
class InputFrom {
 public:
  explicit InputFrom(const std::string& bytes) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    if (!bytes.empty() && write(ends[1], bytes.data(), std::min<size_t>(bytes.size(), 60000)) < 0) std::abort();
    close(ends[1]);
    saved_ = dup(0);
    dup2(ends[0], 0);
    close(ends[0]);
  }
  ~InputFrom() {
    if (saved_ >= 0) {
      dup2(saved_, 0);
      close(saved_);
    } else {
      close(0);
    }
  }
  InputFrom(const InputFrom&) = delete;
  InputFrom& operator=(const InputFrom&) = delete;

 private:
  int saved_ = -1;
};

void LinesAndRecorder(const SimulatorOptions& options, const std::string& commands, int count) {
  std::vector<std::string> replay;
  std::string error;
  if (!options.replayFile.empty() && !receiver_sim::ReadRecordFile(options.replayFile, replay, error)) return;
  receiver_sim::detail::LineMaker maker(options, replay);
  std::string sent;
  for (int i = 0; i < count; ++i) {
    std::string line = maker.Next();
    if (options.corruptRate == 0 && (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)) {
      __builtin_trap();
    }
    sent += line;
  }
  CheckSent(sent, options);

  // The commands into a file of their own, in pieces.
  SimulatorOptions recording = options;
  recording.quiet = false;
  recording.commandsFile = "direct.cmd";
  recording.replayFile.clear();
  recording.nmeaSource.clear();
  recording.device.clear();
  recording.link.clear();
  {
    receiver_sim::detail::CommandRecorder recorder;
    if (!recorder.Open(recording, -1, error)) __builtin_trap();
    for (size_t at = 0; at < commands.size(); at += 1 + at % 7) {
      recorder.Take(commands.data() + at, std::min<size_t>(1 + at % 7, commands.size() - at));
    }
  }
  if (Read("direct.cmd") != Recorded(commands)) __builtin_trap();
  // And onto the error stream.
  recording.commandsFile.clear();
  receiver_sim::detail::CommandRecorder shown;
  if (!shown.Open(recording, -1, error)) __builtin_trap();
  shown.Take(commands.data(), commands.size());
}

void Loop(SimulatorOptions options, const std::string& commands) {
  options.device.clear();
  options.link.clear();
  if (options.nmeaSource == "-") return;  // standard input belongs to the program around the run
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  if (!commands.empty() && write(ends[1], commands.data(), std::min<size_t>(commands.size(), 60000)) < 0) {
    std::abort();
  }
  shutdown(ends[1], SHUT_WR);
  int status;
  {
    std::unique_ptr<PendingStop> stop;
    if (options.ignoreHangup) stop = std::make_unique<PendingStop>();
    status = receiver_sim::RunReceiverSimulator(options, ends[0]);
  }
  if (status != 0 && status != 1) __builtin_trap();
  if (fcntl(ends[0], F_GETFL) & O_NONBLOCK) __builtin_trap();  // the line as it was
  std::string sent;
  char buffer[4096];
  ssize_t n;
  while ((n = read(ends[1], buffer, sizeof buffer)) > 0) sent.append(buffer, static_cast<size_t>(n));
  CheckSent(sent, options);
  // Everything the other side said was recorded before its hang-up ended
  // the run (unless the run's own hang-up, a moment after its last line,
  // came first).
  if (status == 0 && !options.ignoreHangup && options.hangupAfter < 0 && !options.commandsFile.empty() &&
      Read(options.commandsFile) != Recorded(commands)) {
    __builtin_trap();
  }
  close(ends[0]);
  close(ends[1]);
}

void Program(const std::vector<std::string>& words, const std::string& nmea) {
  std::vector<std::string> argvWords = words;
  argvWords.insert(argvWords.begin(), "naviko-sim");
  std::vector<char*> argv;
  for (std::string& w : argvWords) argv.push_back(w.data());
  argv.push_back(nullptr);
  // A tty at "tty" for --device.
  int master, slave;
  bool plugged = openpty(&master, &slave, nullptr, nullptr, nullptr) == 0;
  if (plugged) {
    const char* path = ttyname(slave);
    if (!path || symlink(path, "tty") != 0) std::abort();
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  int status;
  {
    InputFrom input(nmea);
    PendingStop stop;
    status = naviko_sim_main(static_cast<int>(argvWords.size()), argv.data());
  }
  if (status < 0 || status > 2) __builtin_trap();
  if (plugged) {
    close(master);
    close(slave);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  static const bool ready = [] {
    mkdir((FuzzFolderPath() + "/" + kFuzzKept).c_str(), 0700);
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ready;
  FuzzSweep(true);

  size_t wordsEnd = 0;
  std::vector<std::string> words = FuzzWords(data, size, 32, wordsEnd);
  for (std::string& w : words) w = FuzzInsideName(w);
  std::vector<std::string> sections;
  for (size_t at = wordsEnd + 1; at <= size && sections.size() < 4;) {
    const void* mark = at < size ? std::memchr(data + at, 0x02, size - at) : nullptr;
    size_t end = mark ? static_cast<size_t>(static_cast<const uint8_t*>(mark) - data) : size;
    sections.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
    at = end + 1;
  }
  sections.resize(4);
  FuzzFile("replay.rec", reinterpret_cast<const uint8_t*>(sections[0].data()), sections[0].size());
  FuzzFile("nmea.log", reinterpret_cast<const uint8_t*>(sections[1].data()), sections[1].size());
  const uint8_t choices = sections[3].empty() ? 0 : static_cast<uint8_t>(sections[3][0]);

  // gpsd, wherever it is asked for, listens in the harness's folder and
  // never answers.
  FuzzResolver& resolver = FuzzResolverAnswers();
  resolver = FuzzResolver();
  const std::string gpsdPath = FuzzFolderPath() + "/" + kFuzzKept + "/gpsd";
  int listener = FuzzListen(gpsdPath);
  if (listener >= 0) resolver.paths.push_back(gpsdPath);

  FuzzCapturedStreams streams;
  SimulatorOptions options;
  std::string error;
  bool parsed = receiver_sim::ParseSimulatorOptions(words, options, error);
  switch (choices % 3) {
    case 0:
      if (parsed && !options.help && !options.version) Loop(options, sections[2]);
      break;
    case 1:
      Program(words, sections[1]);
      break;
    case 2:
      if (parsed && !options.help && !options.version && options.nmeaSource.empty() && !options.gpsd) {
        LinesAndRecorder(options, sections[2], 1 + choices / 4);
      }
      break;
  }
  streams.Restore();
  CheckMessages(streams.Err());
  if (listener >= 0) close(listener);
  unlink(gpsdPath.c_str());
  return 0;
}
