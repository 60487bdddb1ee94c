// The way back from plane coordinates to latitude and longitude, by Newton
// steps on ToPlaneCoords: for the tools that place maps and for tests that
// need a position at given offsets. The program itself only projects forward.
#pragma once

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
