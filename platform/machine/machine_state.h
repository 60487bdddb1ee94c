// Inside the machine: its state, and what its files (the core, host events,
// the idle wait and presentation) and the services above it call of each
// other. Only the machine and the services include it; the program sees
// platform/pc.h.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/devices/bios_keyboard.h"
#include "platform/devices/cga_display.h"
#include "platform/machine/console_backlog.h"
#include "platform/devices/console_model.h"
#include "platform/machine/dos_clock.h"
#include "platform/ui/graphics_presenter.h"
#include "platform/host/host_terminal.h"
#include "platform/host/key_decoder.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "platform/devices/pic8259.h"
#include "platform/host/serial_line_host.h"
#include "platform/ui/terminal_presenter.h"
#include "platform/devices/uart8250.h"

namespace machine_room {

// The host is looked at for typed bytes at most this often while the program
// is busy; when it is idle, it waits for them.
constexpr int64_t kInputCheckMs = 2;
// At most about 60 frames a second reach the terminal.
constexpr int64_t kFrameMs = 16;
// In virtual time, an idle wait with nothing else to wait for moves the
// machine's time on by this much.
constexpr int kIdleWaitMs = 20;
// A deadline that never comes.
constexpr int64_t kNever = INT64_MAX;
// At the end (and on a stop from the shell), the terminal is given this long
// without taking a byte before what is still unsent is given up.
constexpr int kExitDrainMs = 5000;
// Output for a pipe or file is written in pieces of this size (a reader is
// woken once a piece, not once a line): what the console keeps for the host.
constexpr size_t kPendingFlushBytes = ConsoleBacklog::kSize;

// The PC's timer: 1193182 Hz / 65536.
constexpr double kTicksPerSecond = 18.2065;
// Ticks missed while the program was inside a long call, or while the
// machine slept with nothing to do, are made up, up to about a minute's
// worth; older ones are dropped.
constexpr int64_t kMaxOwedTicks = 18 * 60;
// In virtual time, every call into the machine takes this long.
constexpr int64_t kCallNs = 1000;
// In real time, the host's clock is read once for this many calls that ask
// the machine's time, and afresh after every wait.
constexpr int kClockReuses = 15;

constexpr uint16_t kComBase[4] = {0x3f8, 0x2f8, 0x3e8, 0x2e8};
constexpr int kComIrq[4] = {4, 3, 4, 3};

struct Machine {
  MachineSettings settings;
  bool started = false;
  // Read through console.Model(): it takes up what was written first.
  ConsoleBacklog console;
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

  // Headless output: the console's bytes kept for the host are for this
  // stream.
  int pendingFd = 1;

  // What the idle test compares.
  uint64_t seenPixels = 0;
  uint64_t seenFileReads = 0;
  uint64_t keysArrived = 0;
  uint64_t seenKeys = 0;

  int64_t lastInputCheck = -1000;
  // When the next frame may start (ms): a frame's time after the last one
  // left for the terminal, later while the terminal's answer to the status
  // request after it is awaited, never while it is still on its way.
  int64_t nextFrameMs = 0;
  int64_t lastSendTry = 0;
  // A frame was due while the previous one was still on its way.
  bool frameOwed = false;

  // The earliest moment at which what the program read of the clocks since
  // the last idle wait changes (machine time, ns): an idle wait ends then.
  int64_t clockDeadlineNs = kNever;
  // Signal handlers write a byte here, so that an idle wait ends at once.
  int wakeRead = -1;
  int wakeWrite = -1;

  // The folder of the program's own file (DOS hands its path over).
  std::string programFolder;

  void (*exitHandler)() = nullptr;
  bool exiting = false;
  // Characters the program has read from files since start: "file data was
  // read" for the idle test (the DOS files count them).
  uint64_t fileReads = 0;
  // What the DOS files keep for the host, written out before the machine
  // goes down (set when a file is opened).
  void (*flushFiles)() = nullptr;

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
  bool anyUart = false;  // some of uarts is there
  HostSerialLine hostLines[4];
  uint64_t seenReceived = 0;

  uint32_t freeMemory = 400 * 1024;

  // The graphics screen, and how the terminal shows it.
  CgaDisplay display;
  GraphicsPresenter graphics{host};
  bool graphicsShown = false;
  // Display memory as the last frame showed it: pixels drawn and drawn away
  // again between two frames (an exclusive-or marker put back where it was)
  // send nothing.
  uint8_t shownMemory[CgaDisplay::kMemorySize] = {};
  uint64_t shownPixels = ~0ull;
  // The host's monotonic time at the last step, in real time.
  int64_t stepHostNs = 0;
  // The host's clock as last read, and how many more calls may take it
  // again (MachineNow).
  int64_t hostNs = 0;
  int clockReuses = 0;
  // Timer ticks are counted again from this moment on (a little before the
  // next is due).
  int64_t nextTickNs = 0;
};


extern Machine machine;

// Set by signal handlers, taken up at the next call into the machine
// (host_events.cpp).
extern volatile sig_atomic_t screenshotWanted;
extern volatile sig_atomic_t terminalResized;
extern volatile sig_atomic_t exitSignal;
extern volatile sig_atomic_t suspendWanted;

// machine_core.cpp: time, interrupts, and what every call into the machine
// does first.
int64_t NowMs();
int64_t MachineNow();
// The machine waited (or may have): the next MachineNow reads the host's clock.
void HostTimeMoved();
// The host's time in milliseconds as the last step read it (in real time; in
// virtual time it is read afresh).
int64_t StepNowMs();
uint64_t WireBytes();
void RefreshIrqLines();
void DeliverInterrupts();
void TakeUpHostEvents();
void Step();
// SIGTERM, SIGHUP, SIGINT end the program at the next port access too
// (outside interrupt handlers).
void TakeExitSignal();
void BiosTimerInterrupt();
void BiosNoHandler();
void BiosUnusedIrq();

// host_events.cpp: signals, typed bytes, the terminal's size and answers.
void InstallSignalHandlers(bool terminal);
void OpenWakePipe();
void DeliverKey(uint16_t key);
void PumpInput(int64_t now);
void Suspend();
void ReadTerminalSize();
GraphicsPresenter::Mode AskTerminalForGraphics();

// presentation.cpp: frames on the terminal, bytes for a pipe, screenshots.
void FlushPending();
void SendTerminalOutput();
void DrawTextIntoGraphics();
void Present();
void TakeScreenshot();

// idle_wait.cpp: the cadence of looking at the host, and the one wait.
void Service(bool force, int64_t nowMs);
inline void Service(bool force) { Service(force, NowMs()); }
// Waits until something happens: a key, a received byte, data on fileFd,
// a signal, the terminal taking output, or the first deadline the machine
// owes (a lone ESC, a frame, the clock the program reads, untilNs).
void Idle(int fileFd = -1, int64_t untilNs = kNever);
void NoteClockRead(int64_t deadlineNs);
bool Busy();
uint16_t WaitForKey();

// machine_lifecycle.cpp: the program ends (its exit handler, then the
// machine goes down), and the machine goes down.
[[noreturn]] void EndProgram(int status);
void Shutdown();

}  // namespace machine_room
