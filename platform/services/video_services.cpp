// The screen as the program sets it: the video BIOS (interrupt 10h), the
// palmtop's graphics service (5Fh) and the display memory at B800h.
#include "platform/machine/machine_state.h"

using namespace machine_room;

// ---------------------------------------------------------------------------
// Video BIOS.

// 80 columns; mode 6 while the graphics screen is on, else mode 3.
uint16_t BiosGetVideoMode() { return machine.display.Graphics() ? 0x5006 : 0x5003; }

void BiosSetCursorShape(uint16_t shape) {
  bool visible = (shape & 0x2000) == 0;
  if (machine.settings.hostStreams && machine.host.OutputIsTerminal()) machine.presenter.SetCursorVisible(visible);
}

// ---------------------------------------------------------------------------
// Graphics service and display memory.

void GfxSetVideoMode(uint8_t mode) {
  Step();
  machine.display.SetMode(mode);
  ConsoleModel& console = machine.console.ModelToChange();
  console.TrackWritten(machine.display.Graphics());
  // A mode change clears the screen, text and all.
  console.Write("\x1b[2J", 4);
  console.TakeDirtyRows();
  console.ForgetWritten();
}

void GfxSetCurrentPoint(int16_t x, int16_t y) {
  Step();
  machine.display.MoveTo(x, y);
}

void GfxLineTo(int16_t x, int16_t y) {
  Step();
  machine.display.LineTo(x, y);
}

void GfxSetDrawRule(uint8_t rule) {
  Step();
  machine.display.SetRule(rule);
}

uint8_t* DisplayMemory() { return machine.display.Memory(); }

void DisplayMemoryWritten() { machine.display.TouchAll(); }
