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
#include "tools/plane_inverse.h"
#include "platform/font8x8.h"

namespace {

constexpr int kWidth = 640, kHeight = 200, kBytes = 80;
constexpr double kMetresPerPixel = 1.5;
uint8_t image[kHeight][kBytes];

void Set(int x, int y) {
  if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) image[y][x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

void Line(int x0, int y0, int x1, int y1, int width) {
  int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1, dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    for (int a = -width / 2; a <= width / 2; ++a) {
      for (int b = -width / 2; b <= width / 2; ++b) Set(x0 + a, y0 + b);
    }
    if (x0 == x1 && y0 == y1) return;
    int e2 = 2 * error;
    if (e2 >= dy) error += dy, x0 += sx;
    if (e2 <= dx) error += dx, y0 += sy;
  }
}

void Label(int x, int y, const char* text) {
  for (; *text; ++text, x += 8) {
    for (int row = 0; row < 8; ++row) {
      for (int bit = 0; bit < 8; ++bit) {
        if (kFont8x8[static_cast<uint8_t>(*text)][row] & (0x80 >> bit)) Set(x + bit, y + row);
      }
    }
  }
}

bool WritePcx(const char* path) {
  uint8_t header[128] = {};
  header[0] = 10;   // manufacturer
  header[1] = 5;    // version
  header[2] = 1;    // run-length encoding
  header[3] = 1;    // bits per pixel
  header[8] = (kWidth - 1) & 0xff;
  header[9] = (kWidth - 1) >> 8;
  header[10] = kHeight - 1;
  header[12] = 72;  // resolution
  header[14] = 72;
  header[16 + 3] = header[16 + 4] = header[16 + 5] = 255;  // palette: 0 black... 1 white
  header[65] = 1;   // planes
  header[66] = kBytes;
  header[68] = 1;
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  std::fwrite(header, 1, sizeof header, f);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kBytes;) {
      int run = 1;
      while (x + run < kBytes && run < 63 && image[y][x + run] == image[y][x]) ++run;
      if (run > 1 || (image[y][x] & 0xc0) == 0xc0) std::fputc(0xc0 | run, f);
      std::fputc(image[y][x], f);
      x += run;
    }
  }
  return std::fclose(f) == 0;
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
  if (!WritePcx(argv[2])) {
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
