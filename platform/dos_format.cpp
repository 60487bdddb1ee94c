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
  int width = 0;
  int precision = -1;  // none
};

class Out {
 public:
  Out(char* out, size_t size) : at_(out), end_(out + size - 1) {}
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

// A format taken apart once: its literal text and its conversions in turn.
struct Piece {
  uint16_t literalStart = 0;   // the text before the conversion, in Parsed::text
  uint16_t literalLength = 0;
  char conversion = 0;  // 0: the literal text that ends the format
  int8_t longs = 0, shorts = 0;
  Conversion format;
};

constexpr size_t kParsedText = 160;
constexpr int kParsedPieces = 16;

struct Parsed {
  char text[kParsedText];  // the format itself, to tell it from another at the same address
  Piece pieces[kParsedPieces];
  int count = 0;
  bool plain = false;  // false: a conversion left to the library
};

// Takes the format apart; false when it does not fit a Parsed. plain tells
// whether every conversion is one done here.
bool Parse(const char* format, Parsed& parsed) {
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
    while (*p >= '0' && *p <= '9') {
      s.width = s.width * 10 + (*p++ - '0');
      if (s.width > 4096) return true;
    }
    if (*p == '.') {
      ++p;
      s.precision = 0;
      while (*p >= '0' && *p <= '9') {
        s.precision = s.precision * 10 + (*p++ - '0');
        if (s.precision > 4096) return true;
      }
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
  }
}

int Format(const Parsed& parsed, char* buffer, size_t size, va_list args) {
  Out out(buffer, size);
  for (int i = 0; i < parsed.count; ++i) {
    const Piece& piece = parsed.pieces[i];
    if (!out.Put(parsed.text + piece.literalStart, piece.literalLength)) return -1;
    const Conversion& s = piece.format;
    bool ok = true;
    switch (piece.conversion) {
      case 0: break;
      case '%': ok = out.Put("%", 1); break;
      case 'd':
      case 'i': {
        int64_t value;
        if (piece.longs == 2) value = va_arg(args, long long);
        else if (piece.longs == 1) value = va_arg(args, long);
        else value = va_arg(args, int);
        if (piece.shorts == 1) value = static_cast<short>(value);
        if (piece.shorts == 2) value = static_cast<signed char>(value);
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        ok = Integer(out, s, value < 0, magnitude, 10, false, true);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint64_t value;
        if (piece.longs == 2) value = va_arg(args, unsigned long long);
        else if (piece.longs == 1) value = va_arg(args, unsigned long);
        else value = va_arg(args, unsigned);
        if (piece.shorts == 1) value = static_cast<unsigned short>(value);
        if (piece.shorts == 2) value = static_cast<unsigned char>(value);
        ok = Integer(out, s, false, value, piece.conversion == 'u' ? 10 : 16, piece.conversion == 'X', false);
        break;
      }
      case 'f': {
        double value = va_arg(args, double);
        if (s.precision > 0) {
          if (!(std::fabs(value) < 1e14)) return -1;  // large, infinite or NaN
          ok = Fixed(out, s, value);
          break;
        }
        // Precision 0: the value rounded to an integer, halves to even,
        // exactly as the library rounds the double's exact value.
        if (!(std::fabs(value) < 1e18)) return -1;
        double rounded = std::nearbyint(value);
        uint64_t magnitude = static_cast<uint64_t>(std::fabs(rounded));
        Conversion integer = s;
        integer.precision = -1;
        ok = Integer(out, integer, std::signbit(value), magnitude, 10, false, true);
        break;
      }
      case 'c': {
        char ch = static_cast<char>(va_arg(args, int));
        ok = Text(out, s, &ch, 1);
        break;
      }
      case 's': {
        const char* text = va_arg(args, const char*);
        if (!text) return -1;  // the library's "(null)"
        size_t length = s.precision >= 0 ? strnlen(text, static_cast<size_t>(s.precision)) : std::strlen(text);
        ok = Text(out, s, text, length);
        break;
      }
    }
    if (!ok) return -1;
  }
  *out.At() = '\0';
  return static_cast<int>(out.At() - buffer);
}

// The formats met so far, by address; each keeps its text, so that another
// format at an address once used (outside the program's constants) is taken
// apart afresh.
constexpr int kRemembered = 64;
Parsed remembered[kRemembered];
const char* rememberedAt[kRemembered];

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

bool Constant(const char* format) {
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
  size_t slot = (reinterpret_cast<uintptr_t>(format) >> 3) % kRemembered;
  Parsed& parsed = remembered[slot];
  if (rememberedAt[slot] != format || (!Constant(format) && std::strcmp(parsed.text, format) != 0)) {
    rememberedAt[slot] = nullptr;
    // A format too long or with too many conversions to keep is the library's.
    if (!Parse(format, parsed)) return -1;
    rememberedAt[slot] = format;
  }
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
