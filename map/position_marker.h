// The crosshair and track on the map.
#pragma once

struct MarkerPosition {
  int column;
  int row;
};
extern MarkerPosition LastMarker;

void PlotPositionMarker(double& distance, double latitude, double longitude);
