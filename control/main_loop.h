// The program's entry point and its one loop, with the key commands.
#pragma once

#include <cstdint>

#include "common/loop_state.h"

// The entry point: never returns; the program is left through exit.
[[noreturn]] void NavikoMain(int16_t count, char** words);
