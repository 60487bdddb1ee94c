// Writes record lines: the 108-character lines in fixed columns that the
// receiver sends once per fix, and that record and log files hold one per
// line. A Fix describes one report in plain numbers; FormatRecordLine puts
// it into the columns the program reads back.
//
// Columns (counted from 0):
//   0-3 "SONY"        4-5 receiver's own      6-11 date, three groups
//   12 time system     13-18 hhmmss            19 latitude hemisphere
//   20-26 ddmmsst      27 longitude hemisphere 28-35 dddmmsst
//   36-40 altitude     41-43 velocity          44-46 direction
//   47-59 receiver's own                       60 DOP code  61 DOP kind
//   62 receiver's own  63-102 eight satellite entries of five characters
//   103-107 receiver's own
// A satellite entry: code letter, two-digit signal level, "F" when used in
// the calculation ("T" when only tracked, "S" for an idle channel), blank.
//
// No global state: everything a line needs is in the Fix handed in.
#pragma once

#include <cstdio>

namespace record_writer {

inline constexpr int kRecordLength = 108;  // characters before the line end
inline constexpr int kMaxSatellites = 8;   // entries in one line

struct SatelliteEntry {
  char code = '@';    // "A".."X": satellites 1-24, "a".."h": 25-32
  int level = 0;      // signal level, 0-99
  bool used = false;  // used in the position calculation, or only tracked
};

struct Fix {
  // Three two-character groups, written in the order given (the receiver's
  // own order; the program only shows them).
  char date[3][3] = {{'0', '0', 0}, {'0', '0', 0}, {'0', '0', 0}};
  // A letter means GPS time; a digit, a blank or "@" means UTC.
  char timeSystem = '0';
  int hour = 0;
  int minute = 0;
  int second = 0;
  // "N" or "S"; any other character (a blank, say) marks the line as having
  // no valid fix. The position is still written.
  char latHemisphere = 'N';
  double latitude = 0.0;  // degrees away from the equator, not negative
  char lonHemisphere = 'E';  // "E" or "W"
  double longitude = 0.0;    // degrees away from Greenwich, not negative
  double altitude = 0.0;     // metres
  double velocity = 0.0;     // km/h
  double direction = 0.0;    // degrees clockwise from north
  char dopCode = '@';        // see DopCodeFor
  char dopKind = '4';        // "4": the DOP is a PDOP, else an HDOP
  int svCount = 0;           // entries in sv that are filled, 0-8
  SatelliteEntry sv[kMaxSatellites];
};

// Sets the hemisphere letters and the unsigned degrees from a signed
// latitude and longitude (north and east positive).
void SetPosition(Fix& fix, double latitudeDeg, double longitudeDeg);

// Makes fix the line a receiver sends without a fix: the last position it
// had (last's, or the one fix already holds when last is null), a blank
// latitude hemisphere, no speed and the worst DOP.
void MarkNoFix(Fix& fix, const Fix* last);

// Writes the record line of fix into out: exactly kRecordLength characters
// and a NUL. Numbers that do not fit their columns are held at the nearest
// value that does, so the line always keeps its columns.
void FormatRecordLine(const Fix& fix, char out[kRecordLength + 1]);

// Writes the record line of fix and a CR LF to file (open it in binary mode,
// so the line end goes out as it is). True when every byte was written.
bool WriteRecordLine(const Fix& fix, std::FILE* file);

// The DOP code letter for a DOP value: the smallest code whose value is not
// below dop. The codes stand for "@" 0, "A".."J" 1-10, "K" 12, "L" 15,
// "M" 20, "N" 30, "O" 50, "P" 99; anything above 99 (or not a number) is "P".
char DopCodeFor(double dop);

// The code letter of satellite number 1-32; "@" for any other number.
char SatelliteCode(int number);

}  // namespace record_writer
