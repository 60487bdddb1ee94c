// The plane a run uses, and the offsets it gives around the world: zone IX
// exactly in Japan, a plane centred on the run elsewhere, held against the
// ellipsoid's geodesics (PROJ's geodesic routines).
#include "geodesy/plane_choice.h"

#include <geodesic.h>
#include <gtest/gtest.h>

#include <cmath>

#include "geodesy/plane_coords.h"

namespace {

// The table pairs points that lie close together on either side of the choice, such as Tsushima
// (34.20, 129.29) and Busan (35.18, 129.08), so a plain latitude and longitude box can't pass it.
// The last three rows pin the box's edges: its south-west corner (20, 122) counts as inside, while
// latitude 19.999 and longitude 154.001 fall outside.
TEST(PlaneChoiceTest, ZoneIXInJapanAPlaneOfItsOwnElsewhere) {
  struct Case {
    const char* place;
    double latitude, longitude;
    bool japan;
  } cases[] = {
      {"Tokyo", 35.681, 139.767, true},
      {"Sapporo", 43.062, 141.354, true},
      {"Naha", 26.212, 127.681, true},
      {"Yonaguni", 24.467, 122.99, true},
      {"Tsushima", 34.20, 129.29, true},
      {"Fukue, Goto", 32.70, 128.84, true},
      {"Okushiri", 42.17, 139.45, true},
      {"Wakkanai", 45.415, 141.673, true},
      {"Minamitorishima", 24.29, 153.98, true},
      {"Okinotorishima", 20.42, 136.08, true},
      {"Seoul", 37.566, 126.978, false},
      {"Busan", 35.18, 129.08, false},
      {"Geoje", 34.76, 128.63, false},
      {"Jeju", 33.50, 126.53, false},
      {"Vladivostok", 43.115, 131.885, false},
      {"Shanghai", 31.23, 121.47, false},
      {"London", 51.507, -0.128, false},
      {"Sydney", -33.869, 151.209, false},
      {"the box's south-west corner", 20, 122, true},
      {"just south of the box", 19.999, 140, false},
      {"just east of the box", 30, 154.001, false},
  };
  for (const Case& c : cases) {
    Plane plane = ChoosePlane(c.latitude, c.longitude);
    EXPECT_EQ(InJapan(c.latitude, c.longitude), c.japan) << c.place;
    EXPECT_EQ(plane.zoneIX, c.japan) << c.place;
    if (c.japan) {
      EXPECT_EQ(plane.latitude, 36) << c.place;
      // The 60.0 keeps the division in floating point; 50 / 60 in integers would give 0 and a
      // meridian of 139. The comparison is exact, so the plane must hold this very double.
      EXPECT_EQ(plane.longitude, 139 + 50 / 60.0) << c.place;
    } else {
      // Outside Japan the plane's origin is the given point itself, bit for bit, with no rounding
      // to a grid.
      EXPECT_EQ(plane.latitude, c.latitude) << c.place;
      EXPECT_EQ(plane.longitude, c.longitude) << c.place;
    }
  }
}

// The run's plane outlives a single call and a single test, so this fixture clears it on both
// sides of each test.
class RunPlaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetRunPlane();
    // The equatorial radius in metres and the flattening; Walk reads this, so it must be set
    // before the first call.
    geod_init(&wgs84_, 6378137, 1 / 298.257223563);
  }
  void TearDown() override { ForgetRunPlane(); }
  // The point at distance metres and azimuth degrees from (latitude,
  // longitude) along the ellipsoid's geodesic.
  void Walk(double latitude, double longitude, double azimuth, double metres, double& toLatitude,
            double& toLongitude) {
    double back;
    geod_direct(&wgs84_, latitude, longitude, azimuth, metres, &toLatitude, &toLongitude, &back);
  }
  geod_geodesic wgs84_;
};

TEST_F(RunPlaneTest, OffsetsAroundTheWorldAgreeWithTheEllipsoid) {
  // The second fix placed by a geodesic at azimuth 59 degrees: north and
  // east within max(2 m, 0.3 %) of the distance's parts along the azimuth,
  // the distance that of the geodesic.
  struct Case {
    const char* place;
    double latitude, longitude, metres;
  } world[] = {
      {"London", 51.5074, -0.1278, 500},
      {"London", 51.5074, -0.1278, 20000},
      {"New York", 40.7128, -74.0060, 500},
      {"New York", 40.7128, -74.0060, 20000},
      {"on the equator near Quito, across it", -0.05, -78.4678, 500},
      {"on the equator near Quito, across it", -0.05, -78.4678, 20000},
      {"Reykjavik", 64.1466, -21.9426, 500},
      {"Reykjavik", 64.1466, -21.9426, 20000},
      {"Sydney", -33.8688, 151.2093, 500},
      {"Sydney", -33.8688, 151.2093, 20000},
      {"Cape Town", -33.9249, 18.4241, 500},
      {"Cape Town", -33.9249, 18.4241, 20000},
      {"Fiji, across 180 degrees", -16.80, 179.99, 500},
      {"Fiji, across 180 degrees", -16.80, 179.95, 20000},
      {"Honolulu", 21.3069, -157.8583, 500},
      {"Honolulu", 21.3069, -157.8583, 20000},
      {"Berlin", 52.52, 13.405, 500},
      {"Berlin", 52.52, 13.405, 20000},
      {"Svalbard", 78.22, 15.65, 20000},
  };
  constexpr double kAzimuth = 59;
  for (const Case& c : world) {
    // Without this, every row after the first would be measured on London's plane.
    ForgetRunPlane();
    const std::string what = std::string(c.place) + " at " + std::to_string(static_cast<int>(c.metres)) + " m";
    // The first projected point chooses the plane, so this call must come before the RunPlane
    // check and before the second point is projected.
    PlaneCoord origin = ToPlaneCoords(c.latitude, c.longitude);
    EXPECT_FALSE(RunPlane().zoneIX) << what;
    double latitude, longitude;
    Walk(c.latitude, c.longitude, kAzimuth, c.metres, latitude, longitude);
    PlaneCoord p = ToPlaneCoords(latitude, longitude);
    double north = p.X - origin.X, east = p.Y - origin.Y;
    // At 500 m, 0.3 % is 1.5 m, so the 2 m floor applies; at 20000 m the tolerance is 60 m.
    const double tolerance = std::fmax(2.0, 0.003 * c.metres);
    // X runs north and Y east, so the cosine belongs to X. At 500 m the parts are about 257.5 m
    // and 428.6 m, far enough apart that swapped axes would fail.
    EXPECT_NEAR(north, c.metres * std::cos(kAzimuth * M_PI / 180), tolerance) << what;
    EXPECT_NEAR(east, c.metres * std::sin(kAzimuth * M_PI / 180), tolerance) << what;
    EXPECT_NEAR(std::hypot(north, east), c.metres, tolerance) << what;
  }
  // Japan, 500 m and 20 km at the same azimuth: the second fix, and zone
  // IX's north and east offsets as every earlier run computed them.
  struct JapanCase {
    const char* place;
    double latitude, longitude, toLatitude, toLongitude, north, east;
  } japan[] = {
      {"Tokyo", 35.681, 139.767, 35.683320878489994, 139.77173453905613,
       257.17665951803792, 428.66356510958212},
      {"Tokyo", 35.681, 139.767, 35.773688945072749, 139.95659562931849,
       10287.065318698635, 17146.542018345353},
      {"Sapporo", 43.062, 141.354, 43.064317908057347, 141.35926154438098,
       265.23858020233456, 423.83282411849359},
      {"Sapporo", 43.062, 141.354, 43.154526517734837, 141.56477120523712,
       10610.1020694545, 16953.584786319552},
      {"Osaka", 34.693, 135.502, 34.695321261219533, 135.50667757131279,
       239.2347109177208, 440.03455006680451},
      {"Osaka", 34.693, 135.502, 34.78570946519914, 135.68930675629196,
       9567.8078505159647, 17600.3546757804},
      {"Naha", 26.212, 127.681, 26.214324298275219, 127.68528860927468,
       219.72420862421859, 459.22694919398054},
      {"Naha", 26.212, 127.681, 26.304871397808995, 127.85267742494342,
       8784.2828894888517, 18365.367736427346},
  };
  for (const JapanCase& c : japan) {
    ForgetRunPlane();
    PlaneCoord origin = ToPlaneCoords(c.latitude, c.longitude);
    EXPECT_TRUE(RunPlane().zoneIX) << c.place;
    PlaneCoord p = ToPlaneCoords(c.toLatitude, c.toLongitude);
    // Exact equality, unlike the tolerances above: even a reordering of the projection's
    // arithmetic that changes the last bit fails here. Zone IX's north is not true north away from
    // its central meridian, which is why Sapporo's 500 m gives 265.2 m north and not 257.5 m.
    EXPECT_EQ(p.X - origin.X, c.north) << c.place;
    EXPECT_EQ(p.Y - origin.Y, c.east) << c.place;
  }
}

TEST_F(RunPlaneTest, AWalkAcrossTheDateLineAndTheEquatorIsContinuous) {
  struct Case {
    const char* walk;
    double latitude, longitude, azimuth;
  } cases[] = {
      {"east across 180 degrees", -16.8, 179.9, 90},
      {"west across 180 degrees", 52.0, -179.9, 270},
      {"south across the equator", 0.05, -78.5, 180},
      {"north-east across both", -0.05, 179.95, 45},
  };
  for (const Case& c : cases) {
    ForgetRunPlane();
    PlaneCoord origin = ToPlaneCoords(c.latitude, c.longitude);
    double lastDistance = 0;
    for (int step = 1; step <= 300; ++step) {
      double latitude, longitude;
      // Measured from the start each time, so errors don't build up from step to step.
      Walk(c.latitude, c.longitude, c.azimuth, step * 100.0, latitude, longitude);
      PlaneCoord p = ToPlaneCoords(latitude, longitude);
      double distance = std::hypot(p.X - origin.X, p.Y - origin.Y);
      ASSERT_NEAR(distance - lastDistance, 100, 0.5) << c.walk << ", step " << step;
      double bearing = std::atan2(p.Y - origin.Y, p.X - origin.X) * 180 / M_PI;
      // atan2 gives -90 for due west where the azimuth says 270; the remainder folds that
      // difference of -360 to 0.
      ASSERT_NEAR(std::remainder(bearing - c.azimuth, 360), 0, 0.5) << c.walk << ", step " << step;
      lastDistance = distance;
    }
  }
}

TEST_F(RunPlaneTest, TheFirstProjectedPointChoosesForTheRun) {
  // A run that starts in London stays on London's plane in Tokyo, and one
  // that starts in Tokyo stays on zone IX in London; a new run chooses anew.
  ToPlaneCoords(51.5, -0.13);
  // Called only for its effect on the run's plane, which must be none.
  ToPlaneCoords(35.68, 139.77);
  EXPECT_FALSE(RunPlane().zoneIX);
  EXPECT_EQ(RunPlane().latitude, 51.5);
  ForgetRunPlane();
  ToPlaneCoords(35.68, 139.77);
  ToPlaneCoords(51.5, -0.13);
  EXPECT_TRUE(RunPlane().zoneIX);
  // On zone IX the longitude comes back as given, though 181 would be nearer to the central
  // meridian.
  EXPECT_EQ(LongitudeNearRunPlane(-179.0), -179.0);
  ForgetRunPlane();
  ToPlaneCoords(-16.8, 179.9);
  // The plane is centred on 179.9, so -179.9 becomes -179.9 + 360 = 180.1, 0.2 degrees away. The
  // sum may round, hence the tolerance; 179.8 is already near and must come back unchanged.
  EXPECT_NEAR(LongitudeNearRunPlane(-179.9), 180.1, 1e-9);
  EXPECT_EQ(LongitudeNearRunPlane(179.8), 179.8);
}

}  // namespace
