// The receiver's record line: its fixed columns and the decoding of the few
// fields that are computed with. Every other field is shown straight from
// the buffer.
#pragma once

#include <cstdint>

#include "platform/pc.h"

// Columns of the record line, counted from 0.
enum RecordColumn {
  kIdentifier = 0,
  kDate = 6,
  kTimeSystem = 12,
  kTime = 13,
  kLatHemisphere = 19,
  kLatDegrees = 20,
  kLatMinutes = 22,
  kLatSeconds = 24,
  kLatTenths = 26,
  kLonHemisphere = 27,
  kLonDegrees = 28,
  kLonMinutes = 31,
  kLonSeconds = 33,
  kLonTenths = 35,
  kAltitude = 36,
  kVelocity = 41,
  kDirection = 44,
  kDopCode = 60,
  kDopKind = 61,
  kSvEntries = 63,
};
constexpr int kSvEntryCount = 8;
constexpr int kSvEntryWidth = 5;
constexpr int kSvCalcMark = 3;  // within an entry; the code letter is at 0

constexpr int kRecordLength = 108;
// Room for a record as received (108 characters, CR, LF) and its NUL; the
// bytes past that are never written and stay NUL, so every text read from
// the buffer ends inside it.
constexpr int kRecordLineSize = 128;
// A read from a record file stores at most 109 characters and a NUL.
constexpr int kRecordFileRead = 110;

extern char RecordLine[kRecordLineSize];
// The record's time shifted to JST; hundredths 0 (12 after setting the clock).
extern DosTime FixTime;
// The hour as the receiver sent it.
extern uint16_t ReceiverHour;

void DecodeFixTime();
void DecodePosition(double& latitude, double& longitude, double& altitude);
int16_t SatelliteNumber(char code);
int16_t DopValue(char code);
int16_t SetClockFromFix();
void CutAtLineEnd(char* text);
// RecordLine as the screens show its fields: a control byte (below 20h, and
// 7Fh) stands as a blank, so that what the receiver sends never drives the
// console. The NUL that ends the line stays.
const char* RecordLineForShowing();

// A valid fix has the latitude hemisphere letter N or S, in upper case, and
// its own text reaches through the altitude: a line cut short before that
// would be read with the previous record's columns past its end. (Looked at
// from the second column: at the end of a record file the read leaves only
// a NUL in the first, and the buffer keeps the last line, which stays shown.)
constexpr int kValidFixLength = kVelocity;
inline bool IsValidFixText(const char* line) {
  for (int i = 1; i < kValidFixLength; ++i) {
    if (line[i] == '\0' || line[i] == '\n' || line[i] == '\r') return false;
  }
  return line[kLatHemisphere] == 'N' || line[kLatHemisphere] == 'S';
}
inline bool IsValidFix() { return IsValidFixText(RecordLine); }
