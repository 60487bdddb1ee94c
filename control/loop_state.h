// What the main loop keeps and the rest of the program reads: the record
// counter, the relative line flag, the open port, the PC time of the last
// fix, and a key the receiver link took while it waited.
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
