// Which plane a run's positions go into. In Japan, where the palmtop was
// used, the Japanese plane rectangular zone IX, exactly as it always was.
// Anywhere else a plane of the same kind (a transverse Mercator, the same
// series) centred where the run is, so that offsets and distances hold
// there: its origin is the run's first projected point.
#pragma once

struct Plane {
  bool zoneIX;       // Japan: zone IX, its origin 36 N, 139 50' E
  double latitude;   // elsewhere: the origin, decimal degrees
  double longitude;  //   (the central meridian)
};

// Japan as the choice sees it: 20-46 N, 122-154 E (both edges included),
// without the Korean peninsula, Jeju and the mainland coast to the north
// (north of 34.8 N west of 130 E, north of 34.3 N west of 129.1 E, north of
// 33 N west of 128.3 E, north of 42 N west of 139.3 E), so that every
// Japanese island is in and Korea and Vladivostok are out.
bool InJapan(double latitude, double longitude);

// The plane of a run whose first projected point is (latitude, longitude).
Plane ChoosePlane(double latitude, double longitude);
