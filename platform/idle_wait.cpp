// Where the machine waits: how often it looks at the host while the program
// is busy, the one idle wait on keys, received bytes and file data, and the
// wait for a key.
#include <poll.h>

#include "platform/machine_state.h"
#include "platform/dos_files.h"

namespace machine_room {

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
void Idle(int ms, int fileFd) {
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
      for (Uart8250* uart : machine.uarts) {
        if (uart && uart->Line()) uart->Line()->Wake();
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

}  // namespace machine_room

using namespace machine_room;

// A file read waiting on a pipe or device: the machine runs while it waits.
void MachineWaitForFile(int fd) { Idle(kIdleWaitMs, fd); }
