// The machine's own formatting of integers, characters and strings must give
// exactly what the C library gives, and leave everything else to it.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "platform/services/dos_format.h"
#include "platform/pc.h"

namespace {

// FormatPlain's result: the text, or "<library>" when it leaves the format
// to the C library.
std::string Plain(const char* format, ...) {
  char out[256];
  va_list args;
  va_start(args, format);
  int n = FormatPlain(out, sizeof out, format, &args);
  va_end(args);
  // Built from the returned length rather than up to the terminator, so a NUL printed by %c stays
  // part of the comparison.
  return n < 0 ? "<library>" : std::string(out, static_cast<size_t>(n));
}

int PlainInto(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatPlain(out, size, format, &args);
  va_end(args);
  return n;
}

template <typename... Args>
std::string Library(const char* format, Args... args) {
  char out[256];
  int n = std::snprintf(out, sizeof out, format, args...);
  return std::string(out, static_cast<size_t>(n));
}

#define EXPECT_AS_LIBRARY(format, ...) EXPECT_EQ(Plain(format, __VA_ARGS__), Library(format, __VA_ARGS__)) << format

// The screens' formats and the others the machine does itself, each with
// the values that matter.
#define THE_FORMATS(CHECK) \
  CHECK("\x1b[%d;%dH", 1, 1); \
  CHECK("COUNT %5ld\n", 123456L); \
  CHECK("COUNT %5ld\n", -42L); \
  CHECK("DATE %2.2s/%2.2s/%2.2s  ", record + 6, record + 8, record + 10); \
  CHECK("TIME %2.2d:%2.2d:%2.2d", -31073, 5, 0); \
  CHECK("LAT. %1.1s%2.2s:%2.2s:%2.2s.%1.1s  ", record + 19, record + 20, record + 22, record + 24, record + 26); \
  CHECK("ALT. %5.5sm\n", "12"); /* shorter than its precision */ \
  CHECK("ALT. %5.5sm\n", ""); \
  CHECK(" %2.2d", 7); \
  CHECK("%s %c%c|%-6s|%6s|", "text", 'A', '\x01', "ab", "ab"); \
  CHECK("%d %d %d %i", INT_MIN, INT_MAX, 0, -1); \
  CHECK("%ld %lld %lu %llx %lX", LONG_MIN, LLONG_MIN, ULONG_MAX, ULLONG_MAX, 0xabcdefUL); \
  CHECK("%hd %hhd %hu %hhu", 70000, 300, 70000, 300); \
  CHECK("100%% %u%%", 5u); \
  CHECK("%.0d|%5.0d|%-5.0d|%.0x", 0, 0, 0, 0u); \
  CHECK("%+d %+d % d % d %+ d", 5, -5, 5, -5, 5); \
  CHECK("%05d|%-05d|%05.2d|%+05d|% 05d|%08x", -42, -42, -42, 42, 42, 0xbeefu); \
  CHECK("%c|%3c|%-3c|", '\0', 'x', 'y'); \
  /* The map's status line. */ \
  CHECK("JST %2.2d:%2.2d:%2.2d ", 9, 30, 5); \
  CHECK("%1.1s%2.2s:%2.2s:%2.2s.%1.1s ", record + 19, record + 20, record + 22, record + 24, record + 26); \
  CHECK("%1.1s%3.3s:%2.2s:%2.2s.%1.1s ", record + 27, record + 28, record + 31, record + 33, record + 35); \
  CHECK("%5.5sm ", record + 36); \
  CHECK("%3.3skm/h ", record + 41); \
  CHECK("DIR:%3.3s ", record + 44); \
  CHECK("PDOP:%2.2d |HDOP:%2.2d ", 99, 3); \
  CHECK("D:%6.1lfkm|D:%6.1lfkm|D:%6.1lfkm", 0.0, 12345.678, 1e7 + 0.05);

constexpr char kRecord[] = "SONY  261219U012345N3540571E13945467  12300512090";

TEST(DosFormatTest, TheScreensFormatsGiveTheLibrarysText) {
  const char* record = kRecord;
  THE_FORMATS(EXPECT_AS_LIBRARY)
}

// A format in the program's text is compiled: the same text, whether it is
// written where it goes at once or goes the general way (a buffer smaller
// than the most the format can write, a value the library writes its own way).
#define EXPECT_COMPILED_AS_LIBRARY(format, ...)                                                     \
  do {                                                                                               \
    const std::string library = Library(format, __VA_ARGS__);                                        \
    char out[512];                                                                                   \
    int n = DosSprintf(out, sizeof out, format, __VA_ARGS__);                                        \
    EXPECT_EQ(std::string(out, static_cast<size_t>(n > 0 ? n : 0)), library) << format;              \
    char tight[64];                                                                                  \
    int room = static_cast<int>(library.size() < sizeof tight ? library.size() + 1 : sizeof tight);  \
    int m = DosSprintf(tight, room, format, __VA_ARGS__);                                            \
    EXPECT_EQ(m, static_cast<int>(library.size())) << format;                                        \
    EXPECT_EQ(std::string(tight, static_cast<size_t>(room - 1)), library.substr(0, static_cast<size_t>(room - 1))) << format; \
  } while (0)

TEST(DosFormatTest, CompiledFormatsGiveTheLibrarysText) {
  const char* record = kRecord;
  THE_FORMATS(EXPECT_COMPILED_AS_LIBRARY)
  // Values the fast ways do not take: the general way or the library's.
  EXPECT_COMPILED_AS_LIBRARY("TIME %2.2d:%2.2d:%2.2d", 100, -5, 12345);
  EXPECT_COMPILED_AS_LIBRARY("%3.3d|%5d|%5ld", -7, INT_MIN, LONG_MAX);
  EXPECT_COMPILED_AS_LIBRARY("North%8.0lfm\tEast%8.0lfm\tDist.%8.0lfm\n", -0.4, 2.5, 1e17);
  EXPECT_COMPILED_AS_LIBRARY("North%8.0lfm|%8.0lf|%8.0lf", static_cast<double>(NAN), -HUGE_VAL, 1e30);
  for (double v : {0.5, 1.5, 2.5, -2.5, -0.5, 123456.5, 4503599627370495.5, 4503599627370497.0, 9007199254740993.0,
                   0.49999999999999994, -1e-300}) {
    EXPECT_COMPILED_AS_LIBRARY("%8.0lf|%1.0lf|%20.0lf", v, v, v);
  }
  const char* volatile none = nullptr;  // the library's "(null)", known only as it runs
  EXPECT_COMPILED_AS_LIBRARY("%2.2s|%1.1s|%3.3s|", static_cast<const char*>(none), "", "abcdef");
  EXPECT_COMPILED_AS_LIBRARY("%2.2d %2.2d", static_cast<int16_t>(-31073), static_cast<uint8_t>(200));
  EXPECT_COMPILED_AS_LIBRARY("%d %u %x", 4000000000u, -1, -1);
  EXPECT_COMPILED_AS_LIBRARY("%12.12s|%9.9s|", "long enough text", "short");
  // A cut text read a word at a time right before the end of a page.
  static char page[8192] __attribute__((aligned(4096)));
  std::memcpy(page + 4093, "AB", 3);
  EXPECT_COMPILED_AS_LIBRARY("%5.5s|%2.2s|", page + 4093, page + 4093);
}

TEST(DosFormatTest, WhatItDoesNotDoIsLeftToTheLibrary) {
  // One conversion it doesn't take hands over the whole format, even though %d by itself would be
  // done here.
  EXPECT_EQ(Plain("%f %d", 1.0, 2), "<library>");
  EXPECT_EQ(Plain("%8.5lf", 1.5), "<library>");
  EXPECT_EQ(Plain("%f", 1.5), "<library>");
  // The size limit depends on the precision: 1e14 is refused with one decimal and 1e18 with none,
  // while 99999999999999.95 and -9.9e17 are taken in the tests below.
  EXPECT_EQ(Plain("%6.1lf", 1e14), "<library>");
  EXPECT_EQ(Plain("%6.1lf", NAN), "<library>");
  EXPECT_EQ(Plain("%#6.1lf", 1.0), "<library>");
  EXPECT_EQ(Plain("%.0f", 1e18), "<library>");
  EXPECT_EQ(Plain("%.0f", HUGE_VAL), "<library>");
  EXPECT_EQ(Plain("%.0f", NAN), "<library>");
  EXPECT_EQ(Plain("%#.0f", 1.0), "<library>");
  EXPECT_EQ(Plain("%*d", 5, 1), "<library>");
  EXPECT_EQ(Plain("%#x", 255u), "<library>");
  EXPECT_EQ(Plain("%s", static_cast<const char*>(nullptr)), "<library>");
  EXPECT_EQ(Plain("%05s", "a"), "<library>");
  EXPECT_EQ(Plain("%5%", 0), "<library>");
  EXPECT_EQ(Plain("%p", nullptr), "<library>");
  EXPECT_EQ(Plain("%lc", 65), "<library>");
  EXPECT_EQ(Plain("%", 0), "<library>");
  // Text that does not fit the buffer.
  char out[8];
  // Eight characters need nine bytes with the terminator; the seven of the next call fill the
  // buffer exactly.
  EXPECT_EQ(PlainInto(out, sizeof out, "%s", "eight ch"), -1);
  EXPECT_EQ(PlainInto(out, sizeof out, "%7d", 1), 7);
  EXPECT_STREQ(out, "      1");
}

// Every size of buffer, from one byte up: the text whole or -1, and nothing
// written past the end, whether the format's widest text fits or not.
TEST(DosFormatTest, NothingIsWrittenPastTheBuffer) {
  const char record[] = "SONY  261219U012345N3540571E13945467  12300512090";
  struct Case {
    const char* format;
    std::string library;
    // Each case has its own argument types, so a lambda without captures supplies them through one
    // plain function type. That is why the record is written out again inside one of them.
    int (*call)(char*, size_t, const char*);
  };
  const Case cases[] = {
      {"COUNT %5ld\n", Library("COUNT %5ld\n", LONG_MIN),
       [](char* out, size_t size, const char* f) { return PlainInto(out, size, f, LONG_MIN); }},
      {"\x1b[%d;%dH", Library("\x1b[%d;%dH", INT_MIN, -7),
       [](char* out, size_t size, const char* f) { return PlainInto(out, size, f, INT_MIN, -7); }},
      {" %2.2d", Library(" %2.2d", 7), [](char* out, size_t size, const char* f) { return PlainInto(out, size, f, 7); }},
      {"%2.2d:%3.3d|%-12.3d|%+24d", Library("%2.2d:%3.3d|%-12.3d|%+24d", -5, 1234, 5, INT_MAX),
       [](char* out, size_t size, const char* f) { return PlainInto(out, size, f, -5, 1234, 5, INT_MAX); }},
      {"LAT. %1.1s%2.2s:%2.2s:%2.2s.%1.1s  ", Library("LAT. %1.1s%2.2s:%2.2s:%2.2s.%1.1s  ", record + 19, record + 20,
                                                      record + 22, record + 24, record + 26),
       [](char* out, size_t size, const char* f) {
         const char r[] = "SONY  261219U012345N3540571E13945467  12300512090";
         return PlainInto(out, size, f, r + 19, r + 20, r + 22, r + 24, r + 26);
       }},
      {"%9.2s|%-9c|%%|%x", Library("%9.2s|%-9c|%%|%x", "abc", 'q', 0xdeadbeefu),
       [](char* out, size_t size, const char* f) { return PlainInto(out, size, f, "abc", 'q', 0xdeadbeefu); }},
      {"North%8.0lfm\tEast%8.0lfm\tDist.%8.0lfm\n",
       Library("North%8.0lfm\tEast%8.0lfm\tDist.%8.0lfm\n", -9.9e17, 0.5, 123456.5),
       [](char* out, size_t size, const char* f) { return PlainInto(out, size, f, -9.9e17, 0.5, 123456.5); }},
      {"D:%6.1lfkm%.4f", Library("D:%6.1lfkm%.4f", -99999999999999.9, 0.00005),
       [](char* out, size_t size, const char* f) { return PlainInto(out, size, f, -99999999999999.9, 0.00005); }},
      {"%s and a literal text longer than sixteen bytes", Library("%s and a literal text longer than sixteen bytes", "x"),
       [](char* out, size_t size, const char* f) { return PlainInto(out, size, f, "x"); }},
      {"SV(CALC) ", "SV(CALC) ", [](char* out, size_t size, const char* f) { return PlainInto(out, size, f); }},
  };
  constexpr size_t kGuard = 64;
  for (const Case& c : cases) {
    // Starts where not even one character fits and passes the exact size, where one byte decides
    // between the text and -1: the nine characters of "SV(CALC) " are refused at 9 and whole at
    // 10.
    for (size_t size = 1; size <= c.library.size() + 40; ++size) {
      std::string buffer(size + kGuard, '#');
      int n = c.call(buffer.data(), size, c.format);
      ASSERT_EQ(buffer.substr(size), std::string(kGuard, '#')) << c.format << " in " << size << " bytes";
      if (c.library.size() < size) {
        ASSERT_EQ(n, static_cast<int>(c.library.size())) << c.format << " in " << size << " bytes";
        // Read up to the NUL, so a missing terminator would bring the filler into the text.
        ASSERT_EQ(std::string(buffer.data()), c.library) << c.format << " in " << size << " bytes";
      } else {
        ASSERT_EQ(n, -1) << c.format << " in " << size << " bytes";
      }
    }
  }
}

// Whole units, as the relative position line shows metres: halves go to the
// even neighbour of the double's exact value, small negatives keep their sign.
TEST(DosFormatTest, WholeUnitsAreRoundedAsTheLibraryRoundsThem) {
  EXPECT_AS_LIBRARY("%8.0lf|%8.0lf|%8.0lf|%8.0lf", 0.5, 1.5, 2.5, -2.5);
  // -0.4 keeps its sign as -0. 0.49999999999999994 is the double just under one half: adding 0.5
  // and cutting would give 1 instead of 0. The last value ends in 5.5 and goes up to the even 6.
  EXPECT_AS_LIBRARY("%8.0lf|%8.0lf|%-8.0lf|%.0f", -0.0, -0.4, 0.49999999999999994, 123456789012345.5);
  EXPECT_AS_LIBRARY("%+.0f|% .0f|%08.0f|%-+8.0f|", 0.2, 7.0, -3.0, 3.0);
  std::mt19937_64 random(1220);
  std::uniform_real_distribution<double> metres(-300000.0, 300000.0);
  for (int i = 0; i < 100000; ++i) {
    double value = metres(random);
    if (i % 4 == 0) value = std::floor(value) + 0.5;  // exact halves
    // One double nearer zero than the half: 7.5 rounds to 8, but this neighbour must give 7.
    if (i % 4 == 1) value = std::nextafter(std::floor(value) + 0.5, 0.0);
    ASSERT_EQ(Plain("%8.0lf", value), Library("%8.0lf", value)) << value;
  }
}

// Fixed notation, as the map's status line shows the distance in km: the
// double's exact value rounded, halves to the even neighbour, for every
// precision taken and every flag.
TEST(DosFormatTest, FixedNotationIsRoundedAsTheLibraryRoundsIt) {
  // 0.25 is stored exactly and goes to the even 0.2, while 0.35 is stored slightly low and goes to
  // 0.3. -0.04 shows as -0.0.
  EXPECT_AS_LIBRARY("%6.1lf|%6.1lf|%6.1lf|%6.1lf|%6.1lf", 0.25, 0.75, 0.35, -0.04, -0.0);
  // 2.675 is stored just below its decimal value, so it gives 2.67; multiplying by 100 in a double
  // first would make it an exact tie and lose that.
  EXPECT_AS_LIBRARY("%.2f|%.3f|%.4f|%.4f|%.1f", 2.675, 1.0005, 0.00005, 99999999999999.98, 99999999999999.95);
  EXPECT_AS_LIBRARY("%+6.1f|% 6.1f|%06.1f|%-6.1f|%-+06.2f|%07.1f", 0.25, 3.0, -3.25, 3.0, 1.125, -0.05);
  std::mt19937_64 random(1221);
  std::uniform_real_distribution<double> km(-3000.0, 3000.0);
  const char* formats[] = {"D:%6.1lfkm", "%.2f", "%09.3f", "%+.4f", "%-8.1f|"};
  for (int i = 0; i < 100000; ++i) {
    double value = km(random);
    // Multiples of 1/8: .25 is a tie for one decimal and .125 for two; with three or more they are
    // exact.
    if (i % 4 == 0) value = std::floor(value * 8) / 8;  // exact halves of the last digit or more
    // Values close to .025 or .075, moved one double towards zero, to try the neighbourhood of a
    // tie at two decimals.
    if (i % 4 == 1) value = std::nextafter(std::floor(value * 20) / 20 + 0.025, 0.0);
    if (i % 16 == 2) value = std::ldexp(value, static_cast<int>(random() % 56) - 40);
    const char* format = formats[random() % 5];
    ASSERT_EQ(Plain(format, value), Library(format, value)) << format << " " << value;
  }
}

// Formats are taken apart once and kept by address: one written anew in the
// same buffer is taken apart afresh, whatever it was before.
TEST(DosFormatTest, AFormatChangedInPlaceIsTakenApartAfresh) {
  char format[32];
  // The rows pass from taken to refused and back, and "%-5d" is the start of the row before it, so
  // neither a kept result nor a comparison of leading characters alone would do.
  const struct {
    const char* text;
    int value;
    const char* want;
  } steps[] = {{"%5d|", 42, "   42|"}, {"%-5d|", 42, "42   |"}, {"%-5d", 42, "42   "},  {"%q", 255, "<library>"},
               {"%c%%", 'a', "a%"},    {"%x", 255, "ff"},        {"%5%%d", 1, "<library>"}, {"%d%%", 7, "7%"}};
  for (const auto& step : steps) {
    std::snprintf(format, sizeof format, "%s", step.text);
    EXPECT_EQ(Plain(format, step.value), step.want) << step.text;
  }
}

// The C library's snprintf as the program calls it: the machine's text when
// it can, the library's otherwise, cut to the buffer either way.
TEST(DosFormatTest, SprintfGivesTheLibrarysTextAndLength) {
  std::string longFormat(300, '.');
  longFormat += "%d|%6.1lf|%e";
  char mine[512], library[512];
  int n = DosSprintf(mine, sizeof mine, longFormat.c_str(), 12, 2.25, 1.5);
  int m = std::snprintf(library, sizeof library, longFormat.c_str(), 12, 2.25, 1.5);
  EXPECT_EQ(n, m);
  EXPECT_STREQ(mine, library);
  char small[8];
  // The result is the full length, 10 for "D:1234.6km", although the buffer keeps seven characters
  // and the terminator.
  EXPECT_EQ(DosSprintf(small, sizeof small, "D:%6.1lfkm", 1234.56), 10);
  EXPECT_STREQ(small, "D:1234.");
  EXPECT_EQ(DosSprintf(small, sizeof small, "%d", 42), 2);
  EXPECT_STREQ(small, "42");
}

// Every mix of flags, width, precision and length for each conversion, with
// values around the edges of their types.
TEST(DosFormatTest, RandomConversionsGiveTheLibrarysText) {
  std::mt19937_64 random(20261220);
  const char* lengths[] = {"", "h", "hh", "l", "ll"};
  const long long values[] = {0, 1, -1, 7, -7, 99, 100, 32767, -32768, 65535, 2147483647, -2147483647 - 1,
                              4294967295LL, LLONG_MAX, LLONG_MIN};
  for (int round = 0; round < 20000; ++round) {
    std::string format = "[%";
    for (char flag : {'-', '0', '+', ' '}) {
      if (random() % 3 == 0) format += flag;
    }
    // A width of 0 reads as the zero flag, so "[%0s]" can arise here even when the flag loop added
    // no '0'.
    if (random() % 2) format += std::to_string(random() % 25);
    if (random() % 2) format += "." + std::to_string(random() % 25);
    const char conversion = "diuxXcs"[random() % 7];
    if (conversion != 'c' && conversion != 's') format += lengths[random() % 5];
    format += conversion;
    format += ']';
    const long long value = values[random() % (sizeof values / sizeof values[0])];
    std::string plain, library;
    if (conversion == 's') {
      const char* texts[] = {"", "a", "SONY", "twelve chars"};
      const char* text = texts[random() % 4];
      plain = Plain(format.c_str(), text);
      library = Library(format.c_str(), text);
    } else if (format.find("ll") != std::string::npos) {
      // "ll" has to be looked for before "l", which it contains. The branches cast to the type the
      // conversion reads, since a variadic call doesn't convert; h and hh take an int, to which
      // the shorter types are promoted.
      plain = Plain(format.c_str(), value);
      library = Library(format.c_str(), value);
    } else if (format.find('l') != std::string::npos) {
      plain = Plain(format.c_str(), static_cast<long>(value));
      library = Library(format.c_str(), static_cast<long>(value));
    } else {
      plain = Plain(format.c_str(), static_cast<int>(value));
      library = Library(format.c_str(), static_cast<int>(value));
    }
    // The condition below asks for a '0' ahead of any other digit or period, which makes it a
    // flag: "%010s" meets it, while "%10s" and "%.0s" don't, so a refusal of those fails the test.
    if (plain == "<library>") {
      // Only the '0' flag on text is handed on.
      ASSERT_TRUE((conversion == 's' || conversion == 'c') && format.find('0') < format.find_first_of("123456789."))
          << format;
      continue;
    }
    ASSERT_EQ(plain, library) << format << " with " << value;
  }
}

}  // namespace
