// Text over the graphics screen's picture: the characters the program wrote
// in graphics mode, shown as terminal text at their place over the picture
// for as long as their glyphs are still in the display memory (drawing over
// them takes them away), and the picture put back where they went.
#include <algorithm>
#include <cstring>

#include "platform/font8x8.h"
#include "platform/graphics_presenter.h"
#include "platform/kitty_encoder.h"
#include "platform/terminal_text.h"

void GraphicsPresenter::NoteText(int row, int column, uint8_t ch) {
  if (row < 0 || row >= kStatusRow || column < 0 || column >= ConsoleModel::kColumns) return;
  noted_[row][column] = ch ? ch : ' ';
  anyNoted_ = true;
}

void GraphicsPresenter::FindText(const CgaDisplay& display) {
  std::fill(wantedText_.begin(), wantedText_.end(), 0);
  if (!anyNoted_ || pictureRows_ == 0) return;
  const uint8_t* memory = display.Memory();
  const int64_t width = scaler_.Width(), height = scaler_.Height();
  const int cellWidth = pixels_ ? CellWidth() : 2, cellHeight = pixels_ ? CellHeight() : 4;
  bool any = false;
  for (int row = 0; row < kStatusRow; ++row) {
    uint8_t* noted = noted_[row];
    // The text whose glyphs are still in the display memory.
    for (int column = 0; column < ConsoleModel::kColumns; ++column) {
      if (!noted[column]) continue;
      const uint8_t* glyph = kFont8x8[noted[column]];
      for (int line = 0; line < 8; ++line) {
        if (memory[CgaDisplay::RowOffset(row * 8 + line) + column] != glyph[line]) {
          noted[column] = 0;
          break;
        }
      }
      any |= noted[column] != 0;
    }
    const int terminalRow = static_cast<int>(row * 8 * height / kMapHeight / cellHeight);
    if (terminalRow >= pictureRows_) continue;
    uint8_t* wanted = &wantedText_[static_cast<size_t>(terminalRow) * static_cast<size_t>(columns_)];
    // Each stretch of it, without the blanks at its ends, from the cell its
    // first character is over.
    for (int column = 0; column < ConsoleModel::kColumns;) {
      if (!noted[column] || noted[column] == ' ') {
        ++column;
        continue;
      }
      int end = column;
      while (end < ConsoleModel::kColumns && noted[end]) ++end;
      while (noted[end - 1] == ' ') --end;
      int at = static_cast<int>(column * 8 * width / CgaDisplay::kWidth / cellWidth);
      for (int c = column; c < end && at < columns_; ++c, ++at) wanted[at] = noted[c];
      column = end;
    }
  }
  anyNoted_ = any;
}

void GraphicsPresenter::AppendKittyRect(int row, int firstColumn, int endColumn, bool hole) {
  const int cellWidth = CellWidth(), cellHeight = CellHeight();
  const int left = firstColumn * cellWidth, top = row * cellHeight;
  const int right = std::min(endColumn * cellWidth, scaler_.Width()), bottom = std::min(top + cellHeight, scaler_.Height());
  if (left >= right || top >= bottom) return;
  const size_t width = static_cast<size_t>(right - left);
  std::vector<uint8_t>& paints = paints_;
  paints.assign(width * static_cast<size_t>(bottom - top), 0);
  if (!hole) {
    for (int y = top; y < bottom; ++y) {
      const uint8_t* picture = &shown_[static_cast<size_t>(y) * static_cast<size_t>(scaler_.Width()) + static_cast<size_t>(left)];
      uint8_t* paint = &paints[static_cast<size_t>(y - top) * width];
      for (size_t x = 0; x < width; ++x) paint[x] = static_cast<uint8_t>(1 + picture[x]);
    }
  }
  kitty_encoder::AppendEdit(frame_, kKittyImage, left, top, paints.data(), right - left, bottom - top, true);
}

void GraphicsPresenter::AppendText(bool all) {
  (void)all;
  const size_t columns = static_cast<size_t>(columns_);
  if (pixels_ && mode_ == Mode::Kitty) {
    // Holes in the image where text comes, the picture back where it went.
    for (int row = 0; row < pictureRows_; ++row) {
      const uint8_t* wanted = &wantedText_[static_cast<size_t>(row) * columns];
      const uint8_t* shown = &shownText_[static_cast<size_t>(row) * columns];
      for (size_t column = 0; column < columns;) {
        bool comes = wanted[column] && !shown[column], goes = !wanted[column] && shown[column];
        if (!comes && !goes) {
          ++column;
          continue;
        }
        size_t end = column + 1;
        while (end < columns && (comes ? wanted[end] && !shown[end] : !wanted[end] && shown[end])) ++end;
        AppendKittyRect(row, static_cast<int>(column), static_cast<int>(end), comes);
        column = end;
      }
    }
  }
  for (int row = 0; row < pictureRows_; ++row) {
    const uint8_t* wanted = &wantedText_[static_cast<size_t>(row) * columns];
    uint8_t* shown = &shownText_[static_cast<size_t>(row) * columns];
    for (size_t column = 0; column < columns; ++column) {
      if (wanted[column] == shown[column]) continue;
      AppendMove(row, static_cast<int>(column));
      size_t c = column;
      for (; c < columns && wanted[c] != shown[c]; ++c) {
        if (wanted[c]) {
          AppendConsoleCell(frame_, wanted[c]);
        } else if (!pixels_) {
          // The dots under the text come back.
          bool inPicture = c < static_cast<size_t>(pictureColumns_);
          AppendUtf8(frame_, inPicture ? 0x2800u + shownBraille_[static_cast<size_t>(row) * static_cast<size_t>(pictureColumns_) + c] : ' ');
        } else {
          // Sixel has painted the picture there again, kitty has closed
          // the hole: the blank is under it.
          frame_.push_back(' ');
        }
        shown[c] = wanted[c];
      }
      column = c;
    }
  }
}

