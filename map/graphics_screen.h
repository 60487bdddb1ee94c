// The screen's video modes, the map image and line drawing over it.
#pragma once

#include <cstdint>

struct DosFile;

extern uint16_t StartupVideoMode;
extern int16_t MapScreenWidth;
extern int16_t MapScreenHeight;

// The name buffers ShowMap and LoadPcxToScreen are given (MapImageName) hold
// this many bytes, the terminating NUL included.
constexpr int kPcxNameSize = 128;

void SaveStartupVideoMode();
void SetCursorShape(uint16_t shape);
void SetMapScreen();
// Returns only when the image is on the screen; otherwise ends the program.
void ShowMap(char* name);
void LeaveGraphicsMode();
// 1 while the screen is in the graphics mode (whatever MapShown says).
int16_t InGraphicsMode();
void DrawLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2);

// The steps ShowMap is made of, open to the tests.
void EnterGraphicsMode();
// Decodes the PCX image into display memory. name is a buffer of
// kPcxNameSize bytes; ".pcx" is appended to a name without any ".".
// 0 drawn, -1 cannot open (or no room for the extension), -2 short header,
// -4 not run-length encoded.
int16_t LoadPcxToScreen(char* name);
// One run-length packet: 0 with value and count (0 to 63) stored, or -1 at
// the end of the file.
int16_t ReadPcxPacket(DosFile* file, uint8_t* value, int16_t* count);
void SetDrawRule(int16_t rule);
