// Plane rectangular coordinates against PROJ's transverse Mercator of the same
// ellipsoid, origin and scale, and the properties of the projection itself.
#include "geodesy/plane_coords.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr double kCentralMeridian = 139 + 50 / 60.0;

class PlaneCoordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetRunPlane();  // the first point below, in Japan, chooses zone IX
    context_ = proj_context_create();
    // Bessel 1841 with no datum shift: the positions are taken as they are.
    transform_ = proj_create(context_,
                             "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
                             "+step +proj=tmerc +lat_0=36 +lon_0=139.8333333333333333 +k=0.9999 "
                             "+x_0=0 +y_0=0 +ellps=bessel");
    ASSERT_NE(transform_, nullptr);
  }
  void TearDown() override {
    proj_destroy(transform_);
    proj_context_destroy(context_);
  }
  // PROJ's easting and northing: Y and X.
  PlaneCoord Reference(double latitude, double longitude) {
    PJ_COORD c = proj_coord(longitude, latitude, 0, 0);
    PJ_COORD r = proj_trans(transform_, PJ_FWD, c);
    return {r.xy.y, r.xy.x};
  }

  PJ_CONTEXT* context_ = nullptr;
  PJ* transform_ = nullptr;
};

TEST_F(PlaneCoordsTest, AgreesWithProjOverTheZone) {
  // The series stops at the fourth power of the longitude difference: within
  // 1 mm up to one degree from the central meridian, 1 cm up to two.
  double worstNear = 0, worstFar = 0;
  for (double latitude = 33.0; latitude <= 39.0001; latitude += 0.25) {
    for (double dl = -2.0; dl <= 2.0001; dl += 0.125) {
      PlaneCoord ours = ToPlaneCoords(latitude, kCentralMeridian + dl);
      PlaneCoord proj = Reference(latitude, kCentralMeridian + dl);
      double error = std::hypot(ours.X - proj.X, ours.Y - proj.Y);
      if (std::fabs(dl) <= 1.0) worstNear = std::fmax(worstNear, error);
      worstFar = std::fmax(worstFar, error);
    }
  }
  EXPECT_LT(worstNear, 0.001) << "worst " << worstNear << " m within one degree";
  EXPECT_LT(worstFar, 0.01) << "worst " << worstFar << " m within two degrees";
}

TEST_F(PlaneCoordsTest, OriginCentralMeridianAndSymmetry) {
  PlaneCoord origin = ToPlaneCoords(36, kCentralMeridian);
  EXPECT_NEAR(origin.X, 0, 1e-6);
  EXPECT_NEAR(origin.Y, 0, 1e-6);

  // On the central meridian: no easting, and the meridian arc to the south.
  PlaneCoord south = ToPlaneCoords(35, kCentralMeridian);
  EXPECT_NEAR(south.Y, 0, 1e-6);
  EXPECT_NEAR(south.X, -110.9e3, 0.3e3);
  EXPECT_NEAR(south.X, Reference(35, kCentralMeridian).X, 0.001);

  PlaneCoord west = ToPlaneCoords(36, kCentralMeridian - 1);
  EXPECT_NEAR(west.Y, -90.2e3, 0.3e3);
  EXPECT_GT(west.X, 0);  // the parallel curves north away from the meridian

  PlaneCoord east = ToPlaneCoords(36, kCentralMeridian + 1);
  EXPECT_NEAR(east.X, west.X, 1e-6);
  EXPECT_NEAR(east.Y, -west.Y, 1e-6);
}

// A receiver standing still or walking along a parallel or a meridian asks
// for the same numbers again: each point gives, to the last bit, what it
// gives asked on its own in a new run of the same plane, and a new plane
// gives its own coordinates for a point the old one was asked for.
TEST(PlaneCoordsRepeats, EveryPointAsAskedOnItsOwn) {
  struct Walk {
    const char* label;
    Plane plane;
    double latitude, longitude;
  } walks[] = {
      {"zone IX", Plane{true, 36, kCentralMeridian}, 35.6812, 139.7671},
      {"a plane of its own", Plane{false, 51.5, -0.13}, 51.5007, -0.1246},
  };
  // Steps in tenths of seconds, as the record gives them: still, along a
  // parallel, along a meridian, back to an earlier latitude, diagonally.
  const int steps[][2] = {{0, 0}, {0, 0}, {0, 1}, {0, 1}, {0, -3}, {1, 0}, {1, 0}, {-1, 0},
                          {0, 0}, {2, 2}, {0, 0}, {-2, 0}, {0, 5}, {0, 0}, {3, -1}};
  for (const Walk& w : walks) {
    std::vector<std::pair<double, double>> points;
    std::vector<PlaneCoord> walked;
    double latitude = w.latitude, longitude = w.longitude;
    ForgetRunPlane();
    SetRunPlane(w.plane);
    for (const auto& step : steps) {
      latitude += step[0] / 36000.0;
      longitude += step[1] / 36000.0;
      points.emplace_back(latitude, longitude);
      walked.push_back(ToPlaneCoords(latitude, longitude));
    }
    for (size_t i = 0; i < points.size(); ++i) {
      SetRunPlane(w.plane);  // a new run of the same plane
      PlaneCoord alone = ToPlaneCoords(points[i].first, points[i].second);
      EXPECT_EQ(std::memcmp(&walked[i], &alone, sizeof alone), 0) << w.label << ", point " << i;
    }
  }
  // The same point, the plane changed between: the new plane's coordinates.
  ForgetRunPlane();
  PlaneCoord tokyo = ToPlaneCoords(35.6812, 139.7671);
  SetRunPlane(Plane{false, 35.6812, 139.7671});
  PlaneCoord own = ToPlaneCoords(35.6812, 139.7671);
  EXPECT_NE(tokyo.X, own.X);
  EXPECT_NEAR(own.X, 0, 1e-6);
  EXPECT_NEAR(own.Y, 0, 1e-6);
  ForgetRunPlane();
  EXPECT_EQ(ToPlaneCoords(35.6812, 139.7671).X, tokyo.X);  // zone IX chosen again
}

}  // namespace
