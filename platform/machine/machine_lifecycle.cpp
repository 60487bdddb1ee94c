// Bringing the machine up and down: its settings from the environment, the
// start (the BIOS's vectors, the COM ports, the clock, the host terminal),
// the program's end through its exit handler, and the shutdown.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/machine/machine_state.h"
#include "platform/machine/line_remarks.h"
#include "platform/machine/replay_pace.h"
#include "platform/machine/terminal_title.h"
#include "platform/machine/write_faults.h"
#include "platform/machine/file_remarks.h"
#include "platform/host/shown_text.h"

namespace machine_room {

void Shutdown() {
  if (!machine.started) return;
  if (machine.flushFiles) machine.flushFiles();
  for (Uart8250* uart : machine.uarts) {
    if (uart && uart->Line()) uart->Line()->Close();
  }
  if (machine.settings.hostStreams) {
    if (machine.host.OutputIsTerminal()) {
      RestoreTitle();
      // The frame on its way leaves first, then the last one.
      machine.host.Drain(kExitDrainMs);
      Present();  // also a change between text and graphics just before the end
      if (machine.display.Graphics()) {
        machine.graphics.Finish();
      } else {
        machine.presenter.Finish(machine.console.Model());
      }
      machine.host.Drain(kExitDrainMs);
    } else {
      FlushPending();
    }
    machine.host.Restore();
  }
}

// What --help adds to the program's usage: the machine's own settings.
constexpr char kSettingsHelp[] =
    "\n"
    "The machine under the program (environment variables):\n"
    "  NAVIKO_COM1..4         the line behind the port: a device (COM1's default:\n"
    "                         /dev/ttyS0), empty for none; for COM1 also\n"
    "                         nmea:PATH[@BAUD], gpsd[:HOST:PORT] or sim[:OPTIONS]\n"
    "  NAVIKO_GRAPHICS        auto (default), kitty, sixel or braille\n"
    "  NAVIKO_REPLAY_RATE     lines a second for a replayed record file\n"
    "  NAVIKO_CLOCK           virtual (default: the time in Japan) or system\n"
    "  NAVIKO_SCREENSHOT_DIR  where F12 and SIGUSR1 put screenshots\n"
    "  --version              the name and version\n";

void EndProgram(int status) {
  // A program that gives up may have given up on its port.
  if ((status & 0xff) != 0) SayLineRemarksAtEnd();
  if (!machine.exiting) {
    machine.exiting = true;
    if (machine.exitHandler) machine.exitHandler();
  }
  // The files' last lines go out first, so that what the host refused of
  // them is counted too; a run that lost lines of its log did not succeed.
  if (machine.flushFiles) machine.flushFiles();
  if ((status & 0xff) == 0 && AnyLinesNotWritten()) status = 1;
  if (machine.settings.exitThrows) {
    // A harness that runs the program's code again and again takes the exit
    // here and goes on; the machine stays up.
    machine.exiting = false;
    machine.exitHandler = nullptr;
    ForgetWriteFaults();
    throw MachineExit{status & 0xff};
  }
  Shutdown();
  if (machine.settings.listSettingsAtEnd && machine.settings.hostStreams) {
    HostTerminal::WriteFd(2, kSettingsHelp, sizeof kSettingsHelp - 1);
  }
  // Under the program's last screen.
  SayFileRemarksAtEnd();
  SayWriteFaultsAtEnd();
  _exit(status & 0xff);
}

}  // namespace machine_room

using namespace machine_room;

// ---------------------------------------------------------------------------
// Bringing the machine up.

void MachineKeepStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as those below it are open.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

MachineSettings MachineSettingsFromEnvironment() {
  MachineSettings settings;
  settings.comPaths[0] = "/dev/ttyS0";
  for (int i = 0; i < 4; ++i) {
    char name[] = "NAVIKO_COM1";
    name[10] = static_cast<char>('1' + i);
    if (const char* path = getenv(name)) settings.comPaths[i] = path;
  }
  if (const char* graphics = getenv("NAVIKO_GRAPHICS")) {
    if (std::strcmp(graphics, "kitty") == 0) {
      settings.graphics = 'k';
    } else if (std::strcmp(graphics, "sixel") == 0) {
      settings.graphics = 's';
    } else if (std::strcmp(graphics, "braille") == 0) {
      settings.graphics = 'b';
    } else if (*graphics && std::strcmp(graphics, "auto") != 0) {
      std::fprintf(stderr, "naviko: NAVIKO_GRAPHICS=%s is none of auto, kitty, sixel, braille; using auto\n",
                   shown_text::Shown(graphics).c_str());
    }
  }
  if (const char* folder = getenv("NAVIKO_SCREENSHOT_DIR")) {
    if (*folder) settings.screenshotFolder = folder;
  }
  if (const char* rate = getenv("NAVIKO_REPLAY_RATE")) {
    char* end = nullptr;
    double lines = std::strtod(rate, &end);
    if (*rate && end && *end == '\0' && lines >= 0 && lines <= 1e6) {
      if (lines > 0 && lines < kFewestLinesASecond) {
        std::fprintf(stderr, "naviko: NAVIKO_REPLAY_RATE=%s is slower than the slowest pace; pacing at 1/64 line a second\n",
                     shown_text::Shown(rate).c_str());
        lines = kFewestLinesASecond;
      }
      settings.replayRate = lines;
    } else if (*rate) {
      std::fprintf(stderr, "naviko: NAVIKO_REPLAY_RATE=%s is no number of lines a second; not pacing\n",
                   shown_text::Shown(rate).c_str());
    }
  }
  if (const char* clock = getenv("NAVIKO_CLOCK")) {
    if (std::strcmp(clock, "system") == 0) {
      settings.systemClock = true;
    } else if (*clock && std::strcmp(clock, "virtual") != 0) {
      std::fprintf(stderr, "naviko: NAVIKO_CLOCK=%s is neither virtual nor system; using virtual\n",
                   shown_text::Shown(clock).c_str());
    }
  }
  return settings;
}

void MachineStart(const MachineSettings& settings) {
  machine.settings = settings;
  machine.startNs = MachineNow();
  machine.nextMaintainNs = machine.startNs + 1'000'000'000LL;
  // The BIOS's vectors: its timer interrupt, an empty user tick, and a
  // handler that ends any other hardware interrupt.
  for (int irq = 0; irq < 8; ++irq) machine.vectors[8 + irq] = BiosUnusedIrq;
  machine.vectors[0x08] = BiosTimerInterrupt;
  machine.vectors[0x1c] = BiosNoHandler;
  for (int i = 0; i < 4; ++i) {
    SerialLine* line = settings.comLines[i];
    std::string path = settings.comPaths[i];
    if (!line && !path.empty() && machine.hostLines[i].Open(path)) {
      line = &machine.hostLines[i];
    }
    if (line) {
      machine.uarts[i] = new Uart8250(line);
      machine.anyUart = true;
    }
  }
  machine.clock = DosClock(settings.systemClock ? DosClock::Mode::System : DosClock::Mode::Virtual);
  // Which cells were written matters only to the BIOS drawing text in graphics.
  machine.console.Model().TrackWritten(machine.display.Graphics());
  if (settings.hostStreams) {
    machine.host.Open();
    InstallSignalHandlers(machine.host.OutputIsTerminal());
    if (machine.host.OutputIsTerminal()) {
      ReadTerminalSize();
      if (settings.graphics != 'a') {
        machine.graphics.SetMode(settings.graphics == 'k'   ? GraphicsPresenter::Mode::Kitty
                                 : settings.graphics == 's' ? GraphicsPresenter::Mode::Sixel
                                                            : GraphicsPresenter::Mode::Braille);
      }
    } else {
      machine.console.KeepForHost(true);
      // A pipe takes a whole piece of output at a time, where the system
      // lets it grow (a reader is woken far less often).
      struct stat st;
      if (fstat(1, &st) == 0 && S_ISFIFO(st.st_mode)) fcntl(1, F_SETPIPE_SZ, static_cast<int>(kPendingFlushBytes));
    }
  }
  machine.started = true;
}

std::string MachineProgramPath(const char* argv0) {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string program = n > 0 ? std::string(path, static_cast<size_t>(n)) : argv0 ? argv0 : "naviko";
  size_t slash = program.rfind('/');
  machine.programFolder = slash == std::string::npos ? "" : program.substr(0, slash);
  return program;
}

std::string MachineConfigFolder() {
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/naviko";
  const char* home = getenv("HOME");
  if (home && home[0]) return std::string(home) + "/.config/naviko";
  return "";
}
