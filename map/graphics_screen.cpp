#include "map/graphics_screen.h"

#include "platform/pc.h"

uint16_t StartupVideoMode;
int16_t MapScreenWidth;
int16_t MapScreenHeight;

void SaveStartupVideoMode() { StartupVideoMode = BiosGetVideoMode(); }

void SetCursorShape(uint16_t shape) { BiosSetCursorShape(shape); }

void SetMapScreen() {
  MapScreenWidth = 640;
  MapScreenHeight = 192;
}

// The machine has no graphics mode yet, and no map can be read, so these are
// never reached.
void ShowMap(char*) {}
void LeaveGraphicsMode() {}
void DrawLine(int16_t, int16_t, int16_t, int16_t) {}
