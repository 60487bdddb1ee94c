// Where record lines come from (the receiver or a record file), and the log.
#pragma once

#include <cstdint>

// 1 when a new record line stands in RecordLine; 0 at the end of the record
// file, or from the receiver as soon as a key waits before a line is whole
// (RecordLine then keeps the last record).
int16_t GetRecordLine();
// Appends RecordLine to the log file when logging is on.
void LogRecordLine();
// While the display is paused: the valid fixes that have come in whole are
// logged (when logging is on), the rest dropped.
void LogFixesWhilePaused();
