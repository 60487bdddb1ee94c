// naviko-mkmap: the map info file's corners as naviko reads them, naviko's
// marker on the pixels intended for places on the map (screenshots of the
// real program), lines drawn where naviko puts the marker, the warning
// outside the zone, the command line, and the bounds of a lines input.
#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "geodesy/plane_coords.h"
#include "tests/tools/tool_fixture.h"
#include "tools/common/plane_inverse.h"
#include "tools/mkmap/map_maker.h"
#include "wire/record_writer.h"

namespace tools_test {
namespace {

using e2e::ScratchDir;

struct MapInfo {
  std::string image;
  double lon[3] = {}, lat[3] = {};
  PlaneCoord p[3] = {};  // upper left, lower left, lower right
  double metresAcross = 0, metresDown = 0;  // a pixel's size
};

std::optional<MapInfo> ReadInfo(const std::string& path) {
  std::ifstream in(path);
  MapInfo info;
  if (!(in >> info.image)) return std::nullopt;
  // As naviko reads it: its first corner chooses the plane.
  ForgetRunPlane();
  for (int i = 0; i < 3; ++i) {
    if (!(in >> info.lon[i] >> info.lat[i])) return std::nullopt;
    info.p[i] = ToPlaneCoords(info.lat[i], info.lon[i]);
  }
  info.metresAcross = std::hypot(info.p[2].X - info.p[1].X, info.p[2].Y - info.p[1].Y) / 640;
  info.metresDown = std::hypot(info.p[0].X - info.p[1].X, info.p[0].Y - info.p[1].Y) / 200;
  return info;
}

// The position at the middle of pixel (column, row) of a map whose edges run
// grid east and north from its lower-left corner.
void PixelCentre(const MapInfo& info, int column, int row, double& latitude, double& longitude) {
  double x = info.p[1].X + (200 - row - 0.5) * info.metresDown;
  double y = info.p[1].Y + (column + 0.5) * info.metresAcross;
  ASSERT_TRUE(FromPlaneCoordsNear(x, y, info.lat[1], info.lon[1], latitude, longitude));
}

// A record file with a fix at the position, then one line without a fix at
// 00:00:07 UTC, after which naviko leaves the map as it is.
std::string ProbeRecords(double latitude, double longitude) {
  std::string file;
  record_writer::Fix fix;
  fix.second = 1;
  record_writer::SetPosition(fix, latitude, longitude);
  char line[record_writer::kRecordLength + 1];
  record_writer::FormatRecordLine(fix, line);
  file += std::string(line) + "\r\n";
  fix.second = 7;
  fix.latHemisphere = ' ';
  record_writer::FormatRecordLine(fix, line);
  return file + line + "\r\n";
}
constexpr const char* kAfterProbe = "JST 09:00:07";

// The map of info shown by naviko, and the crosshair after a fix at the
// position.
class MapOnScreen {
 public:
  MapOnScreen(const ScratchDir& dir, std::string info) : dir_(dir), info_(std::move(info)) {
    dir_.Write("base.rec", ProbeRecords(0, 0).substr(110));
    std::string failure;
    base_ = MapScreenshot(dir_.Path(), info_, "base.rec", kAfterProbe, failure);
    EXPECT_TRUE(base_) << failure;
  }
  const std::optional<Picture>& Base() const { return base_; }

  std::optional<Crosshair> Marker(double latitude, double longitude) {
    std::string name = "probe" + std::to_string(++probes_) + ".rec";
    dir_.Write(name, ProbeRecords(latitude, longitude));
    std::string failure;
    std::optional<Picture> shot = MapScreenshot(dir_.Path(), info_, name, kAfterProbe, failure);
    EXPECT_TRUE(shot) << failure;
    if (!shot || !base_) return std::nullopt;
    return FindCrosshair(*base_, *shot);
  }

 private:
  const ScratchDir& dir_;
  std::string info_;
  std::optional<Picture> base_;
  int probes_ = 0;
};

TEST(MkmapTest, CornersAndPlacesLandOnTheirPixels) {
  ScratchDir dir;
  // An area about 18 km across and 5.5 km down, near Tokyo; a line drawn
  // through the middles of pixels (100, 150) to (140, 150).
  const double south = 35.60, west = 139.70, north = 35.65, east = 139.90;
  ToolRun run = RunTool(NAVIKO_MKMAP_BINARY, {"--area", "35.60,139.70,35.65,139.90", "--lines", "line.txt"},
                        dir.Path());
  ASSERT_EQ(run.status, 1) << "a missing lines file is bad input";
  EXPECT_NE(run.err.find("line.txt: No such file or directory"), std::string::npos) << run.err;
  dir.Write("line.txt", "");
  run = RunTool(NAVIKO_MKMAP_BINARY, {"--area", "35.60,139.70,35.65,139.90", "--lines", "line.txt"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("zone"), std::string::npos) << "inside the zone there is nothing to warn of: " << run.err;
  EXPECT_NE(run.err.find("warning: nothing was drawn"), std::string::npos) << "an empty lines file draws nothing";
  std::optional<MapInfo> info = ReadInfo(dir.Path() + "/map.ini");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->image, "map.pcx");

  // Corners: a rectangle along grid north and east, square pixels.
  EXPECT_NEAR(info->p[1].X, info->p[2].X, 0.001);
  EXPECT_NEAR(info->p[0].Y, info->p[1].Y, 0.001);
  EXPECT_NEAR(info->metresAcross, info->metresDown, 1e-6);
  const double m = info->metresAcross;
  EXPECT_GT(m, 20.0);
  // The area, its edges followed, fills the visible rows (0-191) and lies
  // inside the columns.
  double lowest = INFINITY, highest = -INFINITY;
  for (int i = 0; i <= 64; ++i) {
    double f = i / 64.0;
    for (auto [lat, lon] : {std::pair{south, west + f * (east - west)}, std::pair{north, west + f * (east - west)},
                            std::pair{south + f * (north - south), west}, std::pair{south + f * (north - south), east}}) {
      PlaneCoord p = ToPlaneCoords(lat, lon);
      double column = (p.Y - info->p[1].Y) / m, row = 200 - (p.X - info->p[1].X) / m;
      EXPECT_GE(column, 0);
      EXPECT_LE(column, 640);
      lowest = std::fmin(lowest, row), highest = std::fmax(highest, row);
    }
  }
  EXPECT_NEAR(lowest, 0, 0.01);
  EXPECT_NEAR(highest, 192, 0.01);

  // The line, drawn before naviko was run.
  double lat0, lon0, lat1, lon1;
  PixelCentre(*info, 100, 150, lat0, lon0);
  PixelCentre(*info, 140, 150, lat1, lon1);
  char line[200];
  std::snprintf(line, sizeof line, "> a line\n%.9f %.9f\n%.9f %.9f\n", lon0, lat0, lon1, lat1);
  dir.Write("line.txt", line);
  run = RunTool(NAVIKO_MKMAP_BINARY, {"--area", "35.60,139.70,35.65,139.90", "--lines", "line.txt"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("1 lines drawn"), std::string::npos) << run.out;

  MapOnScreen screen(dir, "map.ini");
  ASSERT_TRUE(screen.Base());
  for (int x = 100; x <= 140; ++x) EXPECT_TRUE(screen.Base()->At(x, 150)) << x;
  EXPECT_FALSE(screen.Base()->At(120, 149));
  EXPECT_FALSE(screen.Base()->At(120, 151));

  // The marker of a fix at the middle of a pixel is on that pixel: the
  // corners of the map below the first text row (which replay's "[EOF]"
  // covers) and of the map area, and two places inside.
  struct Pixel {
    int column, row;
  } pixels[] = {{0, 8}, {639, 8}, {0, 191}, {639, 191}, {320, 96}, {123, 45}};
  for (const Pixel& pixel : pixels) {
    double lat, lon;
    PixelCentre(*info, pixel.column, pixel.row, lat, lon);
    std::optional<Crosshair> marker = screen.Marker(lat, lon);
    ASSERT_TRUE(marker) << "no crosshair for pixel " << pixel.column << "," << pixel.row;
    EXPECT_EQ(marker->column, pixel.column);
    EXPECT_EQ(marker->row, pixel.row);
  }
}

TEST(MkmapTest, CoastlineIsDrawnUnderNavikosMarker) {
  const std::string gmt = FindProgram("gmt");
  if (gmt.empty()) GTEST_SKIP() << "gmt is not installed";
  ScratchDir dir;
  // The head of Tokyo Bay; the coastline's points as GMT dumps them.
  ToolRun run = RunTool(NAVIKO_MKMAP_BINARY, {"--area", "35.55,139.75,35.70,140.05", "--out", "bay"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  ToolRun coast = RunTool(gmt, {"coast", "-R139.80/140.00/35.58/35.67", "-Df+f", "-W", "-M", "--GMT_HISTORY=false"},
                          dir.Path());
  ASSERT_EQ(coast.status, 0) << coast.err;
  std::vector<std::pair<double, double>> vertices;  // longitude, latitude
  std::stringstream in(coast.out);
  std::string text;
  while (std::getline(in, text)) {
    double lon, lat;
    // Where GMT cut the shore at the edge of its region there is no coast.
    if (std::sscanf(text.c_str(), "%lf %lf", &lon, &lat) == 2 && lon > 139.801 && lon < 139.999 && lat > 35.581 &&
        lat < 35.669) {
      vertices.emplace_back(lon, lat);
    }
  }
  ASSERT_GT(vertices.size(), 100u);

  MapOnScreen screen(dir, "bay.ini");
  ASSERT_TRUE(screen.Base());
  for (size_t i : {vertices.size() / 4, vertices.size() / 2, vertices.size() * 3 / 4}) {
    auto [lon, lat] = vertices[i];
    std::optional<Crosshair> marker = screen.Marker(lat, lon);
    ASSERT_TRUE(marker) << lon << " " << lat;
    // The coastline passes the marker's pixel or one beside it (the record
    // holds the position to a tenth of a second of arc).
    bool drawn = false;
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) drawn = drawn || screen.Base()->At(marker->column + dx, marker->row + dy);
    }
    EXPECT_TRUE(drawn) << "no coastline at " << marker->column << "," << marker->row << " for " << lon << " " << lat;
  }
}

TEST(MkmapTest, OutsideTheZoneWarnsAndStillPlacesTheMarker) {
  ScratchDir dir;
  dir.Write("none.txt", "");
  // Osaka Bay, some 400 km west of the central meridian.
  ToolRun run =
      RunTool(NAVIKO_MKMAP_BINARY, {"--area=34.6,135.3,34.8,135.6", "--out=osaka", "--lines=none.txt"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("warning: the area reaches 416 km from the central meridian"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("distorted"), std::string::npos) << run.err;
  std::optional<MapInfo> info = ReadInfo(dir.Path() + "/osaka.ini");
  ASSERT_TRUE(info);
  EXPECT_NEAR(info->metresAcross, info->metresDown, 1e-6);
  double lat, lon;
  PixelCentre(*info, 200, 100, lat, lon);
  MapOnScreen screen(dir, "osaka.ini");
  std::optional<Crosshair> marker = screen.Marker(lat, lon);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->column, 200);
  EXPECT_EQ(marker->row, 100);
}

TEST(MkmapTest, AMapAnywhereIsTrueToShapeAndTheMarkerStandsWhereProjPutsIt) {
  // A street map in London, one across the equator near Quito, one in
  // Reykjavik and one beside the date line in Fiji: each is made in the
  // plane its upper-left corner chooses, with square pixels and nothing to
  // warn of. A place on it is where PROJ's own transverse Mercator of WGS 84,
  // centred on that corner, puts it, taken to pixels as naviko does; and in
  // London naviko's crosshair stands there.
  struct Case {
    const char* place;
    const char* area;
    bool screen;
  } cases[] = {
      {"London", "51.500,-0.140,51.515,-0.100", true},
      {"Quito, across the equator", "-0.020,-78.520,0.020,-78.440", false},
      {"Reykjavik", "64.130,-21.980,64.160,-21.880", false},
      {"Fiji, beside 180 degrees", "-16.820,179.900,-16.780,179.999", false},
  };
  PJ_CONTEXT* context = proj_context_create();
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("none.txt", "");
    ToolRun run = RunTool(NAVIKO_MKMAP_BINARY, {"--area", c.area, "--lines=none.txt"}, dir.Path());
    ASSERT_EQ(run.status, 0) << c.place << ": " << run.err;
    EXPECT_EQ(run.err.find("distort"), std::string::npos) << c.place << ": " << run.err;
    std::optional<MapInfo> info = ReadInfo(dir.Path() + "/map.ini");
    ASSERT_TRUE(info) << c.place;
    EXPECT_FALSE(RunPlane().zoneIX) << c.place;
    EXPECT_NEAR(info->p[1].X, info->p[2].X, 0.001) << c.place;
    EXPECT_NEAR(info->p[0].Y, info->p[1].Y, 0.001) << c.place;
    EXPECT_NEAR(info->metresAcross, info->metresDown, 1e-6) << c.place;

    char definition[300];
    std::snprintf(definition, sizeof definition,
                  "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=tmerc +lat_0=%.12f "
                  "+lon_0=%.12f +k=1 +x_0=0 +y_0=0 +ellps=WGS84",
                  info->lat[0], info->lon[0]);
    PJ* tmerc = proj_create(context, definition);
    ASSERT_NE(tmerc, nullptr) << definition;
    auto project = [&](double latitude, double longitude) {
      PJ_COORD r = proj_trans(tmerc, PJ_FWD, proj_coord(longitude, latitude, 0, 0));
      return PlaneCoord{r.xy.y, r.xy.x};
    };
    // naviko's placement, from PROJ's corners.
    PlaneCoord p1 = project(info->lat[0], info->lon[0]), p2 = project(info->lat[1], info->lon[1]),
               p3 = project(info->lat[2], info->lon[2]);
    const double d3 = std::hypot(p3.X - p2.X, p3.Y - p2.Y), d1 = std::hypot(p1.X - p2.X, p1.Y - p2.Y);
    const double rotation = std::atan2(p3.X - p2.X, p3.Y - p2.Y);
    auto pixel = [&](double latitude, double longitude, double& column, double& row) {
      PlaneCoord q = project(latitude, longitude);
      double dX = q.X - p2.X, dY = q.Y - p2.Y;
      column = 640 / d3 * (dY * std::cos(rotation) + dX * std::sin(rotation));
      row = 200 - 200 / d1 * (dX * std::cos(rotation) - dY * std::sin(rotation));
    };
    struct Pixel {
      int column, row;
    } pixels[] = {{320, 96}, {37, 20}, {610, 180}};
    std::optional<MapOnScreen> screen;
    if (c.screen) screen.emplace(dir, "map.ini");
    for (const Pixel& p : pixels) {
      double lat, lon, column, row;
      PixelCentre(*info, p.column, p.row, lat, lon);
      pixel(lat, lon, column, row);
      EXPECT_NEAR(column, p.column + 0.5, 0.5) << c.place << " pixel " << p.column << "," << p.row;
      EXPECT_NEAR(row, p.row + 0.5, 0.5) << c.place << " pixel " << p.column << "," << p.row;
      if (!screen) continue;
      std::optional<Crosshair> marker = screen->Marker(lat, lon);
      ASSERT_TRUE(marker) << c.place;
      EXPECT_NEAR(marker->column, column, 1) << c.place;
      EXPECT_NEAR(marker->row, row, 1) << c.place;
    }
    proj_destroy(tmerc);
  }
  proj_context_destroy(context);
}

TEST(MkmapTest, WarnsOfWhatAUserWouldNotice) {
  ScratchDir dir;
  dir.Write("none.txt", "");
  dir.Write("away.txt", "150 10\n151 11\n");
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> said;     // on the error stream
    std::vector<std::string> notSaid;
  } cases[] = {
      // Sapporo, 143 km east of the central meridian: 0.015 % off, far below a
      // pixel over the map's width.
      {{"--area=43.0,141.3,43.1,141.5", "--lines=away.txt"}, {"nothing was drawn", "--lines FILE"}, {"distort"}},
      // Osaka Bay: 0.2 %, about a pixel.
      {{"--area=34.6,135.3,34.8,135.6", "--lines=none.txt"}, {"by up to 0.20 % (about 1 pixels over the width"}, {}},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(NAVIKO_MKMAP_BINARY, c.words, dir.Path());
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& text : c.said) EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    for (const std::string& text : c.notSaid) EXPECT_EQ(run.err.find(text), std::string::npos) << run.err;
  }
  // A name given with either extension names the same two files.
  for (const char* name : {"bay.pcx", "bay.ini", "bay"}) {
    ScratchDir out;
    out.Write("none.txt", "");
    ToolRun run = RunTool(NAVIKO_MKMAP_BINARY, {"--area=35.6,139.7,35.65,139.9", "--lines=none.txt", "--out", name},
                          out.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(out.Path() + "/bay.pcx")) << name;
    EXPECT_TRUE(std::filesystem::exists(out.Path() + "/bay.ini")) << name;
    if (std::string(name) != "bay") {
      EXPECT_FALSE(std::filesystem::exists(out.Path() + "/" + name + ".pcx")) << name;
    }
    EXPECT_EQ(ReadFile(out.Path() + "/bay.ini").substr(0, 9), "bay.pcx\r\n") << name;
  }
}

TEST(MkmapTest, CommandLine) {
  ScratchDir dir;
  dir.Write("none.txt", "");
  dir.Write("bad.txt", "139.5 35.5\n> next\nnorth east\n");
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string message;
  } cases[] = {
      {{"--help"}, 0, "usage: naviko-mkmap"},
      {{"--version"}, 0, "naviko-mkmap " NAVIKO_VERSION "\n"},
      {{"--area", "35,139,36,140", "--out", ".pcx"}, 2, "--out takes a name"},
      {{}, 2, "--area is needed"},
      {{"--area", "35,139,36"}, 2, "--area takes four numbers"},
      {{"--area", "35,139,36,140,1"}, 2, "--area takes four numbers"},
      {{"--area", "36,139,35,140"}, 2, "SOUTH must be below NORTH"},
      {{"--area", "35,140,36,139"}, 2, "WEST must be below EAST"},
      {{"--area", "35,x,36,140"}, 2, "\"x\" is no number"},
      {{"--area", "35,139,36,140", "--resolution", "x"}, 2, "--resolution takes f, h, i, l or c"},
      {{"--area", "35,139,36,140", "--scale", "2"}, 2, "unknown option --scale"},
      {{"--area", "35,139,36,140", "extra"}, 2, "unexpected word extra"},
      {{"--area", "35,139,36,140", "--out", "has space"}, 2, "white space"},
      {{"--area", "35,139,36,140", "--out", std::string(130, 'n')}, 2, "longer than a map info file can hold"},
      // Anywhere else a map has a plane of its own, within its limits.
      {{"--area", "81,10,82,11", "--lines", "none.txt"}, 1, "must lie between 80 S and 80 N"},
      {{"--area", "10,0,11,40", "--lines", "none.txt"}, 1, "too large for one plane"},
      {{"--area", "35,140,36,171", "--lines", "none.txt"}, 1, "zone IX do not reach the area"},
      {{"--area", "35,139,36,140", "--lines", "bad.txt"}, 1, "bad.txt: line 3: no longitude and latitude"},
      {{"--area", "35,139,36,140", "--lines", "/dev/zero"}, 1, "/dev/zero: line 1 is too long (over 510 characters)"},
      {{"--area", "35,139,36,140", "--lines", "none.txt", "--out", "no/such/folder/map"}, 1, "cannot write"},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(NAVIKO_MKMAP_BINARY, c.words, dir.Path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.message), std::string::npos) << run.err;
  }
  // Nothing is left behind by a map that could not be made.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/map.ini"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/map.pcx"));
}

// Good lines that go on and on end at the bound of what a lines input may
// be: 200,000 of them (2.2 MB) against a bound of 1 MiB.
TEST(MkmapTest, ALongLinesInputEndsAtItsBound) {
  size_t left = 200000 * 11;
  cookie_io_functions_t lines{};
  lines.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
    static const char kLine[] = "139.7 35.6\n";
    size_t& rest = *static_cast<size_t*>(cookie);
    size_t n = std::min(rest, size - size % (sizeof kLine - 1));
    for (size_t i = 0; i < n; ++i) buffer[i] = kLine[i % (sizeof kLine - 1)];
    rest -= n;
    return static_cast<ssize_t>(n);
  };
  std::FILE* in = fopencookie(&left, "r", lines);
  ASSERT_NE(in, nullptr);
  one_bit_image::Image picture;
  MapGeorefType georef{};
  map_maker::LineDrawer drawer(picture, georef);
  std::string error;
  EXPECT_FALSE(map_maker::DrawPolylines(in, drawer, map_maker::Stroke::kSolid, error, uint64_t{1} << 20));
  EXPECT_EQ(error, "longer than 1 MiB, more than a lines input may be");
  std::fclose(in);
}

}  // namespace
}  // namespace tools_test
