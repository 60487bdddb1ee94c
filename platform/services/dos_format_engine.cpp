// The engine's parts kept out of line: taking formats apart, the general
// way of a conversion, and the formats met so far.
#include "platform/services/dos_format_engine.h"

#include <link.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

using namespace dos_format_engine;

namespace {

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
  char* At() const { return at_; }

 private:
  char* at_;
  char* end_;
};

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
    if (!TakeConversion(p, piece)) return true;  // the library's
    size_t most = MostOf(piece);
    if (most == 0) bounded = false;
    parsed.most += most;
  }
}

// The conversions done the general way, each into what is left of the buffer.
bool GeneralWay(Out& out, const Piece& piece, Argument argument) {
  const Conversion& s = piece.format;
  switch (piece.conversion) {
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

namespace dos_format_engine {

Set sets[kSets];
Parsed remembered[kSets][2];
const char* lastFormat = nullptr;
const Parsed* lastParsed = nullptr;

__attribute__((noinline)) bool General(char*& at, char* limit, const Piece& piece, Argument argument) {
  Out out(at, limit);
  if (!GeneralWay(out, piece, argument)) return false;
  at = out.At();
  return true;
}

__attribute__((noinline)) int FormatChecked(const Parsed& parsed, char* buffer, size_t size, va_list* args) {
  return Format<true>(parsed, buffer, size, args);
}

Hot hot[kHot];

__attribute__((noinline)) int FormatCold(char* buffer, size_t size, const char* format, va_list* args) {
  if (size == 0) return -1;
  const Parsed* parsed = Find(format);
  if (!parsed || !parsed->plain) return -1;
  // A format of the program's constants keeps its Parsed where it is (its
  // set's way is taken again only by a format of the same set).
  if (parsed == lastParsed && lastFormat == format && parsed->most != 0) hot[HotIndex(format)] = {format, parsed};
  if (parsed->most != 0 && parsed->most < size) return Format<false>(*parsed, buffer, size, args);
  return FormatChecked(*parsed, buffer, size, args);
}

__attribute__((noinline)) int TakeApart(const char* format, size_t index, int way) {
  Set& set = sets[index];
  if (way < 0) way = set.newer ^ 1;  // the one used longer ago makes room
  // A hot format kept here is hot no longer.
  if (set.at[way]) {
    Hot& h = hot[HotIndex(set.at[way])];
    if (h.parsed == &remembered[index][way]) h = Hot{};
  }
  if (lastParsed == &remembered[index][way]) lastFormat = nullptr;
  set.at[way] = nullptr;
  if (!Parse(format, remembered[index][way])) return -1;
  set.constant[way] = Constant(format);
  set.at[way] = format;
  return way;
}

}  // namespace dos_format_engine
