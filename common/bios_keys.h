// The two BIOS keyboard operations of the main loop and the receiver line
// reader.
#pragma once

#include <cstdint>

// The waiting key's code word, or 0 when none waits.
uint16_t KeyWaiting();
// The next key's character code, waiting for one.
uint16_t ReadKey();
