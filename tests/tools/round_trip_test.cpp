// A GPX track through naviko and back: naviko-import makes a record file,
// naviko replays it on a terminal and shows its last point, naviko-export
// makes GPX of it again, and the points are the ones that went in, to the
// record's tenth of a second of arc. And a record file through export and
// import: every field a GPX carries comes back as it was, read back by
// naviko-import and by GPSBabel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pty_session.h"
#include "tests/tools/tool_fixture.h"
#include "tools/track/gpx_reader.h"

namespace tools_test {
namespace {

TEST(RoundTripTest, GpxThroughReplayAndBack) {
  e2e::ScratchDir dir;
  struct In {
    double latitude, longitude, elevation;
    const char* time;
  } points[] = {
      {35.6812345, 139.7671234, 12.4, "2026-03-01T09:45:58Z"},
      {35.6818, 139.7652, 14.0, "2026-03-01T09:48:09Z"},
      {35.6834, 139.7612, 17.6, "2026-03-01T09:53:02Z"},
      {35.6849, 139.7571, 20.5, "2026-03-01T09:57:03Z"},
      {35.6855555556, 139.7541666667, 23.2, "2026-03-01T10:00:04Z"},  // 35 41 08.0 N, 139 45 15.0 E
  };
  std::string gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\" "
                    "xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n";
  for (const In& p : points) {
    char line[200];
    std::snprintf(line, sizeof line, "<trkpt lat=\"%.10f\" lon=\"%.10f\"><ele>%.1f</ele><time>%s</time></trkpt>\n",
                  p.latitude, p.longitude, p.elevation, p.time);
    gpx += line;
  }
  dir.Write("in.gpx", gpx + "</trkseg></trk></gpx>\n");

  ToolRun import = RunTool(NAVIKO_IMPORT_BINARY, {"-o", "track.rec", "in.gpx"}, dir.Path());
  ASSERT_EQ(import.status, 0) << import.err;

  e2e::PtySession s(e2e::Naviko(dir.Path(), {"/p", "track.rec"}));
  ASSERT_TRUE(s.WaitUntil([](const e2e::PtySession& p) { return p.Row(1).substr(75) == "[EOF]"; })) << s.ScreenText();
  EXPECT_EQ(s.Row(1).substr(0, 11), "COUNT     5");
  EXPECT_EQ(s.Row(2).substr(0, 33), "DATE 26/03/01  TIME 10:00:04(UTC)");
  EXPECT_EQ(s.Row(3).substr(0, 48), "LAT. N35:41:08.0  LON. E139:45:15.0  ALT. 00023m");
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_NE(s.ScreenText().find("COUNT:    5  LAT:N 35.68"), std::string::npos) << s.ScreenText();

  ToolRun exported = RunTool(NAVIKO_EXPORT_BINARY, {"track.rec"}, dir.Path());
  ASSERT_EQ(exported.status, 0) << exported.err;
  std::FILE* back = fmemopen(exported.out.data(), exported.out.size(), "r");
  ASSERT_NE(back, nullptr);
  std::vector<gpx_reader::Point> out;
  std::string error;
  ASSERT_TRUE(gpx_reader::ReadGpx(back, out, error)) << error;
  std::fclose(back);
  ASSERT_EQ(out.size(), std::size(points));
  for (size_t i = 0; i < out.size(); ++i) {
    // Half a tenth of a second of arc, the rounding of the record.
    EXPECT_NEAR(out[i].latitude, points[i].latitude, 0.05 / 3600 + 1e-9) << i;
    EXPECT_NEAR(out[i].longitude, points[i].longitude, 0.05 / 3600 + 1e-9) << i;
    EXPECT_EQ(out[i].elevation, std::round(points[i].elevation)) << i;
    int64_t time;
    ASSERT_TRUE(gpx_reader::ParseDateTime(points[i].time, time));
    EXPECT_EQ(out[i].time, time) << i;
  }
}

// The fields of a record line that a GPX point carries, as text and numbers.
struct Fields {
  std::string date, time, position;  // columns 6-11, 13-18, 19-35
  Decoded decoded;
  int speed, heading;
  std::string dop;  // code and kind, columns 60-61
  int used;         // satellites used in the calculation
};

Fields FieldsOf(const std::string& line) {
  Fields f{line.substr(6, 6), line.substr(13, 6), line.substr(19, 17), DecodeRecord(line),
           std::stoi(line.substr(41, 3)), std::stoi(line.substr(44, 3)), line.substr(60, 2), 0};
  for (int k = 0; k < 8; ++k) f.used += line[63 + 5 * k + 3] == 'F';
  return f;
}

TEST(RoundTripTest, RecordFieldsComeBackThroughExportAndImport) {
  e2e::ScratchDir dir;
  // Fixes that differ in every field a GPX point carries: both hemispheres,
  // a negative altitude, standing and fast, every heading's quarter, PDOP
  // and HDOP of small and the largest codes, none to all eight satellites.
  auto fix = [](const char* seconds) { return e2e::StandardFix(seconds); };
  std::vector<e2e::Record> records = {
      fix("00"),
      fix("01").Latitude('S', "3352123").Longitude('W', "15112345").Altitude("-0012").Velocity("000").Direction("000")
          .Dop('A', '4'),
      fix("02").Latitude('N', "0000001").Longitude('E', "00000001").Velocity("999").Direction("359").Dop('P', '4'),
      fix("03").Velocity("005").Direction("090").Dop('K', '3').Satellite(1, 'E', true).Satellite(4, 'Y', true),
      fix("04").Date("991231").Time("235959").Velocity("123").Direction("181").Dop('@', '4'),
  };
  for (int k = 0; k < 8; ++k) records[3].Satellite(k, static_cast<char>('A' + k), true);
  for (int k = 0; k < 8; ++k) records[1].Satellite(k, 'A', false);
  std::string file;
  for (const e2e::Record& r : records) file += r.Text() + "\r\n";
  dir.Write("walk.rec", file);

  ToolRun exported = RunTool(NAVIKO_EXPORT_BINARY, {"-o", "walk.gpx", "walk.rec"}, dir.Path());
  ASSERT_EQ(exported.status, 0) << exported.err;
  ToolRun imported = RunTool(NAVIKO_IMPORT_BINARY, {"walk.gpx"}, dir.Path());
  ASSERT_EQ(imported.status, 0) << imported.err;
  std::vector<std::string> back = RecordLines(imported.out);
  ASSERT_EQ(back.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    Fields a = FieldsOf(records[i].Text()), b = FieldsOf(back[i]);
    struct Field {
      const char* name;
      bool same;
    } fields[] = {
        {"date", a.date == b.date},          {"time", a.time == b.time},
        {"position to 0.1\"", a.position == b.position},
        {"altitude", a.decoded.altitude == b.decoded.altitude},
        {"speed", a.speed == b.speed},       {"heading", a.heading == b.heading},
        {"DOP", a.dop == b.dop},             {"satellites used", a.used == b.used},
    };
    for (const Field& f : fields) {
      EXPECT_TRUE(f.same) << "fix " << i << ": " << f.name << "\n  in:   " << records[i].Text() << "\n  back: " << back[i];
    }
  }

  // GPSBabel, the independent reader, reads the same position, altitude,
  // time, satellites and DOP. (Its GPX reader takes no speed or course from
  // the track point extension; those are read back by naviko-import above.)
  if (FindProgram("gpsbabel").empty()) GTEST_SKIP() << "gpsbabel is not installed";
  std::vector<BabelPoint> points = ReadWithGpsbabel(dir.Path(), "walk.gpx", "gpx");
  ASSERT_EQ(points.size(), records.size());
  const char* times[] = {"2025-06-12T03:15:00Z", "2025-06-12T03:15:01Z", "2025-06-12T03:15:02Z",
                         "2025-06-12T03:15:03Z", "1999-12-31T23:59:59Z"};
  for (size_t i = 0; i < records.size(); ++i) {
    Fields a = FieldsOf(records[i].Text());
    EXPECT_NEAR(points[i].latitude, a.decoded.latitude, 1e-8) << i;
    EXPECT_NEAR(points[i].longitude, a.decoded.longitude, 1e-8) << i;
    EXPECT_EQ(points[i].altitude, a.decoded.altitude) << i;
    EXPECT_EQ(points[i].time, times[i]) << i;
    EXPECT_EQ(points[i].satellites, a.used) << i;
    double dop = a.dop[1] == '4' ? points[i].pdop : points[i].hdop;
    const double table[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 20, 30, 50, 99};
    EXPECT_EQ(dop, table[a.dop[0] - '@']) << i;
  }
}

}  // namespace
}  // namespace tools_test
