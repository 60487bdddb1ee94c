// Makes the sample map for the walk in samples/: a schematic map of the
// area as a 640 x 200 one-bit PCX image, and the map info file that places
// it. The map shows the area, never the route: the palace moat along which
// the walk turns south, a sparse dotted grid every 300 m, a frame, a scale
// bar, a north arrow and a few names, all clear of the walk, so that the
// track naviko draws over it is what appears.
//
//   naviko-make-sample-map WALK.rec IMAGE.pcx MAPINFO.ini NAME-IN-MAPINFO
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "geodesy/plane_coords.h"
#include "tools/common/one_bit_image.h"
#include "tools/common/plane_inverse.h"

namespace {

constexpr int kWidth = one_bit_image::Image::kWidth, kHeight = one_bit_image::Image::kHeight;
constexpr double kMetresPerPixel = 1.5;
one_bit_image::Image image;
one_bit_image::Image nearWalk;  // the walk's pixels and a few around them: kept clear

void Line(int x0, int y0, int x1, int y1, int width) { image.Line(x0, y0, x1, y1, width); }
void Label(int x, int y, const char* text) { image.Label(x, y, text); }

// A line of single pixels every `step` pixels, left out near the walk.
void Dotted(int x0, int y0, int x1, int y1, int step) {
  int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int i = 0; i <= steps; i += step) {
    int x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 - y0) * i / steps;
    if (!nearWalk.Get(x, y)) image.Set(x, y);
  }
}

struct Point {
  double x, y;  // pixels, y down
};

// The line through `from` in direction `along`, moved `by` pixels to its
// left (seen going along), across the whole picture.
void OffsetLine(Point from, Point along, double by, int width) {
  double length = std::hypot(along.x, along.y);
  Point d{along.x / length, along.y / length};
  Point n{d.y, -d.x};  // to the left of d, with y down
  Point p{from.x + n.x * by, from.y + n.y * by};
  double reach = kWidth + kHeight;
  Line(static_cast<int>(std::lround(p.x - d.x * reach)), static_cast<int>(std::lround(p.y - d.y * reach)),
       static_cast<int>(std::lround(p.x + d.x * reach)), static_cast<int>(std::lround(p.y + d.y * reach)), width);
}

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

  for (size_t i = 1; i < route.size(); ++i) {
    nearWalk.Line(column(route[i - 1]), row(route[i - 1]), column(route[i]), row(route[i]), 6);
  }
  // The walk heads west-north-west to the moat, turns left at its northernmost
  // point and follows the moat south. The moat runs along that leg, its near
  // bank 6 pixels (9 m) west of the walk's westernmost fix, its far bank 20
  // pixels beyond, both across the whole map, with dots for the water.
  size_t turn = 0;
  for (size_t i = 1; i < route.size(); ++i) {
    if (row(route[i]) < row(route[turn])) turn = i;
  }
  Point corner{static_cast<double>(column(route[turn])), static_cast<double>(row(route[turn]))};
  Point south{column(route.back()) - corner.x, row(route.back()) - corner.y};
  if (std::hypot(south.x, south.y) < 1) south = {0, 1};
  double length = std::hypot(south.x, south.y);
  Point d{south.x / length, south.y / length}, east{d.y, -d.x};  // east: to the left going south
  double west = 0;
  for (const PlaneCoord& p : route) {
    west = std::fmin(west, (column(p) - corner.x) * east.x + (row(p) - corner.y) * east.y);
  }
  double nearBank = west - 6, farBank = nearBank - 20;
  OffsetLine(corner, south, nearBank, 0);
  OffsetLine(corner, south, farBank, 0);
  for (int k = 0; k < 2; ++k) {
    double by = nearBank - 7 - 6 * k;
    for (int t = -kWidth; t < kWidth; t += 12) {
      image.Set(static_cast<int>(std::lround(corner.x + east.x * by + d.x * (t + 6 * k))),
                static_cast<int>(std::lround(corner.y + east.y * by + d.y * (t + 6 * k))));
    }
  }
  // Nothing under the status line's 8 rows.
  for (int y = kHeight - 8; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) image.Clear(x, y);
  }
  // A dotted grid every 300 m (200 pixels), the map's middle on a line.
  for (int x = kWidth / 2 - 200; x < kWidth; x += 200) Dotted(x, 0, x, kHeight - 9, 4);
  Dotted(0, (kHeight - 8) / 2, kWidth - 1, (kHeight - 8) / 2, 4);
  // The frame around the visible map (the status line covers the last 8 rows).
  Line(0, 0, kWidth - 1, 0, 0);
  Line(0, kHeight - 9, kWidth - 1, kHeight - 9, 0);
  Line(0, 0, 0, kHeight - 9, 0);
  Line(kWidth - 1, 0, kWidth - 1, kHeight - 9, 0);
  // A scale bar of 100 m at the lower left, a north arrow at the upper right
  int bar = static_cast<int>(std::lround(100 / kMetresPerPixel));
  Line(8, kHeight - 20, 8 + bar, kHeight - 20, 0);
  Line(8, kHeight - 24, 8, kHeight - 16, 0);
  Line(8 + bar, kHeight - 24, 8 + bar, kHeight - 16, 0);
  Label(8 + bar + 6, kHeight - 24, "100 M");
  // (below the top row, where the program shows "[EOF]").
  Line(kWidth - 16, 16, kWidth - 16, 36, 0);
  Line(kWidth - 16, 16, kWidth - 20, 22, 0);
  Line(kWidth - 16, 16, kWidth - 12, 22, 0);
  Label(kWidth - 19, 40, "N");
  // Names, clear of the walk: the palace beyond the moat, the district the
  // walk crosses, the station off the map's east edge.
  Label(24, 72, "IMPERIAL PALACE");
  Label(380, 24, "MARUNOUCHI");
  Label(kWidth - 8 * 13 - 6, row(route.front()) + 20, "TOKYO STN ->");
  Label(column(route.front()) + 8, row(route.front()) + 6, "START");
  Label(column(route.back()) + 8, row(route.back()) + 6, "END");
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
