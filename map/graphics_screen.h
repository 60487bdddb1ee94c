// The screen's video modes, the map image and line drawing over it.
#pragma once

#include <cstdint>

extern uint16_t StartupVideoMode;
extern int16_t MapScreenWidth;
extern int16_t MapScreenHeight;

void SaveStartupVideoMode();
void SetCursorShape(uint16_t shape);
void SetMapScreen();
// Returns only when the image is on the screen; otherwise ends the program.
void ShowMap(char* name);
void LeaveGraphicsMode();
void DrawLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
