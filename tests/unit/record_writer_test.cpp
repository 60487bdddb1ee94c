// Record lines written by the record writer: fixed columns, rounding of the
// angles, the receiver's own fillers, and the DOP and satellite code letters.
#include "wire/record_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using record_writer::Fix;
using record_writer::FormatRecordLine;
using record_writer::kRecordLength;

double Dms(int degrees, int minutes, double seconds) {
  return degrees + minutes / 60.0 + seconds / 3600.0;
}

// A daytime fix in central Tokyo; each case changes what it is about.
Fix TokyoFix() {
  Fix fix;
  fix.date[0][0] = '2', fix.date[0][1] = '6';
  fix.date[1][0] = '1', fix.date[1][1] = '2';
  fix.date[2][0] = '1', fix.date[2][1] = '9';
  fix.timeSystem = '0';
  fix.hour = 1, fix.minute = 23, fix.second = 45;
  fix.latHemisphere = 'N', fix.latitude = Dms(35, 41, 12.3);
  fix.lonHemisphere = 'E', fix.longitude = Dms(139, 45, 12.3);
  fix.altitude = 34;
  fix.velocity = 4.6;
  fix.direction = 297.6;
  fix.dopCode = 'E';
  fix.dopKind = '4';
  fix.svCount = 2;
  fix.sv[0] = {'B', 45, true};
  fix.sv[1] = {'e', 38, false};
  return fix;
}

std::string Format(const Fix& fix) {
  char line[kRecordLength + 1];
  std::memset(line, 'x', sizeof line);
  FormatRecordLine(fix, line);
  EXPECT_EQ(line[kRecordLength], '\0');
  return std::string(line);
}

TEST(RecordWriter, WholeLineHasEveryFieldInItsColumns) {
  const std::string expected = std::string("SONY") + "00" + "261219" + "0" + "012345" +
                               "N3541123" + "E13945123" + "00034" + "005" + "298" +
                               " 000 000 0000" + "E4" + " " + "B45F " + "e38T " +
                               "@00S @00S @00S @00S @00S @00S " + " 0000";
  ASSERT_EQ(expected.size(), 108u);
  EXPECT_EQ(Format(TokyoFix()), expected);
}

struct FieldCase {
  const char* what;
  void (*change)(Fix&);
  int column;
  const char* text;
};

TEST(RecordWriter, FieldsAreRoundedCarriedAndHeldInTheirColumns) {
  const FieldCase cases[] = {
      {"59.95 s carries into the minute", [](Fix& f) { f.latitude = Dms(35, 41, 59.95); }, 19,
       "N3542000"},
      {"59.95 s carries through 59' into the degree",
       [](Fix& f) { f.longitude = Dms(139, 59, 59.95); }, 27, "E14000000"},
      {"a half tenth computed a hair low still rounds up",
       [](Fix& f) { f.latitude = Dms(35, 41, 12.35); }, 19, "N3541124"},
      {"just under a half tenth rounds down", [](Fix& f) { f.latitude = Dms(35, 41, 12.34); }, 19,
       "N3541123"},
      {"southern latitude", [](Fix& f) { record_writer::SetPosition(f, -Dms(33, 51, 25.0), 0); },
       19, "S3351250"},
      {"western longitude, zero-padded degrees",
       [](Fix& f) { record_writer::SetPosition(f, 1, -Dms(70, 39, 5.5)); }, 27, "W07039055"},
      {"hemisphere of a fix that has none, position still written",
       [](Fix& f) { f.latHemisphere = ' '; }, 19, " 3541123"},
      {"negative altitude", [](Fix& f) { f.altitude = -12; }, 36, "-0012"},
      {"altitude rounded", [](Fix& f) { f.altitude = 3.6; }, 36, "00004"},
      {"altitude just below zero rounds to zero", [](Fix& f) { f.altitude = -0.4; }, 36, "00000"},
      {"altitude held high", [](Fix& f) { f.altitude = 123456; }, 36, "99999"},
      {"altitude held low", [](Fix& f) { f.altitude = -20000; }, 36, "-9999"},
      {"standing still", [](Fix& f) { f.velocity = 0.2; }, 41, "000"},
      {"velocity held low", [](Fix& f) { f.velocity = -3; }, 41, "000"},
      {"velocity held high", [](Fix& f) { f.velocity = 1500; }, 41, "999"},
      {"heading rounded up to north", [](Fix& f) { f.direction = 359.7; }, 44, "000"},
      {"negative heading", [](Fix& f) { f.direction = -90; }, 44, "270"},
      {"heading past a full turn", [](Fix& f) { f.direction = 365; }, 44, "005"},
      {"time of day", [](Fix& f) { f.hour = 23, f.minute = 5, f.second = 9; }, 13, "230509"},
      {"GPS time letter and short date group",
       [](Fix& f) {
         f.timeSystem = 'G';
         f.date[2][1] = '\0';
       },
       6, "26121 G"},
      {"HDOP kind", [](Fix& f) { f.dopCode = 'C', f.dopKind = '3'; }, 60, "C3 "},
  };
  for (const FieldCase& c : cases) {
    Fix fix = TokyoFix();
    c.change(fix);
    std::string line = Format(fix);
    ASSERT_EQ(line.size(), 108u) << c.what;
    EXPECT_EQ(line.substr(c.column, std::strlen(c.text)), c.text) << c.what;
  }
}

TEST(RecordWriter, SatelliteEntriesFillEightChannels) {
  Fix fix = TokyoFix();
  fix.svCount = 3;
  fix.sv[0] = {'A', 7, false};
  fix.sv[1] = {'X', 51, true};
  fix.sv[2] = {'h', 120, true};  // level held at two digits
  EXPECT_EQ(Format(fix).substr(63, 40),
            "A07T X51F h99F @00S @00S @00S @00S @00S ");

  fix.svCount = 12;  // held at the eight entries a line has
  for (int k = 0; k < 8; ++k) fix.sv[k] = {record_writer::SatelliteCode(k + 1), 40 + k, k % 2 == 0};
  std::string line = Format(fix);
  EXPECT_EQ(line.substr(63, 40), "A40F B41T C42F D43T E44F F45T G46F H47T ");
  EXPECT_EQ(line.substr(103), " 0000");

  fix.svCount = 0;
  EXPECT_EQ(Format(fix).substr(63, 40), "@00S @00S @00S @00S @00S @00S @00S @00S ");
}

// What the program reads back from a line, with the formats it reads with.
struct ReadBack {
  int hour = -1, minute = -1, second = -1;
  double latitude = 0, longitude = 0;
  int altitude = 0;
};

ReadBack Read(const std::string& line) {
  ReadBack r;
  char hemisphere = 0;
  int d = 0, m = 0, t = 0;
  EXPECT_EQ(std::sscanf(line.c_str() + 13, "%2d%2d%2d", &r.hour, &r.minute, &r.second), 3);
  EXPECT_EQ(std::sscanf(line.c_str() + 19, "%c%2d%2d%3d", &hemisphere, &d, &m, &t), 4);
  r.latitude = (d + m / 60.0) + t / 36000.0;
  if (hemisphere != 'N') r.latitude = -r.latitude;
  EXPECT_EQ(std::sscanf(line.c_str() + 27, "%c%3d%2d%3d", &hemisphere, &d, &m, &t), 4);
  r.longitude = (d + m / 60.0) + t / 36000.0;
  if (hemisphere != 'E') r.longitude = -r.longitude;
  EXPECT_EQ(std::sscanf(line.c_str() + 36, "%5d", &r.altitude), 1);
  return r;
}

TEST(RecordWriter, LinesReadBackAsTheFixWritten) {
  struct Case {
    double latitude, longitude, altitude;
  };
  const Case cases[] = {
      {35.681236, 139.767125, 3},     // Tokyo Station
      {35.6852, 139.7528, 38},        // by the palace moat
      {-33.856784, 151.215297, -12},  // southern, eastern, below sea level
      {51.500729, -0.124625, 7},      // western, degrees below ten
      {0.00001, -179.99999, 0},
  };
  for (const Case& c : cases) {
    Fix fix = TokyoFix();
    record_writer::SetPosition(fix, c.latitude, c.longitude);
    fix.altitude = c.altitude;
    fix.velocity = 5;  // a digit right after the altitude must not be read into it
    ReadBack r = Read(Format(fix));
    EXPECT_EQ(r.hour, 1);
    EXPECT_EQ(r.minute, 23);
    EXPECT_EQ(r.second, 45);
    EXPECT_NEAR(r.latitude, c.latitude, 0.05 / 3600 + 1e-12) << c.latitude;
    EXPECT_NEAR(r.longitude, c.longitude, 0.05 / 3600 + 1e-12) << c.longitude;
    EXPECT_EQ(r.altitude, static_cast<int>(c.altitude)) << c.altitude;
  }
}

TEST(RecordWriter, WrittenLineEndsInCrLf) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  Fix fix = TokyoFix();
  ASSERT_TRUE(record_writer::WriteRecordLine(fix, file));
  fix.second = 46;
  ASSERT_TRUE(record_writer::WriteRecordLine(fix, file));
  std::rewind(file);
  std::string bytes;
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<char>(c));
  std::fclose(file);

  ASSERT_EQ(bytes.size(), 2u * 110u);
  EXPECT_EQ(bytes.substr(0, 108), Format(TokyoFix()));
  EXPECT_EQ(bytes.substr(108, 2), "\r\n");
  EXPECT_EQ(bytes.substr(110 + 13, 6), "012346");
  EXPECT_EQ(bytes.substr(218, 2), "\r\n");
}

TEST(RecordWriter, DopCodeIsTheSmallestNotBelowTheValue) {
  const struct {
    double dop;
    char code;
  } cases[] = {
      {-1, '@'},  {0, '@'},    {0.01, 'A'}, {1, 'A'},    {1.01, 'B'}, {2.5, 'C'},
      {4.2, 'E'}, {9.99, 'J'}, {10, 'J'},   {10.5, 'K'}, {12, 'K'},   {12.1, 'L'},
      {15, 'L'},  {16, 'M'},   {20, 'M'},   {25, 'N'},   {30, 'N'},   {31, 'O'},
      {50, 'O'},  {50.1, 'P'}, {99, 'P'},   {150, 'P'},  {NAN, 'P'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_writer::DopCodeFor(c.dop), c.code) << c.dop;
  }

  // The value a letter stands for, as the program decodes it.
  auto value = [](char code) {
    int v = static_cast<unsigned char>(code) - 0x40;
    static const int kAbove10[] = {12, 15, 20, 30, 50};
    return v < 11 ? v : v < 16 ? kAbove10[v - 11] : 99;
  };
  for (double dop = 0.0; dop <= 99.0; dop += 0.25) {
    char code = record_writer::DopCodeFor(dop);
    EXPECT_GE(value(code), dop) << dop;
    if (code > '@') {
      EXPECT_LT(value(static_cast<char>(code - 1)), dop) << dop;
    }
  }
}

TEST(RecordWriter, SatelliteCodeLetters) {
  const struct {
    int number;
    char code;
  } cases[] = {{1, 'A'}, {17, 'Q'}, {24, 'X'}, {25, 'a'}, {32, 'h'}, {0, '@'}, {33, '@'}, {-5, '@'}};
  for (const auto& c : cases) {
    EXPECT_EQ(record_writer::SatelliteCode(c.number), c.code) << c.number;
  }
}

}  // namespace
