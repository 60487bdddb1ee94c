// The host's view of the machine: frames of the console or the graphics
// screen on a terminal, the bytes waiting for a pipe, and screenshots.

#include "platform/machine_state.h"
#include "platform/font8x8.h"
#include "platform/screenshot.h"

namespace machine_room {

void FlushPending() {
  if (machine.pending.empty()) return;
  HostTerminal::WriteFd(machine.pendingFd, machine.pending.data(), machine.pending.size());
  machine.pending.clear();
}

// In graphics mode the BIOS writes text into display memory: each cell the
// program wrote is drawn there with the machine's font (the cells around it
// keep the picture under them).
void DrawTextIntoGraphics() {
  uint32_t rows = machine.console.WrittenRows();
  for (int row = 0; rows; ++row, rows >>= 1) {
    if (!(rows & 1)) continue;
    const uint8_t* cells = machine.console.Row(row);
    const uint8_t* written = machine.console.WrittenCells(row);
    for (int column = 0; column < ConsoleModel::kColumns; ++column) {
      if (!written[column]) continue;
      machine.display.DrawCharacter(row, column, kFont8x8[cells[column]]);
      machine.graphics.NoteText(row, column, cells[column]);  // shown as text on the terminal
    }
  }
  machine.console.ForgetWritten();
  machine.console.TakeDirtyRows();
}

// Brings the host's view up to date: a frame on a terminal, or the bytes
// waiting for a pipe.
void Present() {
  machine.lastFrame = NowMs();
  if (!machine.settings.hostStreams) return;
  if (!machine.host.OutputIsTerminal()) {
    FlushPending();
  } else if (machine.display.Graphics()) {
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
    machine.graphics.Present(machine.display, machine.console);
  } else {
    if (machine.graphicsShown) {
      // Back from graphics: the text screen is drawn anew.
      machine.graphicsShown = false;
      machine.graphics.Leave();
      machine.presenter.EnterScreenMode(machine.console.BellCount());
    }
    machine.presenter.Present(machine.console);
  }
}

// The screen as it is now into the next naviko-NNNN.png of the folder.
void TakeScreenshot() {
  screenshotWanted = 0;
  std::string path = NextScreenshotPath(machine.settings.screenshotFolder);
  if (path.empty()) return;
  if (machine.display.Graphics()) {
    WriteGraphicsScreenshot(path, machine.display);
  } else {
    WriteTextScreenshot(path, machine.console);
  }
}

}  // namespace machine_room
