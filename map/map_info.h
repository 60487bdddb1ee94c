// The map info file: the map image's name and the positions of three of its
// corners, and the geo-referencing derived from them.
#pragma once

#include <cstdint>

#include "geodesy/plane_coords.h"

constexpr int kMapImageNameSize = 128;

struct MapGeorefType {
  PlaneCoord P1, P2, P3;
  double horizontalScale;  // pixels per metre
  double verticalScale;    // pixels per metre
  double rotation;         // radians, from grid east towards grid north
  double cosRotation, sinRotation;
};

extern char MapImageName[kMapImageNameSize];
extern MapGeorefType MapGeoref;
extern int MapAvailable;
extern int MapShown;

// Returns only when the file was read and the map is usable.
void ReadMapInfo(const char* name);
