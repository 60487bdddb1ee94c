#include "receiver/record_source.h"

#include <cstring>

#include "control/command_line.h"
#include "receiver/receiver_link.h"
#include "receiver/record_line.h"

int16_t GetRecordLine() {
  for (;;) {
    if (ReplayMode) {
      DosGets(RecordLine, kRecordFileRead, RecordFile);
      // The indicator, not the characters read, tells the end: a last line
      // without a line end is never handed out as a new record.
      if (DosEof(RecordFile)) {
        DosPrintf(DOS_STDOUT, "\x1b[%d;%dH", 1, 76);
        DosPrintf(DOS_STDERR, "[EOF]");
        return 0;
      }
    } else {
      ReadReceiverLine(RecordLine);
    }
    if (std::strncmp(RecordLine, "SONY", 4) == 0) return 1;
  }
}

void LogRecordLine() {
  if (!LoggingOn) return;
  DosFilePrintf(LogFile, "%108.108s\n", RecordLine);
  // Each logged fix goes to the operating system at once, so a crash or a
  // killed process loses none.
  DosFlush(LogFile);
}
