/*
 * Reads the map image's name and three corner positions, then derives the scales and rotation with
 * which PlotPositionMarker turns plane offsets from P2 into pixels. P2 is the lower-left corner,
 * P1 lies up the left edge and P3 along the bottom. Any failure ends the program, so MapShown and
 * MapAvailable become 1 only once the georeferencing is complete.
 */
#include "map/map_info.h"

#include <cmath>
#include <cstring>

#include "common/fatal_error.h"
#include "map/graphics_screen.h"
#include "platform/pc.h"
#include "receiver/record_line.h"

static_assert(kPcxNameSize == kMapImageNameSize, "ShowMap is handed MapImageName");

char MapImageName[kMapImageNameSize];
MapGeorefType MapGeoref;
int MapAvailable = 0;
int MapShown = 0;

namespace {

[[noreturn]] void MapInfoError(const char* format, const char* name) {
  DosPrintf(DOS_STDERR, format, name);
  ExitAfterKeyPress();
}

}  // namespace

void ReadMapInfo(const char* name) {
  DosFile* file = DosOpen(name, "rt");
  if (!file) MapInfoError("Connot open Map info file %s\n\a", name);
  // The image name must leave room for the ".pcx" the loader may add; a file
  // that ends early or holds a non-number is as unusable as coinciding points.
  double lon[3], lat[3];
  bool complete = DosScanWord(file, MapImageName, kMapImageNameSize - 4) == 1;
  for (int i = 0; complete && i < 3; ++i) {
    // Each pair holds longitude first, the reverse of ToPlaneCoords' argument order.
    complete = DosScanNumber(file, &lon[i]) == 1 && DosScanNumber(file, &lat[i]) == 1;
  }
  DosClose(file);
  if (!complete) MapInfoError("Map data error\n\a", name);
  CutAtLineEnd(MapImageName);

  MapGeoref.P1 = ToPlaneCoords(lat[0], lon[0]);
  MapGeoref.P2 = ToPlaneCoords(lat[1], lon[1]);
  MapGeoref.P3 = ToPlaneCoords(lat[2], lon[2]);
  // Sets the width and height used in the scales below, so it must come before them.
  SetMapScreen();
  double dX3 = MapGeoref.P3.X - MapGeoref.P2.X, dY3 = MapGeoref.P3.Y - MapGeoref.P2.Y;
  double dX1 = MapGeoref.P1.X - MapGeoref.P2.X, dY1 = MapGeoref.P1.Y - MapGeoref.P2.Y;
  double d3 = std::sqrt(dY3 * dY3 + dX3 * dX3);
  double d1 = std::sqrt(dY1 * dY1 + dX1 * dX1);
  if (d3 == 0 || d1 == 0) MapInfoError("Map data error\n\a", name);
  MapGeoref.horizontalScale = MapScreenWidth / d3;
  // The left edge spans 200 rows, 8 more than the map area: 1000 m gives 0.2.
  MapGeoref.verticalScale = (MapScreenHeight + 8) / d1;
  MapGeoref.rotation = std::atan2(dX3, dY3);
  MapGeoref.cosRotation = std::cos(MapGeoref.rotation);
  MapGeoref.sinRotation = std::sin(MapGeoref.rotation);
  MapShown = 1;
  MapAvailable = 1;
}
