// printf with a format written in the program's text: the format is taken
// apart while the program is compiled (its arguments checked against it, as
// the compiler checks a printf), and each call writes its text straight into
// the console's backlog, with no format to look at while it runs. A format
// the machine does not do itself, or one chosen while the program runs,
// goes the general way (DosPrintfText, dos_format.h's engine, then the C
// library), with the same text either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/services/dos_format_engine.h"

namespace dos_format_literal {

using dos_format_engine::Op;
using dos_format_engine::Piece;

// A conversion as the program keeps it: the engine's piece in one word, so
// that the compiler sees each field as the constant it is.
namespace code {
constexpr uint64_t Field(uint64_t word, int at, int bits) { return (word >> at) & ((uint64_t{1} << bits) - 1); }
constexpr uint64_t Pack(const Piece& piece) {
  const auto& s = piece.format;
  return uint64_t{piece.literalStart} | uint64_t{piece.literalLength} << 8 |
         uint64_t{static_cast<uint8_t>(piece.conversion)} << 16 | uint64_t(piece.longs) << 24 |
         uint64_t(piece.shorts) << 26 | uint64_t(static_cast<uint8_t>(piece.op)) << 28 | uint64_t{s.left} << 31 |
         uint64_t{s.zero} << 32 | uint64_t{s.plus} << 33 | uint64_t{s.space} << 34 | uint64_t(s.width) << 35 |
         uint64_t(s.precision + 1) << 48;
}
constexpr size_t LiteralStart(uint64_t w) { return Field(w, 0, 8); }
constexpr size_t LiteralLength(uint64_t w) { return Field(w, 8, 8); }
constexpr char ConversionOf(uint64_t w) { return static_cast<char>(Field(w, 16, 8)); }
constexpr int Longs(uint64_t w) { return static_cast<int>(Field(w, 24, 2)); }
constexpr Op OpOf(uint64_t w) { return static_cast<Op>(Field(w, 28, 3)); }
constexpr int WidthOf(uint64_t w) { return static_cast<int>(Field(w, 35, 13)); }
constexpr int PrecisionOf(uint64_t w) { return static_cast<int>(Field(w, 48, 14)) - 1; }
constexpr Piece Unpack(uint64_t w) {
  Piece piece;
  piece.literalStart = static_cast<uint16_t>(LiteralStart(w));
  piece.literalLength = static_cast<uint16_t>(LiteralLength(w));
  piece.conversion = ConversionOf(w);
  piece.longs = static_cast<int8_t>(Longs(w));
  piece.shorts = static_cast<int8_t>(Field(w, 26, 2));
  piece.op = OpOf(w);
  piece.format.left = Field(w, 31, 1);
  piece.format.zero = Field(w, 32, 1);
  piece.format.plus = Field(w, 33, 1);
  piece.format.space = Field(w, 34, 1);
  piece.format.width = static_cast<int16_t>(WidthOf(w));
  piece.format.precision = static_cast<int16_t>(PrecisionOf(w));
  return piece;
}
}  // namespace code

// A format taken apart: the literal text it starts with, then one piece a
// conversion, one argument each (each piece with the literal text after
// it). compiled: every conversion is done here, and most bounds the text.
template <size_t N>
struct Program {
  bool compiled = false;
  uint16_t leadLength = 0;
  uint32_t most = 0;
  uint64_t pieces[N > 0 ? N : 1] = {};
};

// The kind of argument a conversion takes, as the default promotions give it.
enum class Kind { kInt, kUnsigned, kLong, kUnsignedLong, kLongLong, kUnsignedLongLong, kDouble, kText, kOther };

template <class T>
consteval Kind KindOf() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, bool> || (std::is_integral_v<U> && sizeof(U) < sizeof(int))) return Kind::kInt;
  else if constexpr (std::is_enum_v<U>) return KindOf<std::underlying_type_t<U>>();
  else if constexpr (std::is_same_v<U, int>) return Kind::kInt;
  else if constexpr (std::is_same_v<U, unsigned>) return Kind::kUnsigned;
  else if constexpr (std::is_same_v<U, long>) return Kind::kLong;
  else if constexpr (std::is_same_v<U, unsigned long>) return Kind::kUnsignedLong;
  else if constexpr (std::is_same_v<U, long long>) return Kind::kLongLong;
  else if constexpr (std::is_same_v<U, unsigned long long>) return Kind::kUnsignedLongLong;
  else if constexpr (std::is_floating_point_v<U>) return Kind::kDouble;
  else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) return Kind::kText;
  else return Kind::kOther;
}

// Whether an argument of kind k suits the piece (as a printf the compiler
// checks would take it: signed and unsigned of a width alike).
consteval bool Suits(const Piece& piece, Kind k) {
  switch (piece.conversion) {
    case 'd': case 'i': case 'u': case 'x': case 'X':
      if (piece.longs == 0) return k == Kind::kInt || k == Kind::kUnsigned;
      if (piece.longs == 1) return k == Kind::kLong || k == Kind::kUnsignedLong;
      return k == Kind::kLongLong || k == Kind::kUnsignedLongLong;
    case 'c': return k == Kind::kInt || k == Kind::kUnsigned;
    case 'f': return k == Kind::kDouble;
    case 's': return k == Kind::kText;
  }
  return false;
}

// Thrown while compiling: a call whose arguments do not suit its format does
// not compile.
struct ArgumentsDoNotSuitTheFormat {};

template <class... A>
consteval Program<sizeof...(A)> Compile(const char* format) {
  constexpr Kind kinds[] = {KindOf<A>()..., Kind::kOther};
  constexpr int kCount = static_cast<int>(sizeof...(A));
  Program<sizeof...(A)> program;
  const char* p = format;
  while (*p != '%' && *p != '\0') ++p;
  size_t most = static_cast<size_t>(p - format);
  program.leadLength = static_cast<uint16_t>(most);
  bool plain = true;
  int count = 0;
  while (*p == '%') {
    ++p;
    Piece piece;
    if (*p == '%' || !dos_format_engine::TakeConversion(p, piece)) {
      plain = false;  // "%%" (a piece without an argument) or the library's
      break;
    }
    if (count >= kCount || !Suits(piece, kinds[count])) throw ArgumentsDoNotSuitTheFormat{};
    size_t pieceMost = dos_format_engine::MostOf(piece);
    if (pieceMost == 0) plain = false;
    // A cut text is written here alone (eight bytes at once); the others
    // may go the general way.
    if (piece.op == Op::kCutText) {
      pieceMost = static_cast<size_t>(piece.format.width > piece.format.precision ? piece.format.width : piece.format.precision) + 8;
    }
    most += pieceMost;
    const char* literal = p;
    while (*p != '%' && *p != '\0') ++p;
    piece.literalStart = static_cast<uint16_t>(literal - format);
    piece.literalLength = static_cast<uint16_t>(p - literal);
    most += piece.literalLength;
    if (p - format > 255) plain = false;  // beyond what a piece's word holds
    program.pieces[count++] = code::Pack(piece);
  }
  if (plain && count != kCount) throw ArgumentsDoNotSuitTheFormat{};
  program.compiled = plain && most < 60000;
  program.most = static_cast<uint32_t>(most + 1);
  return program;
}

// The format argument of DosPrintf and DosSprintf: a format in the
// program's text is compiled; one that is a pointer (chosen while the
// program runs) is kept for the general way.
template <class... A>
struct Format {
  template <size_t N>
  consteval Format(const char (&format)[N]) : text(format), program(Compile<A...>(format)) {}
  template <class P>
    requires(std::is_same_v<std::remove_cv_t<P>, const char*> || std::is_same_v<std::remove_cv_t<P>, char*>)
  Format(const P& format) : text(format) {}
  const char* text;
  Program<sizeof...(A)> program;
};

// Where the program's output may go straight into the console's backlog:
// from at to end, empty when it must go the long way. The machine opens it
// when asked (OpenWindow) and closes it whenever it does anything else with
// the console.
struct Window {
  char* at = nullptr;
  char* end = nullptr;
};
extern Window window;
// The window opened with room for most bytes; null when the output must go
// the long way.
char* OpenWindow(size_t most);

// The argument as the engine's general way takes it (as va_arg would take
// it for the conversion).
template <class T>
inline dos_format_engine::Argument ArgumentOf(uint64_t piece, T value) {
  dos_format_engine::Argument argument;
  if constexpr (std::is_pointer_v<T>) {
    argument.text = value;
  } else if constexpr (std::is_floating_point_v<T>) {
    argument.real = static_cast<double>(value);
  } else {
    char conversion = code::ConversionOf(piece);
    bool isSigned = conversion == 'd' || conversion == 'i' || conversion == 'c';
    if (code::Longs(piece) == 0) {
      if (isSigned) argument.integer = static_cast<int>(value);
      else argument.unsignedInteger = static_cast<unsigned>(value);
    } else {
      if (isSigned) argument.integer = static_cast<int64_t>(value);
      else argument.unsignedInteger = static_cast<uint64_t>(value);
    }
  }
  return argument;
}

// A piece the general way (dos_format_engine::General): where its text
// ends, null when it does not fit or the library must write it.
char* GeneralAt(char* at, char* limit, uint64_t piece, dos_format_engine::Argument argument);

// One piece for its argument at at, then its literal text; null when the
// value is one the library writes its own way (nothing is kept then).
template <class T>
__attribute__((always_inline)) inline char* Put(uint64_t piece, const char* format, char* at, char* limit, T value) {
  using namespace dos_format_engine;
  const int width = code::WidthOf(piece);
  const int precision = code::PrecisionOf(piece);
  const Op op = code::OpOf(piece);
  bool done = false;
  if constexpr (KindOf<T>() == Kind::kInt) {
    if (op == Op::kDigits2) {
      unsigned v = static_cast<unsigned>(static_cast<int>(value));
      if (v < 100u) {
        std::memcpy(at, kTwoDigits + 2 * v, 2);
        at += 2;
        done = true;
      }
    } else if (op == Op::kDigits) {
      int v = static_cast<int>(value);
      if (v >= 0 && v < kPowersOfTen[precision]) {
        for (int k = precision - 1; k >= 0; --k) {
          at[k] = static_cast<char>('0' + v % 10);
          v /= 10;
        }
        at += precision;
        done = true;
      }
    } else if (op == Op::kWidthInt) {
      int v = static_cast<int>(value);
      uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      Width<false>(at, limit, width, v < 0, magnitude);
      done = true;
    }
  } else if constexpr (KindOf<T>() == Kind::kLong || KindOf<T>() == Kind::kLongLong) {
    if (op == Op::kWidthLong) {
      int64_t v = static_cast<int64_t>(value);
      uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      Width<false>(at, limit, width, v < 0, magnitude);
      done = true;
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (op == Op::kWhole) {
      // Rounded to an integer as the library rounds it; "-0" for the
      // negatives that round to 0.
      double v = static_cast<double>(value);
      uint64_t magnitude;
      if (!WholeUnits(v, magnitude)) return nullptr;
      Width<false>(at, limit, width, std::signbit(v), magnitude);
      done = true;
    }
  } else if constexpr (std::is_pointer_v<T>) {
    if (op == Op::kCutText) {
      const char* text = value;
      if (!text) return nullptr;  // the library's "(null)"
      at = CutText(at, text, static_cast<size_t>(precision), width, __builtin_object_size(text, 0));
      done = true;
    }
  }
  if (!done) [[unlikely]] {
    at = GeneralAt(at, limit, piece, ArgumentOf(piece, value));
    if (!at) return nullptr;
  }
  std::memcpy(at, format + code::LiteralStart(piece), code::LiteralLength(piece));
  return at + code::LiteralLength(piece);
}

// The whole text at at (which has room for the program's most); where it
// ends, null when the general way must write it.
template <size_t N, class... A, size_t... I>
__attribute__((always_inline)) inline char* Write(const Program<N>& program, const char* format, char* at,
                                                  std::index_sequence<I...>, A... values) {
  [[maybe_unused]] char* const limit = at + program.most - 1;
  std::memcpy(at, format, program.leadLength);
  at += program.leadLength;
  ((at = at ? Put(program.pieces[I], format, at, limit, values) : nullptr), ...);
  return at;
}

}  // namespace dos_format_literal
