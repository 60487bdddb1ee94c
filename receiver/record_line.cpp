#include "receiver/record_line.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstring>

#include "common/shown_bytes.h"

char RecordLine[kRecordLineSize];
DosTime FixTime;
uint16_t ReceiverHour;

namespace {

// One "%Nd" conversion as formatted input does it: white space skipped and not
// counted, then an optional sign and digits within the width. False when no
// digit came: the conversion fails, and the ones after it in the same format
// are not made either.
inline bool ScanNumber(const char*& p, int width, int& value) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const char* q = p;
  bool negative = false;
  if (*q == '+' || *q == '-') {
    negative = *q == '-';
    ++q;
    --width;
  }
  int number = 0;
  int digits = 0;
  while (digits < width && *q >= '0' && *q <= '9') {
    number = number * 10 + (*q - '0');
    ++q;
    ++digits;
  }
  if (digits == 0) return false;
  p = q;
  value = negative ? -number : number;
  return true;
}

// Reads numbers of the given widths in one format; a number the read leaves
// without a value is 0.
template <int N>
void ScanNumbers(const char* p, const int (&widths)[N], int (&values)[N]) {
  for (int i = 0; i < N; ++i) values[i] = 0;
  for (int i = 0; i < N; ++i) {
    if (!ScanNumber(p, widths[i], values[i])) break;
  }
}

// Whether the count (at most 8) bytes from p are all digits, eight at a
// time. A field of digits alone reads as formatted input reads it: each
// number takes its whole width, and nothing else of the line counts.
inline bool AllDigits(const char* p, int count) {
  if constexpr (std::endian::native != std::endian::little) {
    for (int i = 0; i < count; ++i) {
      if (p[i] < '0' || p[i] > '9') return false;
    }
    return true;
  } else {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    uint64_t mask = count == 8 ? ~0ull : (1ull << (8 * count)) - 1;
    // A digit is 3x with x at most 9: its high half 3, and still 3 after 6
    // more (no carry leaves a byte whose high half is 3).
    uint64_t high = 0xf0 * kOnes & mask;
    return (word & high) == (0x30 * kOnes & mask) && ((word + 0x06 * kOnes) & high) == (0x30 * kOnes & mask);
  }
}

inline int Digit(const char* p, int i) { return p[i] - '0'; }

// Degrees, minutes and tenths of seconds as one angle.
inline double Angle(int degrees, int minutes, int tenths) {
  return (static_cast<double>(degrees) + static_cast<double>(minutes) / 60) + static_cast<double>(tenths) / 36000;
}

// "%c" followed by three numbers: one angle of the position.
template <int DegreeWidth>
double ScanAngle(int column, char& hemisphere) {
  hemisphere = RecordLine[column];
  const char* p = RecordLine + column + 1;
  if (hemisphere == '\0') return 0;  // the text ended: nothing more is read
  if (AllDigits(p, DegreeWidth + 5)) [[likely]] {
    int degrees = DegreeWidth == 2 ? Digit(p, 0) * 10 + Digit(p, 1) : Digit(p, 0) * 100 + Digit(p, 1) * 10 + Digit(p, 2);
    p += DegreeWidth;
    return Angle(degrees, Digit(p, 0) * 10 + Digit(p, 1), Digit(p, 2) * 100 + Digit(p, 3) * 10 + Digit(p, 4));
  }
  int values[3];
  ScanNumbers(p, {DegreeWidth, 2, 3}, values);
  return Angle(values[0], values[1], values[2]);
}

}  // namespace

void DecodeFixTime() {
  int hms[3];
  const char* p = RecordLine + kTime;
  if (AllDigits(p, 6)) [[likely]] {
    hms[0] = Digit(p, 0) * 10 + Digit(p, 1);
    hms[1] = Digit(p, 2) * 10 + Digit(p, 3);
    hms[2] = Digit(p, 4) * 10 + Digit(p, 5);
  } else {
    ScanNumbers(p, {2, 2, 2}, hms);
  }
  FixTime.hour = static_cast<uint8_t>(hms[0]);
  FixTime.minute = static_cast<uint8_t>(hms[1]);
  FixTime.second = static_cast<uint8_t>(hms[2]);
  FixTime.hundredths = 0;
  ReceiverHour = static_cast<uint16_t>(hms[0]);
  FixTime.hour = static_cast<uint8_t>(FixTime.hour + 9);
  if (FixTime.hour > 23) FixTime.hour = static_cast<uint8_t>(FixTime.hour - 24);
}

void DecodePosition(double& latitude, double& longitude, double& altitude) {
  char hemisphere;
  double lat = ScanAngle<2>(kLatHemisphere, hemisphere);
  if (hemisphere != 'N') lat = -lat;
  double lon = ScanAngle<3>(kLonHemisphere, hemisphere);
  if (hemisphere != 'E') lon = -lon;
  int metres[1];
  const char* p = RecordLine + kAltitude;
  if (AllDigits(p, 5)) [[likely]] {
    metres[0] = Digit(p, 0) * 10000 + Digit(p, 1) * 1000 + Digit(p, 2) * 100 + Digit(p, 3) * 10 + Digit(p, 4);
  } else {
    ScanNumbers(p, {5}, metres);
  }
  latitude = lat;
  longitude = lon;
  // The altitude as the field holds it: five places, -9999 to 99999 metres.
  altitude = static_cast<double>(metres[0]);
}

int16_t DopValue(char code) {
  int v = static_cast<unsigned char>(code) - 0x40;
  if (v < 11) return static_cast<int16_t>(v);
  switch (v) {
    case 11: return 12;
    case 12: return 15;
    case 13: return 20;
    case 14: return 30;
    case 15: return 50;
    default: return 99;
  }
}

int16_t SetClockFromFix() {
  FixTime.hundredths = 12;
  return DosSetTime(FixTime) == 0x00 ? 1 : 0;
}

void CutAtLineEnd(char* text) {
  for (char* c = text; *c; ++c) {
    if (*c == '\n' || *c == '\r') {
      *c = '\0';
      return;
    }
  }
}

const char* RecordLineForShowing() {
  static char shown[kRecordLineSize];
#if defined(__SSE2__)
  // Sixteen bytes at a time: every byte below 20h comes up to a blank, the
  // NUL goes back to NUL, 7Fh becomes a blank (7Fh xor 5Fh); the bytes from
  // 80h on stay.
  static_assert(kRecordLineSize % 16 == 0);
  const __m128i blank = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7f), delToBlank = _mm_set1_epi8(0x5f);
  for (int i = 0; i < kRecordLineSize; i += 16) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(RecordLine + i));
    __m128i b = _mm_andnot_si128(_mm_cmpeq_epi8(c, _mm_setzero_si128()), _mm_max_epu8(c, blank));
    b = _mm_xor_si128(b, _mm_and_si128(_mm_cmpeq_epi8(b, del), delToBlank));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(shown + i), b);
  }
#else
  for (int i = 0; i < kRecordLineSize; ++i) {
    shown[i] = RecordLine[i] == '\0' ? '\0' : ShownByte(RecordLine[i]);
  }
#endif
  return shown;
}
