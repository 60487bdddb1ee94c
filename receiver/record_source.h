// Where record lines come from (the receiver or a record file), and the log.
#pragma once

#include <cstdint>

// 1 when a new record line stands in RecordLine, 0 at the end of the record
// file (replay only; from the receiver a line always comes).
int16_t GetRecordLine();
// Appends RecordLine to the log file when logging is on.
void LogRecordLine();
