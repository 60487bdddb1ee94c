#include "map/position_marker.h"

MarkerPosition LastMarker = {-1, -1};

// Map display cannot be entered yet (no map info file is read), so nothing
// calls this.
void PlotPositionMarker(double&, double, double) {}
