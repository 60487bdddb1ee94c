// naviko-export: which lines of a record file become points (those naviko's
// replay counts), the CSV columns against the program's own decoding and
// projection, dates and time systems, GPX and KML as GPSBabel reads them,
// and its command line.
#include <expat.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "geodesy/plane_coords.h"
#include "tests/e2e/pty_session.h"
#include "tests/tools/tool_fixture.h"

namespace tools_test {
namespace {

using e2e::Record;
using e2e::ScratchDir;
using e2e::StandardFix;

// The CSV's rows below its header, split into fields.
std::vector<std::vector<std::string>> CsvRows(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::stringstream in(csv);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    std::string field;
    while (std::getline(row, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

enum Column { kSegment, kTime, kLatitude, kLongitude, kAltitude, kSpeed, kHeading, kDopKind, kDop, kUsed, kSatellites, kX, kY };

std::string Crlf(const Record& r) { return r.Text() + "\r\n"; }

TEST(ExportTest, TakesTheFixesReplayCounts) {
  ScratchDir dir;
  // Replay's line handling, one case after another: a title line, CR LF
  // ends, a blank and a lower-case hemisphere (no fix), a line that does
  // not begin "SONY", a line of 113 characters read as a piece of 109 and a
  // short "SONY" piece, which is no fix (its own text ends before the
  // position, where the first piece's columns are left in the buffer), and
  // a Ctrl-Z that ends the file before the last record.
  std::string longLine = StandardFix("04").Text() + "x" + "SONY";
  std::string file = "Walk of 12 June\r\n" + Crlf(StandardFix("01")) + Crlf(StandardFix("02").At(19, " ")) +
                     Crlf(StandardFix("07").Latitude('n', "3540000")) + "X" + Crlf(StandardFix("08")) +
                     Crlf(StandardFix("03")) + longLine + "\r\n" + Crlf(StandardFix("05")) + "\x1a" +
                     Crlf(StandardFix("06"));
  dir.Write("walk.rec", file);
  // A last line without its line end is never a record.
  dir.Write("cut.rec", Crlf(StandardFix("10")) + StandardFix("11").Text());

  ToolRun run = RunTool(NAVIKO_EXPORT_BINARY, {"--format", "csv", "walk.rec", "cut.rec"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> times;
  std::vector<std::string> segments;
  for (const auto& row : CsvRows(run.out)) {
    times.push_back(row[kTime]);
    segments.push_back(row[kSegment]);
  }
  EXPECT_EQ(times, (std::vector<std::string>{"2025-06-12T03:15:01Z", "2025-06-12T03:15:03Z", "2025-06-12T03:15:04Z",
                                             "2025-06-12T03:15:05Z", "2025-06-12T03:15:10Z"}));
  EXPECT_EQ(segments, (std::vector<std::string>{"1", "1", "1", "1", "2"}));
  EXPECT_NE(run.err.find("walk.rec: 4 valid fixes, 3 record lines without a valid fix skipped"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("cut.rec: 1 valid fixes, 0 record lines"), std::string::npos) << run.err;

  // naviko's replay of the same file counts the same fixes.
  e2e::PtySession s(e2e::Naviko(dir.Path(), {"/p", "walk.rec"}));
  ASSERT_TRUE(s.WaitUntil([](const e2e::PtySession& p) { return p.Row(1).substr(75) == "[EOF]"; })) << s.ScreenText();
  EXPECT_EQ(s.Row(1).substr(0, 11), "COUNT     4");
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

TEST(ExportTest, CsvColumnsAreTheProgramsReading) {
  ScratchDir dir;
  Record north = StandardFix("00");
  Record south = StandardFix("01").Latitude('S', "3540000").Longitude('W', "13945000").Altitude("-0012").Dop('E', '4');
  dir.Write("two.rec", Crlf(north) + Crlf(south));
  ToolRun run = RunTool(NAVIKO_EXPORT_BINARY, {"--format=csv", "two.rec"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "segment,time,latitude,longitude,altitude_m,speed_kmh,heading_deg,dop_kind,dop,satellites_used,satellites,"
            "plane_x_north_m,plane_y_east_m");
  auto rows = CsvRows(run.out);
  ASSERT_EQ(rows.size(), 2u);
  PlaneCoord p = ToPlaneCoords(35 + 40 / 60.0, 139.75);
  char x[32], y[32];
  std::snprintf(x, sizeof x, "%.3f", p.X);
  std::snprintf(y, sizeof y, "%.3f", p.Y);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "2025-06-12T03:15:00Z", "35.66666667", "139.75000000", "40", "12",
                                               "270", "HDOP", "2", "3", "02 13 23", x, y}));
  EXPECT_EQ(rows[1][kLatitude], "-35.66666667");
  EXPECT_EQ(rows[1][kLongitude], "-139.75000000");
  EXPECT_EQ(rows[1][kAltitude], "-12");
  EXPECT_EQ(rows[1][kDopKind] + " " + rows[1][kDop], "PDOP 5");

  // Every fix of the sample walk: the plane coordinates are ToPlaneCoords of
  // the position the program decodes from the record.
  std::string walk = std::string(NAVIKO_SOURCE_DIR) + "/samples/tokyo-walk.rec";
  run = RunTool(NAVIKO_EXPORT_BINARY, {"--format", "csv", walk}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  rows = CsvRows(run.out);
  std::vector<Decoded> fixes;
  for (const std::string& line : RecordLines(ReadFile(walk))) {
    if (line[19] == 'N' || line[19] == 'S') fixes.push_back(DecodeRecord(line));
  }
  ASSERT_EQ(rows.size(), fixes.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    PlaneCoord p = ToPlaneCoords(fixes[i].latitude, fixes[i].longitude);
    EXPECT_NEAR(std::stod(rows[i][kX]), p.X, 0.0005) << "row " << i;
    EXPECT_NEAR(std::stod(rows[i][kY]), p.Y, 0.0005) << "row " << i;
    EXPECT_NEAR(std::stod(rows[i][kLatitude]), fixes[i].latitude, 5e-9) << "row " << i;
    EXPECT_NEAR(std::stod(rows[i][kLongitude]), fixes[i].longitude, 5e-9) << "row " << i;
  }
}

TEST(ExportTest, DatesInTheirOrderAndGpsTimeAsUtc) {
  struct Case {
    std::string date;
    char mark;
    std::string time;
    std::vector<std::string> options;
    std::string expected;  // empty: no time
  } cases[] = {
      {"261219", '0', "012345", {}, "2026-12-19T01:23:45Z"},
      {"191226", '0', "012345", {"--date-order", "dmy"}, "2026-12-19T01:23:45Z"},
      {"121926", '0', "012345", {"--date-order", "mdy"}, "2026-12-19T01:23:45Z"},
      {"261219", '@', "012345", {}, "2026-12-19T01:23:45Z"},  // "@" is no letter: UTC
      {"261219", 'A', "000010", {}, "2026-12-18T23:59:52Z"},  // GPS, 18 leap seconds by default
      {"261219", 'A', "000010", {"--leap-seconds", "0"}, "2026-12-19T00:00:10Z"},
      {"210101", 'g', "000005", {"--leap-seconds=17"}, "2020-12-31T23:59:48Z"},
      {"990101", '0', "000000", {}, "1999-01-01T00:00:00Z"},
      {"240229", '0', "120000", {}, "2024-02-29T12:00:00Z"},
      {"000229", '0', "120000", {}, "2000-02-29T12:00:00Z"},  // a century that is a leap year
      {"230229", '0', "120000", {}, ""},  // no such day
      {"26 219", '0', "120000", {}, ""},
      {"261219", '0', "245959", {}, ""},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    dir.Write("one.rec", Crlf(StandardFix().Date(c.date).TimeSystem(c.mark).Time(c.time)));
    std::vector<std::string> words = c.options;
    words.insert(words.end(), {"--format", "csv", "one.rec"});
    ToolRun run = RunTool(NAVIKO_EXPORT_BINARY, words, dir.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    auto rows = CsvRows(run.out);
    ASSERT_EQ(rows.size(), 1u) << c.date;
    EXPECT_EQ(rows[0][kTime], c.expected) << c.date << " " << c.mark << " " << c.time;
    EXPECT_EQ(run.err.find("without a readable date or time") != std::string::npos, c.expected.empty()) << run.err;
  }
}

TEST(ExportTest, GpxAndKmlReadBackByGpsbabel) {
  if (FindProgram("gpsbabel").empty()) GTEST_SKIP() << "gpsbabel is not installed";
  ScratchDir dir;
  std::string walk = std::string(NAVIKO_SOURCE_DIR) + "/samples/tokyo-walk.rec";
  dir.Write("far & away.rec", Crlf(StandardFix("00").Latitude('S', "3352123").Longitude('W', "15112345")) +
                           Crlf(StandardFix("01").Latitude('N', "0000001").Longitude('E', "00000001")));
  std::vector<Decoded> fixes;
  std::vector<std::string> times;
  for (const std::string& line : RecordLines(ReadFile(walk) + ReadFile(dir.Path() + "/far & away.rec"))) {
    if (line[19] != 'N' && line[19] != 'S') continue;
    fixes.push_back(DecodeRecord(line));
    times.push_back(line.substr(6, 6) == "250612" ? "2025-06-12T03:15:" + line.substr(17, 2) + "Z"
                                                  : "2026-12-19T" + line.substr(13, 2) + ":" + line.substr(15, 2) +
                                                        ":" + line.substr(17, 2) + "Z");
  }
  for (const char* format : {"gpx", "kml"}) {
    std::string out = std::string("track.") + format;
    ToolRun run = RunTool(NAVIKO_EXPORT_BINARY, {"--format", format, "-o", out, walk, "far & away.rec"}, dir.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    std::vector<BabelPoint> points = ReadWithGpsbabel(dir.Path(), out, format);
    ASSERT_EQ(points.size(), fixes.size()) << format;
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_NEAR(points[i].latitude, fixes[i].latitude, 1e-6) << format << " point " << i;
      EXPECT_NEAR(points[i].longitude, fixes[i].longitude, 1e-6) << format << " point " << i;
      EXPECT_EQ(points[i].altitude, fixes[i].altitude) << format << " point " << i;
      // KML's line has no times; its first and last fix are placemarks.
      if (std::string(format) == "gpx") {
        EXPECT_EQ(points[i].time, times[i]) << "point " << i;
      }
    }
  }
  std::string kml = ReadFile(dir.Path() + "/track.kml");
  EXPECT_NE(kml.find("<name>Start</name>\n    <TimeStamp><when>2026-12-19T01:23:48Z</when>"), std::string::npos);
  EXPECT_NE(kml.find("<name>End</name>\n    <TimeStamp><when>2025-06-12T03:15:01Z</when>"), std::string::npos);
}

// Where a well-formed XML document fails to be one: expat's message, with
// its line, or "" when it is one.
std::string XmlProblem(const std::string& text) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  std::string problem;
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) {
    problem = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
              std::to_string(XML_GetCurrentLineNumber(parser));
  }
  XML_ParserFree(parser);
  return problem;
}

// The file names make the track's name: what XML reserves in them is
// written as its entity, so that GPX and KML stay XML.
TEST(ExportTest, GpxAndKmlAreXmlWhateverTheFilesAreNamed) {
  ScratchDir dir;
  const std::string name = "walk & <run> \"1\" 'a'.rec";
  dir.Write(name, Crlf(StandardFix("00")) + Crlf(StandardFix("01")));
  for (const char* format : {"gpx", "kml"}) {
    ToolRun run = RunTool(NAVIKO_EXPORT_BINARY, {"--format", format, name}, dir.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(XmlProblem(run.out), "") << run.out;
    EXPECT_NE(run.out.find("<name>walk &amp; &lt;run&gt; &quot;1&quot; &apos;a&apos;.rec</name>"), std::string::npos)
        << run.out;
  }
}

// GPX's course (Garmin's extension) is in degrees from 0 up to but not
// including 360: a record's 360 (due north, as some receivers write it) and
// a column that holds no number leave it out.
TEST(ExportTest, GpxCourseIsWrittenOnlyBelow360) {
  ScratchDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"000", "<gpxtpx:course>0</gpxtpx:course>"},
      {"359", "<gpxtpx:course>359</gpxtpx:course>"},
      {"360", ""},
      {"  x", ""},
  };
  for (const auto& [direction, course] : cases) {
    dir.Write("one.rec", Crlf(StandardFix().Direction(direction)));
    ToolRun run = RunTool(NAVIKO_EXPORT_BINARY, {"--format", "gpx", "one.rec"}, dir.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("<gpxtpx:speed>3.3333</gpxtpx:speed>"), std::string::npos) << run.out;
    if (course.empty()) {
      EXPECT_EQ(run.out.find("<gpxtpx:course>"), std::string::npos) << direction << ": " << run.out;
    } else {
      EXPECT_NE(run.out.find(course), std::string::npos) << direction << ": " << run.out;
    }
  }
}

TEST(ExportTest, SaysWhenNothingCouldBeExported) {
  ScratchDir dir;
  dir.Write("notes.txt", "# A text without a single record line\r\n\r\n(not at the start: SONY)\r\n");
  dir.Write("nofix.rec", Crlf(StandardFix("00").At(19, " ")) + Crlf(StandardFix("01").At(19, " ")));
  // A latitude field of 99 59 59.9 reads as 100 degrees: no place on Earth.
  dir.Write("far.rec", Crlf(StandardFix("00").Latitude('N', "9959999")) + Crlf(StandardFix("01")) +
                           Crlf(StandardFix("02").Longitude('E', "18100000")));
  struct Case {
    std::vector<std::string> words;
    int status;
    std::vector<std::string> messages;
    size_t points;  // in the GPX written
  } cases[] = {
      {{"notes.txt"}, 1, {"no record line (a line beginning \"SONY\") in the files given"}, 0},
      {{"nofix.rec"}, 0, {"no valid fix in the files given: 2 record lines read, all skipped"}, 0},
      {{"far.rec"}, 0, {"1 valid fixes, 2 record lines without a valid fix skipped",
                        "warning: 2 of them with a position beyond 90 degrees of latitude or 180 of longitude"}, 1},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(NAVIKO_EXPORT_BINARY, c.words, dir.Path());
    EXPECT_EQ(run.status, c.status) << c.words[0] << ": " << run.err;
    for (const std::string& message : c.messages) {
      EXPECT_NE(run.err.find(message), std::string::npos) << c.words[0] << ": " << run.err;
    }
    size_t points = 0;
    for (size_t at = run.out.find("<trkpt"); at != std::string::npos; at = run.out.find("<trkpt", at + 1)) ++points;
    EXPECT_EQ(points, c.points) << run.out;
    EXPECT_EQ(run.out.find("lat=\"100"), std::string::npos) << run.out;
    if (c.status != 0) {
      EXPECT_EQ(run.out, "") << "nothing is written on failure";
    }
  }
}

TEST(ExportTest, CommandLine) {
  ScratchDir dir;
  dir.Write("one.rec", Crlf(StandardFix()));
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string message;  // in the error stream, or in the output for --help
  } cases[] = {
      {{"--help"}, 0, "usage: naviko-export"},
      {{}, 2, "no record file given"},
      {{"--format", "xml", "one.rec"}, 2, "--format takes gpx, kml or csv"},
      {{"--format"}, 2, "--format takes gpx, kml or csv"},
      {{"--date-order", "ydm", "one.rec"}, 2, "--date-order takes ymd, dmy or mdy"},
      {{"--leap-seconds", "-1", "one.rec"}, 2, "--leap-seconds takes a whole number"},
      {{"--leap-seconds", "18s", "one.rec"}, 2, "--leap-seconds takes a whole number"},
      {{"--speed", "one.rec"}, 2, "unknown option --speed"},
      {{"one.rec", "missing.rec"}, 1, "missing.rec: No such file or directory"},
      // What never ends, or is no file to read to its end, is refused before
      // it is read.
      {{"one.rec", "/dev/zero"}, 1, "/dev/zero: is no regular file (a device, pipe or socket), not a record file"},
      {{"/dev/stdin"}, 1, "/dev/stdin: is no regular file"},
      {{"-o", "no/such/folder/x.gpx", "one.rec"}, 1, "no/such/folder/x.gpx"},
      {{"--version"}, 0, "naviko-export " NAVIKO_VERSION "\n"},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(NAVIKO_EXPORT_BINARY, c.words, dir.Path());
    EXPECT_EQ(run.status, c.status) << c.words.size() << " words: " << run.err;
    const std::string& text = c.status == 0 ? run.out : run.err;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    if (c.status != 0) {
      EXPECT_EQ(run.out, "") << "nothing is written on failure";
    }
  }
  // A file named as DOS matches names, ignoring case, as replay opens it.
  ToolRun run = RunTool(NAVIKO_EXPORT_BINARY, {"--format", "csv", "ONE.REC"}, dir.Path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(CsvRows(run.out).size(), 1u);
}

}  // namespace
}  // namespace tools_test
