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

// Digits of value in base 10 or 16 into the end of buffer; returns where
// they start.
char* Digits(char* end, uint64_t value, unsigned base, bool upper) {
  char* p = end;
  if (base == 10) {
    do {
      *--p = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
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

// The conversions the screens are made of, each with a way of its own; the
// rest go the general way.
enum class Fast : uint8_t {
  kNone,
  kDigits,      // "%2.2d": no flags, width no more than the precision (1 to 18)
  kWidth,       // "%5ld": no flags, no precision
  kCutText,     // "%2.2s": no flags, width no more than the precision
  kWhole,       // "%8.0lf": no flags
};

// A format taken apart once: its literal text and its conversions in turn.
struct Piece {
  uint16_t literalStart = 0;   // the text before the conversion, in Parsed::text
  uint16_t literalLength = 0;
  char conversion = 0;  // 0: the literal text that ends the format
  int8_t longs = 0, shorts = 0;
  Fast fast = Fast::kNone;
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
Fast FastWay(const Piece& piece) {
  const Conversion& s = piece.format;
  if (s.left || s.zero || s.plus || s.space) return Fast::kNone;
  if ((piece.conversion == 'd' || piece.conversion == 'i') && piece.shorts == 0) {
    if (s.precision >= 1 && s.precision <= 18 && s.width <= s.precision) return Fast::kDigits;
    if (s.precision < 0) return Fast::kWidth;
  }
  if (piece.conversion == 's' && s.precision >= 0 && s.width <= s.precision) return Fast::kCutText;
  if (piece.conversion == 'f' && s.precision == 0) return Fast::kWhole;
  return Fast::kNone;
}

constexpr size_t kParsedText = 160;
constexpr int kParsedPieces = 16;

struct Parsed {
  int count = 0;
  bool plain = false;     // false: a conversion left to the library
  bool constant = false;  // the format lies in the program's constants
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
  const char* p = parsed.text;
  for (;;) {
    if (parsed.count == kParsedPieces) return false;
    Piece& piece = parsed.pieces[parsed.count++];
    piece = Piece{};
    piece.literalStart = static_cast<uint16_t>(p - parsed.text);
    while (*p != '%' && *p != '\0') ++p;
    piece.literalLength = static_cast<uint16_t>(p - parsed.text - piece.literalStart);
    if (*p == '\0') {
      parsed.plain = true;
      return true;
    }
    // "%%" alone; with flags or a width the library's handling is its own.
    if (p[1] == '%') {
      piece.conversion = '%';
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
    piece.fast = FastWay(piece);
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

constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The format's text for its arguments; -1 when it does not fit (or a value
// is one the library writes its own way). args is consumed.
int Format(const Parsed& parsed, char* buffer, size_t size, va_list args) {
  char* at = buffer;
  char* const limit = buffer + size - 1;  // the NUL's place
  for (int i = 0; i < parsed.count; ++i) {
    const Piece& piece = parsed.pieces[i];
    size_t literal = piece.literalLength;
    if (static_cast<size_t>(limit - at) < literal) return -1;
    if (literal <= 16 && limit - at >= 16) {
      // Sixteen bytes at once, what follows the literal written over later
      // (the format's copy has room after its end for this).
      std::memcpy(at, parsed.text + piece.literalStart, 16);
    } else {
      std::memcpy(at, parsed.text + piece.literalStart, literal);
    }
    at += literal;
    const Conversion& s = piece.format;
    Argument argument;
    switch (piece.conversion) {
      case 0:
        continue;
      case 'd': case 'i': case 'c':
        argument.integer = piece.longs == 2 ? va_arg(args, long long)
                           : piece.longs == 1 ? va_arg(args, long)
                                              : va_arg(args, int);
        break;
      case 'u': case 'x': case 'X':
        argument.unsignedInteger = piece.longs == 2 ? va_arg(args, unsigned long long)
                                   : piece.longs == 1 ? va_arg(args, unsigned long)
                                                      : va_arg(args, unsigned);
        break;
      case 'f':
        argument.real = va_arg(args, double);
        break;
      case 's':
        argument.text = va_arg(args, const char*);
        break;
      default:  // '%'
        argument.integer = 0;
        break;
    }
    switch (piece.fast) {
      case Fast::kDigits: {
        // Exactly precision digits for the values that have no more.
        int64_t value = argument.integer;
        int digits = s.precision;
        if (value >= 0 && value < kPowersOfTen[digits]) {
          if (limit - at < digits) return -1;
          if (digits == 2) {
            std::memcpy(at, kTwoDigits + 2 * value, 2);
            at += 2;
            continue;
          }
          char* p = at + digits;
          at = p;
          do {
            *--p = static_cast<char>('0' + value % 10);
            value /= 10;
          } while (--digits > 0);
          continue;
        }
        break;
      }
      case Fast::kWidth:
      case Fast::kWhole: {
        bool negative;
        uint64_t magnitude;
        if (piece.fast == Fast::kWidth) {
          int64_t value = argument.integer;
          negative = value < 0;
          magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        } else {
          // Rounded to an integer, halves to even, as the library rounds
          // the double's exact value; "-0" for the negatives that round to 0.
          double value = argument.real;
          if (!(std::fabs(value) < 1e18)) return -1;  // large, infinite or NaN
          negative = std::signbit(value);
          magnitude = static_cast<uint64_t>(std::fabs(std::nearbyint(value)));
        }
        char digits[24];
        char* end = digits + sizeof digits;
        char* first = Digits(end, magnitude, 10, false);
        if (negative) *--first = '-';
        int count = static_cast<int>(end - first);
        int pad = s.width > count ? s.width - count : 0;
        if (limit - at < pad + count) return -1;
        for (int k = 0; k < pad; ++k) *at++ = ' ';
        CopyShort(at, first, static_cast<size_t>(count));
        at += count;
        continue;
      }
      case Fast::kCutText: {
        const char* text = argument.text;
        size_t most = static_cast<size_t>(s.precision);
        if (!text || static_cast<size_t>(limit - at) < most) break;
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
        continue;
      }
      case Fast::kNone: break;
    }
    Out out(at, limit);
    if (!General(out, piece, argument)) return -1;
    at = out.At();
  }
  *at = '\0';
  return static_cast<int>(at - buffer);
}

// The formats met so far, by address, two to a set; each keeps its text,
// so that another format at an address once used (outside the program's
// constants) is taken apart afresh.
constexpr int kSets = 64;
Parsed remembered[kSets][2];
const char* rememberedAt[kSets][2];
uint8_t newerOfSet[kSets];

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

int FormatPlain(char* buffer, size_t size, const char* format, va_list args) {
  if (size == 0) return -1;
  size_t set = static_cast<size_t>((reinterpret_cast<uintptr_t>(format) * 0x9e3779b97f4a7c15ull) >> 58) % kSets;
  int way = rememberedAt[set][0] == format ? 0 : rememberedAt[set][1] == format ? 1 : -1;
  if (way < 0 || !(remembered[set][way].constant || std::strcmp(remembered[set][way].text, format) == 0)) {
    if (way < 0) way = newerOfSet[set] ^ 1;  // the one used longer ago makes room
    Parsed& parsed = remembered[set][way];
    rememberedAt[set][way] = nullptr;
    // A format too long or with too many conversions to keep is the library's.
    if (!Parse(format, parsed)) return -1;
    parsed.constant = Constant(format);
    rememberedAt[set][way] = format;
  }
  newerOfSet[set] = static_cast<uint8_t>(way);
  const Parsed& parsed = remembered[set][way];
  if (!parsed.plain) return -1;
  return Format(parsed, buffer, size, args);
}

int DosSprintf(char* buffer, int size, const char* format, ...) {
  if (size <= 0) return 0;
  va_list args;
  va_start(args, format);
  int length = FormatPlain(buffer, static_cast<size_t>(size), format, args);
  va_end(args);
  if (length >= 0) return length;
  va_start(args, format);
  length = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
  va_end(args);
  return length;
}
