#include "platform/dos_format.h"

#include <link.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/pc.h"

namespace {

struct Conversion {
  bool left = false;   // '-'
  bool zero = false;   // '0'
  bool plus = false;   // '+'
  bool space = false;  // ' '
  int16_t width = 0;
  int16_t precision = -1;  // none
};

class Out {
 public:
  Out(char* at, char* end) : at_(at), end_(end) {}
  bool Fill(char ch, int count) {
    if (count <= 0) return true;
    if (end_ - at_ < count) return false;
    std::memset(at_, ch, static_cast<size_t>(count));
    at_ += count;
    return true;
  }
  bool Put(const char* bytes, size_t count) {
    if (static_cast<size_t>(end_ - at_) < count) return false;
    std::memcpy(at_, bytes, count);
    at_ += count;
    return true;
  }
  bool Char(char ch) {
    if (at_ == end_) return false;
    *at_++ = ch;
    return true;
  }
  char* At() const { return at_; }

 private:
  char* at_;
  char* end_;
};

constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Digits of value in base 10 or 16 into the end of buffer; returns where
// they start.
char* Digits(char* end, uint64_t value, unsigned base, bool upper) {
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

bool Integer(Out& out, const Conversion& s, bool negative, uint64_t magnitude, unsigned base, bool upper, bool isSigned) {
  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* digits = Digits(end, magnitude, base, upper);
  int count = static_cast<int>(end - digits);
  // Precision 0 and the value 0: no digits at all.
  if (s.precision == 0 && magnitude == 0) count = 0;
  int zeros = s.precision > count ? s.precision - count : 0;
  char sign = 0;
  if (isSigned) {
    if (negative) sign = '-';
    else if (s.plus) sign = '+';
    else if (s.space) sign = ' ';
  }
  int body = (sign ? 1 : 0) + zeros + count;
  int pad = s.width > body ? s.width - body : 0;
  // The '0' flag pads with zeros after the sign, unless a precision is given
  // or the field is left-justified.
  if (s.zero && !s.left && s.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  if (!s.left && !out.Fill(' ', pad)) return false;
  if (sign && !out.Put(&sign, 1)) return false;
  if (!out.Fill('0', zeros)) return false;
  if (!out.Put(end - count, static_cast<size_t>(count))) return false;
  return !s.left || out.Fill(' ', pad);
}

// A number in fixed notation with precision digits after the point (1 to
// 4), from the double's exact value rounded halves to even, as the library
// rounds it: the value times the power of ten is exact in a long double of
// 64 bits or more of mantissa.
bool Fixed(Out& out, const Conversion& s, double value) {
  static constexpr uint64_t kPowers[] = {1, 10, 100, 1000, 10000};
  int precision = s.precision;
  uint64_t power = kPowers[precision];
  long double scaled = static_cast<long double>(std::fabs(value)) * static_cast<long double>(power);
  uint64_t units = static_cast<uint64_t>(std::nearbyintl(scaled));
  char buffer[32];
  char* end = buffer + sizeof buffer;
  char* p = end;
  uint64_t fraction = units % power;
  for (int i = 0; i < precision; ++i) {
    *--p = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  *--p = '.';
  p = Digits(p, units / power, 10, false);
  int count = static_cast<int>(end - p);
  char sign = std::signbit(value) ? '-' : s.plus ? '+' : s.space ? ' ' : 0;
  int body = (sign ? 1 : 0) + count;
  int pad = s.width > body ? s.width - body : 0;
  int zeros = 0;
  if (s.zero && !s.left) {
    zeros = pad;
    pad = 0;
  }
  if (!s.left && !out.Fill(' ', pad)) return false;
  if (sign && !out.Put(&sign, 1)) return false;
  if (!out.Fill('0', zeros)) return false;
  if (!out.Put(p, static_cast<size_t>(count))) return false;
  return !s.left || out.Fill(' ', pad);
}

bool Text(Out& out, const Conversion& s, const char* text, size_t length) {
  int pad = s.width > static_cast<int>(length) ? s.width - static_cast<int>(length) : 0;
  if (!s.left && !out.Fill(' ', pad)) return false;
  if (!out.Put(text, length)) return false;
  return !s.left || out.Fill(' ', pad);
}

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

constexpr int64_t kPowersOfTen[19] = {1,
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

// The way a conversion just taken apart is done.
Op WayOf(const Piece& piece) {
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
size_t MostOf(const Piece& piece) {
  const Conversion& s = piece.format;
  if (piece.conversion == 's' && s.precision < 0) return 0;
  // A sign and twenty digits, or fifteen digits, a point and four.
  return static_cast<size_t>(s.width > s.precision ? s.width : s.precision) + 24;
}

constexpr size_t kParsedText = 160;
constexpr int kParsedPieces = 16;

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

// Takes the format apart; false when it does not fit a Parsed. plain tells
// whether every conversion is one done here.
__attribute__((noinline, cold)) bool Parse(const char* format, Parsed& parsed) {
  size_t length = strnlen(format, kParsedText);
  if (length == kParsedText) return false;
  std::memcpy(parsed.text, format, length + 1);
  parsed.count = 0;
  parsed.plain = false;
  parsed.most = 16;
  bool bounded = true;
  const char* p = parsed.text;
  for (;;) {
    if (parsed.count == kParsedPieces) return false;
    Piece& piece = parsed.pieces[parsed.count++];
    piece = Piece{};
    piece.literalStart = static_cast<uint16_t>(p - parsed.text);
    while (*p != '%' && *p != '\0') ++p;
    piece.literalLength = static_cast<uint16_t>(p - parsed.text - piece.literalStart);
    parsed.most += piece.literalLength;
    if (*p == '\0') {
      // Each literal text goes with the conversion before it.
      parsed.leadLength = parsed.pieces[0].literalLength;
      --parsed.count;
      for (int i = 0; i < parsed.count; ++i) {
        parsed.pieces[i].literalStart = parsed.pieces[i + 1].literalStart;
        parsed.pieces[i].literalLength = parsed.pieces[i + 1].literalLength;
      }
      parsed.plain = true;
      if (!bounded) parsed.most = 0;
      return true;
    }
    // "%%" alone; with flags or a width the library's handling is its own.
    if (p[1] == '%') {
      piece.conversion = '%';
      piece.op = Op::kGeneral;
      parsed.most += 1;
      p += 2;
      continue;
    }
    ++p;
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
      if (number > 4096) return true;
    }
    s.width = static_cast<int16_t>(number);
    if (*p == '.') {
      ++p;
      number = 0;
      while (*p >= '0' && *p <= '9') {
        number = number * 10 + (*p++ - '0');
        if (number > 4096) return true;
      }
      s.precision = static_cast<int16_t>(number);
    }
    int longs = 0, shorts = 0;
    for (;; ++p) {
      if (*p == 'l') ++longs;
      else if (*p == 'h') ++shorts;
      else break;
    }
    if (longs > 2 || shorts > 2 || (longs && shorts)) return true;
    piece.longs = static_cast<int8_t>(longs);
    piece.shorts = static_cast<int8_t>(shorts);
    piece.conversion = *p++;
    switch (piece.conversion) {
      case 'd': case 'i': case 'u': case 'x': case 'X': break;
      case 'f':
        if (longs > 1 || shorts || s.precision < 0 || s.precision > 4) return true;
        if (s.precision > 0 && LDBL_MANT_DIG < 64) return true;
        break;
      case 'c':
      case 's':
        if (longs || shorts || s.zero) return true;
        break;
      default: return true;  // "%5%", unknown conversions, the end of the text
    }
    piece.op = WayOf(piece);
    size_t most = MostOf(piece);
    if (most == 0) bounded = false;
    parsed.most += most;
  }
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

// An argument as va_arg took it, by the conversion's kind.
union Argument {
  int64_t integer;
  uint64_t unsignedInteger;
  double real;
  const char* text;
};

// The conversions done the general way, each into what is left of the buffer.
bool General(Out& out, const Piece& piece, Argument argument) {
  const Conversion& s = piece.format;
  switch (piece.conversion) {
    case 0: return true;
    case '%': return out.Put("%", 1);
    case 'd':
    case 'i': {
      int64_t value = argument.integer;
      if (piece.shorts == 1) value = static_cast<short>(value);
      if (piece.shorts == 2) value = static_cast<signed char>(value);
      uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
      return Integer(out, s, value < 0, magnitude, 10, false, true);
    }
    case 'u':
    case 'x':
    case 'X': {
      uint64_t value = argument.unsignedInteger;
      if (piece.shorts == 1) value = static_cast<unsigned short>(value);
      if (piece.shorts == 2) value = static_cast<unsigned char>(value);
      return Integer(out, s, false, value, piece.conversion == 'u' ? 10 : 16, piece.conversion == 'X', false);
    }
    case 'f': {
      double value = argument.real;
      if (s.precision > 0) {
        if (!(std::fabs(value) < 1e14)) return false;  // large, infinite or NaN
        return Fixed(out, s, value);
      }
      // Precision 0: the value rounded to an integer, halves to even,
      // exactly as the library rounds the double's exact value.
      if (!(std::fabs(value) < 1e18)) return false;
      double rounded = std::nearbyint(value);
      uint64_t magnitude = static_cast<uint64_t>(std::fabs(rounded));
      Conversion integer = s;
      integer.precision = -1;
      return Integer(out, integer, std::signbit(value), magnitude, 10, false, true);
    }
    case 'c': {
      char ch = static_cast<char>(argument.integer);
      return Text(out, s, &ch, 1);
    }
    case 's': {
      const char* text = argument.text;
      if (!text) return false;  // the library's "(null)"
      size_t length = s.precision >= 0 ? strnlen(text, static_cast<size_t>(s.precision)) : std::strlen(text);
      return Text(out, s, text, length);
    }
  }
  return false;
}

// An integer, right-justified in width; false when it does not fit.
template <bool kChecked>
inline bool Width(char*& at, char* limit, int width, bool negative, uint64_t magnitude) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* first = Digits(end, magnitude, 10, false);
  if (negative) *--first = '-';
  int count = static_cast<int>(end - first);
  int pad = width > count ? width - count : 0;
  if (kChecked && limit - at < pad + count) return false;
  for (int k = 0; k < pad; ++k) *at++ = ' ';
  CopyShort(at, first, static_cast<size_t>(count));
  at += count;
  return true;
}

// A literal text of the format; false when it does not fit.
template <bool kChecked>
inline bool Literal(char*& at, char* limit, const char* text, size_t length) {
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
inline bool Convert(const Piece& piece, char*& at, char* limit, va_list* args) {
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
      if (!(std::fabs(value) < 1e18)) return false;  // large, infinite or NaN
      uint64_t magnitude = static_cast<uint64_t>(std::fabs(std::nearbyint(value)));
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
      // Copied as it is measured; the padding, if any, goes in front.
      size_t length = 0;
      while (length < most && text[length] != '\0') {
        at[length] = text[length];
        ++length;
      }
      if (static_cast<int>(length) < s.width) {
        size_t pad = static_cast<size_t>(s.width) - length;
        std::memmove(at + pad, at, length);
        std::memset(at, ' ', pad);
        length += pad;
      }
      at += length;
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
  }
  Out out(at, limit);
  if (!General(out, piece, argument)) return false;
  at = out.At();
  return true;
}

// The format's text for its arguments; -1 when it does not fit (or a value
// is one the library writes its own way). args is consumed. Unchecked, the
// buffer holds the format's most (Parsed::most) and nothing is measured on
// the way.
template <bool kChecked>
int Format(const Parsed& parsed, char* buffer, size_t size, va_list* args) {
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
__attribute__((noinline)) int FormatChecked(const Parsed& parsed, char* buffer, size_t size, va_list* args) {
  return Format<true>(parsed, buffer, size, args);
}

// The formats met so far, by address, two to a set; each keeps its text,
// so that another format at an address once used (outside the program's
// constants) is taken apart afresh. A set holds what its lookup needs
// together, the formats taken apart elsewhere.
constexpr int kSets = 64;
struct Set {
  const char* at[2];
  bool constant[2];
  uint8_t newer;
};
Set sets[kSets];
Parsed remembered[kSets][2];

// The program's own read-only memory (its code and constants): a format
// there never changes, so its address alone tells it apart.
struct Range {
  uintptr_t start, end;
};
constexpr int kRanges = 8;
Range readOnly[kRanges];
int readOnlyCount = -1;  // not looked at yet

int NoteReadOnly(dl_phdr_info* info, size_t, void*) {
  for (int i = 0; i < info->dlpi_phnum && readOnlyCount < kRanges; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W)) continue;
    uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    readOnly[readOnlyCount++] = {start, start + segment.p_memsz};
  }
  return 1;  // the program alone, the first object listed
}

__attribute__((noinline, cold)) bool Constant(const char* format) {
  if (readOnlyCount < 0) {
    readOnlyCount = 0;
    dl_iterate_phdr(NoteReadOnly, nullptr);
  }
  uintptr_t at = reinterpret_cast<uintptr_t>(format);
  for (int i = 0; i < readOnlyCount; ++i) {
    if (at >= readOnly[i].start && at < readOnly[i].end) return true;
  }
  return false;
}

}  // namespace

int FormatPlain(char* buffer, size_t size, const char* format, va_list* args) {
  if (size == 0) return -1;
  // The last format of the program's constants, met again: the screens
  // write the same piece for each satellite.
  static const char* lastFormat = nullptr;
  static const Parsed* lastParsed = nullptr;
  const Parsed* parsed = lastParsed;
  if (format != lastFormat) {
    lastFormat = nullptr;
    size_t index = static_cast<size_t>((reinterpret_cast<uintptr_t>(format) * 0x9e3779b97f4a7c15ull) >> 58) % kSets;
    Set& set = sets[index];
    int way = set.at[0] == format ? 0 : set.at[1] == format ? 1 : -1;
    if (way < 0 || !(set.constant[way] || std::strcmp(remembered[index][way].text, format) == 0)) {
      if (way < 0) way = set.newer ^ 1;  // the one used longer ago makes room
      set.at[way] = nullptr;
      // A format too long or with too many conversions to keep is the library's.
      if (!Parse(format, remembered[index][way])) return -1;
      set.constant[way] = Constant(format);
      set.at[way] = format;
    }
    set.newer = static_cast<uint8_t>(way);
    parsed = &remembered[index][way];
    if (set.constant[way]) {
      lastFormat = format;
      lastParsed = parsed;
    }
  }
  if (!parsed->plain) return -1;
  if (parsed->most != 0 && parsed->most < size) return Format<false>(*parsed, buffer, size, args);
  return FormatChecked(*parsed, buffer, size, args);
}

int DosSprintf(char* buffer, int size, const char* format, ...) {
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
