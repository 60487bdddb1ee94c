// The machine's core: its state, its time, the timer and the delivery of
// interrupts through the 8259, and the step every call into it takes first.

#include <time.h>

#include "platform/machine/machine_state.h"
#include "platform/machine/line_watch.h"
#include "platform/machine/terminal_title.h"

namespace machine_room {

Machine machine;

int64_t NowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

int64_t MonotonicNs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// In real time the host's clock is read afresh once every kClockReuses
// calls (each call takes well under a microsecond of it), and always after
// the machine has waited: what the devices see of time comes in steps of a
// few microseconds, never late by more.
int64_t MachineNow() {
  if (machine.settings.virtualTime) return machine.timeNs;
  if (machine.clockReuses > 0) {
    --machine.clockReuses;
    return machine.hostNs;
  }
  machine.clockReuses = kClockReuses;
  return machine.hostNs = MonotonicNs();
}

void HostTimeMoved() { machine.clockReuses = 0; }

int64_t StepNowMs() { return machine.settings.virtualTime ? NowMs() : machine.stepHostNs / 1'000'000; }

// Bytes that crossed the serial lines either way: both are something done.
uint64_t WireBytes() {
  uint64_t total = 0;
  if (!machine.anyUart) return total;
  for (Uart8250* uart : machine.uarts) {
    if (uart) total += uart->ReceivedCount() + uart->SentCount();
  }
  return total;
}

// The UARTs' interrupt outputs onto the 8259's request lines.
void RefreshIrqLines() {
  bool irq3 = false, irq4 = false;
  for (int i = 0; i < 4 && machine.anyUart; ++i) {
    if (machine.uarts[i] && machine.uarts[i]->IrqLine()) (kComIrq[i] == 4 ? irq4 : irq3) = true;
  }
  machine.pic.SetLine(3, irq3);
  machine.pic.SetLine(4, irq4);
}

// The CPU takes every interrupt the flag and the 8259 let through.
void DeliverInterrupts() {
  while (machine.interruptFlag) {
    if (machine.owedTicks == 0 && !machine.pic.AnyUnmasked()) return;  // nothing to take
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
  if (!machine.settings.virtualTime) machine.stepHostNs = now;
  if (now >= machine.nextTickNs) {
    int64_t ticks = static_cast<int64_t>(static_cast<double>(now - machine.startNs) * kTicksPerSecond / 1e9);
    if (ticks > machine.ticksIssued) {
      machine.owedTicks += ticks - machine.ticksIssued;
      if (machine.owedTicks > kMaxOwedTicks) machine.owedTicks = kMaxOwedTicks;
      machine.ticksIssued = ticks;
    }
    // A little before the next tick is due: the count above decides.
    machine.nextTickNs = machine.startNs +
                         static_cast<int64_t>(static_cast<double>(machine.ticksIssued + 1) * 1e9 / kTicksPerSecond) - 1000;
  }
  if (now >= machine.nextMaintainNs) {
    machine.nextMaintainNs = now + 1'000'000'000LL;
    for (Uart8250* uart : machine.uarts) {
      if (uart && uart->Line()) uart->Line()->Maintain();
    }
    WatchLinesEachSecond();
  }
  if (machine.anyUart) {
    for (Uart8250* uart : machine.uarts) {
      if (uart) uart->Service(now);
    }
    WatchLines(now);
  }
  ExpireTitleParts(now);
  RefreshIrqLines();
}

// What every call into the machine does first: host events are taken up and
void TakeExitSignal() {
  if (exitSignal && machine.interruptFlag && !machine.exiting) EndProgram(128 + exitSignal);
}

void Step() {
  machine.console.CloseWindow();
  TakeUpHostEvents();
  DeliverInterrupts();
  if (exitSignal && !machine.exiting) EndProgram(128 + exitSignal);
  if (suspendWanted) Suspend();
  if (screenshotWanted) TakeScreenshot();
  if (terminalResized) {
    terminalResized = 0;
    ReadTerminalSize();
    if (machine.presenter.ScreenMode()) machine.presenter.EnterScreenMode(machine.console.Model().BellCount());
  }
}

void BiosTimerInterrupt() {
  ++machine.tickCount;
  if (InterruptHandler userTick = machine.vectors[0x1c]) userTick();
  outp(0x20, 0x20);
}

void BiosNoHandler() {}
void BiosUnusedIrq() { outp(0x20, 0x20); }

}  // namespace machine_room

using namespace machine_room;

// ---------------------------------------------------------------------------
// What tests may see of the machine.

// Tests may write to it themselves.
ConsoleModel& MachineConsole() { return machine.console.ModelToChange(); }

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
