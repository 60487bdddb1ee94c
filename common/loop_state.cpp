/*
 * Holds shared loop state; a live run restarts RecordCounter at -5.
 */
#include "common/loop_state.h"

int32_t RecordCounter = 0;
int16_t RelativeLineOff = 0;
SerialStatus* SerialHandle = nullptr;
DosTime PcTime;
