#include "wire/record_writer.h"

#include <cmath>
#include <cstring>

namespace record_writer {
namespace {

// The receiver's own columns, written as the receiver fills them when it has
// nothing special to say there.
constexpr char kAfterIdentifier[] = "00";          // columns 4-5
constexpr char kAfterDirection[] = " 000 000 0000";  // columns 47-59
constexpr char kAfterDopKind[] = " ";              // column 62
constexpr char kAfterSatellites[] = " 0000";       // columns 103-107

static_assert(sizeof kAfterIdentifier - 1 == 2);
static_assert(sizeof kAfterDirection - 1 == 13);
static_assert(sizeof kAfterDopKind - 1 == 1);
static_assert(sizeof kAfterSatellites - 1 == 5);

constexpr int kSatelliteColumn = 63;
constexpr int kSatelliteWidth = 5;

void PutText(char* line, int column, const char* text) {
  std::memcpy(line + column, text, std::strlen(text));
}

// A character of a text field; a NUL (a short text) goes out as a blank.
char TextChar(char c) { return c == '\0' ? ' ' : c; }

// Writes value as exactly width decimal digits, zero-padded, held to what
// the width can show.
void PutDigits(char* line, int column, int width, long long value) {
  long long limit = 1;
  for (int i = 0; i < width; ++i) limit *= 10;
  if (value < 0) value = 0;
  if (value >= limit) value = limit - 1;
  for (int i = width - 1; i >= 0; --i) {
    line[column + i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Writes value in five columns as the receiver does: zero-padded, a minus
// sign first when negative ("00034", "-0012"). Zero padding keeps a
// five-character number read from here inside these columns.
void PutAltitude(char* line, int column, double metres) {
  long long value = std::llround(std::fmax(-9999.0, std::fmin(99999.0, metres)));
  if (value < 0) {
    line[column] = '-';
    PutDigits(line, column + 1, 4, -value);
  } else {
    PutDigits(line, column, 5, value);
  }
}

// Degrees as whole tenths of a second of arc, rounded half up. A value that
// lies within arithmetic noise of a half tenth (35 deg 41' 12.35" comes out
// of decimal degrees as a hair below the half) is taken as the half.
long long TenthsOfSecond(double degrees) {
  double tenths = std::fabs(degrees) * 36000.0;
  if (std::isnan(tenths)) return 0;
  return static_cast<long long>(std::floor(std::fmin(tenths, 1e12) + 0.5 + 1e-6));
}

// Writes degrees as degreeWidth digits of degrees, then minutes, seconds and
// tenths of a second (2, 2 and 1 digits), carrying rounded tenths upwards.
void PutAngle(char* line, int column, int degreeWidth, double degrees) {
  long long tenths = TenthsOfSecond(degrees);
  long long maxDegrees = degreeWidth == 2 ? 99 : 999;
  if (tenths / 36000 > maxDegrees) tenths = maxDegrees * 36000 + 35999;
  PutDigits(line, column, degreeWidth, tenths / 36000);
  PutDigits(line, column + degreeWidth, 2, tenths / 600 % 60);
  PutDigits(line, column + degreeWidth + 2, 3, tenths % 600);
}

void PutSatellite(char* line, int column, const SatelliteEntry& entry) {
  line[column] = TextChar(entry.code);
  PutDigits(line, column + 1, 2, entry.level);
  line[column + 3] = entry.used ? 'F' : 'T';
  line[column + 4] = ' ';
}

void PutIdleChannel(char* line, int column) { PutText(line, column, "@00S "); }

}  // namespace

void SetPosition(Fix& fix, double latitudeDeg, double longitudeDeg) {
  fix.latHemisphere = latitudeDeg < 0 ? 'S' : 'N';
  fix.latitude = std::fabs(latitudeDeg);
  fix.lonHemisphere = longitudeDeg < 0 ? 'W' : 'E';
  fix.longitude = std::fabs(longitudeDeg);
}

void MarkNoFix(Fix& fix, const Fix* last) {
  if (last) {
    fix.latitude = last->latitude;
    fix.longitude = last->longitude;
    fix.lonHemisphere = last->lonHemisphere;
    fix.altitude = last->altitude;
    fix.direction = last->direction;
  }
  fix.latHemisphere = ' ';
  fix.velocity = 0.0;
  fix.dopCode = 'P';
  fix.dopKind = '3';
}

void FormatRecordLine(const Fix& fix, char out[kRecordLength + 1]) {
  std::memset(out, ' ', kRecordLength);
  out[kRecordLength] = '\0';

  PutText(out, 0, "SONY");
  PutText(out, 4, kAfterIdentifier);
  for (int g = 0; g < 3; ++g) {
    out[6 + 2 * g] = TextChar(fix.date[g][0]);
    out[7 + 2 * g] = fix.date[g][0] == '\0' ? ' ' : TextChar(fix.date[g][1]);
  }
  out[12] = TextChar(fix.timeSystem);
  PutDigits(out, 13, 2, fix.hour);
  PutDigits(out, 15, 2, fix.minute);
  PutDigits(out, 17, 2, fix.second);

  out[19] = TextChar(fix.latHemisphere);
  PutAngle(out, 20, 2, fix.latitude);
  out[27] = TextChar(fix.lonHemisphere);
  PutAngle(out, 28, 3, fix.longitude);

  PutAltitude(out, 36, fix.altitude);
  PutDigits(out, 41, 3, std::llround(std::fmax(0.0, std::fmin(999.0, fix.velocity))));
  double heading = std::fmod(fix.direction, 360.0);
  if (!(heading >= 0.0)) heading = heading < 0.0 ? heading + 360.0 : 0.0;
  PutDigits(out, 44, 3, std::llround(heading) % 360);
  PutText(out, 47, kAfterDirection);

  out[60] = TextChar(fix.dopCode);
  out[61] = TextChar(fix.dopKind);
  PutText(out, 62, kAfterDopKind);

  int count = fix.svCount < 0 ? 0 : fix.svCount > kMaxSatellites ? kMaxSatellites : fix.svCount;
  for (int k = 0; k < kMaxSatellites; ++k) {
    int column = kSatelliteColumn + kSatelliteWidth * k;
    if (k < count) {
      PutSatellite(out, column, fix.sv[k]);
    } else {
      PutIdleChannel(out, column);
    }
  }
  PutText(out, 103, kAfterSatellites);
}

bool WriteRecordLine(const Fix& fix, std::FILE* file) {
  char line[kRecordLength + 1];
  FormatRecordLine(fix, line);
  return std::fwrite(line, 1, kRecordLength, file) == static_cast<size_t>(kRecordLength) &&
         std::fwrite("\r\n", 1, 2, file) == 2;
}

char DopCodeFor(double dop) {
  struct Code {
    char letter;
    double value;
  };
  static constexpr Code kCodes[] = {
      {'@', 0},  {'A', 1},  {'B', 2},  {'C', 3},  {'D', 4},  {'E', 5},
      {'F', 6},  {'G', 7},  {'H', 8},  {'I', 9},  {'J', 10}, {'K', 12},
      {'L', 15}, {'M', 20}, {'N', 30}, {'O', 50},
  };
  for (const Code& code : kCodes) {
    if (code.value >= dop) return code.letter;
  }
  return 'P';
}

char SatelliteCode(int number) {
  if (number >= 1 && number <= 24) return static_cast<char>('@' + number);
  if (number >= 25 && number <= 32) return static_cast<char>('a' + (number - 25));
  return '@';
}

}  // namespace record_writer
