// Any bytes typed at the terminal, fed in pieces at changing times.
#include "platform/host/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeyDecoder decoder;
  int64_t now = 0;
  size_t at = 0;
  int keys = 0;
  while (at < size) {
    size_t piece = 1 + data[at] % 7;
    if (piece > size - at) piece = size - at;
    now += data[at] % 80;
    decoder.Feed(data + at, piece, now, [&](uint16_t) { ++keys; });
    if (decoder.Expire(now)) ++keys;
    at += piece;
  }
  decoder.Finish();
  // At most one key a byte, and one more for a lone ESC at the end.
  if (keys > static_cast<int>(size) + 1) __builtin_trap();
  return 0;
}
