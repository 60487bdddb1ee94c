// The command line and the start-up state it sets.
#pragma once

#include <cstdint>

#include "platform/pc.h"

constexpr int kUserCommandSlots = 5;
constexpr int kUserCommandSize = 20;  // 19 characters and the NUL
constexpr int kFileNameSize = 128;    // 127 characters and the NUL

extern int16_t ReplayMode;
extern DosFile* RecordFile;
extern int16_t LoggingOn;
extern DosFile* LogFile;
extern char UserCommands[kUserCommandSlots][kUserCommandSize];
extern int16_t UserCommandCount;

// Walks words 1 .. count - 1; word 0 is the program's own path. Returns when
// every word was accepted, and otherwise ends the program.
void ParseCommandLine(int16_t count, char** words);
// Writes the usage text to the error stream; always -1, the exit status.
int16_t ShowUsage();
