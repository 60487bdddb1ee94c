// The host's view of the machine: frames of the console or the graphics
// screen on a terminal, the bytes waiting for a pipe, and screenshots.

#include <cstring>

#include "platform/machine/machine_state.h"
#include "platform/devices/font8x8.h"
#include "platform/ui/screenshot.h"

namespace machine_room {

void FlushPending() {
  if (machine.console.HostLength() == 0) return;
  HostTerminal::WriteFd(machine.pendingFd, machine.console.HostBytes(), machine.console.HostLength());
  machine.console.TakeHostBytes();
}

// In graphics mode the BIOS writes text into display memory: each cell the
// program wrote is drawn there with the machine's font (the cells around it
// keep the picture under them). A cell that still shows the character
// written, untouched since, is not drawn again.
void DrawTextIntoGraphics() {
  ConsoleModel& console = machine.console.Model();
  uint32_t rows = console.WrittenRows();
  for (int row = 0; rows; ++row, rows >>= 1) {
    if (!(rows & 1)) continue;
    const uint8_t* cells = console.Row(row);
    const uint8_t* written = console.WrittenCells(row);
    for (int column = 0; column < ConsoleModel::kColumns; ++column) {
      if (!written[column]) continue;
      machine.display.DrawCharacter(row, column, cells[column], kFont8x8[cells[column]]);
      machine.graphics.NoteText(row, column, cells[column]);  // shown as text on the terminal
    }
  }
  console.ForgetWritten();
  console.TakeDirtyRows();
}

// Hands the terminal what it takes of the frame on its way; once all of it
// has left, the next frame may follow a frame's time later.
void SendTerminalOutput() {
  if (machine.host.Unsent() == 0) return;
  int64_t now = NowMs();
  if (now == machine.lastSendTry) return;  // a busy program tries once a millisecond
  machine.lastSendTry = now;
  if (machine.host.SendSome()) machine.lastFrame = NowMs();
}

// Brings the host's view up to date: a frame on a terminal, or the bytes
// waiting for a pipe. No frame starts while the last one is still on its
// way: a slow terminal sees fewer frames, the program never waits for it.
void Present() {
  if (!machine.settings.hostStreams) return;
  if (!machine.host.OutputIsTerminal()) {
    machine.lastFrame = NowMs();
    FlushPending();
    return;
  }
  if (machine.host.Unsent() > 0) {
    machine.frameOwed = true;
    return;
  }
  machine.frameOwed = false;
  machine.lastFrame = NowMs();
  if (machine.display.Graphics()) {
    if (!machine.graphicsShown) {
      // The terminal is asked once, when graphics are first shown.
      if (machine.settings.graphics == 'a') {
        GraphicsPresenter::Mode mode = AskTerminalForGraphics();
        machine.graphics.SetMode(mode);
        machine.settings.graphics = mode == GraphicsPresenter::Mode::Kitty   ? 'k'
                                    : mode == GraphicsPresenter::Mode::Sixel ? 's'
                                                                             : 'b';
      }
      machine.graphics.Begin();
      machine.graphicsShown = true;
    }
    if (machine.display.ChangeCount() != machine.shownPixels) {
      machine.shownPixels = machine.display.ChangeCount();
      const uint8_t* memory = machine.display.Memory();
      if (std::memcmp(memory, machine.shownMemory, sizeof machine.shownMemory) == 0) {
        machine.display.TakeDirtyRows();  // drawn and drawn away: nothing to send
      } else {
        std::memcpy(machine.shownMemory, memory, sizeof machine.shownMemory);
      }
    }
    machine.graphics.Present(machine.display, machine.console.Model());
  } else {
    if (machine.graphicsShown) {
      // Back from graphics: the text screen is drawn anew.
      machine.graphicsShown = false;
      machine.graphics.Leave();
      machine.presenter.EnterScreenMode(machine.console.Model().BellCount());
    }
    machine.presenter.Present(machine.console.Model());
  }
  // A frame that did not leave whole counts from when its last byte does.
  if (machine.host.Unsent() > 0) machine.lastFrame = kNever / 2;
}

// The screen as it is now into the next naviko-NNNN.png of the folder.
void TakeScreenshot() {
  screenshotWanted = 0;
  if (machine.display.Graphics()) {
    SaveGraphicsScreenshot(machine.settings.screenshotFolder, machine.display);
  } else {
    SaveTextScreenshot(machine.settings.screenshotFolder, machine.console.Model());
  }
}

}  // namespace machine_room
