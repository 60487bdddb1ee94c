// The receiver's record line: its fixed columns and the decoding of the few
// fields that are computed with. Every other field is shown straight from
// the buffer.
#pragma once

#include <cstdint>
#include <cstring>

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
// The satellite's number from its code letter: A-X are 1-24, a-h 25-32, any
// other byte 0.
struct SatelliteNumbers {
  int8_t of[256];
  constexpr SatelliteNumbers() : of() {
    for (int c = 0x41; c <= 0x58; ++c) of[c] = static_cast<int8_t>(c - 0x40);
    for (int c = 0x61; c <= 0x68; ++c) of[c] = static_cast<int8_t>(c - 0x48);
  }
};
inline constexpr SatelliteNumbers kSatelliteNumbers;
inline int16_t SatelliteNumber(char code) { return kSatelliteNumbers.of[static_cast<unsigned char>(code)]; }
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
// The same for RecordLine, eight bytes at a time: none of the three line
// ends is below 0Eh, so a stretch without any byte below it holds none of
// them, and only a line that has one is looked at byte by byte.
inline bool IsValidFix() {
  static_assert(1 + 5 * 8 == kValidFixLength && kValidFixLength <= kRecordLineSize);
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  uint64_t below = 0;
  for (int i = 0; i < 5; ++i) {
    uint64_t word;
    std::memcpy(&word, RecordLine + 1 + 8 * i, sizeof word);
    below |= (word - 0x0e * kOnes) & ~word & 0x80 * kOnes;  // nonzero: some byte below 0Eh
  }
  if (below != 0) [[unlikely]] return IsValidFixText(RecordLine);
  return RecordLine[kLatHemisphere] == 'N' || RecordLine[kLatHemisphere] == 'S';
}
