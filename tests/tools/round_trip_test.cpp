// A GPX track through naviko and back: naviko-import makes a record file,
// naviko replays it on a terminal and shows its last point, naviko-export
// makes GPX of it again, and the points are the ones that went in, to the
// record's tenth of a second of arc.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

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

}  // namespace
}  // namespace tools_test
