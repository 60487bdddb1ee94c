// The keyboard as the program calls it: BIOS interrupt 16h functions 00h and
// 01h, and DOS interrupt 21h function 07h.
#include "platform/machine/machine_state.h"

using namespace machine_room;

// ---------------------------------------------------------------------------
// Keyboard.

uint16_t BiosKeyWaiting() {
  Step();
  Service(false, StepNowMs());
  if (uint16_t key = machine.keyboard.Peek()) return key;
  if (!Busy()) Idle();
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

