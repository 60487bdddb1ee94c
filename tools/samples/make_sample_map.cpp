// Makes the sample map for the walk in samples/: a schematic street map of
// the area as a 640 x 200 one-bit PCX image, and the map info file that
// places it. The walk's own route is drawn as the main street, with a grid
// of side streets every 120 m and a few labels.
//
//   naviko-make-sample-map WALK.rec IMAGE.pcx MAPINFO.ini NAME-IN-MAPINFO
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geodesy/plane_coords.h"
#include "tools/common/one_bit_image.h"
#include "tools/common/plane_inverse.h"

namespace {

constexpr int kWidth = one_bit_image::Image::kWidth, kHeight = one_bit_image::Image::kHeight;
constexpr double kMetresPerPixel = 1.5;
one_bit_image::Image image;

void Line(int x0, int y0, int x1, int y1, int width) { image.Line(x0, y0, x1, y1, width); }
void Label(int x, int y, const char* text) { image.Label(x, y, text); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: naviko-make-sample-map WALK.rec IMAGE.pcx MAPINFO.ini NAME-IN-MAPINFO\n");
    return 2;
  }
  std::FILE* walk = std::fopen(argv[1], "rb");
  if (!walk) {
    std::fprintf(stderr, "naviko-make-sample-map: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<PlaneCoord> route;
  char line[512];
  while (std::fgets(line, sizeof line, walk)) {
    if (std::strncmp(line, "SONY", 4) != 0 || std::strlen(line) < 36 || line[19] != 'N') continue;
    int d, m, t, D, M, T;
    if (std::sscanf(line + 20, "%2d%2d%3d", &d, &m, &t) != 3 || std::sscanf(line + 28, "%3d%2d%3d", &D, &M, &T) != 3) {
      continue;
    }
    route.push_back(ToPlaneCoords(d + m / 60.0 + t / 36000.0, D + M / 60.0 + T / 36000.0));
  }
  std::fclose(walk);
  if (route.empty()) {
    std::fprintf(stderr, "naviko-make-sample-map: no fixes in %s\n", argv[1]);
    return 1;
  }
  double minX = route[0].X, maxX = minX, minY = route[0].Y, maxY = minY;
  for (const PlaneCoord& p : route) {
    minX = std::fmin(minX, p.X), maxX = std::fmax(maxX, p.X);
    minY = std::fmin(minY, p.Y), maxY = std::fmax(maxY, p.Y);
  }
  // The map's lower-left corner, the walk in the middle.
  double x2 = (minX + maxX) / 2 - kHeight * kMetresPerPixel / 2;
  double y2 = (minY + maxY) / 2 - kWidth * kMetresPerPixel / 2;
  auto column = [&](const PlaneCoord& p) { return static_cast<int>((p.Y - y2) / kMetresPerPixel); };
  auto row = [&](const PlaneCoord& p) { return kHeight - 1 - static_cast<int>((p.X - x2) / kMetresPerPixel); };

  for (int x = 40; x < kWidth; x += 80) Line(x, 0, x, kHeight - 1, 0);   // side streets every 120 m
  for (int y = 20; y < kHeight; y += 80) Line(0, y, kWidth - 1, y, 0);
  for (size_t i = 1; i < route.size(); ++i) {
    Line(column(route[i - 1]), row(route[i - 1]), column(route[i]), row(route[i]), 2);
  }
  Line(0, 0, kWidth - 1, 0, 0);  // the frame
  Line(0, kHeight - 1, kWidth - 1, kHeight - 1, 0);
  Line(0, 0, 0, kHeight - 1, 0);
  Line(kWidth - 1, 0, kWidth - 1, kHeight - 1, 0);
  Label(column(route.front()) + 6, row(route.front()) + 6, "START");
  Label(column(route.back()) + 6, row(route.back()) - 14, "END");
  Label(8, 8, "MARUNOUCHI");
  Label(kWidth - 8 * 14 - 8, kHeight - 16, "1 GRID = 120 M");
  if (!image.WritePcx(argv[2])) {
    std::fprintf(stderr, "naviko-make-sample-map: cannot write %s\n", argv[2]);
    return 1;
  }

  double lat1, lon1, lat2, lon2, lat3, lon3;
  FromPlaneCoords(x2 + kHeight * kMetresPerPixel, y2, lat1, lon1);  // upper left
  FromPlaneCoords(x2, y2, lat2, lon2);                              // lower left
  FromPlaneCoords(x2, y2 + kWidth * kMetresPerPixel, lat3, lon3);   // lower right
  std::FILE* info = std::fopen(argv[3], "wb");
  if (!info) {
    std::fprintf(stderr, "naviko-make-sample-map: cannot write %s\n", argv[3]);
    return 1;
  }
  std::fprintf(info, "%s\r\n%.7f %.7f\r\n%.7f %.7f\r\n%.7f %.7f\r\n", argv[4], lon1, lat1, lon2, lat2, lon3, lat3);
  return std::fclose(info) == 0 ? 0 : 1;
}
