#include "geodesy/relative_position.h"

#include <cmath>

#include "platform/pc.h"

PlaneCoord ReferenceOrigin;

void SetReferenceOrigin(double latitude, double longitude) { ReferenceOrigin = ToPlaneCoords(latitude, longitude); }

void ShowRelativePosition(double latitude, double longitude) {
  PlaneCoord p = ToPlaneCoords(latitude, longitude);
  double north = p.X - ReferenceOrigin.X;
  double east = p.Y - ReferenceOrigin.Y;
  double distance = std::sqrt(north * north + east * east);
  DosPrintf(DOS_STDOUT, "North%8.0lfm\tEast%8.0lfm\tDist.%8.0lfm\n", north, east, distance);
}
