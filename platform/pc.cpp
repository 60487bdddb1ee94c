// The emulated PC: the services of platform/pc.h over the console model,
// the BIOS keyboard, DOS files and the clock, with the host terminal behind.

#include "platform/pc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bios_keyboard.h"
#include "platform/cga_display.h"
#include "platform/font8x8.h"
#include "platform/graphics_presenter.h"
#include "platform/screenshot.h"
#include "platform/console_model.h"
#include "platform/dos_clock.h"
#include "platform/dos_files.h"
#include "platform/dos_format.h"
#include "platform/host_terminal.h"
#include "platform/key_decoder.h"
#include "platform/machine.h"
#include "platform/pic8259.h"
#include "platform/serial_line_host.h"
#include "platform/terminal_presenter.h"
#include "platform/uart8250.h"

namespace {

int64_t NowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// The host is looked at for typed bytes at most this often while the program
// is busy; when it is idle, it waits for them.
constexpr int64_t kInputCheckMs = 2;
// At most about 60 frames a second reach the terminal.
constexpr int64_t kFrameMs = 16;
// How long an idle poll waits for something to happen.
constexpr int kIdleWaitMs = 20;
// Output for a pipe or file is written in pieces of this size (a reader is
// woken once a piece, not once a line).
constexpr size_t kPendingFlushBytes = 256 * 1024;

// The PC's timer: 1193182 Hz / 65536.
constexpr double kTicksPerSecond = 18.2065;
// Ticks missed while the program was inside a long call are made up, up to
// about a second's worth; older ones are dropped.
constexpr int64_t kMaxOwedTicks = 18;
// In virtual time, every call into the machine takes this long.
constexpr int64_t kCallNs = 1000;

constexpr uint16_t kComBase[4] = {0x3f8, 0x2f8, 0x3e8, 0x2e8};
constexpr int kComIrq[4] = {4, 3, 4, 3};

void BiosTimerInterrupt();
void TakeScreenshot();
void ReadTerminalSize();
void BiosNoHandler() {}
void BiosUnusedIrq() { outp(0x20, 0x20); }

struct Machine {
  MachineSettings settings;
  bool started = false;
  ConsoleModel console;
  BiosKeyboard keyboard;
  KeyDecoder decoder;
  HostTerminal host;
  TerminalPresenter presenter{host};
  DosClock clock;
  bool inputEnded = false;
  // Test keys (hostStreams off).
  std::string typed;
  // DOS function 07h hands out an extended key in two calls.
  int pendingScan = -1;

  // Headless output: bytes waiting for one host stream.
  int pendingFd = 1;
  std::string pending;

  // What the idle test compares.
  uint64_t seenChanges = 0;
  uint64_t seenFileReads = 0;
  uint64_t keysArrived = 0;
  uint64_t seenKeys = 0;

  int64_t lastInputCheck = -1000;
  int64_t lastFrame = 0;

  void (*exitHandler)() = nullptr;
  bool exiting = false;

  // Interrupts.
  Pic8259 pic;
  InterruptHandler vectors[256] = {};
  bool interruptFlag = true;
  int64_t timeNs = 0;        // virtual time
  int64_t startNs = 0;
  int64_t ticksIssued = 0;
  int64_t owedTicks = 0;
  uint32_t tickCount = 0;    // 0040:006C
  int64_t nextMaintainNs = 0;

  // COM ports.
  Uart8250* uarts[4] = {};
  HostSerialLine hostLines[4];
  uint64_t seenReceived = 0;

  uint32_t freeMemory = 400 * 1024;

  // The graphics screen, and how the terminal shows it.
  CgaDisplay display;
  GraphicsPresenter graphics{host};
  bool graphicsShown = false;

  // The receiver simulator behind COM1 ("sim").
  SimulatorEntry simulator = nullptr;
  pid_t simulatorPid = -1;
  int simulatorSlave = -1;
};

Machine machine;

// Set by signal handlers, taken up at the next call into the machine.
volatile sig_atomic_t screenshotWanted = 0;
volatile sig_atomic_t terminalResized = 0;

volatile sig_atomic_t exitSignal = 0;
volatile sig_atomic_t suspendWanted = 0;

void OnScreenshotSignal(int) { screenshotWanted = 1; }
void OnResizeSignal(int) { terminalResized = 1; }
// SIGTERM, SIGHUP, SIGINT: the program ends through its exit path at its
// next call into the machine, with status 128 + the signal.
void OnExitSignal(int signal) { exitSignal = signal; }
void OnSuspendSignal(int) { suspendWanted = 1; }

int64_t MonotonicNs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

int64_t MachineNow() { return machine.settings.virtualTime ? machine.timeNs : MonotonicNs(); }

uint64_t ReceivedBytes() {
  uint64_t total = 0;
  for (Uart8250* uart : machine.uarts) {
    if (uart) total += uart->ReceivedCount();
  }
  return total;
}

// The UARTs' interrupt outputs onto the 8259's request lines.
void RefreshIrqLines() {
  bool irq3 = false, irq4 = false;
  for (int i = 0; i < 4; ++i) {
    if (machine.uarts[i] && machine.uarts[i]->IrqLine()) (kComIrq[i] == 4 ? irq4 : irq3) = true;
  }
  machine.pic.SetLine(3, irq3);
  machine.pic.SetLine(4, irq4);
}

// The CPU takes every interrupt the flag and the 8259 let through.
void DeliverInterrupts() {
  while (machine.interruptFlag) {
    if (machine.owedTicks > 0 && !(machine.pic.Requests() & 0x01)) {
      machine.pic.Trigger(0);
      --machine.owedTicks;
    }
    int irq = machine.pic.Pending();
    if (irq < 0) return;
    machine.pic.Acknowledge(irq);
    InterruptHandler handler = machine.vectors[8 + irq];
    machine.interruptFlag = false;
    if (handler) handler();
    machine.interruptFlag = true;  // IRET
    RefreshIrqLines();
  }
}

// Time moves on and the devices take up what the host did.
void TakeUpHostEvents() {
  if (machine.settings.virtualTime) machine.timeNs += kCallNs;
  int64_t now = MachineNow();
  int64_t ticks = static_cast<int64_t>(static_cast<double>(now - machine.startNs) * kTicksPerSecond / 1e9);
  if (ticks > machine.ticksIssued) {
    machine.owedTicks += ticks - machine.ticksIssued;
    if (machine.owedTicks > kMaxOwedTicks) machine.owedTicks = kMaxOwedTicks;
    machine.ticksIssued = ticks;
  }
  if (now >= machine.nextMaintainNs) {
    machine.nextMaintainNs = now + 1'000'000'000LL;
    for (HostSerialLine& line : machine.hostLines) line.Maintain();
  }
  for (Uart8250* uart : machine.uarts) {
    if (uart) uart->Service(now);
  }
  RefreshIrqLines();
}

// What every call into the machine does first: host events are taken up and
// interrupts delivered.
void Suspend();

void Step() {
  TakeUpHostEvents();
  DeliverInterrupts();
  if (exitSignal && !machine.exiting) DosExit(128 + exitSignal);
  if (suspendWanted) Suspend();
  if (screenshotWanted) TakeScreenshot();
  if (terminalResized) {
    terminalResized = 0;
    ReadTerminalSize();
    if (machine.presenter.ScreenMode()) machine.presenter.EnterScreenMode(machine.console.BellCount());
  }
}

void BiosTimerInterrupt() {
  ++machine.tickCount;
  if (InterruptHandler userTick = machine.vectors[0x1c]) userTick();
  outp(0x20, 0x20);
}

void FlushPending() {
  if (machine.pending.empty()) return;
  HostTerminal::WriteFd(machine.pendingFd, machine.pending.data(), machine.pending.size());
  machine.pending.clear();
}

// In graphics mode the BIOS writes text into display memory: each cell the
// program wrote is drawn there with the machine's font (the cells around it
// keep the picture under them).
void DrawTextIntoGraphics() {
  uint32_t rows = machine.console.WrittenRows();
  for (int row = 0; rows; ++row, rows >>= 1) {
    if (!(rows & 1)) continue;
    const uint8_t* cells = machine.console.Row(row);
    const uint8_t* written = machine.console.WrittenCells(row);
    for (int column = 0; column < ConsoleModel::kColumns; ++column) {
      if (written[column]) machine.display.DrawCharacter(row, column, kFont8x8[cells[column]]);
    }
  }
  machine.console.ForgetWritten();
  machine.console.TakeDirtyRows();
}

GraphicsPresenter::Mode AskTerminalForSixel();

// Brings the host's view up to date: a frame on a terminal, or the bytes
// waiting for a pipe.
void Present() {
  machine.lastFrame = NowMs();
  if (!machine.settings.hostStreams) return;
  if (!machine.host.OutputIsTerminal()) {
    FlushPending();
  } else if (machine.display.Graphics()) {
    if (!machine.graphicsShown) {
      // The terminal is asked once, when graphics are first shown.
      if (machine.settings.graphics == 'a') {
        machine.graphics.SetMode(AskTerminalForSixel());
        machine.settings.graphics = machine.graphics.GetMode() == GraphicsPresenter::Mode::Sixel ? 's' : 'b';
      }
      machine.graphics.Begin();
      machine.graphicsShown = true;
    }
    machine.graphics.Present(machine.display, machine.console);
  } else {
    if (machine.graphicsShown) {
      // Back from graphics: the text screen is drawn anew.
      machine.graphicsShown = false;
      machine.presenter.EnterScreenMode(machine.console.BellCount());
    }
    machine.presenter.Present(machine.console);
  }
}

// The screen as it is now into the next naviko-NNNN.png of the folder.
void TakeScreenshot() {
  screenshotWanted = 0;
  std::string path = NextScreenshotPath(machine.settings.screenshotFolder);
  if (path.empty()) return;
  if (machine.display.Graphics()) {
    WriteGraphicsScreenshot(path, machine.display);
  } else {
    WriteTextScreenshot(path, machine.console);
  }
}

// The host terminal's size, and its character cell's height in pixels.
void ReadTerminalSize() {
  struct winsize size;
  if (ioctl(1, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return;
  machine.presenter.SetTerminalSize(size.ws_col, size.ws_row);
  machine.graphics.SetTerminalSize(size.ws_col, size.ws_row);
  if (size.ws_ypixel >= size.ws_row) machine.graphics.SetCellPixelHeight(size.ws_ypixel / size.ws_row);
}

void DeliverKey(uint16_t key);

// NAVIKO_GRAPHICS=auto: sixel when the terminal's primary attributes
// (DA1) list it, braille when they do not or no answer comes in time.
// Meanwhile the bytes go through the key decoder, as always: keys typed
// before or after the answer stay keys, and the answer, even a late one or
// one in pieces, is none.
GraphicsPresenter::Mode AskTerminalForSixel() {
  if (!machine.host.InputIsTerminal() || machine.inputEnded) return GraphicsPresenter::Mode::Braille;
  HostTerminal::WriteFd(1, "\x1b[c", 3);
  const uint64_t answers = machine.decoder.DeviceAttributesAnswers();
  int64_t deadline = NowMs() + 300;
  machine.decoder.HoldLoneEscUntil(deadline);
  while (machine.decoder.DeviceAttributesAnswers() == answers) {
    int64_t left = deadline - NowMs();
    if (left <= 0) break;
    machine.host.WaitInput(static_cast<int>(left), false);
    uint8_t bytes[64];
    int n = machine.host.ReadInput(bytes, sizeof bytes);
    if (n < 0) break;  // the end of the input, which the next look at it finds too
    machine.decoder.Feed(bytes, static_cast<size_t>(n), NowMs(), DeliverKey);
  }
  if (machine.decoder.DeviceAttributesAnswers() == answers) return GraphicsPresenter::Mode::Braille;
  return Da1SaysSixel(machine.decoder.DeviceAttributes()) ? GraphicsPresenter::Mode::Sixel
                                                          : GraphicsPresenter::Mode::Braille;
}

void DeliverKey(uint16_t key) {
  if (key == KeyDecoder::kF12) {  // the machine's own hot key, never the program's
    screenshotWanted = 1;
    return;
  }
  if (machine.keyboard.Push(key)) ++machine.keysArrived;
}

// Takes what the host has typed into the BIOS keyboard buffer.
void PumpInput(int64_t now) {
  machine.lastInputCheck = now;
  if (!machine.settings.hostStreams) {
    for (char ch : machine.typed) DeliverKey(KeyDecoder::CharKey(static_cast<uint8_t>(ch)));
    machine.typed.clear();
    return;
  }
  if (!machine.inputEnded) {
    uint8_t bytes[256];
    for (int round = 0; round < 4; ++round) {
      int n = machine.host.ReadInput(bytes, sizeof bytes);
      if (n < 0) {
        machine.inputEnded = true;
        // The terminal went away (hang-up, a closed window): as SIGHUP.
        if (machine.host.InputIsTerminal() && !exitSignal) exitSignal = SIGHUP;
        if (uint16_t key = machine.decoder.Finish()) DeliverKey(key);
        break;
      }
      if (n == 0) break;
      if (machine.host.InputIsTerminal()) {
        machine.decoder.Feed(bytes, static_cast<size_t>(n), now, DeliverKey);
      } else {
        // Standard input that is no terminal: every byte is a key.
        for (int i = 0; i < n; ++i) DeliverKey(KeyDecoder::CharKey(bytes[i]));
      }
      if (n < static_cast<int>(sizeof bytes)) break;
    }
  }
  if (uint16_t key = machine.decoder.Expire(now)) DeliverKey(key);
}

// Looks at the host when it is due, and draws a frame when one is due.
void Service(bool force) {
  int64_t now = NowMs();
  if (force || now - machine.lastInputCheck >= kInputCheckMs || machine.decoder.MsUntilExpiry(now) == 0) {
    PumpInput(now);
  }
  if (now - machine.lastFrame >= kFrameMs) Present();
}

// Waits up to ms for a typed or received byte, or for data on fileFd (a pipe
// or device being read; -1 for none), with everything on screen first.
void Idle(int ms, int fileFd = -1) {
  Present();
  if (machine.settings.virtualTime && fileFd < 0) {
    machine.timeNs += static_cast<int64_t>(ms) * 1'000'000;
  } else {
    int64_t expiry = machine.decoder.MsUntilExpiry(NowMs());
    if (expiry >= 0 && expiry < ms) ms = static_cast<int>(expiry);
    struct pollfd fds[6];
    int count = 0;
    if (fileFd >= 0) fds[count++] = {fileFd, POLLIN, 0};
    bool keyboard = machine.settings.hostStreams && !machine.inputEnded;
    if (keyboard) fds[count++] = {0, POLLIN, 0};
    for (int i = 0; i < 4; ++i) {
      if (!machine.uarts[i] || !machine.uarts[i]->Line()) continue;
      int fd = machine.uarts[i]->Line()->WaitDescriptor();
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    }
    if (count == 0) {
      machine.host.WaitInput(ms, true);
    } else if (poll(fds, static_cast<nfds_t>(count), ms) > 0) {
      for (HostSerialLine& line : machine.hostLines) line.Wake();
    }
  }
  PumpInput(NowMs());
  Step();
}

bool KeyboardDone() {
  if (!machine.keyboard.Empty()) return false;
  if (!machine.settings.hostStreams) return machine.typed.empty() && machine.inputEnded;
  return machine.inputEnded && machine.decoder.MsUntilExpiry(NowMs()) < 0;
}

// Something happened since the last poll: a key, file data, a changed cell.
bool Busy() {
  uint64_t changes = machine.console.ChangeCount();
  uint64_t reads = DosFileReadCount();
  uint64_t received = ReceivedBytes();
  bool busy = changes != machine.seenChanges || reads != machine.seenFileReads ||
              machine.keysArrived != machine.seenKeys || received != machine.seenReceived;
  machine.seenReceived = received;
  machine.seenChanges = changes;
  machine.seenFileReads = reads;
  machine.seenKeys = machine.keysArrived;
  return busy;
}

uint16_t WaitForKey() {
  for (;;) {
    Step();
    Service(true);
    if (!machine.keyboard.Empty()) return machine.keyboard.Take();
    if (KeyboardDone()) return 0;
    if (!machine.settings.hostStreams) return 0;  // a test that typed nothing more
    Idle(kIdleWaitMs);
  }
}

// SIGTSTP from the shell: the terminal gets its modes back while the program
// is stopped; on SIGCONT raw mode returns and the whole screen is drawn anew.
void Suspend() {
  suspendWanted = 0;
  Present();
  if (machine.host.OutputIsTerminal()) HostTerminal::WriteFd(1, "\x1b[?25h\r\n", 8);
  machine.host.Restore();
  // SIGSTOP, not SIGTSTP again: that one would be ignored in a process group
  // without a shell to continue it.
  raise(SIGSTOP);
  // Continued.
  machine.host.Open();
  if (machine.graphicsShown) {
    machine.graphics.Begin();
  } else if (machine.presenter.ScreenMode()) {
    machine.presenter.EnterScreenMode(machine.console.BellCount());
  }
  machine.display.TouchAll();
  Present();
}

// "sim", "sim:ARGS", "nmea:PATH", "gpsd" or "gpsd:HOST:PORT" for COM1.
bool IsSimulatorSetting(const std::string& s) {
  return s == "sim" || s.rfind("sim:", 0) == 0 || (s.rfind("nmea:", 0) == 0 && s.size() > 5) ||
         s == "gpsd" || s.rfind("gpsd:", 0) == 0;
}

// "sim" or "sim:ARGS": the simulator runs in a child process on a new
// pseudo-terminal, and COM1's line is the terminal's other side; "nmea:PATH"
// and "gpsd[:HOST:PORT]" run it as the bridge from that receiver. Returns
// that side's path, or "" when it cannot be started (its options are
// checked first, here, where a message can still be seen).
std::string StartSimulator(const std::string& setting) {
  if (!machine.simulator) return "";
  std::vector<std::string> words = {"naviko-sim"};
  if (setting.rfind("nmea:", 0) == 0) {
    words.insert(words.end(), {"--nmea", setting.substr(5)});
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
  std::vector<char*> checkArgv;
  for (std::string& w : words) checkArgv.push_back(w.data());
  checkArgv.push_back(nullptr);
  if (machine.simulator(static_cast<int>(words.size()), checkArgv.data(), -1) != 0) return "";
  int master, slave;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "";
  struct termios t;
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  std::string path = ttyname(slave) ? ttyname(slave) : "";
  pid_t pid = fork();
  if (pid < 0) {
    close(master);
    close(slave);
    return "";
  }
  if (pid == 0) {
    // The simulator ends with the program, and never writes on its screen.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(slave);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    _exit(machine.simulator(static_cast<int>(words.size()), argv.data(), master) & 0xff);
  }
  close(master);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  machine.simulatorPid = pid;
  machine.simulatorSlave = slave;  // held, so the line never reads as hung up
  return path;
}

void StopSimulator() {
  if (machine.simulatorPid <= 0) return;
  kill(machine.simulatorPid, SIGTERM);
  waitpid(machine.simulatorPid, nullptr, 0);
  machine.simulatorPid = -1;
}

void Shutdown() {
  if (!machine.started) return;
  DosFlushAll();
  for (HostSerialLine& line : machine.hostLines) line.Close();
  StopSimulator();
  if (machine.settings.hostStreams) {
    if (machine.host.OutputIsTerminal()) {
      Present();  // also a change between text and graphics just before the end
      if (machine.display.Graphics()) {
        machine.graphics.Finish();
      } else {
        machine.presenter.Finish(machine.console);
      }
    } else {
      FlushPending();
    }
    machine.host.Restore();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Bringing the machine up.

MachineSettings MachineSettingsFromEnvironment() {
  MachineSettings settings;
  settings.comPaths[0] = "/dev/ttyS0";
  for (int i = 0; i < 4; ++i) {
    char name[] = "NAVIKO_COM1";
    name[10] = static_cast<char>('1' + i);
    if (const char* path = getenv(name)) settings.comPaths[i] = path;
  }
  if (const char* graphics = getenv("NAVIKO_GRAPHICS")) {
    if (std::strcmp(graphics, "sixel") == 0) {
      settings.graphics = 's';
    } else if (std::strcmp(graphics, "braille") == 0) {
      settings.graphics = 'b';
    } else if (*graphics && std::strcmp(graphics, "auto") != 0) {
      std::fprintf(stderr, "naviko: NAVIKO_GRAPHICS=%s is none of auto, sixel, braille; using auto\n", graphics);
    }
  }
  if (const char* folder = getenv("NAVIKO_SCREENSHOT_DIR")) {
    if (*folder) settings.screenshotFolder = folder;
  }
  if (const char* clock = getenv("NAVIKO_CLOCK")) {
    if (std::strcmp(clock, "system") == 0) {
      settings.systemClock = true;
    } else if (*clock && std::strcmp(clock, "virtual") != 0) {
      std::fprintf(stderr, "naviko: NAVIKO_CLOCK=%s is neither virtual nor system; using virtual\n", clock);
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
    if (i == 0 && IsSimulatorSetting(path)) path = StartSimulator(path);
    if (!line && !path.empty() && machine.hostLines[i].Open(path)) {
      line = &machine.hostLines[i];
    }
    if (line) machine.uarts[i] = new Uart8250(line);
  }
  machine.clock = DosClock(settings.systemClock ? DosClock::Mode::System : DosClock::Mode::Virtual);
  if (settings.hostStreams) {
    signal(SIGPIPE, SIG_IGN);  // a reader that goes away loses output, nothing more
    signal(SIGUSR1, OnScreenshotSignal);
    signal(SIGTERM, OnExitSignal);
    signal(SIGHUP, OnExitSignal);
    signal(SIGINT, OnExitSignal);
    signal(SIGTSTP, OnSuspendSignal);
    machine.host.Open();
    if (machine.host.OutputIsTerminal()) {
      signal(SIGWINCH, OnResizeSignal);
      ReadTerminalSize();
      if (settings.graphics != 'a') {
        machine.graphics.SetMode(settings.graphics == 's' ? GraphicsPresenter::Mode::Sixel
                                                          : GraphicsPresenter::Mode::Braille);
      }
    } else {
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
  if (n > 0) return std::string(path, static_cast<size_t>(n));
  return argv0 ? argv0 : "naviko";
}

void MachineSetSimulator(SimulatorEntry entry) { machine.simulator = entry; }

ConsoleModel& MachineConsole() { return machine.console; }

void MachineTypeKeys(const std::string& bytes) {
  machine.typed += bytes;
  machine.inputEnded = false;
}


Uart8250* MachineUart(int port) { return port >= 0 && port < 4 ? machine.uarts[port] : nullptr; }
Pic8259& MachinePic() { return machine.pic; }
void MachineAdvanceTime(int64_t ns) {
  machine.timeNs += ns;
  Step();
}
void MachineSetFreeMemory(uint32_t bytes) { machine.freeMemory = bytes; }
uint32_t MachineTicks() { return machine.tickCount; }
CgaDisplay& MachineDisplay() { return machine.display; }

// ---------------------------------------------------------------------------
// Console output.

namespace {
void ConsoleWrite(const char* bytes, size_t n) {
  machine.console.Write(bytes, n);
  if (machine.display.Graphics()) DrawTextIntoGraphics();
}
}  // namespace

void DosWrite(DosStream stream, const char* bytes, int count) {
  if (count <= 0) return;
  size_t n = static_cast<size_t>(count);
  if (!machine.settings.hostStreams) {
    ConsoleWrite(bytes, n);
    return;
  }
  if (!machine.host.OutputIsTerminal()) {
    ConsoleWrite(bytes, n);
    int fd = stream == DOS_STDERR ? 2 : 1;
    if (fd != machine.pendingFd) {
      FlushPending();
      machine.pendingFd = fd;
    }
    machine.pending.append(bytes, n);
    if (machine.pending.size() >= kPendingFlushBytes) FlushPending();
    return;
  }
  if (machine.presenter.ScreenMode()) {
    ConsoleWrite(bytes, n);
    return;
  }
  uint64_t clears = machine.console.ClearCount();
  ConsoleWrite(bytes, n);
  if (machine.console.ClearCount() == clears) {
    machine.presenter.PassThrough(bytes, n);
    return;
  }
  // The first clear: what came before it goes out as plain text, the rest
  // is drawn from the model.
  const void* at = memmem(bytes, n, "\x1b[2J", 4);
  if (at) machine.presenter.PassThrough(bytes, static_cast<size_t>(static_cast<const char*>(at) - bytes));
  machine.presenter.EnterScreenMode(machine.console.BellCount());
  Present();
}

namespace {

// The screens' integers and strings are formatted by the machine itself;
// -1 when the format is the C library's (the text is the same either way).
int WritePlain(DosStream stream, const char* format, va_list args) {
  char text[1024];
  int length = FormatPlain(text, sizeof text, format, args);
  if (length >= 0) DosWrite(stream, text, length);
  return length;
}

int WriteByLibrary(DosStream stream, const char* format, va_list args) {
  char small[1024];
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(small, sizeof small, format, args);
  if (length >= 0 && length < static_cast<int>(sizeof small)) {
    DosWrite(stream, small, length);
  } else if (length >= 0) {
    std::vector<char> large(static_cast<size_t>(length) + 1);
    vsnprintf(large.data(), large.size(), format, again);
    DosWrite(stream, large.data(), length);
  }
  va_end(again);
  return length;
}

}  // namespace

int DosPrintf(DosStream stream, const char* format, ...) {
  // The arguments are walked afresh for the library when the machine's own
  // formatting hands the format on (cheaper than copying them each call).
  va_list args;
  va_start(args, format);
  int length = WritePlain(stream, format, args);
  va_end(args);
  if (length >= 0) return length;
  va_start(args, format);
  length = WriteByLibrary(stream, format, args);
  va_end(args);
  return length;
}

// ---------------------------------------------------------------------------
// Keyboard.

uint16_t BiosKeyWaiting() {
  Step();
  Service(false);
  if (uint16_t key = machine.keyboard.Peek()) return key;
  if (!Busy()) Idle(kIdleWaitMs);
  return machine.keyboard.Peek();
}

uint16_t BiosReadKey() { return WaitForKey(); }

uint8_t DosReadKeyNoEcho() {
  if (machine.pendingScan >= 0) {
    uint8_t scan = static_cast<uint8_t>(machine.pendingScan);
    machine.pendingScan = -1;
    return scan;
  }
  uint16_t key = WaitForKey();
  uint8_t ch = static_cast<uint8_t>(key & 0xff);
  if (ch == 0 && key != 0) machine.pendingScan = key >> 8;
  return ch;
}

// A file read waiting on a pipe or device: the machine runs while it waits.
void MachineWaitForFile(int fd) { Idle(kIdleWaitMs, fd); }

// ---------------------------------------------------------------------------
// Clock.

DosTime DosGetTime() {
  Step();
  return machine.clock.Get();
}
uint8_t DosSetTime(const DosTime& time) {
  Step();
  return machine.clock.Set(time);
}

int64_t DosCalendarSeconds() {
  Step();
  if (machine.settings.virtualTime) return machine.timeNs / 1'000'000'000LL;
  return static_cast<int64_t>(time(nullptr));
}

void BiosWait(uint32_t microseconds) {
  int64_t until = MachineNow() + static_cast<int64_t>(microseconds) * 1000;
  if (machine.settings.virtualTime) {
    machine.timeNs = until;
    Step();
    return;
  }
  Present();
  for (;;) {
    Step();
    int64_t left = until - MachineNow();
    if (left <= 0) return;
    struct timespec pause = {static_cast<time_t>(left / 1'000'000'000LL), static_cast<long>(left % 1'000'000'000LL)};
    nanosleep(&pause, nullptr);
  }
}

// ---------------------------------------------------------------------------
// Ports, interrupts, memory.

// An IN or OUT runs whole, and interrupts are taken after it, as the CPU
// takes them between instructions.
uint8_t inp(uint16_t port) {
  TakeUpHostEvents();
  uint8_t value = 0xff;  // nothing on the bus
  if (port == 0x20 || port == 0x21) {
    value = machine.pic.Read(port);
  } else {
    for (int i = 0; i < 4; ++i) {
      if (machine.uarts[i] && (port & ~7u) == kComBase[i]) {
        value = machine.uarts[i]->Read(static_cast<uint8_t>(port & 7), MachineNow());
        break;
      }
    }
  }
  RefreshIrqLines();
  DeliverInterrupts();
  return value;
}

void outp(uint16_t port, uint8_t value) {
  TakeUpHostEvents();
  if (port == 0x20 || port == 0x21) {
    machine.pic.Write(port, value);
  } else {
    for (int i = 0; i < 4; ++i) {
      if (machine.uarts[i] && (port & ~7u) == kComBase[i]) {
        machine.uarts[i]->Write(static_cast<uint8_t>(port & 7), value, MachineNow());
        break;
      }
    }
  }
  RefreshIrqLines();
  DeliverInterrupts();
}

void CpuDisableInterrupts() { machine.interruptFlag = false; }

void CpuEnableInterrupts() {
  machine.interruptFlag = true;
  DeliverInterrupts();
}

InterruptHandler DosGetVector(uint8_t number) {
  Step();
  return machine.vectors[number];
}

void DosSetVector(uint8_t number, InterruptHandler handler) {
  Step();
  machine.vectors[number] = handler;
}

void* DosAllocateMemory(uint16_t paragraphs) {
  Step();
  uint32_t bytes = static_cast<uint32_t>(paragraphs) * 16;
  if (bytes == 0 || bytes > machine.freeMemory) return nullptr;
  // The block's size stands in front of it, as DOS keeps it in its arena header.
  uint32_t* block = static_cast<uint32_t*>(std::calloc(1, bytes + 16));
  if (!block) return nullptr;
  block[0] = bytes;
  machine.freeMemory -= bytes;
  return reinterpret_cast<uint8_t*>(block) + 16;
}

int DosFreeMemory(void* memory) {
  Step();
  if (!memory) return -1;
  uint32_t* block = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(memory) - 16);
  machine.freeMemory += block[0];
  std::free(block);
  return 0;
}

uint16_t BiosDataWord(uint16_t offset) {
  Step();
  if (offset <= 6 && offset % 2 == 0) return machine.uarts[offset / 2] ? kComBase[offset / 2] : 0;
  if (offset == 0x6c) return static_cast<uint16_t>(machine.tickCount);
  if (offset == 0x6e) return static_cast<uint16_t>(machine.tickCount >> 16);
  return 0;
}

// ---------------------------------------------------------------------------
// Exit.

void DosAtExit(void (*handler)()) { machine.exitHandler = handler; }

void DosExit(int status) {
  if (!machine.exiting) {
    machine.exiting = true;
    if (machine.exitHandler) machine.exitHandler();
  }
  if (machine.settings.exitThrows) {
    // A harness that runs the program's code again and again takes the exit
    // here and goes on; the machine stays up.
    machine.exiting = false;
    machine.exitHandler = nullptr;
    DosFlushAll();
    throw MachineExit{status & 0xff};
  }
  Shutdown();
  _exit(status & 0xff);
}

// ---------------------------------------------------------------------------
// Video BIOS.

uint16_t BiosGetVideoMode() { return 0x5003; }  // mode 3, 80 columns

void BiosSetCursorShape(uint16_t shape) {
  bool visible = (shape & 0x2000) == 0;
  if (machine.settings.hostStreams && machine.host.OutputIsTerminal()) machine.presenter.SetCursorVisible(visible);
}

// ---------------------------------------------------------------------------
// Graphics service and display memory.

void GfxSetVideoMode(uint8_t mode) {
  Step();
  machine.display.SetMode(mode);
  // A mode change clears the screen, text and all.
  machine.console.Write("\x1b[2J", 4);
  machine.console.TakeDirtyRows();
  machine.console.ForgetWritten();
}

void GfxSetCurrentPoint(int16_t x, int16_t y) {
  Step();
  machine.display.MoveTo(x, y);
}

void GfxLineTo(int16_t x, int16_t y) {
  Step();
  machine.display.LineTo(x, y);
}

void GfxSetDrawRule(uint8_t rule) {
  Step();
  machine.display.SetRule(rule);
}

uint8_t* DisplayMemory() { return machine.display.Memory(); }

void DisplayMemoryWritten() { machine.display.TouchAll(); }
