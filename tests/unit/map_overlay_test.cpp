// The map info file, its geo-referencing, and the marker on the map.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/loop_state.h"
#include "geodesy/relative_position.h"
#include "map/graphics_screen.h"
#include "map/map_info.h"
#include "map/position_marker.h"
#include "platform/devices/cga_display.h"
#include "platform/machine/machine.h"
#include "tests/unit/program_fixture.h"
#include "tools/common/plane_inverse.h"

namespace {

class MapOverlayTest : public ProgramTest {
 protected:
  // A map whose lower-left corner P2 lies at plane (x2, y2), P3 640 m east of
  // it and P1 200 m north: one pixel a metre both ways.
  std::string MapInfo(double x2 = -50000, double y2 = -20000, const char* image = "map") {
    double lat1, lon1, lat2, lon2, lat3, lon3;
    FromPlaneCoords(x2 + 200, y2, lat1, lon1);
    FromPlaneCoords(x2, y2, lat2, lon2);
    FromPlaneCoords(x2, y2 + 640, lat3, lon3);
    char text[512];
    std::snprintf(text, sizeof text, "%s\r\n%.12f %.12f\r\n%.12f %.12f\r\n%.12f %.12f\r\n", image, lon1, lat1, lon2,
                  lat2, lon3, lat3);
    return text;
  }
  static int CountRow(int row) {
    int n = 0;
    for (int x = 0; x < 640; ++x) n += MachineDisplay().Pixel(x, row);
    return n;
  }
};

TEST_F(MapOverlayTest, TheFileGivesTheImageTheScalesAndTheRotation) {
  WriteFile("city.ini", MapInfo());
  ReadMapInfo(TempPath("city.ini").c_str());
  EXPECT_STREQ(MapImageName, "map");
  EXPECT_NEAR(MapGeoref.horizontalScale, 1.0, 1e-6);
  EXPECT_NEAR(MapGeoref.verticalScale, 1.0, 1e-6);
  EXPECT_NEAR(MapGeoref.rotation, 0.0, 1e-6);
  EXPECT_NEAR(MapGeoref.cosRotation, 1.0, 1e-9);
  EXPECT_EQ(MapShown, 1);
  EXPECT_EQ(MapAvailable, 1);
  EXPECT_EQ(MapScreenWidth, 640);
  EXPECT_EQ(MapScreenHeight, 192);
  // All on one line reads the same.
  std::string oneLine = MapInfo();
  for (char& c : oneLine) c = (c == '\r' || c == '\n') ? ' ' : c;
  WriteFile("line.ini", oneLine + "\x1a" + "ignored after the end");
  MapGeorefType before = MapGeoref;
  ReadMapInfo(TempPath("line.ini").c_str());
  EXPECT_DOUBLE_EQ(MapGeoref.horizontalScale, before.horizontalScale);
  EXPECT_DOUBLE_EQ(MapGeoref.P2.X, before.P2.X);
}

TEST_F(MapOverlayTest, NumbersEndWhereTheirCharactersEnd) {
  // As formatted input reads "%lf": a sign starts the next number, and what
  // follows the sixth number is never read.
  WriteFile("spaced.ini", "m 139.7 35.7 139.7 35.6 139.8 35.6");
  ReadMapInfo(TempPath("spaced.ini").c_str());
  MapGeorefType spaced = MapGeoref;
  for (const char* text : {"m 139.7+35.7 139.7 35.6 139.8 35.6;c", "m\t139.7 35.7\n139.7 35.6 139.8 35.6abc",
                           "m 139.7 35.7 139.7 35.6 139.8 35.6\x1a",
                           // exponents, as "%lf" reads them
                           "m 1.397e2 3.57E1 13.97e+1 35.6 1398e-1 0.356e+02"}) {
    WriteFile("run.ini", text);
    ReadMapInfo(TempPath("run.ini").c_str());
    EXPECT_DOUBLE_EQ(MapGeoref.P1.X, spaced.P1.X) << text;
    EXPECT_DOUBLE_EQ(MapGeoref.P2.Y, spaced.P2.Y) << text;
    EXPECT_DOUBLE_EQ(MapGeoref.P3.Y, spaced.P3.Y) << text;
  }
  WriteFile("west.ini", "m -139.7-35.7 -139.7-35.6 -139.8-35.6");
  ReadMapInfo(TempPath("west.ini").c_str());
  EXPECT_LT(MapGeoref.P1.X, 0);
}

TEST_F(MapOverlayTest, P3DueNorthIsAQuarterTurn) {
  double lat1, lon1, lat2, lon2, lat3, lon3;
  FromPlaneCoords(-50000, -19800, lat1, lon1);  // P1 200 m west of P2, to the left of P2 -> P3
  FromPlaneCoords(-50000, -20000 + 0.0, lat2, lon2);
  FromPlaneCoords(-50000 + 640, -20000, lat3, lon3);
  (void)lat1;
  char text[512];
  std::snprintf(text, sizeof text, "m %.12f %.12f %.12f %.12f %.12f %.12f", lon1, lat1, lon2, lat2, lon3, lat3);
  WriteFile("north.ini", text);
  ReadMapInfo(TempPath("north.ini").c_str());
  EXPECT_NEAR(MapGeoref.rotation, M_PI / 2, 1e-6);
}

TEST_F(MapOverlayTest, UnusableFilesEndTheProgram) {
  std::string good = MapInfo();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"p1-is-p2", "m 139.7 35.6 139.7 35.6 139.8 35.6"},
      {"p3-is-p2", "m 139.7 35.7 139.7 35.6 139.7 35.6"},
      {"short", "m 139.7 35.7 139.7"},
      {"empty", ""},
      {"not-a-number", "m 139.7 35.7 abc 35.6 139.8 35.6"},
      {"a number followed by a letter", "m 139.7 35.7x 139.7 35.6 139.8 35.6"},
      {"long-name", std::string(124, 'x') + " 139.7 35.7 139.7 35.6 139.8 35.6"},
  };
  for (const auto& [name, content] : cases) {
    WriteFile(name, content);
    EXPECT_EXIT(ReadMapInfo(TempPath(name).c_str()), ::testing::ExitedWithCode(1), "") << name;
  }
  EXPECT_EXIT(ReadMapInfo(TempPath("nosuch").c_str()), ::testing::ExitedWithCode(1), "");
  // 123 characters and ".pcx" still fit the 128 bytes.
  WriteFile("ok-name", std::string(123, 'x') + good.substr(good.find('\r')));
  ReadMapInfo(TempPath("ok-name").c_str());
  EXPECT_EQ(std::strlen(MapImageName), 123u);
}

TEST_F(MapOverlayTest, TheMarkerFollowsTheCornersAndStaysOnTheMap) {
  WriteFile("city.ini", MapInfo());
  ReadMapInfo(TempPath("city.ini").c_str());
  GfxSetVideoMode(0x06);
  GfxSetDrawRule(3);
  struct Case {
    double x, y;  // plane offsets from P2, metres
    int column, row;
  } cases[] = {
      {0.1, 0.1, 0, 191},        // P2: row 199 held in the map area
      {0.1, 639.9, 639, 191},    // P3
      {100.5, 640.5, 639, 99},   // column 640 held at 639
      {100.5, 5000, 639, 99},    // far east of the map
      {199.9, 0.1, 0, 0},        // P1: row -1 held at 0
      {100.5, 320.5, 320, 99},   // the middle
      {5000, -9000, 0, 0},       // far off: the nearest corner
      {-3000, 320.5, 320, 191},
  };
  LastMarker = {-1, -1};
  for (const Case& c : cases) {
    double latitude, longitude, distance = 7;
    FromPlaneCoords(MapGeoref.P2.X + c.x, MapGeoref.P2.Y + c.y, latitude, longitude);
    RecordCounter = 0;
    PlotPositionMarker(distance, latitude, longitude);
    EXPECT_EQ(LastMarker.column, c.column) << c.x << "," << c.y;
    EXPECT_EQ(LastMarker.row, c.row) << c.x << "," << c.y;
    EXPECT_EQ(distance, 7);  // no distance before the origin
  }
}

TEST_F(MapOverlayTest, FixesOffTheMapDrawAlongItsEdge) {
  WriteFile("city.ini", MapInfo());
  ReadMapInfo(TempPath("city.ini").c_str());
  GfxSetVideoMode(0x06);
  GfxSetDrawRule(3);
  LastMarker = {-1, -1};
  double lat, lon, distance = 0;
  RecordCounter = 0;
  for (double east : {100.5, 200.5, 300.5}) {
    FromPlaneCoords(MapGeoref.P2.X + 1000, MapGeoref.P2.Y + east, lat, lon);  // far north of the map
    PlotPositionMarker(distance, lat, lon);
    EXPECT_EQ(LastMarker.row, 0);
  }
  PlotPositionMarker(distance, lat, lon);  // erased and redrawn in place
  // Row 0 holds the last crosshair, inverted again by the track segments
  // drawn along it from column 100 to 300.
  EXPECT_TRUE(MachineDisplay().Pixel(50, 0));
  EXPECT_TRUE(MachineDisplay().Pixel(400, 0));
  for (int x = 101; x < 300; ++x) {
    if (x == 200) continue;  // where the two segments meet, inverted twice
    EXPECT_FALSE(MachineDisplay().Pixel(x, 0)) << x;
  }
}

TEST_F(MapOverlayTest, CrosshairTrackAndDistance) {
  WriteFile("city.ini", MapInfo());
  ReadMapInfo(TempPath("city.ini").c_str());
  GfxSetVideoMode(0x06);
  GfxSetDrawRule(3);
  LastMarker = {-1, -1};
  double lat, lon, distance = 0;
  FromPlaneCoords(MapGeoref.P2.X + 100.5, MapGeoref.P2.Y + 100.5, lat, lon);
  SetReferenceOrigin(lat, lon);
  RecordCounter = 0;
  PlotPositionMarker(distance, lat, lon);
  // The first fix: a crosshair, no track. Row 99 is set across but for the
  // crossing, which the vertical line inverts back.
  EXPECT_EQ(CountRow(99), 639);
  EXPECT_FALSE(MachineDisplay().Pixel(100, 99));
  EXPECT_TRUE(MachineDisplay().Pixel(100, 98));
  // The vertical line runs from row 0 to row 192 inclusive.
  int column = 0;
  for (int y = 0; y < 200; ++y) column += MachineDisplay().Pixel(100, y);
  EXPECT_EQ(column, 192);
  EXPECT_TRUE(MachineDisplay().Pixel(100, 192));
  EXPECT_EQ(distance, 0);
  // The next fix 500 m away (held on the map's edge): the old crosshair is
  // gone, a track segment joins the two, the distance is 0.5 km.
  FromPlaneCoords(MapGeoref.P2.X + 100.5 + 300, MapGeoref.P2.Y + 100.5 + 400, lat, lon);
  RecordCounter = 1;
  PlotPositionMarker(distance, lat, lon);
  EXPECT_NEAR(distance, 0.5, 1e-6);
  EXPECT_EQ(LastMarker.column, 500);
  EXPECT_EQ(LastMarker.row, 0);
  // The old crosshair is erased: what is left on row 99 is the track's start.
  EXPECT_GT(CountRow(99), 0);
  EXPECT_LT(CountRow(99), 10);
  EXPECT_TRUE(MachineDisplay().Pixel(300, 50) || MachineDisplay().Pixel(300, 49) || MachineDisplay().Pixel(300, 51));
  // The same place again: erased and redrawn in place, a track of one point.
  PlotPositionMarker(distance, lat, lon);
  EXPECT_EQ(LastMarker.column, 500);
}

}  // namespace
