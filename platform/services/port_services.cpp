// The hardware as the program reaches it: IN and OUT on the 8259 and the
// UARTs, the CPU's interrupt flag, interrupt vectors (DOS 35h, 25h), DOS
// memory (48h, 49h) and the BIOS data area.
#include <cstdlib>

#include "platform/machine/line_remarks.h"
#include "platform/machine/machine_state.h"

using namespace machine_room;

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
  TakeExitSignal();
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
  TakeExitSignal();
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
  if (offset <= 6 && offset % 2 == 0) ComPortLookedFor(offset / 2);
  if (offset <= 6 && offset % 2 == 0) return machine.uarts[offset / 2] ? kComBase[offset / 2] : 0;
  if (offset == 0x6c || offset == 0x6e) {
    // The tick count read: an idle wait ends at the next tick.
    NoteClockRead(machine.startNs + static_cast<int64_t>(static_cast<double>(machine.ticksIssued + 1) * 1e9 / kTicksPerSecond));
  }
  if (offset == 0x6c) return static_cast<uint16_t>(machine.tickCount);
  if (offset == 0x6e) return static_cast<uint16_t>(machine.tickCount >> 16);
  return 0;
}

