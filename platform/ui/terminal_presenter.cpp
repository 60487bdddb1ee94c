/*
 * Keeps a copy of what the terminal holds (cells, cursor, bells) and sends the difference between
 * it and the console model. Present compares the dirty rows with that copy, collects text and
 * escape sequences in one buffer, and hands the sink the whole frame in a single write. The copy
 * must change together with what is sent, or later frames would skip cells that are wrong on the
 * terminal. Until EnterScreenMode is called, Present does nothing and cursor visibility goes
 * straight to the sink.
 */
#include "platform/ui/terminal_presenter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/devices/cp437.h"

namespace {
constexpr char kBeginUpdate[] = "\x1b[?2026h";
constexpr char kEndUpdate[] = "\x1b[?2026l";
// Cells of unchanged text worth resending rather than moving the cursor.
constexpr int kGapToBridge = 4;
}  // namespace

TerminalPresenter::TerminalPresenter(TerminalSink& sink) : sink_(sink) {
  std::memset(shown_, ' ', sizeof shown_);
  frame_.reserve(16384);
}

void TerminalPresenter::EnterScreenMode(uint64_t bellsSoFar) {
  screenMode_ = true;
  shownBells_ = bellsSoFar;
  fullRedraw_ = true;
}

void TerminalPresenter::SetCursorVisible(bool visible) {
  cursorVisible_ = visible;
  // In screen mode the change waits for the next Present. Both sequences are 6 bytes long.
  if (!screenMode_ && visible != shownCursorVisible_) {
    sink_.Write(visible ? "\x1b[?25h" : "\x1b[?25l", 6);
    shownCursorVisible_ = visible;
  }
}

void TerminalPresenter::SetTerminalSize(int columns, int rows) {
  // At least one row and column, so that the cursor clamp in Present never goes below 0.
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  if (columns == columns_ && rows == rows_) return;
  columns_ = columns;
  rows_ = rows;
  if (screenMode_) fullRedraw_ = true;
}

int TerminalPresenter::ShownRows() const { return std::min(rows_, static_cast<int>(ConsoleModel::kRows)); }
int TerminalPresenter::ShownColumns() const { return std::min(columns_, static_cast<int>(ConsoleModel::kColumns)); }

bool TerminalPresenter::CursorShown(const ConsoleModel& model) const {
  return model.CursorRow() < ShownRows() && model.CursorColumn() < ShownColumns();
}

// Positions count from 0 here and from 1 on the terminal: row 0, column 0 goes as ESC[1;1H.
void TerminalPresenter::AppendMove(int row, int column) {
  char text[16];
  int n = std::snprintf(text, sizeof text, "\x1b[%d;%dH", row + 1, column + 1);
  frame_.append(text, static_cast<size_t>(n));
}

void TerminalPresenter::AppendCell(uint8_t ch) {
  if (ch >= 0x20 && ch < 0x7f) {
    frame_.push_back(static_cast<char>(ch));
    return;
  }
  // Other bytes go through the code page table and out as UTF-8: U+2500 becomes e2 94 80.
  uint16_t u = kCp437[ch];
  if (u < 0x80) {
    frame_.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    frame_.push_back(static_cast<char>(0xc0 | u >> 6));
    frame_.push_back(static_cast<char>(0x80 | (u & 0x3f)));
  } else {
    frame_.push_back(static_cast<char>(0xe0 | u >> 12));
    frame_.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3f)));
    frame_.push_back(static_cast<char>(0x80 | (u & 0x3f)));
  }
}

bool TerminalPresenter::Present(ConsoleModel& model) {
  if (!screenMode_) return false;
  const int rows = ShownRows(), columns = ShownColumns();
  // One bit for each row shown, 25 at most, so the shift stays within 32 bits. Changes below the
  // part shown are dropped here; a new terminal size redraws them.
  const uint32_t shownRows = (1u << rows) - 1;
  uint32_t dirty = model.TakeDirtyRows() & shownRows;
  frame_.clear();
  frame_ += kBeginUpdate;
  size_t empty = frame_.size();
  if (fullRedraw_) {
    // The whole host screen goes, scrollback and all the lines before.
    frame_ += "\x1b[?25l\x1b[H\x1b[2J";
    shownCursorVisible_ = false;
    shownCursorRow_ = 0;
    shownCursorColumn_ = 0;
    // The terminal is blank now, so of the rows marked dirty only cells that aren't blank are
    // sent.
    std::memset(shown_, ' ', sizeof shown_);
    dirty = shownRows;
    fullRedraw_ = false;
  }
  for (int row = 0; dirty; ++row, dirty >>= 1) {
    if (!(dirty & 1)) continue;
    const uint8_t* cells = model.Row(row);
    uint8_t* shown = shown_[row];
    int column = 0;
    while (column < columns) {
      if (cells[column] == shown[column]) {
        ++column;
        continue;
      }
      // A run of changes, bridging short stretches of unchanged cells.
      int end = column + 1, last = column;
      // Changes at columns 10 and 14 go as one run, with 11 to 13 sent again; changes at 10 and 15
      // go as two.
      while (end < columns && end - last <= kGapToBridge) {
        if (cells[end] != shown[end]) last = end;
        ++end;
      }
      if (shownCursorVisible_) {
        frame_ += "\x1b[?25l";
        shownCursorVisible_ = false;
      }
      AppendMove(row, column);
      for (int c = column; c <= last; ++c) {
        AppendCell(cells[c]);
        shown[c] = cells[c];
      }
      // No cursor row is -1, so the move below is sent after any cells.
      shownCursorRow_ = -1;
      column = last + 1;
    }
  }
  // Several bells since the last frame ring as one.
  if (model.BellCount() != shownBells_) {
    frame_ += '\a';
    shownBells_ = model.BellCount();
  }
  // A cursor outside the part shown waits, hidden, in the nearest cell.
  int cursorRow = std::min(model.CursorRow(), rows - 1);
  int cursorColumn = std::min(model.CursorColumn(), columns - 1);
  if (cursorRow != shownCursorRow_ || cursorColumn != shownCursorColumn_) {
    AppendMove(cursorRow, cursorColumn);
    shownCursorRow_ = cursorRow;
    shownCursorColumn_ = cursorColumn;
  }
  bool visible = cursorVisible_ && CursorShown(model);
  if (visible != shownCursorVisible_) {
    frame_ += visible ? "\x1b[?25h" : "\x1b[?25l";
    shownCursorVisible_ = visible;
  }
  // Nothing was added after the opening sequence, so nothing is written.
  if (frame_.size() == empty) return false;
  frame_ += kEndUpdate;
  sink_.Write(frame_.data(), frame_.size());
  return true;
}

void TerminalPresenter::Finish(ConsoleModel& model) {
  if (screenMode_) {
    cursorVisible_ = true;
    Present(model);
    if (!CursorShown(model)) {
      // What comes after the program starts on a line of its own: below the
      // console's cursor row, or below the terminal's last row.
      frame_.clear();
      // With 20 rows shown and the cursor in row 22, this moves to row 19, the last, where the
      // line feed scrolls the screen up.
      AppendMove(std::min(model.CursorRow(), ShownRows() - 1), 0);
      frame_ += "\r\n\x1b[?25h";
      sink_.Write(frame_.data(), frame_.size());
      shownCursorVisible_ = true;
      shownCursorRow_ = -1;
    }
  } else if (!shownCursorVisible_) {
    sink_.Write("\x1b[?25h", 6);
    shownCursorVisible_ = true;
  }
}
