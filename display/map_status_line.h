// The status line on row 25 below the map.
#pragma once

void DrawMapStatusLine(double distance);
