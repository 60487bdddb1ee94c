#include "map/position_marker.h"

#include <cmath>

#include "common/loop_state.h"
#include "geodesy/relative_position.h"
#include "map/graphics_screen.h"
#include "map/map_info.h"

MarkerPosition LastMarker = {-1, -1};

namespace {

// Two lines across the whole map area; the end points (640 and 192) go to
// the graphics service as they are, on the drawing and the erasing pass alike.
void DrawCrosshair(int column, int row) {
  DrawLine(0, static_cast<int16_t>(row), MapScreenWidth, static_cast<int16_t>(row));
  DrawLine(static_cast<int16_t>(column), 0, static_cast<int16_t>(column), MapScreenHeight);
}

}  // namespace

void PlotPositionMarker(double& distance, double latitude, double longitude) {
  PlaneCoord p = ToPlaneCoords(latitude, longitude);
  if (RecordCounter > 0) {
    double dX = p.X - ReferenceOrigin.X, dY = p.Y - ReferenceOrigin.Y;
    distance = std::sqrt(dX * dX + dY * dY) / 1000;
  }
  double dY = p.Y - MapGeoref.P2.Y;
  double dX = p.X - MapGeoref.P2.X;
  // Truncated toward zero, then held inside the map area. The products are
  // clamped as doubles first, so a position far off the map cannot overflow
  // the conversion to an integer.
  auto truncated = [](double v) { return static_cast<long>(std::trunc(std::fmax(-1e9, std::fmin(1e9, v)))); };
  long u = truncated(MapGeoref.horizontalScale * (dY * MapGeoref.cosRotation + dX * MapGeoref.sinRotation));
  long v = (MapScreenHeight + 7) - truncated(MapGeoref.verticalScale * (dX * MapGeoref.cosRotation - dY * MapGeoref.sinRotation));
  if (u < 0) u = 0;
  if (u >= MapScreenWidth) u = MapScreenWidth - 1;
  if (v < 0) v = 0;
  if (v >= MapScreenHeight) v = MapScreenHeight - 1;
  if (LastMarker.column > -1) {
    DrawCrosshair(LastMarker.column, LastMarker.row);
    DrawLine(static_cast<int16_t>(LastMarker.column), static_cast<int16_t>(LastMarker.row), static_cast<int16_t>(u),
             static_cast<int16_t>(v));
  }
  DrawCrosshair(static_cast<int>(u), static_cast<int>(v));
  LastMarker = {static_cast<int>(u), static_cast<int>(v)};
}
