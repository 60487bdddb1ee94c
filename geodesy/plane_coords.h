// Plane rectangular coordinates: a Gauss-Krueger projection of the Bessel
// ellipsoid with its origin at 36 N, 139 50' E and scale 0.9999 on the
// central meridian.
#pragma once

struct PlaneCoord {
  double X;  // north, metres
  double Y;  // east, metres
};

// Latitude and longitude in decimal degrees, north and east positive.
PlaneCoord ToPlaneCoords(double latitude, double longitude);
