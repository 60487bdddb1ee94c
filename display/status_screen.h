// The text status screen, rows 1 to 6.
#pragma once

void DrawStatusScreen();
