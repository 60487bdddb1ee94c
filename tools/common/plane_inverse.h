// The way back from plane coordinates to latitude and longitude, by Newton
// steps on ToPlaneCoords: for the tools that place maps and for tests that
// need a position at given offsets. The program itself only projects forward.
#pragma once

#include <cmath>

#include "geodesy/plane_coords.h"

// Latitude and longitude (decimal degrees) of the plane point north x, east y
// (metres), to well under a millimetre within the zone.
inline void FromPlaneCoords(double x, double y, double& latitude, double& longitude) {
  latitude = 36;
  longitude = 139 + 50 / 60.0;
  for (int i = 0; i < 30; ++i) {
    PlaneCoord p = ToPlaneCoords(latitude, longitude);
    PlaneCoord north = ToPlaneCoords(latitude + 1e-7, longitude);
    PlaneCoord east = ToPlaneCoords(latitude, longitude + 1e-7);
    latitude += (x - p.X) / ((north.X - p.X) / 1e-7);
    longitude += (y - p.Y) / ((east.Y - p.Y) / 1e-7);
  }
}

// The same from a starting position near the answer, with the full Newton
// step, for places far from the zone's origin where the plain step above
// can fail. False when it does not come within a millimetre of (x, y).
inline bool FromPlaneCoordsNear(double x, double y, double startLatitude, double startLongitude, double& latitude,
                                double& longitude) {
  constexpr double h = 1e-7;
  double lat = startLatitude, lon = startLongitude;
  for (int i = 0; i < 50; ++i) {
    PlaneCoord p = ToPlaneCoords(lat, lon);
    double ex = x - p.X, ey = y - p.Y;
    if (ex * ex + ey * ey < 1e-8) {
      latitude = lat;
      longitude = lon;
      return true;
    }
    PlaneCoord north = ToPlaneCoords(lat + h, lon);
    PlaneCoord east = ToPlaneCoords(lat, lon + h);
    double a = (north.X - p.X) / h, b = (east.X - p.X) / h;  // dX/dlat, dX/dlon
    double c = (north.Y - p.Y) / h, d = (east.Y - p.Y) / h;  // dY/dlat, dY/dlon
    double det = a * d - b * c;
    if (!(det != 0) || !std::isfinite(det)) return false;
    double dLat = (d * ex - b * ey) / det, dLon = (a * ey - c * ex) / det;
    // Steps held to a degree, so that a poor start cannot throw it off.
    lat += std::fmax(-1.0, std::fmin(1.0, dLat));
    lon += std::fmax(-1.0, std::fmin(1.0, dLon));
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 89.9) return false;
  }
  return false;
}
