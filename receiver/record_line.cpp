#include "receiver/record_line.h"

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

// "%c" followed by three numbers: one angle of the position.
double ScanAngle(int column, int degreeWidth, char& hemisphere) {
  hemisphere = RecordLine[column];
  int values[3];
  if (hemisphere == '\0') {
    values[0] = values[1] = values[2] = 0;  // the text ended: nothing more is read
  } else {
    ScanNumbers(RecordLine + column + 1, {degreeWidth, 2, 3}, values);
  }
  return (static_cast<double>(values[0]) + static_cast<double>(values[1]) / 60) +
         static_cast<double>(values[2]) / 36000;
}

}  // namespace

void DecodeFixTime() {
  int hms[3];
  ScanNumbers(RecordLine + kTime, {2, 2, 2}, hms);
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
  double lat = ScanAngle(kLatHemisphere, 2, hemisphere);
  if (hemisphere != 'N') lat = -lat;
  double lon = ScanAngle(kLonHemisphere, 3, hemisphere);
  if (hemisphere != 'E') lon = -lon;
  int metres[1];
  ScanNumbers(RecordLine + kAltitude, {5}, metres);
  latitude = lat;
  longitude = lon;
  // The altitude as the field holds it: five places, -9999 to 99999 metres.
  altitude = static_cast<double>(metres[0]);
}

int16_t SatelliteNumber(char code) {
  unsigned char c = static_cast<unsigned char>(code);
  if (c >= 0x41 && c <= 0x58) return static_cast<int16_t>(c - 0x40);
  if (c >= 0x61 && c <= 0x68) return static_cast<int16_t>(c - 0x48);
  return 0;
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
  for (int i = 0; i < kRecordLineSize; ++i) {
    shown[i] = RecordLine[i] == '\0' ? '\0' : ShownByte(RecordLine[i]);
  }
  return shown;
}
