// naviko-sim: the receiver simulator as a program of its own.
//
//   naviko-sim [OPTION]...      (naviko-sim --help lists them)
//
// Makes a new pseudo-terminal, prints its slave's path on standard output
// (one line) and plays the receiver on its master until SIGINT, SIGTERM or
// SIGHUP; point the program at the printed path (or at the --link). With
// --device it plays the receiver on that tty instead.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/shown_text.h"
#include "tools/common/tool_options.h"
#include "wire/nmea_source.h"
#include "wire/receiver_sim.h"
#include "wire/sim_commands.h"

namespace {

using receiver_sim::SimulatorOptions;

void Complain(const std::string& message) {
  std::fprintf(stderr, "naviko-sim: %s\n", message.c_str());
}

// A path of the command line (or the system's) in a message, shown escaped.
std::string Shown(const std::string& path) { return shown_text::Shown(path); }

std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Raw bytes at 9600 baud, 8 data bits, no parity, 1 stop bit, no flow
// control; a read waits for one byte.
bool MakeRaw(int fd) { return nmea_bridge::MakeRawLine(fd, 9600); }

int OpenDevice(const std::string& path, std::string& error) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = Failure(Shown(path));
    return -1;
  }
  if (!isatty(fd)) {
    error = Shown(path) + ": not a terminal device";
    close(fd);
    return -1;
  }
  if (!MakeRaw(fd)) {
    error = Failure(Shown(path));
    close(fd);
    return -1;
  }
  return fd;
}

// A new pseudo-terminal: its master, and its slave opened and held here in
// raw mode, so that the line stays up while no one else has the slave open.
bool OpenPty(int& master, int& slave, std::string& slavePath, std::string& error) {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    error = Failure("a new pseudo-terminal");
    return false;
  }
  char name[PATH_MAX];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    error = Failure("a new pseudo-terminal");
    close(master);
    return false;
  }
  slavePath = name;
  slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0 || !MakeRaw(slave)) {
    error = Failure(Shown(slavePath));
    if (slave >= 0) close(slave);
    close(master);
    return false;
  }
  return true;
}

// A symbolic link at path to target. A symbolic link already there is
// replaced; anything else there is left alone, and that is an error.
bool MakeLink(const std::string& path, const std::string& target, std::string& error) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = Shown(path) + ": exists and is not a symbolic link; not replaced";
      return false;
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      error = Failure(Shown(path));
      return false;
    }
  }
  if (symlink(target.c_str(), path.c_str()) != 0) {
    error = Failure(Shown(path));
    return false;
  }
  return true;
}

// Removes the link at path if it still points to target (another run may
// have taken the name over meanwhile).
void RemoveLink(const std::string& path, const std::string& target) {
  std::vector<char> buffer(target.size() + 2);
  ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
  if (n >= 0 && std::string(buffer.data(), static_cast<size_t>(n)) == target) {
    unlink(path.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  SimulatorOptions options;
  std::string error;
  if (!receiver_sim::ParseSimulatorOptions(argc, argv, options, error)) {
    Complain(error);
    std::fprintf(stderr, "(naviko-sim --help lists the options)\n");
    return 2;
  }
  if (options.help) {
    std::fputs(receiver_sim::SimulatorUsage().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (options.version) return tool_options::PrintVersion("naviko-sim");
  if (!options.replayFile.empty()) {
    std::vector<std::string> lines;
    if (!receiver_sim::ReadRecordFile(options.replayFile, lines, error)) {
      Complain(error);
      return 1;
    }
  }
  if (!options.nmeaSource.empty() && !nmea_bridge::CheckNmeaSource(options.nmeaSource, error)) {
    Complain(error);
    return 1;
  }
  // Before anything is made: a commands file that is one of the inputs is
  // refused without a line being opened. (The run looks again, at the line
  // and the link as they are then.)
  if (!receiver_sim::detail::CheckCommandsFile(options, -1, error)) {
    Complain(error);
    return 1;
  }

  // Held back until the run waits for them, so that a signal that comes
  // early still ends the run cleanly and the link is removed.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

  int line = -1, slave = -1;
  std::string slavePath;
  bool linked = false;
  if (!options.device.empty()) {
    line = OpenDevice(options.device, error);
    if (line < 0) {
      Complain(error);
      return 1;
    }
  } else {
    if (!OpenPty(line, slave, slavePath, error)) {
      Complain(error);
      return 1;
    }
    if (!options.link.empty()) {
      if (!MakeLink(options.link, slavePath, error)) {
        Complain(error);
        close(slave);
        close(line);
        return 1;
      }
      linked = true;
    }
    std::printf("%s\n", slavePath.c_str());
    std::fflush(stdout);
  }

  int status = receiver_sim::RunReceiverSimulator(options, line, slave);

  close(line);  // for a pty: the slave's other users see the hang-up
  if (linked) RemoveLink(options.link, slavePath);
  if (slave >= 0) close(slave);
  return status;
}
