// The machine's formatting engine (see dos_format.h), where the console's
// printf may have it inline: a format is taken apart once and kept by its
// address, then each call walks its pieces. Taking formats apart, the
// general way of a conversion and the memory of formats are
// dos_format_engine.cpp's.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Short texts are read a word at a time where no sanitizer watches each byte.
#if defined(__SANITIZE_ADDRESS__)
#define NAVIKO_NO_WORD_READS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define NAVIKO_NO_WORD_READS 1
#endif
#endif

namespace dos_format_engine {

struct Conversion {
  bool left = false;   // '-'
  bool zero = false;   // '0'
  bool plus = false;   // '+'
  bool space = false;  // ' '
  int16_t width = 0;
  int16_t precision = -1;  // none
};

// How a conversion is done: the ones the screens are made of each have a
// way of their own (the argument's kind included, so that one dispatch does
// both); the rest go the general way.
enum class Op : uint8_t {
  kDigits2,    // "%2.2d" on an int: two digits from a table
  kDigits,     // "%3.3d" on an int: no flags, width no more than the precision (1 to 18)
  kWidthInt,   // "%5d": no flags, no precision
  kWidthLong,  // "%5ld", "%5lld"
  kCutText,    // "%2.2s": no flags, width no more than the precision
  kWhole,      // "%8.0lf": no flags
  kGeneral,
};

// A format taken apart once: the literal text it starts with, then its
// conversions in turn, each with the literal text that follows it.
struct Piece {
  uint16_t literalStart = 0;  // in Parsed::text
  uint16_t literalLength = 0;
  char conversion = 0;
  int8_t longs = 0, shorts = 0;
  Op op = Op::kGeneral;
  Conversion format;
};

// The way a conversion just taken apart is done.
constexpr Op WayOf(const Piece& piece) {
  const Conversion& s = piece.format;
  if (s.left || s.zero || s.plus || s.space) return Op::kGeneral;
  if ((piece.conversion == 'd' || piece.conversion == 'i') && piece.shorts == 0) {
    if (s.precision >= 1 && s.precision <= 18 && s.width <= s.precision && piece.longs == 0) {
      return s.precision == 2 ? Op::kDigits2 : Op::kDigits;
    }
    if (s.precision < 0) return piece.longs ? Op::kWidthLong : Op::kWidthInt;
  }
  if (piece.conversion == 's' && s.precision >= 0 && s.width <= s.precision) return Op::kCutText;
  if (piece.conversion == 'f' && s.precision == 0) return Op::kWhole;
  return Op::kGeneral;
}

// The most a conversion can write, whichever way it goes (widths and
// precisions are at most 4096 here); 0 for a text without a precision,
// which has no bound.
constexpr size_t MostOf(const Piece& piece) {
  const Conversion& s = piece.format;
  if (piece.conversion == 's' && s.precision < 0) return 0;
  // A sign and twenty digits, or fifteen digits, a point and four.
  return static_cast<size_t>(s.width > s.precision ? s.width : s.precision) + 24;
}

// Takes apart the conversion that starts after a '%' (not "%%") into piece,
// p moved past it; false when it is one the library does its own way.
constexpr bool TakeConversion(const char*& p, Piece& piece) {
  Conversion& s = piece.format;
  for (;; ++p) {
    if (*p == '-') s.left = true;
    else if (*p == '0') s.zero = true;
    else if (*p == '+') s.plus = true;
    else if (*p == ' ') s.space = true;
    else break;
  }
  // Widths and precisions beyond 4096 are the library's.
  int number = 0;
  while (*p >= '0' && *p <= '9') {
    number = number * 10 + (*p++ - '0');
    if (number > 4096) return false;
  }
  s.width = static_cast<int16_t>(number);
  if (*p == '.') {
    ++p;
    number = 0;
    while (*p >= '0' && *p <= '9') {
      number = number * 10 + (*p++ - '0');
      if (number > 4096) return false;
    }
    s.precision = static_cast<int16_t>(number);
  }
  int longs = 0, shorts = 0;
  for (;; ++p) {
    if (*p == 'l') ++longs;
    else if (*p == 'h') ++shorts;
    else break;
  }
  if (longs > 2 || shorts > 2 || (longs && shorts)) return false;
  piece.longs = static_cast<int8_t>(longs);
  piece.shorts = static_cast<int8_t>(shorts);
  piece.conversion = *p;
  if (*p != '\0') ++p;
  switch (piece.conversion) {
    case 'd': case 'i': case 'u': case 'x': case 'X': break;
    case 'f':
      if (longs > 1 || shorts || s.precision < 0 || s.precision > 4) return false;
      if (s.precision > 0 && LDBL_MANT_DIG < 64) return false;
      break;
    case 'c':
    case 's':
      if (longs || shorts || s.zero) return false;
      break;
    default: return false;  // "%5%", unknown conversions, the end of the text
  }
  piece.op = WayOf(piece);
  return true;
}

inline constexpr int64_t kPowersOfTen[19] = {1,
                                             10,
                                             100,
                                             1000,
                                             10000,
                                             100000,
                                             1000000,
                                             10000000,
                                             100000000,
                                             1000000000,
                                             10000000000,
                                             100000000000,
                                             1000000000000,
                                             10000000000000,
                                             100000000000000,
                                             1000000000000000,
                                             10000000000000000,
                                             100000000000000000,
                                             1000000000000000000};

inline constexpr size_t kParsedText = 160;
inline constexpr int kParsedPieces = 16;

struct Parsed {
  int count = 0;       // conversions
  bool plain = false;  // false: a conversion left to the library
  uint16_t leadLength = 0;  // the literal text before the first conversion
  // The most the format can write, its literals' sixteen-byte copies
  // included; 0 when there is no bound.
  size_t most = 0;
  Piece pieces[kParsedPieces];
  // The format itself, to tell it from another at the same address, and
  // room for a literal's sixteen-byte copy near its end.
  char text[kParsedText + 16];
};

// An argument as va_arg took it, by the conversion's kind.
union Argument {
  int64_t integer;
  uint64_t unsignedInteger;
  double real;
  const char* text;
};

inline constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Digits of value in base 10 or 16 into the end of buffer; returns where
// they start.
inline char* Digits(char* end, uint64_t value, unsigned base, bool upper) {
  char* p = end;
  if (base == 10) {
    // Two at a time.
    while (value >= 100) {
      p -= 2;
      std::memcpy(p, kTwoDigits + 2 * (value % 100), 2);
      value /= 100;
    }
    if (value >= 10) {
      p -= 2;
      std::memcpy(p, kTwoDigits + 2 * value, 2);
    } else {
      *--p = static_cast<char>('0' + value);
    }
    return p;
  }
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    *--p = set[value % base];
    value /= base;
  } while (value != 0);
  return p;
}

// A few bytes copied without a call: fields are short.
inline void CopyShort(char* to, const char* from, size_t count) {
  if (count >= 8 && count <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else if (count >= 4 && count < 8) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  } else if (count < 4) {
    for (size_t i = 0; i < count; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, count);
  }
}

// A double rounded to whole units as the library rounds it (to nearest,
// halves to even, from its exact value): the magnitude; false when it is one
// the library writes its own way (large, infinite or NaN). Below 2^52 adding
// 2^52 rounds as nearbyint does in the default rounding mode.
inline bool WholeUnits(double value, uint64_t& magnitude) {
  double size = std::fabs(value);
  if (!(size < 1e18)) return false;
  magnitude = static_cast<uint64_t>(size < 0x1p52 ? (size + 0x1p52) - 0x1p52 : size);
  return true;
}

// A text cut to most (1 to 4096) characters and padded in front to width
// (no more than most), written at at, which has room for most (and eight
// more for the word reads); where it ends. object: the size of the text's object where the
// compiler knows it, else -1 (0: no word reads, the buffer holding no more
// than the text). The screens' fields (a few characters of a
// record line) are read eight bytes at once, within the text's object or
// at least its page, the text ending at the first NUL among the first most
// of them; what is written past the text is written over later.
inline __attribute__((always_inline)) char* CutText(char* at, const char* text, size_t most, int width,
                                                    size_t object) {
#if !defined(NAVIKO_NO_WORD_READS)
  if (most <= 8 && (object == static_cast<size_t>(-1) ? (reinterpret_cast<uintptr_t>(text) & 4095) <= 4096 - 8
                                                      : object >= 8)) {
    uint64_t word;
    std::memcpy(&word, text, 8);
    uint64_t zeros = (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
    size_t length = zeros ? static_cast<size_t>(__builtin_ctzll(zeros)) >> 3 : 8;
    if (length > most) length = most;
    if (static_cast<int>(length) >= width) {
      std::memcpy(at, &word, 8);
      return at + length;
    }
  }
#else
  (void)object;
#endif
  size_t length = strnlen(text, most);
  size_t pad = static_cast<int>(length) < width ? static_cast<size_t>(width) - length : 0;
  std::memset(at, ' ', pad);
  std::memcpy(at + pad, text, length);
  return at + pad + length;
}

// The conversions done the general way, into what is left of the buffer;
// false when the text does not fit or is one the library writes its own way.
bool General(char*& at, char* limit, const Piece& piece, Argument argument);

// An integer, right-justified in width; false when it does not fit.
template <bool kChecked>
inline bool Width(char*& at, char* limit, int width, bool negative, uint64_t magnitude) {
  // Room after the digits for the word reads of their copy.
  char digits[48];
  char* end = digits + 24;
  char* first = Digits(end, magnitude, 10, false);
  if (negative) *--first = '-';
  int count = static_cast<int>(end - first);
  int pad = width > count ? width - count : 0;
  if (kChecked && limit - at < pad + count) return false;
  if (!kChecked && pad <= 16) {
    // Sixteen blanks at once: the buffer holds the format's most, a
    // conversion's width and twenty-four more.
    std::memcpy(at, "                ", 16);
    at += pad;
  } else {
    for (int k = 0; k < pad; ++k) *at++ = ' ';
  }
  if (!kChecked) {
    // The digits with what follows them in the buffer, twenty-four bytes at
    // once (at most twenty-one are digits and a sign; the rest is written
    // over later).
    std::memcpy(at, first, 24);
  } else {
    CopyShort(at, first, static_cast<size_t>(count));
  }
  at += count;
  return true;
}

// A literal text of the format; false when it does not fit.
template <bool kChecked>
__attribute__((always_inline)) inline bool Literal(char*& at, char* limit, const char* text, size_t length) {
  if (kChecked && static_cast<size_t>(limit - at) < length) return false;
  if (length <= 16 && (!kChecked || limit - at >= 16)) {
    // Sixteen bytes at once, what follows the literal written over later
    // (the format's copy has room after its end for this).
    std::memcpy(at, text, 16);
  } else {
    std::memcpy(at, text, length);
  }
  at += length;
  return true;
}

// One conversion of its argument; false when it does not fit (or the value
// is one the library writes its own way).
template <bool kChecked>
__attribute__((always_inline)) inline bool Convert(const Piece& piece, char*& at, char* limit, va_list* args) {
  const Conversion& s = piece.format;
  Argument argument;
  switch (piece.op) {
    case Op::kDigits2: {
      int value = va_arg(*args, int);
      if (static_cast<unsigned>(value) < 100) {
        if (kChecked && limit - at < 2) return false;
        std::memcpy(at, kTwoDigits + 2 * value, 2);
        at += 2;
        return true;
      }
      argument.integer = value;
      break;
    }
    case Op::kDigits: {
      // Exactly precision digits for the values that have no more.
      int value = va_arg(*args, int);
      int digits = s.precision;
      if (value >= 0 && value < kPowersOfTen[digits]) {
        if (kChecked && limit - at < digits) return false;
        char* p = at + digits;
        at = p;
        do {
          *--p = static_cast<char>('0' + value % 10);
          value /= 10;
        } while (--digits > 0);
        return true;
      }
      argument.integer = value;
      break;
    }
    case Op::kWidthInt: {
      int value = va_arg(*args, int);
      uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
      return Width<kChecked>(at, limit, s.width, value < 0, magnitude);
    }
    case Op::kWidthLong: {
      int64_t value = piece.longs == 2 ? va_arg(*args, long long) : va_arg(*args, long);
      uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
      return Width<kChecked>(at, limit, s.width, value < 0, magnitude);
    }
    case Op::kWhole: {
      // Rounded to an integer, halves to even, as the library rounds the
      // double's exact value; "-0" for the negatives that round to 0.
      double value = va_arg(*args, double);
      uint64_t magnitude;
      if (!WholeUnits(value, magnitude)) return false;
      return Width<kChecked>(at, limit, s.width, std::signbit(value), magnitude);
    }
    case Op::kCutText: {
      const char* text = va_arg(*args, const char*);
      size_t most = static_cast<size_t>(s.precision);
      if (!text) return false;  // the library's "(null)"
      if (kChecked && static_cast<size_t>(limit - at) < most) {
        argument.text = text;
        break;
      }
      // Measured, the buffer may hold no more than the text: no word reads.
      at = CutText(at, text, most, s.width, kChecked ? 0 : static_cast<size_t>(-1));
      return true;
    }
    case Op::kGeneral:
      // The argument by the conversion's kind.
      switch (piece.conversion) {
        case 'd': case 'i': case 'c':
          argument.integer = piece.longs == 2 ? va_arg(*args, long long)
                             : piece.longs == 1 ? va_arg(*args, long)
                                                : va_arg(*args, int);
          break;
        case 'u': case 'x': case 'X':
          argument.unsignedInteger = piece.longs == 2 ? va_arg(*args, unsigned long long)
                                     : piece.longs == 1 ? va_arg(*args, unsigned long)
                                                        : va_arg(*args, unsigned);
          break;
        case 'f':
          argument.real = va_arg(*args, double);
          break;
        case 's':
          argument.text = va_arg(*args, const char*);
          break;
        default:  // '%'
          argument.integer = 0;
          break;
      }
      break;
    default:
      __builtin_unreachable();  // every piece has one of the ways above
  }
  return General(at, limit, piece, argument);
}

// The format's text for its arguments; -1 when it does not fit (or a value
// is one the library writes its own way). args is consumed. Unchecked, the
// buffer holds the format's most (Parsed::most) and nothing is measured on
// the way.
template <bool kChecked>
__attribute__((always_inline)) inline int Format(const Parsed& parsed, char* buffer, size_t size, va_list* args) {
  char* at = buffer;
  char* const limit = buffer + size - 1;  // the NUL's place
  if (!Literal<kChecked>(at, limit, parsed.text, parsed.leadLength)) return -1;
  for (const Piece *piece = parsed.pieces, *end = piece + parsed.count; piece != end; ++piece) {
    if (!Convert<kChecked>(*piece, at, limit, args)) return -1;
    if (!Literal<kChecked>(at, limit, parsed.text + piece->literalStart, piece->literalLength)) return -1;
  }
  *at = '\0';
  return static_cast<int>(at - buffer);
}

// The same where the buffer may be too small, off the common way.
int FormatChecked(const Parsed& parsed, char* buffer, size_t size, va_list* args);

// The formats met so far, by address, two to a set; each keeps its text,
// so that another format at an address once used (outside the program's
// constants) is taken apart afresh. A set holds what its lookup needs
// together, the formats taken apart elsewhere. The last format of the
// program's constants is kept in front: the screens write the same piece
// for each satellite.
inline constexpr int kSets = 64;
struct Set {
  const char* at[2];
  bool constant[2];
  uint8_t newer;
};
extern Set sets[kSets];
extern Parsed remembered[kSets][2];
extern const char* lastFormat;
extern const Parsed* lastParsed;

// The format taken apart into way of set index (-1: the one used longer
// ago), and the way it went to; -1 when it is too long or has too many
// conversions to keep.
int TakeApart(const char* format, size_t index, int way);

__attribute__((always_inline)) inline const Parsed* Find(const char* format) {
  if (format == lastFormat) return lastParsed;
  lastFormat = nullptr;
  size_t index = static_cast<size_t>((reinterpret_cast<uintptr_t>(format) * 0x9e3779b97f4a7c15ull) >> 58) % kSets;
  Set& set = sets[index];
  int way = set.at[0] == format ? 0 : set.at[1] == format ? 1 : -1;
  if (way < 0 || !(set.constant[way] || std::strcmp(remembered[index][way].text, format) == 0)) {
    way = TakeApart(format, index, way);
    if (way < 0) return nullptr;
  }
  set.newer = static_cast<uint8_t>(way);
  const Parsed* parsed = &remembered[index][way];
  if (set.constant[way]) {
    lastFormat = format;
    lastParsed = parsed;
  }
  return parsed;
}

// The formats of the program's constants that are done here with a bound
// on their text, by address, one look each: the screens' formats.
struct Hot {
  const char* format = nullptr;
  const Parsed* parsed = nullptr;
};
inline constexpr int kHot = 256;
extern Hot hot[kHot];
inline size_t HotIndex(const char* format) {
  return static_cast<size_t>((reinterpret_cast<uintptr_t>(format) * 0x9e3779b97f4a7c15ull) >> 56);
}

// FormatInline the long way: the format looked for (and kept hot when it
// may be), the buffer measured as the text is written.
int FormatCold(char* buffer, size_t size, const char* format, va_list* args);

// FormatPlain, inline.
__attribute__((always_inline)) inline int FormatInline(char* buffer, size_t size, const char* format, va_list* args) {
  const Hot& h = hot[HotIndex(format)];
  if (h.format == format && h.parsed->most < size) [[likely]] return Format<false>(*h.parsed, buffer, size, args);
  return FormatCold(buffer, size, format, args);
}

}  // namespace dos_format_engine
