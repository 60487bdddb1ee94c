// The graphics presenter (braille, sixel, kitty) into a real terminal
// emulator (libvterm, which shows the text and passes over the pictures) of
// a random size and cell size, with resizes, lines drawn, text written over
// the map and status lines between frames: nothing scrolls, the status line
// is the console's, and every sixel image and kitty edit lies inside the
// picture's room above the status line.
//
// Input: the mode, the size and the cell size, then steps of three bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/devices/cga_display.h"
#include "platform/devices/console_model.h"
#include "platform/devices/cp437.h"
#include "platform/devices/font8x8.h"
#include "platform/ui/graphics_presenter.h"
#include "tests/fuzz/fuzz_terminal.h"

namespace {

using fuzz_terminal::Emulator;
using fuzz_terminal::scrolled;

long Number(const std::string& text, size_t& at) {
  long value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value < 1000000) value = value * 10 + (text[at++] - '0');
  return value;
}

// Every picture command: a sixel image placed at a cell, or a kitty edit at
// a pixel, inside the picture (width x height pixels) that ends above the
// status row.
bool PicturesInside(const std::string& sent, const GraphicsPresenter& presenter, int cellHeight) {
  long row = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent.compare(i, 2, "\x1b[") == 0) {
      size_t at = i + 2;
      long r = Number(sent, at);
      if (at < sent.size() && sent[at] == ';') {
        ++at;
        Number(sent, at);
        if (at < sent.size() && sent[at] == 'H') row = r - 1;
      }
    } else if (sent.compare(i, 11, "\x1bP0;1q\"1;1;") == 0) {
      size_t at = i + 11;
      long width = Number(sent, at);
      ++at;
      long height = Number(sent, at);
      if (width > presenter.PictureWidth() || row * cellHeight + height > presenter.PictureHeight()) return false;
    } else if (sent.compare(i, 9, "\x1b_Ga=f,r=") == 0) {
      size_t x = sent.find(",x=", i), y = sent.find(",y=", i);
      if (x == std::string::npos || y == std::string::npos) return false;
      x += 3;
      y += 3;
      if (Number(sent, x) >= presenter.PictureWidth() || Number(sent, y) >= presenter.PictureHeight()) return false;
    }
  }
  return true;
}

uint32_t Shown(uint8_t ch) { return ch >= 0x20 && ch < 0x7f ? ch : kCp437[ch]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static const GraphicsPresenter::Mode kModes[] = {GraphicsPresenter::Mode::Braille, GraphicsPresenter::Mode::Sixel,
                                                   GraphicsPresenter::Mode::Kitty};
  int columns = 1 + data[1] % 160, rows = 1 + data[2] % 60;
  int cellWidth = data[3] % 24, cellHeight = data[4] % 40;
  Emulator terminal(rows, columns, true);
  GraphicsPresenter presenter(terminal);
  presenter.SetMode(kModes[data[0] % 3]);
  presenter.SetTerminalSize(columns, rows);
  presenter.SetCellPixelSize(cellWidth, cellHeight);
  CgaDisplay display;
  display.SetMode(0x06);
  ConsoleModel console;
  presenter.Begin();
  scrolled = 0;
  for (size_t at = 5; at + 3 <= size; at += 3) {
    uint8_t kind = data[at], a = data[at + 1], b = data[at + 2];
    switch (kind % 6) {
      case 0:  // a line
        display.SetRule(kind & 8 ? CgaDisplay::kXor : CgaDisplay::kReplace);
        display.MoveTo(static_cast<int16_t>(a * 3), static_cast<int16_t>(b % 200));
        display.LineTo(static_cast<int16_t>(b * 3), static_cast<int16_t>(a % 200));
        break;
      case 1: {  // text over the map
        int row = (kind >> 3) % 25, column = a % 80;
        display.DrawCharacter(row, column, kFont8x8[b]);
        presenter.NoteText(row, column, b);
        break;
      }
      case 2: {  // the status line
        char text[16];
        int n = std::snprintf(text, sizeof text, "\x1b[25;%dH%c%c", 1 + a % 80, b, a);
        console.Write(text, static_cast<size_t>(n));
        break;
      }
      case 3: {  // a resize
        columns = 1 + a % 160;
        rows = 1 + b % 60;
        int before = scrolled;
        terminal.Resize(rows, columns);
        scrolled = before;  // the emulator's own reflow is no scroll of ours
        presenter.SetTerminalSize(columns, rows);
        if (kind & 8) {
          cellWidth = a % 24;
          cellHeight = b % 40;
          presenter.SetCellPixelSize(cellWidth, cellHeight);
        }
        break;
      }
      case 4:
        presenter.SetMode(kModes[a % 3]);
        break;
      case 5: {  // a frame
        terminal.sent.clear();
        presenter.Present(display, console);
        if (scrolled) __builtin_trap();
        int shownHeight = cellHeight > 0 ? cellHeight : GraphicsPresenter::kDefaultCellHeight;
        if (presenter.ShowsPixels() && !PicturesInside(terminal.sent, presenter, shownHeight)) __builtin_trap();
        int statusRow = presenter.StatusTerminalRow();
        if (statusRow < 0 || statusRow >= rows) __builtin_trap();
        for (int c = 0; c < std::min(columns, ConsoleModel::kColumns); ++c) {
          uint32_t want = Shown(console.Cell(ConsoleModel::kRows - 1, c)), got = terminal.Cell(statusRow, c);
          if (!(want == ' ' && got == 0) && got != want) __builtin_trap();
        }
        break;
      }
    }
  }
  return 0;
}
