#include "platform/font8x8.h"

// Not drawn yet: every character blank.
const uint8_t kFont8x8[256][8] = {};
