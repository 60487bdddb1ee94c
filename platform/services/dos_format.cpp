// The machine's printf formatting: the engine's way first, the C library's
// where the engine leaves a format to it.
#include "platform/services/dos_format.h"

#include <cstdarg>
#include <cstdio>

#include "platform/services/dos_format_engine.h"
#include "platform/pc.h"

using namespace dos_format_engine;

int FormatPlain(char* buffer, size_t size, const char* format, va_list* args) {
  return FormatInline(buffer, size, format, args);
}

int DosSprintfText(char* buffer, int size, const char* format, ...) {
  if (size <= 0) return 0;
  va_list args;
  va_start(args, format);
  int length = FormatPlain(buffer, static_cast<size_t>(size), format, &args);
  va_end(args);
  if (length >= 0) return length;
  va_start(args, format);
  length = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
  va_end(args);
  return length;
}

namespace dos_format_literal {

__attribute__((noinline, cold)) char* GeneralAt(char* at, char* limit, uint64_t piece, dos_format_engine::Argument argument) {
  return dos_format_engine::General(at, limit, code::Unpack(piece), argument) ? at : nullptr;
}

}  // namespace dos_format_literal
