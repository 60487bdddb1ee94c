// The reference origin (the first fix used) and the offsets from it.
#pragma once

#include "geodesy/plane_coords.h"

extern PlaneCoord ReferenceOrigin;

void SetReferenceOrigin(double latitude, double longitude);
// Prints "North ... East ... Dist." where the cursor stands.
void ShowRelativePosition(double latitude, double longitude);
