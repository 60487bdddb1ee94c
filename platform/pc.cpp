// The emulated PC: the services of platform/pc.h over the console model,
// the BIOS keyboard, DOS files and the clock, with the host terminal behind.

#include "platform/pc.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bios_keyboard.h"
#include "platform/console_model.h"
#include "platform/dos_clock.h"
#include "platform/dos_files.h"
#include "platform/host_terminal.h"
#include "platform/key_decoder.h"
#include "platform/machine.h"
#include "platform/terminal_presenter.h"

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
};

Machine machine;

void FlushPending() {
  if (machine.pending.empty()) return;
  HostTerminal::WriteFd(machine.pendingFd, machine.pending.data(), machine.pending.size());
  machine.pending.clear();
}

// Brings the host's view up to date: a frame on a terminal, or the bytes
// waiting for a pipe.
void Present() {
  machine.lastFrame = NowMs();
  if (!machine.settings.hostStreams) return;
  if (machine.host.OutputIsTerminal()) {
    machine.presenter.Present(machine.console);
  } else {
    FlushPending();
  }
}

void DeliverKey(uint16_t key) {
  if (key == KeyDecoder::kF12) return;  // the machine's own hot key, never the program's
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

// Waits up to ms for a typed byte, with everything on screen first.
void Idle(int ms) {
  Present();
  if (machine.settings.hostStreams) {
    int64_t expiry = machine.decoder.MsUntilExpiry(NowMs());
    if (expiry >= 0 && expiry < ms) ms = static_cast<int>(expiry);
    machine.host.WaitInput(ms, machine.inputEnded);
  } else if (machine.inputEnded || machine.typed.empty()) {
    // No host and nothing typed: the test's keys are all there is.
  }
  PumpInput(NowMs());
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
  bool busy = changes != machine.seenChanges || reads != machine.seenFileReads ||
              machine.keysArrived != machine.seenKeys;
  machine.seenChanges = changes;
  machine.seenFileReads = reads;
  machine.seenKeys = machine.keysArrived;
  return busy;
}

uint16_t WaitForKey() {
  for (;;) {
    Service(true);
    if (!machine.keyboard.Empty()) return machine.keyboard.Take();
    if (KeyboardDone()) return 0;
    if (!machine.settings.hostStreams) return 0;  // a test that typed nothing more
    Idle(kIdleWaitMs);
  }
}

void Shutdown() {
  if (!machine.started) return;
  DosFlushAll();
  if (machine.settings.hostStreams) {
    if (machine.host.OutputIsTerminal()) {
      machine.presenter.Finish(machine.console);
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
  machine.clock = DosClock(settings.systemClock ? DosClock::Mode::System : DosClock::Mode::Virtual);
  if (settings.hostStreams) {
    signal(SIGPIPE, SIG_IGN);  // a reader that goes away loses output, nothing more
    machine.host.Open();
  }
  machine.started = true;
}

std::string MachineProgramPath(const char* argv0) {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return std::string(path, static_cast<size_t>(n));
  return argv0 ? argv0 : "naviko";
}

ConsoleModel& MachineConsole() { return machine.console; }

void MachineTypeKeys(const std::string& bytes) {
  machine.typed += bytes;
  machine.inputEnded = false;
}

void MachineEndKeyboardInput() { machine.inputEnded = true; }

// ---------------------------------------------------------------------------
// Console output.

void DosWrite(DosStream stream, const char* bytes, int count) {
  if (count <= 0) return;
  size_t n = static_cast<size_t>(count);
  if (!machine.settings.hostStreams) {
    machine.console.Write(bytes, n);
    return;
  }
  if (!machine.host.OutputIsTerminal()) {
    machine.console.Write(bytes, n);
    int fd = stream == DOS_STDERR ? 2 : 1;
    if (fd != machine.pendingFd) {
      FlushPending();
      machine.pendingFd = fd;
    }
    machine.pending.append(bytes, n);
    if (machine.pending.size() >= 65536) FlushPending();
    return;
  }
  if (machine.presenter.ScreenMode()) {
    machine.console.Write(bytes, n);
    return;
  }
  uint64_t clears = machine.console.ClearCount();
  machine.console.Write(bytes, n);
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

int DosVPrintf(DosStream stream, const char* format, va_list args) {
  char small[1024];
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(small, sizeof small, format, args);
  if (length < 0) {
    va_end(again);
    return length;
  }
  if (length < static_cast<int>(sizeof small)) {
    DosWrite(stream, small, length);
  } else {
    std::vector<char> large(static_cast<size_t>(length) + 1);
    vsnprintf(large.data(), large.size(), format, again);
    DosWrite(stream, large.data(), length);
  }
  va_end(again);
  return length;
}

int DosPrintf(DosStream stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = DosVPrintf(stream, format, args);
  va_end(args);
  return length;
}

// ---------------------------------------------------------------------------
// Keyboard.

uint16_t BiosKeyWaiting() {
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

// ---------------------------------------------------------------------------
// Clock.

DosTime DosGetTime() { return machine.clock.Get(); }
uint8_t DosSetTime(const DosTime& time) { return machine.clock.Set(time); }

// ---------------------------------------------------------------------------
// Exit.

void DosAtExit(void (*handler)()) { machine.exitHandler = handler; }

void DosExit(int status) {
  if (!machine.exiting) {
    machine.exiting = true;
    if (machine.exitHandler) machine.exitHandler();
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
