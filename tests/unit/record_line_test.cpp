// Decoding the record line: time and its shift to JST, position and the
// formatted-input quirks of its fields, satellite and DOP letters.
#include "receiver/record_line.h"

#include <cmath>

#include "platform/pc.h"
#include "tests/unit/program_fixture.h"

namespace {

using RecordLineTest = ProgramTest;

TEST_F(RecordLineTest, TimeIsShiftedNineHoursToJstAndOnlyTheHourMoves) {
  struct Case {
    const char* time;
    int receiverHour, hour, minute, second;
  } cases[] = {
      {"000000", 0, 9, 0, 0},    {"145959", 14, 23, 59, 59}, {"150000", 15, 0, 0, 0},
      {"235959", 23, 8, 59, 59}, {"152030", 15, 0, 20, 30},  {" 5 7 9", 5, 14, 7, 9},
      // Fields without digits read as 0, and so does every field after them.
      {"12xx30", 12, 21, 0, 0},  {"      ", 0, 9, 0, 0},
  };
  for (const Case& c : cases) {
    RecordBuilder().Set(kTime, c.time).Load();
    DecodeFixTime();
    EXPECT_EQ(ReceiverHour, c.receiverHour) << c.time;
    EXPECT_EQ(FixTime.hour, c.hour) << c.time;
    EXPECT_EQ(FixTime.minute, c.minute) << c.time;
    EXPECT_EQ(FixTime.second, c.second) << c.time;
    EXPECT_EQ(FixTime.hundredths, 0) << c.time;
  }
}

TEST_F(RecordLineTest, PositionFromDegreesMinutesAndTenthsOfSeconds) {
  struct Case {
    const char* lat;  // columns 19-26
    const char* lon;  // columns 27-35
    double latitude, longitude;
  } cases[] = {
      {"N3541234", "E13945123", 35 + 41 / 60.0 + 234 / 36000.0, 139 + 45 / 60.0 + 123 / 36000.0},
      {"S3541234", "W13945123", -(35 + 41 / 60.0 + 234 / 36000.0), -(139 + 45 / 60.0 + 123 / 36000.0)},
      // Any letter but an upper-case E is west.
      {"N3541234", "e13945123", 35 + 41 / 60.0 + 234 / 36000.0, -(139 + 45 / 60.0 + 123 / 36000.0)},
      {"N0000000", "E00000000", 0, 0},
      // Seconds 59.9 of the last minute before 36 degrees.
      {"N3559599", "E13959599", 35 + 59 / 60.0 + 599 / 36000.0, 139 + 59 / 60.0 + 599 / 36000.0},
  };
  for (const Case& c : cases) {
    RecordBuilder().Set(kLatHemisphere, c.lat).Set(kLonHemisphere, c.lon).Load();
    double latitude = 1, longitude = 1, altitude = 1;
    DecodePosition(latitude, longitude, altitude);
    EXPECT_DOUBLE_EQ(latitude, c.latitude) << c.lat;
    EXPECT_DOUBLE_EQ(longitude, c.longitude) << c.lon;
  }
}

TEST_F(RecordLineTest, AltitudeReadsAsFormattedInputDoesAndMayRunIntoTheNextField) {
  struct Case {
    const char* field;  // altitude, columns 36-40, then velocity 41-43
    double altitude;
  } cases[] = {
      {"00034005", 34},   {"-012 005", -12},  {"+0345005", 345},
      {"  -12 05", -12},  // the blanks do not count: the read stops at the blank of velocity
      {"    75  ", 75},   // four blanks and 7, then the 5 of velocity: 75
      {" -012005", -120}, // the skipped blank lets the width take velocity's first digit
      {"     005", 512},  // an empty field takes velocity's digits and direction's first two
      {"-    005", 0},    // a sign without digits: no number, 0
      {"99999005", 99999},  {"40000005", 40000},  // the field's five digits, not a 16-bit integer's wrap
  };
  for (const Case& c : cases) {
    RecordBuilder().Set(kAltitude, c.field).Load();
    double latitude, longitude, altitude = 1234;
    DecodePosition(latitude, longitude, altitude);
    EXPECT_EQ(altitude, c.altitude) << '"' << c.field << '"';
  }
}

// The fields are read at once when they hold digits alone; a byte next to
// the digits in the character set (':' and '?' follow '9', '/' precedes '0')
// or past them (80h on) is no digit, and the field reads as formatted input
// reads it: the number stops there, and the ones after it read 0.
TEST_F(RecordLineTest, FieldsWithAByteNextToTheDigitsReadAsFormattedInputDoes) {
  struct Case {
    const char* lat;  // columns 19-26
    const char* lon;  // columns 27-35
    const char* time;
    const char* altitude;  // columns 36-40, velocity "005" after
    double latitude, longitude;
    int hour, minute, second;
    double metres;
  } cases[] = {
      {"N3541234", "E13945123", "123456", "00040", 35 + 41 / 60.0 + 234 / 36000.0, 139 + 45 / 60.0 + 123 / 36000.0,
       12, 34, 56, 40},
      {"N35:1234", "E139:5123", "12:456", "0004:", 35, 139, 12, 0, 0, 4},
      {"N3541?34", "E13945?23", "1234?6", "?0040", 35 + 41 / 60.0, 139 + 45 / 60.0, 12, 34, 0, 0},
      {"N/541234", "E/3945123", "/23456", "0/040", 0, 0, 0, 0, 0, 0},
      {"N354123:", "E1394512:", "12345:", "0004/", 35 + 41 / 60.0 + 23 / 36000.0, 139 + 45 / 60.0 + 12 / 36000.0,
       12, 34, 5, 4},
      {"N35\xb9" "1234", "E139\xb9" "5123", "12\xb9" "456", "\xb9" "004", 35, 139, 12, 0, 0, 0},
  };
  for (const Case& c : cases) {
    RecordBuilder().Set(kLatHemisphere, c.lat).Set(kLonHemisphere, c.lon).Set(kTime, c.time).Set(kAltitude, c.altitude).Load();
    double latitude = 1, longitude = 1, altitude = 1;
    DecodeFixTime();
    DecodePosition(latitude, longitude, altitude);
    EXPECT_EQ(latitude, c.latitude) << c.lat;
    EXPECT_EQ(longitude, c.longitude) << c.lon;
    EXPECT_EQ(altitude, c.metres) << c.altitude;
    EXPECT_EQ(ReceiverHour, c.hour) << c.time;
    EXPECT_EQ(FixTime.minute, c.minute) << c.time;
    EXPECT_EQ(FixTime.second, c.second) << c.time;
  }
}

TEST_F(RecordLineTest, SatelliteAndDopLetters) {
  struct Case {
    char code;
    int satellite, dop;
  } cases[] = {
      {'A', 1, 1},   {'J', 10, 10}, {'K', 11, 12}, {'L', 12, 15}, {'M', 13, 20}, {'N', 14, 30},
      {'O', 15, 50}, {'P', 16, 99}, {'X', 24, 99}, {'Y', 0, 99},  {'a', 25, 99}, {'h', 32, 99},
      {'i', 0, 99},  {'z', 0, 99},  {'@', 0, 0},   {'0', 0, -16}, {' ', 0, -32}, {'\0', 0, -64},
      {'\xff', 0, 99},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SatelliteNumber(c.code), c.satellite) << c.code;
    EXPECT_EQ(DopValue(c.code), c.dop) << c.code;
  }
}

TEST_F(RecordLineTest, ClockIsSetToTheJstTimeWithTwelveHundredths) {
  RecordBuilder().Set(kTime, "031500").Load();
  DecodeFixTime();
  ASSERT_EQ(SetClockFromFix(), 1);
  EXPECT_EQ(FixTime.hundredths, 12);
  // The machine's clock is virtual here: the host clock is never touched.
  DosTime now = DosGetTime();
  EXPECT_EQ(now.hour, 12);
  EXPECT_EQ(now.minute, 15);
  EXPECT_LE(now.second, 1);
}

TEST_F(RecordLineTest, ClockRefusesATimeOfDayThatDoesNotExist) {
  RecordBuilder().Set(kTime, "996000").Load();  // hour 99 shifts to 84
  DecodeFixTime();
  EXPECT_EQ(SetClockFromFix(), 0);
}

TEST_F(RecordLineTest, CutAtLineEnd) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"MAP.PCX\r\n", "MAP.PCX"}, {"\nMAP", ""}, {"MAP", "MAP"}, {"A\rB\n", "A"}, {"", ""}};
  for (const Case& c : cases) {
    char text[32];
    std::snprintf(text, sizeof text, "%s", c.in);
    CutAtLineEnd(text);
    EXPECT_STREQ(text, c.out);
  }
}

TEST_F(RecordLineTest, ValidFixIsAnUpperCaseNorS) {
  for (char hemisphere : {'N', 'S'}) {
    RecordBuilder().Set(kLatHemisphere, std::string(1, hemisphere)).Load();
    EXPECT_TRUE(IsValidFix());
  }
  for (char hemisphere : {'n', 's', ' ', 'E', '\0'}) {
    RecordBuilder().Set(kLatHemisphere, std::string(1, hemisphere)).Load();
    EXPECT_FALSE(IsValidFix()) << int(hemisphere);
  }
}

// A line end or a NUL anywhere before the velocity makes a line cut short;
// other control bytes there, a line end from the velocity on and the bytes
// from 80h on do not.
TEST_F(RecordLineTest, ValidFixReachesThroughTheAltitude) {
  for (int column = 1; column <= kVelocity; ++column) {
    for (char end : {'\0', '\n', '\r'}) {
      RecordBuilder().Load();
      RecordLine[column] = end;
      EXPECT_EQ(IsValidFix(), column == kVelocity) << "column " << column << ", byte " << int(end);
    }
    for (char other : {'\x01', '\t', '\x0b', '\x0c', '\x0e', '\x1a', '\x7f', '\x80', '\x8d', '\xff'}) {
      RecordBuilder().Load();
      if (column != kLatHemisphere) RecordLine[column] = other;
      EXPECT_TRUE(IsValidFix()) << "column " << column << ", byte " << int(other);
    }
  }
}

}  // namespace
