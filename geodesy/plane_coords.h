// Plane rectangular coordinates: north and east in metres on a transverse
// Mercator plane. In Japan it is zone IX, a Gauss-Krueger projection of the
// Bessel ellipsoid with its origin at 36 N, 139 50' E and scale 0.9999 on
// the central meridian; elsewhere the same series on the WGS 84 ellipsoid,
// with scale 1 and its origin at the run's first projected point
// (geodesy/plane_choice.h), so that north is true north there.
#pragma once

#include "geodesy/plane_choice.h"

struct PlaneCoord {
  double X;  // north, metres
  double Y;  // east, metres
};

// Latitude and longitude in decimal degrees, north and east positive, in the
// run's plane. The first call of a run chooses the plane from its point.
// Elsewhere than in Japan a point is taken on the side of the date line
// nearer the origin, so a walk across 180 degrees stays continuous; the
// series holds for walks of tens of kilometres up to 84 degrees north and
// south, and no further.
PlaneCoord ToPlaneCoords(double latitude, double longitude);

// The run's plane: set by the first ToPlaneCoords, or set here (the tools
// set the plane the program would use for what they make).
void SetRunPlane(const Plane& plane);
// A new run: the next ToPlaneCoords chooses again.
void ForgetRunPlane();
// Whether a plane was chosen, and which.
bool RunPlaneChosen();
Plane RunPlane();
// The scale factor on the run plane's central meridian.
double RunPlaneScale();
// A longitude written as near the run plane's central meridian as it goes
// (a difference of whole turns); as it is in zone IX.
double LongitudeNearRunPlane(double longitude);
