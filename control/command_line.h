// The command line: the start-up state it sets (common/start_options.h) and
// the usage text.
#pragma once

#include <cstdint>

#include "common/start_options.h"

// Walks words 1 .. count - 1; word 0 is the program's own path. Returns when
// every word was accepted, and otherwise ends the program.
void ParseCommandLine(int16_t count, char** words);
// Writes the usage text to the error stream; always -1, the exit status.
int16_t ShowUsage();
