#include "receiver/record_source.h"

#include <cstring>

#include "common/bios_keys.h"
#include "common/start_options.h"
#include "receiver/receiver_link.h"
#include "receiver/record_line.h"

namespace {
constexpr uint16_t kEsc = 0x1b;
// While lines that are no records go by (a file or a receiver full of
// them), ESC is looked for after this many, so that it always ends the program.
constexpr int kLinesBetweenEscLooks = 64;

bool IsRecord(const char* line) { return std::strncmp(line, "SONY", 4) == 0; }

void EndOnEsc() {
  if ((KeyWaiting() & 0xff) != kEsc) return;
  ReadKey();
  DosExit(0);
}

void LogLine(const char* line) {
  DosFilePrintf(LogFile, "%108.108s\n", line);
  // Each logged fix goes to the operating system at once, so a crash or a
  // killed process loses none.
  DosFlush(LogFile);
}
}  // namespace

int16_t GetRecordLine() {
  for (int skipped = 1;; ++skipped) {
    if (ReplayMode) {
      DosGets(RecordLine, kRecordFileRead, RecordFile);
      // The indicator, not the characters read, tells the end: a last line
      // without a line end is never handed out as a new record.
      if (DosEof(RecordFile)) {
        DosPrintf(DOS_STDOUT, "\x1b[%d;%dH", 1, 76);
        DosPrintf(DOS_STDERR, "[EOF]");
        return 0;
      }
    } else if (PollReceiverLine(RecordLine) == 0) {
      return 0;  // a key waits: the main loop acts on it, the line goes on after
    }
    if (IsRecord(RecordLine)) return 1;
    // (From the receiver, the line reader itself looks at the keyboard.)
    if (ReplayMode && skipped % kLinesBetweenEscLooks == 0) EndOnEsc();
  }
}

void LogRecordLine() {
  if (!LoggingOn) return;
  LogLine(RecordLine);
}

void LogFixesWhilePaused() {
  if (ReplayMode) return;
  char line[kRecordLineSize];
  // A few lines at a time, so that the caller looks at the keyboard between.
  for (int taken = 0; taken < kLinesBetweenEscLooks && TakeWaitingLine(line); ++taken) {
    if (LoggingOn && IsRecord(line) && IsValidFixText(line)) LogLine(line);
  }
}
