#include "platform/dos_format.h"

#include <cstdio>

#include <cfloat>
#include <cmath>
#include <cstdint>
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

}  // namespace

int FormatPlain(char* buffer, size_t size, const char* format, va_list args) {
  if (size == 0) return -1;
  Out out(buffer, size);
  const char* p = format;
  for (;;) {
    while (*p != '%' && *p != '\0') {
      if (!out.Char(*p++)) return -1;
    }
    if (*p == '\0') break;
    const char* percent = p++;

    Conversion s;
    for (;; ++p) {
      if (*p == '-') s.left = true;
      else if (*p == '0') s.zero = true;
      else if (*p == '+') s.plus = true;
      else if (*p == ' ') s.space = true;
      else break;
    }
    while (*p >= '0' && *p <= '9') {
      s.width = s.width * 10 + (*p++ - '0');
      if (s.width > 4096) return -1;
    }
    if (*p == '.') {
      ++p;
      s.precision = 0;
      while (*p >= '0' && *p <= '9') {
        s.precision = s.precision * 10 + (*p++ - '0');
        if (s.precision > 4096) return -1;
      }
    }
    int longs = 0, shorts = 0;
    for (;; ++p) {
      if (*p == 'l') ++longs;
      else if (*p == 'h') ++shorts;
      else break;
    }
    if (longs > 2 || shorts > 2 || (longs && shorts)) return -1;

    char conversion = *p++;
    bool ok = true;
    switch (conversion) {
      case 'd':
      case 'i': {
        int64_t value;
        if (longs == 2) value = va_arg(args, long long);
        else if (longs == 1) value = va_arg(args, long);
        else value = va_arg(args, int);
        if (shorts == 1) value = static_cast<short>(value);
        if (shorts == 2) value = static_cast<signed char>(value);
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        ok = Integer(out, s, value < 0, magnitude, 10, false, true);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint64_t value;
        if (longs == 2) value = va_arg(args, unsigned long long);
        else if (longs == 1) value = va_arg(args, unsigned long);
        else value = va_arg(args, unsigned);
        if (shorts == 1) value = static_cast<unsigned short>(value);
        if (shorts == 2) value = static_cast<unsigned char>(value);
        ok = Integer(out, s, false, value, conversion == 'u' ? 10 : 16, conversion == 'X', false);
        break;
      }
      case 'f': {
        // With precision 0: the value rounded to an integer, halves to
        // even, exactly as the library rounds the double's exact value.
        if (longs > 1 || shorts || s.precision < 0 || s.precision > 4) return -1;
        if (s.precision > 0) {
          if (LDBL_MANT_DIG < 64) return -1;
          double value = va_arg(args, double);
          if (!(std::fabs(value) < 1e14)) return -1;  // large, infinite or NaN
          ok = Fixed(out, s, value);
          break;
        }
        double value = va_arg(args, double);
        if (!(std::fabs(value) < 1e18)) return -1;  // large, infinite or NaN
        double rounded = std::nearbyint(value);
        uint64_t magnitude = static_cast<uint64_t>(std::fabs(rounded));
        Conversion integer = s;
        integer.precision = -1;
        ok = Integer(out, integer, std::signbit(value), magnitude, 10, false, true);
        break;
      }
      case 'c': {
        if (longs || shorts || s.zero) return -1;
        char ch = static_cast<char>(va_arg(args, int));
        ok = Text(out, s, &ch, 1);
        break;
      }
      case 's': {
        if (longs || shorts || s.zero) return -1;
        const char* text = va_arg(args, const char*);
        if (!text) return -1;  // the library's "(null)"
        size_t length = s.precision >= 0 ? strnlen(text, static_cast<size_t>(s.precision)) : std::strlen(text);
        ok = Text(out, s, text, length);
        break;
      }
      case '%':
        // "%%" alone; with flags or a width the library's handling is its own.
        if (p - percent != 2) return -1;
        ok = out.Put("%", 1);
        break;
      default:
        return -1;
    }
    if (!ok) return -1;
  }
  *out.At() = '\0';
  return static_cast<int>(out.At() - buffer);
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
