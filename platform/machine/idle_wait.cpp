// Where the machine waits: how often it looks at the host while the program
// is busy, the one idle wait on keys, received bytes, file data, signals and
// the terminal taking output, until the first deadline the machine owes,
// and the wait for a key.
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "platform/machine/machine_state.h"
#include "platform/machine/line_watch.h"
#include "platform/machine/terminal_title.h"

namespace machine_room {

// Looks at the host when it is due, and draws a frame when one is due.
void Service(bool force, int64_t now) {
  if (force || now - machine.lastInputCheck >= kInputCheckMs || machine.decoder.MsUntilExpiry(now) == 0) {
    PumpInput(now);
  }
  SendTerminalOutput();
  if (now >= machine.nextFrameMs) Present();
}

void NoteClockRead(int64_t deadlineNs) {
  if (deadlineNs < machine.clockDeadlineNs) machine.clockDeadlineNs = deadlineNs;
}

namespace {

// The first moment the machine owes something of its own, in machine time.
int64_t NextDeadline(int64_t untilNs, int64_t clockDeadline) {
  int64_t nowNs = MachineNow();
  int64_t deadline = untilNs < clockDeadline ? untilNs : clockDeadline;
  auto atLeast = [&](int64_t fromNowMs) {
    int64_t at = nowNs + (fromNowMs < 0 ? 0 : fromNowMs) * 1'000'000;
    if (at < deadline) deadline = at;
  };
  int64_t nowMs = NowMs();
  int64_t expiry = machine.decoder.MsUntilExpiry(nowMs);  // a lone ESC
  if (expiry >= 0) atLeast(expiry);
  // A frame that waited for the previous one to leave, due a frame's time
  // after it left.
  if (machine.frameOwed && machine.host.Unsent() == 0) atLeast(machine.nextFrameMs - nowMs);
  // A line that has fallen silent is said when its silence is due.
  int64_t silence = NextLineWatchDeadline();
  if (silence < deadline) deadline = silence;
  // A remark on the title for a moment goes when its moment is over.
  int64_t moment = NextTitleDeadline();
  if (moment < deadline) deadline = moment;
  // A line that has gone is looked for again about once a second.
  for (Uart8250* uart : machine.uarts) {
    if (uart && uart->Line() && uart->Line()->WaitDescriptor() < 0 && machine.nextMaintainNs < deadline) {
      deadline = machine.nextMaintainNs;
    }
  }
  return deadline;
}

void TakeWakeBytes() {
  char bytes[64];
  while (machine.wakeRead >= 0 && read(machine.wakeRead, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

// Everything is on screen first. Nothing wakes the machine on a fixed beat:
// when nothing is owed, it sleeps until a key, a byte, a signal or the
// terminal wakes it.
void Idle(int fileFd, int64_t untilNs) {
  // Keys that arrive while the frame goes out (the terminal asked for its
  // attributes meanwhile) end the wait before it begins.
  uint64_t keys = machine.keysArrived;
  Present();
  if (machine.keysArrived != keys) untilNs = 0;
  int64_t clockDeadline = machine.clockDeadlineNs;
  machine.clockDeadlineNs = kNever;
  if (machine.settings.virtualTime && fileFd < 0) {
    int64_t until = machine.timeNs + static_cast<int64_t>(kIdleWaitMs) * 1'000'000;
    if (untilNs > machine.timeNs && untilNs < until) until = untilNs;
    machine.timeNs = until;
  } else {
    int64_t deadline = NextDeadline(untilNs, clockDeadline);
    int timeout = -1;
    if (deadline != kNever) {
      int64_t left = deadline - MachineNow();
      // Rounded up: a wait that ends before its deadline would only wait again.
      int64_t ms = left <= 0 ? 0 : (left + 999'999) / 1'000'000;
      timeout = ms > 3'600'000 ? 3'600'000 : static_cast<int>(ms);
    }
    struct pollfd fds[8];
    int count = 0;
    if (machine.wakeRead >= 0) fds[count++] = {machine.wakeRead, POLLIN, 0};
    int outputAt = -1;
    if (machine.host.Unsent() > 0) {
      outputAt = count;
      fds[count++] = {machine.host.OutputDescriptor(), POLLOUT, 0};
    }
    if (fileFd >= 0) fds[count++] = {fileFd, POLLIN, 0};
    bool keyboard = machine.settings.hostStreams && !machine.inputEnded;
    if (keyboard) fds[count++] = {0, POLLIN, 0};
    int linesFrom = count;
    for (int i = 0; i < 4; ++i) {
      if (!machine.uarts[i] || !machine.uarts[i]->Line()) continue;
      int fd = machine.uarts[i]->Line()->WaitDescriptor();
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    }
    bool woken;
    if (count == 0) {
      machine.host.WaitInput(timeout < 0 ? kIdleWaitMs : timeout, true);
      woken = false;
    } else {
      woken = poll(fds, static_cast<nfds_t>(count), timeout) > 0;
    }
    HostTimeMoved();
    if (woken) {
      // The wake pipe is read only when it was what woke the wait.
      if (machine.wakeRead >= 0 && fds[0].revents) TakeWakeBytes();
      if (outputAt >= 0 && fds[outputAt].revents) SendTerminalOutput();
      bool received = false;
      for (int i = linesFrom; i < count; ++i) received |= fds[i].revents != 0;
      if (received) {
        for (Uart8250* uart : machine.uarts) {
          if (uart && uart->Line()) uart->Line()->Wake();
        }
      }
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
  // The pass's bytes tell whether it changed the screen; the model takes
  // them only when somebody looks.
  bool written = machine.console.EndPass();
  uint64_t reads = machine.fileReads;
  uint64_t received = WireBytes();
  uint64_t pixels = machine.display.ChangeCount();
  bool drawn = pixels != machine.seenPixels;
  bool busy = written || reads != machine.seenFileReads || drawn || machine.keysArrived != machine.seenKeys ||
              received != machine.seenReceived;
  machine.seenReceived = received;
  machine.seenPixels = pixels;
  machine.seenFileReads = reads;
  machine.seenKeys = machine.keysArrived;
  // Clocks read in a pass that did something are no deadline: only a
  // program that reads a clock while it has nothing else to do waits on it.
  if (busy) machine.clockDeadlineNs = kNever;
  return busy;
}

uint16_t WaitForKey() {
  for (;;) {
    Step();
    Service(true);
    if (!machine.keyboard.Empty()) return machine.keyboard.Take();
    if (KeyboardDone()) return 0;
    if (!machine.settings.hostStreams) return 0;  // a test that typed nothing more
    Idle();
  }
}

}  // namespace machine_room
