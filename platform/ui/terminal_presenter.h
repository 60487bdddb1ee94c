// Draws the console model onto a host terminal: plain lines until the
// program first clears the screen, then the 80 x 25 screen at the top left,
// sending only the cells that changed, each frame wrapped in the
// synchronized-update mode so that no frame is seen half drawn.
//
// A terminal smaller than the console shows its top left part: the cells
// outside are not sent, so that nothing wraps or scrolls. Every frame that
// writes cells ends with a cursor move, so the cursor is never left after a
// row's last cell, where the next character would wrap. While the console's
// cursor is outside the part shown, the terminal's is hidden.
#pragma once

#include <cstdint>
#include <string>

#include "platform/devices/console_model.h"
#include "platform/host/host_terminal.h"

class TerminalPresenter {
 public:
  explicit TerminalPresenter(TerminalSink& sink);

  bool ScreenMode() const { return screenMode_; }
  // Before the first clear the program's bytes go out as they are.
  void PassThrough(const char* bytes, size_t count) { sink_.Write(bytes, count); }
  // The program cleared the console for the first time: from now on frames.
  // Bells rung so far went out with the plain lines.
  void EnterScreenMode(uint64_t bellsSoFar);
  void SetCursorVisible(bool visible);
  // The host terminal's size in character cells. A new size redraws
  // everything at the next frame.
  void SetTerminalSize(int columns, int rows);

  // One frame of what changed since the last one; false when nothing did.
  bool Present(ConsoleModel& model);
  // The last frame; the terminal's cursor shown and left after the console's.
  void Finish(ConsoleModel& model);

 private:
  void AppendCell(uint8_t ch);
  void AppendMove(int row, int column);
  int ShownRows() const;
  int ShownColumns() const;
  bool CursorShown(const ConsoleModel& model) const;

  TerminalSink& sink_;
  bool screenMode_ = false;
  bool fullRedraw_ = false;
  int columns_ = ConsoleModel::kColumns;
  int rows_ = ConsoleModel::kRows;
  bool cursorVisible_ = true;
  bool shownCursorVisible_ = true;
  int shownCursorRow_ = -1;
  int shownCursorColumn_ = -1;
  uint64_t shownBells_ = 0;
  uint8_t shown_[ConsoleModel::kRows][ConsoleModel::kColumns];
  std::string frame_;
};
