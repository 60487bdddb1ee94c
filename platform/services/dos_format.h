// The C library's printf formatting for the conversions the program's
// screens are made of (integers, characters and strings with flags, width
// and precision, and numbers in fixed notation with "%.0f" to "%.4f"), done
// without the general engine, byte for byte as the library does them.
// Anything else (other floating point, "*", "#", unknown conversions) is
// left to vsnprintf.
#pragma once

#include <cstdarg>
#include <cstddef>

// Formats into out (size bytes, NUL-terminated) and returns the length; -1
// when the format holds a conversion left to vsnprintf or the text would not
// fit. args is consumed either way: a caller that falls back starts them
// afresh.
int FormatPlain(char* out, size_t size, const char* format, va_list* args);
