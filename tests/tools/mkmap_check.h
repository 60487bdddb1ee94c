// What the tests of naviko-mkmap --osm and --image share: the PCX the map
// maker wrote, decoded; where the map info file places a position, worked
// out from its three corners as naviko works it out (the first corner
// chooses the plane; the lower-left corner is the origin, the lower edge
// the x axis, 640 pixels along it and 200 up the left edge); and whether
// there is ink at a place.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "geodesy/plane_coords.h"
#include "tools/common/plane_inverse.h"

namespace tools_test {

// 640 x 200, true where a pixel is drawn (a set bit).
struct Pcx {
  std::vector<bool> ink;
  bool At(int x, int y) const {
    return x >= 0 && x < 640 && y >= 0 && y < 200 && ink[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)];
  }
  // Ink at the pixel or one of the eight beside it.
  bool Near(int x, int y) const {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (At(x + dx, y + dy)) return true;
      }
    }
    return false;
  }
  long Count() const {
    long n = 0;
    for (bool b : ink) n += b;
    return n;
  }
};

inline std::optional<Pcx> ReadPcx(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 128 || bytes[0] != 10 || bytes[3] != 1 || bytes[65] != 1 || bytes[66] != 80) return std::nullopt;
  Pcx pcx;
  pcx.ink.assign(640 * 200, false);
  size_t at = 128;
  for (int y = 0; y < 200; ++y) {
    int x = 0;
    while (x < 80) {
      if (at >= bytes.size()) return std::nullopt;
      int run = 1, value = bytes[at++];
      if ((value & 0xc0) == 0xc0) {
        run = value & 0x3f;
        if (at >= bytes.size()) return std::nullopt;
        value = bytes[at++];
      }
      for (int i = 0; i < run && x < 80; ++i, ++x) {
        for (int bit = 0; bit < 8; ++bit) {
          if (value & (0x80 >> bit)) pcx.ink[static_cast<size_t>(y) * 640 + static_cast<size_t>(x * 8 + bit)] = true;
        }
      }
    }
  }
  return pcx;
}

// The placement of a map info file.
struct Placement {
  std::string image;
  double lat[3] = {}, lon[3] = {};
  PlaneCoord p[3] = {};
  double cosR = 1, sinR = 0, across = 0, up = 0;  // pixels a metre

  // Picture position (x right, y down, in pixels; pixel (c, r) is
  // [c, c + 1) x [r, r + 1)) of plane coordinates in the map's plane.
  void FromPlane(const PlaneCoord& q, double& x, double& y) const {
    double dX = q.X - p[1].X, dY = q.Y - p[1].Y;
    x = across * (dY * cosR + dX * sinR);
    y = 200 - up * (dX * cosR - dY * sinR);
  }
  void FromPlace(double latitude, double longitude, double& x, double& y) const {
    FromPlane(ToPlaneCoords(latitude, longitude), x, y);
  }
};

// Reads the map info file and sets the run plane as naviko does.
inline std::optional<Placement> ReadPlacement(const std::string& path) {
  std::ifstream in(path);
  Placement m;
  if (!(in >> m.image)) return std::nullopt;
  ForgetRunPlane();
  for (int i = 0; i < 3; ++i) {
    if (!(in >> m.lon[i] >> m.lat[i])) return std::nullopt;
    m.p[i] = ToPlaneCoords(m.lat[i], m.lon[i]);
  }
  const double d3 = std::hypot(m.p[2].X - m.p[1].X, m.p[2].Y - m.p[1].Y);
  const double d1 = std::hypot(m.p[0].X - m.p[1].X, m.p[0].Y - m.p[1].Y);
  const double rotation = std::atan2(m.p[2].X - m.p[1].X, m.p[2].Y - m.p[1].Y);
  m.cosR = std::cos(rotation), m.sinR = std::sin(rotation);
  m.across = 640 / d3, m.up = 200 / d1;
  return m;
}

// Whether a picture position lies where the map maker draws its own marks
// over everything: the scale bar's patch at the lower left and the north
// arrow's at the upper right.
inline bool UnderMarks(double x, double y) {
  return (y >= 175 && y < 192 && x < 260) || (x >= 608 && y < 45);
}

}  // namespace tools_test
