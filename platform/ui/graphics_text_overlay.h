// Text over the graphics screen's picture: the characters the program wrote
// in graphics mode, and for each terminal cell over the picture the
// character wanted there and the one the terminal shows (0 for none). Text
// is wanted for as long as its glyphs are still in the display memory: a
// picture drawn over them takes it away. Each console row's text stands on
// a terminal row of its own, and every terminal cell that shows any pixel
// of its glyphs' character cells is covered (text, or a blank), so that no
// part of the picture's own glyphs shows beside it. The graphics presenter
// lays the cells out and sends what differs.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/devices/cga_display.h"
#include "platform/devices/console_model.h"

class GraphicsTextOverlay {
 public:
  // The console rows over the picture (the last one is the status line).
  static constexpr int kRows = ConsoleModel::kRows - 1;

  GraphicsTextOverlay();

  // Text written in graphics mode at console cell (row, column).
  void Note(int row, int column, uint8_t ch);
  // The terminal cells over the picture, rows by columns; none shown.
  void Lay(int rows, int columns);
  // Where the console's cells fall on the terminal's: the picture's size and
  // a terminal cell's in pixels (or braille dots), and the display rows the
  // picture shows.
  struct Cells {
    int64_t width, height;
    int cellWidth, cellHeight;
    int mapHeight;
  };
  // The text wanted on each terminal cell, from what still stands in the
  // display memory.
  void Find(const CgaDisplay& display, const Cells& cells);

  std::vector<uint8_t>& Wanted() { return wanted_; }
  std::vector<uint8_t>& Shown() { return shown_; }

 private:
  uint8_t noted_[kRows][ConsoleModel::kColumns];
  bool anyNoted_ = false;
  int rows_ = 0;
  int columns_ = 0;
  std::vector<uint8_t> wanted_;
  std::vector<uint8_t> shown_;
};
