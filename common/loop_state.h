// What the main loop keeps and the rest of the program reads: the record
// counter, the relative line flag, the open port and the PC time of the
// last fix.
#pragma once

#include <cstdint>

#include "platform/pc.h"
#include "serial/serial_port.h"

extern int32_t RecordCounter;
extern int16_t RelativeLineOff;
extern SerialStatus* SerialHandle;
extern DosTime PcTime;
