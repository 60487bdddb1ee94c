// Text over the graphics screen's picture: the characters the program wrote
// in graphics mode, shown as terminal text at their place over the picture
// for as long as their glyphs are still in the display memory (drawing over
// them takes them away), the cells their glyphs show in covered.
#include "platform/ui/graphics_text_overlay.h"

#include <algorithm>
#include <cstring>

#include "platform/devices/font8x8.h"
#include "platform/ui/picture_fit.h"

GraphicsTextOverlay::GraphicsTextOverlay() { std::memset(noted_, 0, sizeof noted_); }

void GraphicsTextOverlay::Note(int row, int column, uint8_t ch) {
  if (row < 0 || row >= kRows || column < 0 || column >= ConsoleModel::kColumns) return;
  noted_[row][column] = ch ? ch : ' ';
  anyNoted_ = true;
}

void GraphicsTextOverlay::Lay(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  const size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(columns);
  wanted_.assign(cells, 0);
  shown_.assign(cells, 0);
}

void GraphicsTextOverlay::Find(const CgaDisplay& display, const Cells& cells) {
  std::fill(wanted_.begin(), wanted_.end(), 0);
  if (!anyNoted_ || rows_ == 0) return;
  const uint8_t* memory = display.Memory();
  const int width = static_cast<int>(cells.width), height = static_cast<int>(cells.height);
  const int cellWidth = cells.cellWidth, cellHeight = cells.cellHeight;
  bool any = false;
  // The text whose glyphs are still in the display memory.
  for (int row = 0; row < kRows; ++row) {
    uint8_t* noted = noted_[row];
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
  }
  anyNoted_ = any;
  // Each stretch of a row's text, without the blanks at its ends.
  auto forEachStretch = [](const uint8_t* noted, auto&& take) {
    for (int column = 0; column < ConsoleModel::kColumns;) {
      if (!noted[column] || noted[column] == ' ') {
        ++column;
        continue;
      }
      int end = column;
      while (end < ConsoleModel::kColumns && noted[end]) ++end;
      while (noted[end - 1] == ' ') --end;
      take(column, end);
      column = end;
    }
  };
  // The picture rows, and so the terminal rows, a console row shows in.
  auto rowsShowing = [&](int row) { return picture_fit::BlocksShowing(height, cells.mapHeight, row * 8, row * 8 + 8); };
  // Every terminal cell that shows any pixel of a stretch's 8 x 8 character
  // cells is covered (a blank, unless text comes there): at whatever
  // fraction of a terminal cell a character cell spans, none of the
  // picture's own letters shows beside the text.
  bool text[kRows] = {};
  for (int row = 0; row < kRows; ++row) {
    const picture_fit::Span down = rowsShowing(row);
    if (down.first >= down.end) continue;
    const int top = down.first / cellHeight, bottom = std::min((down.end - 1) / cellHeight, rows_ - 1);
    forEachStretch(noted_[row], [&](int column, int end) {
      text[row] = true;
      const picture_fit::Span across = picture_fit::BlocksShowing(width, CgaDisplay::kWidth, column * 8, end * 8);
      const int left = across.first / cellWidth, right = std::min((across.end - 1) / cellWidth, columns_ - 1);
      for (int r = top; r <= bottom; ++r) {
        uint8_t* wanted = &wanted_[static_cast<size_t>(r) * static_cast<size_t>(columns_)];
        for (int c = left; c <= right; ++c) wanted[c] = ' ';
      }
    });
  }
  // The text itself: each stretch from the first cell its characters show
  // in, and a terminal row of its own for each console row, as the console
  // has them. Where the picture gives two console rows one terminal row (a
  // small picture), the lower one goes to the row below.
  int nextRow = 0;
  for (int row = 0; row < kRows; ++row) {
    if (!text[row]) continue;
    const int terminalRow = std::max(rowsShowing(row).first / cellHeight, nextRow);
    if (terminalRow >= rows_) break;
    nextRow = terminalRow + 1;
    uint8_t* wanted = &wanted_[static_cast<size_t>(terminalRow) * static_cast<size_t>(columns_)];
    const uint8_t* noted = noted_[row];
    forEachStretch(noted, [&](int column, int end) {
      int at = picture_fit::BlocksShowing(width, CgaDisplay::kWidth, column * 8, end * 8).first / cellWidth;
      for (int c = column; c < end && at < columns_; ++c, ++at) wanted[at] = noted[c];
    });
  }
}
