// naviko-mkmap --image: pictures the test makes with GDAL, white with black
// lines at known pixels. Placed by their own georeferencing (a GeoTIFF in
// degrees, one in UTM metres, a PNG with a world file) or by three points
// (a PNG turned and scaled against north), every line lands within a pixel
// of where its placement puts it, and the white between stays white; a
// file that is no picture, points in a line, a picture that does not cover
// the area and one without any placement are said, and nothing written.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/mkmap_check.h"
#include "tests/tools/tool_fixture.h"

namespace tools_test {
namespace {

using e2e::ScratchDir;

// A picture: white, with lines three pixels wide along rows and columns
// and one diagonal; Dark says whether a pixel is on one of them.
struct Drawing {
  int width, height;
  std::vector<int> rows, columns;
  bool Dark(int x, int y) const {
    for (int r : rows) {
      if (std::abs(y - r) <= 1) return true;
    }
    for (int c : columns) {
      if (std::abs(x - c) <= 1) return true;
    }
    return std::abs((x - width / 4) - (y - height / 4)) <= 1 && x > width / 4 && x < width * 3 / 4;
  }
  // Pixel centres along the middle of each line, every few pixels.
  std::vector<std::pair<double, double>> Middles() const {
    std::vector<std::pair<double, double>> points;
    for (int r : rows) {
      for (int x = 10; x < width - 10; x += 7) points.emplace_back(x + 0.5, r + 0.5);
    }
    for (int c : columns) {
      for (int y = 10; y < height - 10; y += 7) points.emplace_back(c + 0.5, y + 0.5);
    }
    for (int x = width / 4 + 10; x < width * 3 / 4 - 10 && x - width / 4 + height / 4 < height - 10; x += 7) {
      points.emplace_back(x + 0.5, x - width / 4 + height / 4 + 0.5);
    }
    return points;
  }
};

// Writes the drawing as a one-band byte picture in the driver's format,
// with a transform and a system when given.
void Write(const Drawing& d, const std::string& path, const char* driver, const double* transform = nullptr,
           const char* system = nullptr) {
  GDALAllRegister();
  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
  GDALDataset* picture = memory->Create("", d.width, d.height, 1, GDT_Byte, nullptr);
  ASSERT_NE(picture, nullptr);
  std::vector<unsigned char> pixels(static_cast<size_t>(d.width) * d.height);
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width; ++x) pixels[static_cast<size_t>(y) * d.width + x] = d.Dark(x, y) ? 0 : 255;
  }
  ASSERT_EQ(picture->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, d.width, d.height, pixels.data(), d.width, d.height,
                                                GDT_Byte, 0, 0, nullptr),
            CE_None);
  if (transform) picture->SetGeoTransform(const_cast<double*>(transform));
  if (system) {
    OGRSpatialReference srs;
    srs.SetFromUserInput(system);
    picture->SetSpatialRef(&srs);
  }
  GDALDriver* out = GetGDALDriverManager()->GetDriverByName(driver);
  GDALDataset* written = out->CreateCopy(path.c_str(), picture, FALSE, nullptr, nullptr, nullptr);
  ASSERT_NE(written, nullptr) << path;
  GDALClose(written);
  GDALClose(picture);
}

// Every line's middle has ink within a pixel of where place() puts it on
// the map, and the middles of the white squares between the lines have
// none.
template <typename Place>
void ExpectLinesInked(const Drawing& d, const Pcx& pcx, Place place, const std::string& what) {
  int checked = 0;
  for (auto [c, r] : d.Middles()) {
    double x, y;
    place(c, r, x, y);
    if (x < 1 || x >= 639 || y < 1 || y >= 191 || UnderMarks(x, y)) continue;
    ++checked;
    EXPECT_TRUE(pcx.Near(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))))
        << what << ": no ink for picture pixel " << c << "," << r << " at " << x << "," << y;
  }
  EXPECT_GT(checked, 100) << what;
  int blank = 0;
  for (double c = 5.5; c < d.width; c += 13) {
    for (double r = 5.5; r < d.height; r += 11) {
      bool nearLine = false;
      for (int dy = -6; dy <= 6 && !nearLine; ++dy) {
        for (int dx = -6; dx <= 6 && !nearLine; ++dx) nearLine = d.Dark(static_cast<int>(c) + dx, static_cast<int>(r) + dy);
      }
      double x, y;
      place(c, r, x, y);
      if (nearLine || x < 3 || x >= 637 || y < 3 || y >= 189 || UnderMarks(x, y)) continue;
      ++blank;
      EXPECT_FALSE(pcx.At(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))))
          << what << ": ink at white picture pixel " << c << "," << r;
    }
  }
  EXPECT_GT(blank, 50) << what;
}

TEST(MkmapImageTest, AGeoreferencedPictureLandsWhereItsGeoreferencingPutsIt) {
  // 1200 x 600 pixels over about 2.4 x 1.3 km: each map pixel takes about
  // two of the picture's, so its three-pixel lines are thinner than two map
  // pixels.
  Drawing d{1200, 600, {100, 300, 520}, {150, 700, 1100}};
  struct Case {
    const char* what;
    const char* file;
    const char* driver;
    double transform[6];
    const char* system;  // nullptr: a world file of degrees alone
  } cases[] = {
      {"a GeoTIFF in degrees", "degrees.tif", "GTiff", {-3.20, 0.00003, 0, 55.96, 0, -0.00002}, "EPSG:4326"},
      {"a GeoTIFF in UTM zone 30 metres", "utm.tif", "GTiff", {500000, 2, 0, 6200000, 0, -2}, "EPSG:32630"},
      {"a PNG with a world file", "world.png", "PNG", {139.70, 0.00003, 0, 35.70, 0, -0.00002}, nullptr},
  };
  OGRSpatialReference wgs84;
  wgs84.SetWellKnownGeogCS("WGS84");
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string path = dir.Path() + "/" + c.file;
    Write(d, path, c.driver, c.system ? c.transform : nullptr, c.system);
    if (!c.system) {
      // The world file: x size, two turns, y size, then the middle of the
      // upper-left pixel.
      char world[300];
      const double* t = c.transform;
      std::snprintf(world, sizeof world, "%.10f\n%.10f\n%.10f\n%.10f\n%.10f\n%.10f\n", t[1], t[4], t[2], t[5],
                    t[0] + t[1] / 2, t[3] + t[5] / 2);
      dir.Write("world.pgw", world);
    }
    ToolRun run = RunTool(NAVIKO_MKMAP_BINARY, {"--image", c.file, "--out", "picture"}, dir.Path());
    ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
    EXPECT_NE(run.out.find("1200 x 600 pixels"), std::string::npos) << c.what << ": " << run.out;
    EXPECT_NE(run.out.find("placed by its georeferencing"), std::string::npos) << c.what << ": " << run.out;
    std::optional<Placement> placement = ReadPlacement(dir.Path() + "/picture.ini");
    std::optional<Pcx> pcx = ReadPcx(dir.Path() + "/picture.pcx");
    ASSERT_TRUE(placement && pcx) << c.what;
    OGRSpatialReference system;
    if (c.system) system.SetFromUserInput(c.system);
    else system = wgs84;
    system.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformation* toDegrees = OGRCreateCoordinateTransformation(&system, &wgs84);
    ASSERT_NE(toDegrees, nullptr);
    ExpectLinesInked(
        d, *pcx,
        [&](double col, double row, double& x, double& y) {
          const double* t = c.transform;
          double e = t[0] + t[1] * col + t[2] * row, n = t[3] + t[4] * col + t[5] * row;
          ASSERT_TRUE(toDegrees->Transform(1, &e, &n));
          placement->FromPlace(n, e, x, y);
        },
        c.what);
    OGRCoordinateTransformation::DestroyCT(toDegrees);
  }
}

TEST(MkmapImageTest, APictureLandsWhereItsThreePointsPlaceIt) {
  // A scan of a paper map, its grid turned 20 degrees from north and half
  // again as many metres a pixel as the map: three points (not at the
  // picture's corners) place it by an affine map in the map's plane.
  Drawing d{900, 500, {80, 260, 430}, {120, 480, 800}};
  struct Case {
    const char* what;
    double lat0, lon0;
  } cases[] = {{"near Tokyo (zone IX)", 35.66, 139.72}, {"in Edinburgh", 55.95, -3.19}};
  for (const Case& c : cases) {
    ScratchDir dir;
    Write(d, dir.Path() + "/scan.png", "PNG");
    // Where the three pixels are: 1.5 m a pixel, turned by 20 degrees.
    const double turn = 20 * M_PI / 180, metres = 1.5;
    const double pixels[3][2] = {{40, 30}, {860, 60}, {200, 470}};
    std::vector<std::string> words = {"--image", "scan.png", "--out", "scan"};
    for (const auto& p : pixels) {
      double east = metres * (p[0] * std::cos(turn) + p[1] * std::sin(turn));
      double north = metres * (p[0] * std::sin(turn) - p[1] * std::cos(turn));
      double lat = c.lat0 + north / 111200, lon = c.lon0 + east / (111200 * std::cos(c.lat0 * M_PI / 180));
      char point[120];
      std::snprintf(point, sizeof point, "%.1f,%.1f,%.8f,%.8f", p[0], p[1], lat, lon);
      words.insert(words.end(), {"--point", point});
    }
    ToolRun run = RunTool(NAVIKO_MKMAP_BINARY, words, dir.Path());
    ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
    EXPECT_NE(run.out.find("900 x 500 pixels"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("placed by three points"), std::string::npos) << run.out;
    std::optional<Placement> placement = ReadPlacement(dir.Path() + "/scan.ini");
    std::optional<Pcx> pcx = ReadPcx(dir.Path() + "/scan.pcx");
    ASSERT_TRUE(placement && pcx) << c.what;
    // The affine map of the three points, in the map's plane (ReadPlacement
    // chose it as naviko does).
    double cs[3], rs[3], xs[3], ys[3];
    for (int i = 0; i < 3; ++i) {
      const std::string& point = words[5 + 2 * i];
      double lat, lon;
      ASSERT_EQ(std::sscanf(point.c_str(), "%lf,%lf,%lf,%lf", &cs[i], &rs[i], &lat, &lon), 4);
      cs[i] += 0.5, rs[i] += 0.5;
      PlaneCoord q = ToPlaneCoords(lat, lon);
      xs[i] = q.X, ys[i] = q.Y;
    }
    const double det = (cs[1] - cs[0]) * (rs[2] - rs[0]) - (cs[2] - cs[0]) * (rs[1] - rs[0]);
    auto fit = [&](const double* v, double* k) {
      k[1] = ((v[1] - v[0]) * (rs[2] - rs[0]) - (v[2] - v[0]) * (rs[1] - rs[0])) / det;
      k[2] = ((cs[1] - cs[0]) * (v[2] - v[0]) - (cs[2] - cs[0]) * (v[1] - v[0])) / det;
      k[0] = v[0] - k[1] * cs[0] - k[2] * rs[0];
    };
    double a[3], b[3];
    fit(xs, a);
    fit(ys, b);
    ExpectLinesInked(
        d, *pcx,
        [&](double col, double row, double& x, double& y) {
          placement->FromPlane({a[0] + a[1] * col + a[2] * row, b[0] + b[1] * col + b[2] * row}, x, y);
        },
        c.what);
  }
}

TEST(MkmapImageTest, BadPicturesAreSaidAndNothingIsWritten) {
  ScratchDir source;
  Drawing d{300, 200, {100}, {150}};
  Write(d, source.Path() + "/plain.png", "PNG");
  const std::string png = ReadFile(source.Path() + "/plain.png");
  const std::vector<std::string> three = {"--point", "10,10,35.70,139.70", "--point", "290,15,35.70,139.71",
                                          "--point", "20,190,35.69,139.70"};
  struct Case {
    const char* what;
    std::string file, content;
    std::vector<std::string> words;
    std::vector<std::string> said;
  } cases[] = {
      {"text named .png", "notes.png", "these are my notes\n", three, {"notes.png: not a picture"}},
      {"a picture cut short", "cut.png", png.substr(0, png.size() / 2), three, {"cut.png: "}},
      {"no placement at all", "plain.png", png, {}, {"plain.png: has no georeferencing", "--point"}},
      {"three pixels in a line", "plain.png", png,
       {"--point", "10,10,35.70,139.70", "--point", "100,60,35.70,139.71", "--point", "190,110,35.69,139.70"},
       {"--point pixels lie in a line"}},
      {"three places in a line", "plain.png", png,
       {"--point", "10,10,35.70,139.70", "--point", "290,15,35.70,139.71", "--point", "20,190,35.70,139.72"},
       {"--point places lie in a line"}},
      {"a mirrored placement", "plain.png", png,
       {"--point", "10,10,35.70,139.70", "--point", "290,15,35.70,139.71", "--point", "20,190,35.71,139.70"},
       {"mirrored"}},
      {"an area the picture does not cover", "plain.png", png,
       {"--point", "10,10,35.70,139.70", "--point", "290,15,35.70,139.71", "--point", "20,190,35.69,139.70",
        "--area", "51.5,-0.2,51.6,-0.1"},
       {"plain.png: covers 35.6", "not the area 51.5"}},
      {"no such file", "", "", {"--image", "missing.png", "--point", "1,1,35,139", "--point", "2,1,35,139.1", "--point",
                                "1,2,34.9,139"}, {"missing.png: "}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::vector<std::string> words = c.words;
    if (!c.file.empty()) {
      dir.Write(c.file, c.content);
      words.insert(words.begin(), {"--image", c.file});
    }
    ToolRun run = RunTool(NAVIKO_MKMAP_BINARY, words, dir.Path());
    EXPECT_EQ(run.status, 1) << c.what << ": " << run.err;
    for (const std::string& text : c.said) EXPECT_NE(run.err.find(text), std::string::npos) << c.what << ": " << run.err;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) files += entry.path().filename() != c.file;
    EXPECT_EQ(files, 0u) << c.what << ": something was written";
  }
  // The command line.
  struct Usage {
    std::vector<std::string> words;
    std::string message;
  } usages[] = {
      {{"--image", "a.png", "--point", "1,2,35,139"}, "--point is given three times"},
      {{"--image", "a.png", "--point", "1,2,35"}, "--point takes four numbers"},
      {{"--image", "a.png", "--point", "1,2,95,139"}, "latitude must lie within -90 to 90"},
      {{"--image", "a.png", "--one-bit", "grey"}, "--one-bit takes adaptive, threshold or diffuse"},
  };
  for (const Usage& u : usages) {
    ToolRun run = RunTool(NAVIKO_MKMAP_BINARY, u.words, source.Path());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(u.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace tools_test
