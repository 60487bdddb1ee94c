// The host's view of the machine: frames of the console or the graphics
// screen on a terminal, the bytes waiting for a pipe, and screenshots.

#include <cstring>

#include "platform/host/shown_text.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/terminal_title.h"
#include "platform/devices/font8x8.h"
#include "platform/ui/screenshot.h"

namespace machine_room {

// How long the title says what F12 (or SIGUSR1) did.
constexpr int64_t kScreenshotSaidNs = 4'000'000'000LL;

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
  if (machine.host.SendSome()) machine.nextFrameMs = NowMs() + kFrameMs;
}

// The program's keys for the screen the user sees, on the terminal's title:
// nothing on the screen names them once the map is up.
void ShowKeys() {
  static int shown = 0;
  int state = machine.display.Graphics() ? 2 : machine.presenter.ScreenMode() ? 1 : 0;
  if (state == shown) return;
  shown = state;
  SetTitlePart(TitlePart::kKeys, state == 2   ? "M text, P pause, T set the clock, ESC end, F12 screenshot"
                                 : state == 1 ? "M map, S offsets, P pause, T set the clock, ESC end, F12 screenshot"
                                              : "");
}

// Brings the host's view up to date: a frame on a terminal, or the bytes
// waiting for a pipe. No frame starts while the last one is still on its
// way, nor, in graphics, before the terminal has said it has drawn the last
// one: a slow terminal sees fewer frames, the program never waits for it.
void Present() {
  if (!machine.settings.hostStreams) return;
  if (!machine.host.OutputIsTerminal()) {
    machine.nextFrameMs = NowMs() + kFrameMs;
    FlushPending();
    return;
  }
  if (machine.host.Unsent() > 0) {
    machine.frameOwed = true;
    return;
  }
  // The terminal has not yet drawn the last frame: this one waits for its
  // answer, and is drawn then from what is there by that time (or once the
  // answer is late). At the end nothing waits: the last screen goes at once.
  if (!machine.exiting && !machine.host.FrameMayGo(NowMs())) {
    machine.frameOwed = true;
    machine.nextFrameMs = machine.host.StatusWaitEnds();
    return;
  }
  machine.frameOwed = false;
  machine.nextFrameMs = NowMs() + kFrameMs;
  ShowKeys();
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
    // A frame of the picture is followed by a status request: its answer
    // says the terminal has drawn it.
    if (machine.graphics.Present(machine.display, machine.console.Model()) && !machine.exiting) {
      machine.host.AskStatus(NowMs());
    }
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
  if (machine.host.Unsent() > 0) machine.nextFrameMs = kNever / 2;
}

// The screen as it is now into the next naviko-NNNN.png of the folder.
void TakeScreenshot() {
  screenshotWanted = 0;
  std::string path = machine.display.Graphics()
                         ? SaveGraphicsScreenshot(machine.settings.screenshotFolder, machine.display)
                         : SaveTextScreenshot(machine.settings.screenshotFolder, machine.console.Model());
  // Said on the title for a few seconds.
  const std::string& folder = machine.settings.screenshotFolder;
  std::string said = !path.empty() ? "screenshot " + shown_text::Shown(path)
                                   : "no screenshot: " + shown_text::Shown(folder.empty() ? "." : folder) + ": " +
                                         ScreenshotFailure();
  SetTitlePartUntil(TitlePart::kMoment, said, MachineNow() + kScreenshotSaidNs);
}

}  // namespace machine_room
