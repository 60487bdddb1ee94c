/*
 * Holds the start-up defaults: live input, no logging, no commands.
 */
#include "common/start_options.h"

int16_t ReplayMode = 0;
DosFile* RecordFile = nullptr;
int16_t LoggingOn = 0;
DosFile* LogFile = nullptr;
char UserCommands[kUserCommandSlots][kUserCommandSize];
int16_t UserCommandCount = 0;
