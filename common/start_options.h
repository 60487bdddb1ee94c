// The start-up state the command line sets and the rest of the program
// reads: replay with its record file, logging with its log file, and the
// receiver commands to send.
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
