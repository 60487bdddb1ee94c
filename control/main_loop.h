// The program's entry point and its one loop, with the key commands.
#pragma once

#include <cstdint>

#include "platform/pc.h"
#include "serial/serial_port.h"

extern int32_t RecordCounter;
extern int16_t RelativeLineOff;
extern SerialStatus* SerialHandle;
extern DosTime PcTime;
// A key other than ESC that the receiver link took while it waited for the
// receiver: the next pass of the loop acts on it (0 when there is none).
extern uint16_t DeferredKey;

// BIOS keyboard: the waiting key's code word or 0; the next key's character code.
uint16_t KeyWaiting();
uint16_t ReadKey();

// The entry point: never returns; the program is left through exit.
[[noreturn]] void NavikoMain(int16_t count, char** words);
