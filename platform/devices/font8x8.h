// The machine's 8 x 8 character font: 8 rows of each of the 256 characters,
// the most significant bit the leftmost pixel. Graphics mode draws text with
// it, and screenshots of the text screen use it.
#pragma once

#include <cstdint>

extern const uint8_t kFont8x8[256][8];
