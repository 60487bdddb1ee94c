// Text over the graphics screen's picture: the characters the program wrote
// in graphics mode, shown as terminal text at their place over the picture
// for as long as their glyphs are still in the display memory (drawing over
// them takes them away).
#include "platform/ui/graphics_text_overlay.h"

#include <algorithm>
#include <cstring>

#include "platform/devices/font8x8.h"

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
  const int64_t width = cells.width, height = cells.height;
  const int cellWidth = cells.cellWidth, cellHeight = cells.cellHeight;
  bool any = false;
  for (int row = 0; row < kRows; ++row) {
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
    const int terminalRow = static_cast<int>(row * 8 * height / cells.mapHeight / cellHeight);
    if (terminalRow >= rows_) continue;
    uint8_t* wanted = &wanted_[static_cast<size_t>(terminalRow) * static_cast<size_t>(columns_)];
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
