#include "wire/receiver_line.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/host/shown_text.h"
#include "wire/nmea_source.h"
#include "wire/receiver_sim.h"

namespace wire {

namespace {

// The receiver's argument words for a setting, the first "naviko-sim";
// false, with a message, for an nmea: setting that names no path or a rate
// the bridge cannot set.
bool ReceiverWords(const std::string& setting, std::vector<std::string>& words, std::string& error) {
  words = {"naviko-sim"};
  if (setting.rfind("nmea:", 0) == 0) {
    std::string path;
    int baud;
    if (!SplitNmeaSetting(setting.substr(5), path, baud, error)) return false;
    words.insert(words.end(), {"--nmea", path, "--nmea-baud",
                               baud == nmea_bridge::kAutoBaud ? std::string("auto") : std::to_string(baud)});
  } else if (setting.rfind("gpsd", 0) == 0) {
    words.push_back("--gpsd=" + setting.substr(setting.size() > 4 ? 5 : 4));
  } else if (setting.size() > 4) {
    std::string args = setting.substr(4);
    size_t at = 0;
    while (at < args.size()) {
      size_t start = args.find_first_not_of(" \t", at);
      if (start == std::string::npos) break;
      size_t end = args.find_first_of(" \t", start);
      words.push_back(args.substr(start, end == std::string::npos ? std::string::npos : end - start));
      at = end == std::string::npos ? args.size() : end;
    }
  }
  return true;
}

// With fd -1 the options are only checked (in the program's process, so that
// a mistake is seen); otherwise the receiver runs on the pseudo-terminal's
// master until it is told to stop.
int RunReceiver(const std::vector<std::string>& argWords, int fd) {
  std::vector<std::string> words(argWords.begin() + 1, argWords.end());
  receiver_sim::SimulatorOptions options;
  std::string error;
  const char* setting = "sim";
  if (!words.empty() && words[0] == "--nmea") setting = "nmea";
  if (!words.empty() && words[0].rfind("--gpsd", 0) == 0) setting = "gpsd";
  if (!receiver_sim::ParseSimulatorOptions(words, options, error)) {
    std::fprintf(stderr, "naviko: NAVIKO_COM1=%s: %s\n", setting, error.c_str());
    return 2;
  }
  if (options.help || !options.device.empty() || !options.link.empty() || options.nmeaSource == "-") {
    std::fprintf(stderr, "naviko: NAVIKO_COM1=%s: --help, --device, --link and --nmea - do not apply here\n", setting);
    return 2;
  }
  if (fd < 0) {
    std::vector<std::string> lines;
    if ((!options.replayFile.empty() && !receiver_sim::ReadRecordFile(options.replayFile, lines, error)) ||
        (!options.nmeaSource.empty() && !nmea_bridge::CheckNmeaSource(options.nmeaSource, error))) {
      // A rate written in another way is part of the path.
      if (std::string(setting) == "nmea" && options.nmeaSource.find('@') != std::string::npos) {
        error += " (only an @ and digits at the end name the rate)";
      }
      std::fprintf(stderr, "naviko: NAVIKO_COM1=%s: %s\n", setting, error.c_str());
      return 1;
    }
    return 0;
  }
  // Received commands would land on the program's screen.
  if (options.commandsFile.empty()) options.quiet = true;
  return receiver_sim::RunReceiverSimulator(options, fd);
}

}  // namespace

bool SplitNmeaSetting(const std::string& text, std::string& path, int& baud, std::string& error) {
  path = text;
  baud = nmea_bridge::kAutoBaud;
  size_t at = text.rfind('@');
  std::string rate = at == std::string::npos ? "" : text.substr(at + 1);
  bool digits = !rate.empty() && rate.find_first_not_of("0123456789") == std::string::npos;
  if (digits || rate == "auto") {
    path = text.substr(0, at);
    if (path.empty()) {
      error = shown_text::Shown(text) + ": no path before the @";
      return false;
    }
    if (digits) {
      // Compared as text: no number is too long to be told.
      for (int r : nmea_bridge::kSearchRates) {
        if (rate == std::to_string(r)) baud = r;
      }
      if (baud == nmea_bridge::kAutoBaud) {
        error = shown_text::Shown(text) + ": " + rate + " baud is not a rate the line can be set to: give " +
                nmea_bridge::LineRatesText() + ", or leave out the @" + rate + " and the rate is found";
        return false;
      }
    }
  }
  return true;
}

bool IsReceiverSetting(const std::string& s) {
  return s == "sim" || s.rfind("sim:", 0) == 0 || (s.rfind("nmea:", 0) == 0 && s.size() > 5) || s == "gpsd" ||
         s.rfind("gpsd:", 0) == 0;
}

bool ReceiverLine::Start(const std::string& setting) {
  std::vector<std::string> words;
  std::string error;
  if (!ReceiverWords(setting, words, error)) {
    std::fprintf(stderr, "naviko: NAVIKO_COM1=nmea: %s\n", error.c_str());
    return false;
  }
  if (RunReceiver(words, -1) != 0) return false;
  int master, slave;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  struct termios t;
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  std::string path = ttyname(slave) ? ttyname(slave) : "";
  // What the receiver says on its error stream comes to the machine through
  // a pipe; its end there never blocks the receiver (a full pipe drops it).
  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(master);
    close(slave);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    close(master);
    close(slave);
    close(errorPipe[0]);
    close(errorPipe[1]);
    return false;
  }
  if (pid == 0) {
    // The receiver ends with the program, and never writes on its screen.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(slave);
    close(errorPipe[0]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(errorPipe[1], 2);
    _exit(RunReceiver(words, master) & 0xff);
  }
  close(master);
  close(errorPipe[1]);
  errors_ = errorPipe[0];
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  pid_ = pid;
  slave_ = slave;
  return !path.empty() && Open(path);
}

void ReceiverLine::Close() {
  HostSerialLine::Close();
  if (pid_ > 0) {
    // The receiver acts on SIGTERM within a tenth of a second however busy
    // it is; one that has not ended within a second is killed.
    kill(pid_, SIGTERM);
    pid_t ended = 0;
    for (int wait = 0; wait < 100; ++wait) {
      ended = waitpid(pid_, nullptr, WNOHANG);
      if (ended != 0 && !(ended < 0 && errno == EINTR)) break;
      struct timespec pause = {0, 10'000'000};
      nanosleep(&pause, nullptr);
    }
    if (ended == 0) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }
  if (slave_ >= 0) {
    close(slave_);
    slave_ = -1;
  }
  if (errors_ >= 0) {
    close(errors_);
    errors_ = -1;
  }
}

void ReceiverLine::Listen() {
  if (errors_ < 0) return;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(errors_, buffer, sizeof buffer);
    if (n > 0) {
      // Only the first complaint is told: the rest is read and let go.
      if (!told_ && heard_.size() < 4096) heard_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      close(errors_);  // the receiver has ended
      errors_ = -1;
    }
    return;
  }
}

void ReceiverLine::Maintain() {
  HostSerialLine::Maintain();
  Listen();
}

std::string ReceiverLine::TakeRemarks(const char* port, bool) {
  Listen();
  size_t end = heard_.find('\n');
  if (told_ || end == std::string::npos) return "";
  told_ = true;
  std::string line = heard_.substr(0, end);
  heard_.clear();
  static const std::string kOwnName = "naviko-sim: ";
  if (line.rfind(kOwnName, 0) == 0) line.erase(0, kOwnName.size());
  return std::string("naviko: ") + port + " " + line + "\n";
}

}  // namespace wire
