// The offsets from the reference origin, and the average report at exit.
#include "geodesy/relative_position.h"

#include <cmath>

#include "control/exit_handler.h"
#include "common/loop_state.h"
#include "geodesy/plane_coords.h"
#include "map/map_info.h"
#include "receiver/record_line.h"
#include "tests/unit/program_fixture.h"
#include "tools/common/plane_inverse.h"

namespace {

using RelativePositionTest = ProgramTest;

// A point at the given plane offsets from another.
void OffsetPoint(double latitude0, double longitude0, double north, double east, double& latitude,
                 double& longitude) {
  PlaneCoord origin = ToPlaneCoords(latitude0, longitude0);
  FromPlaneCoords(origin.X + north, origin.Y + east, latitude, longitude);
}

TEST_F(RelativePositionTest, OffsetsAndDistanceInWholeMetres) {
  struct Case {
    double north, east;
    const char* line;
  } cases[] = {
      {0, 0, "North       0m  East       0m   Dist.       0m"},
      {-300, -400, "North    -300m  East    -400m   Dist.     500m"},
      // Wider values widen their fields rather than being cut.
      {123456789, 0, "North123456789m East       0m   Dist.123456789m"},
  };
  for (const Case& c : cases) {
    DosPrintf(DOS_STDOUT, "\x1b[2J");
    SetReferenceOrigin(35.68, 139.76);
    double latitude, longitude;
    if (c.north > 1e6) {
      ReferenceOrigin.X -= c.north;  // far beyond any map: the offset itself
      latitude = 35.68, longitude = 139.76;
    } else {
      OffsetPoint(35.68, 139.76, c.north, c.east, latitude, longitude);
    }
    ShowRelativePosition(latitude, longitude);
    std::string row = Row(1);
    EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), c.line);
    EXPECT_EQ(CursorRow(), 2);
  }
}

TEST_F(RelativePositionTest, AverageReportUnderTheStatusScreen) {
  RecordBuilder().Load();
  RecordCounter = 3;
  double latitude = 35 + 40 / 60.0, longitude = 139.75;
  for (int i = 0; i < 3; ++i) AccumulatePosition(latitude, longitude, 40);
  NoteFixHemispheres('N', 'E');
  OnExit();
  EXPECT_EQ(Row(8).substr(0, 21), "Average Location Data");
  EXPECT_EQ(Row(9).substr(0, 60), "COUNT:    3  LAT:N 35.666667  LON:E 139.750000  ALT:  40.0m ");
  EXPECT_EQ(CursorRow(), 10);
}

TEST_F(RelativePositionTest, AverageIsUnsignedWithTheLastFixsLetters) {
  NoteFixHemispheres('S', 'W');
  // The run ended on a line that is no fix: its blank letters are not the report's.
  RecordBuilder().Set(kLatHemisphere, " ").Set(kLonHemisphere, " ").Load();
  RecordCounter = 2;
  AccumulatePosition(-35.0, -139.0, -5);
  AccumulatePosition(-35.2, -139.5, 10);
  MapShown = 1;  // left from the map: the report stands at the top
  OnExit();
  EXPECT_EQ(Row(2).substr(0, 60), "COUNT:    2  LAT:S 35.100000  LON:W 139.250000  ALT:   2.5m ");
}

TEST_F(RelativePositionTest, OutsideJapanTheLettersAreThoseOfTheMeans) {
  // Fixes at 0 06' S and 0 02' N, on both sides of 180 degrees: the mean is
  // south of the equator and east of the date line, whatever the last fix.
  struct Case {
    double latitudes[2], longitudes[2];
    const char* report;
  } cases[] = {
      {{-0.1, 0.1 / 3}, {179.95, -179.99}, "COUNT:    2  LAT:S  0.033333  LON:E 179.980000  ALT:  40.0m "},
      {{0.1, -0.1 / 3}, {-179.95, 179.99}, "COUNT:    2  LAT:N  0.033333  LON:W 179.980000  ALT:  40.0m "},
      {{51.5, 51.6}, {0.3, -0.1}, "COUNT:    2  LAT:N 51.550000  LON:E   0.100000  ALT:  40.0m "},
  };
  for (const Case& c : cases) {
    ForgetRunPlane();
    PositionSums = {};
    DosPrintf(DOS_STDOUT, "\x1b[2J");
    SetReferenceOrigin(c.latitudes[0], c.longitudes[0]);
    for (int i = 0; i < 2; ++i) AccumulatePosition(c.latitudes[i], c.longitudes[i], 40);
    // The last fix's letters, on the other side of both lines.
    NoteFixHemispheres(c.latitudes[1] < 0 ? 'S' : 'N', c.longitudes[1] < 0 ? 'W' : 'E');
    RecordCounter = 2;
    OnExit();
    EXPECT_EQ(Row(9).substr(0, 60), c.report);
  }
}

TEST_F(RelativePositionTest, NoReportBeforeAFixWasUsed) {
  for (int32_t counter : {0, -3}) {
    RecordCounter = counter;
    OnExit();
    EXPECT_EQ(Row(8), std::string(80, ' '));
  }
}

}  // namespace
