// Any bytes as a GPX file for naviko-import's reader: in one piece and in
// pieces cut where the first byte says, with small limits so that they are
// reached; the reader never fails other than by its error, and both ways
// read the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/track/gpx_reader.h"

namespace {

struct Outcome {
  bool ok;
  std::string error;
  size_t points;
};

Outcome ReadInPieces(const uint8_t* data, size_t size, size_t piece) {
  gpx_reader::Limits limits;
  limits.maxPoints = 64;
  limits.maxDepth = 16;
  limits.maxMarkup = 4096;
  gpx_reader::Reader reader(limits);
  const char* text = reinterpret_cast<const char*>(data);
  bool ok = true;
  size_t at = 0;
  do {
    size_t n = size - at < piece ? size - at : piece;
    ok = reader.Feed(text + at, n, at + n == size);
    at += n;
  } while (ok && at < size);
  if (ok != reader.Error().empty()) __builtin_trap();
  if (reader.Points().size() > limits.maxPoints) __builtin_trap();
  return {ok, reader.Error(), reader.Points().size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Outcome whole = ReadInPieces(data, size, size == 0 ? 1 : size);
  size_t piece = size == 0 ? 1 : 1 + data[0] % 97;
  Outcome pieces = ReadInPieces(data, size, piece);
  // The markup limit is checked after each piece, so only its message may
  // differ with the cut; everything else reads the same.
  bool limit = whole.error.find("markup") != std::string::npos || pieces.error.find("markup") != std::string::npos;
  if (!limit && (whole.ok != pieces.ok || whole.points != pieces.points)) __builtin_trap();
  // Every text is also tried as a time.
  int64_t seconds;
  gpx_reader::ParseDateTime(std::string(reinterpret_cast<const char*>(data), size), seconds);
  return 0;
}
