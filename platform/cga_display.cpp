/*
 * Keeps the display memory that lines and characters are drawn into, and notes which rows changed.
 * LineTo starts at the current point and sends each pixel through Plot, which applies the drawing
 * rule; DrawCharacter overwrites whole bytes whatever the rule. Both mark a row only when a byte
 * in it changes, and TakeDirtyRows hands the marks over and clears them.
 */
#include "platform/cga_display.h"

#include <cstdlib>
#include <cstring>

void CgaDisplay::SetMode(uint8_t mode) {
  graphics_ = mode == 0x06;
  std::memset(memory_.get(), 0, kMemorySize);
  rule_ = kReplace;
  x_ = y_ = 0;
  TouchAll();
}

void CgaDisplay::TouchAll() {
  for (uint64_t& word : dirty_) word = ~0ull;
  ++changes_;
}

// One bit per row, 64 to a word: row 70 is bit 6 of dirty_[1].
void CgaDisplay::MarkRow(int y) { dirty_[y >> 6] |= 1ull << (y & 63); }

void CgaDisplay::Plot(int x, int y) {
  if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
  uint8_t& byte = memory_[RowOffset(y) + (x >> 3)];
  // The leftmost pixel is the top bit: x = 10 gives byte 1 and mask 0x20.
  uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
  uint8_t old = byte;
  switch (rule_) {
    case kReplace:
    case kOr: byte |= bit; break;  // the foreground colour
    case kAnd: break;              // foreground AND pixel: the pixel as it is
    default: byte ^= bit; break;
  }
  if (byte != old) {
    MarkRow(y);
    ++changes_;
  }
}

void CgaDisplay::LineTo(int16_t x, int16_t y) {
  // Bresenham: every pixel from one end to the other once, both ends
  // included, so that a line drawn twice with exclusive-or leaves nothing.
  int x0 = x_, y0 = y_, x1 = x, y1 = y;
  int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  // From (0,0) to (2,1) error starts at 1 and the pixels are (0,0), (1,1), (2,1).
  int error = dx + dy;
  for (;;) {
    Plot(x0, y0);
    if (x0 == x1 && y0 == y1) break;
    int e2 = 2 * error;
    if (e2 >= dy) {
      error += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      error += dx;
      y0 += sy;
    }
  }
  x_ = x;
  y_ = y;
}

void CgaDisplay::DrawCharacter(int row, int column, const uint8_t glyph[8]) {
  if (row < 0 || row >= kHeight / 8 || column < 0 || column >= kBytesPerRow) return;
  for (int line = 0; line < 8; ++line) {
    int y = row * 8 + line;
    uint8_t& byte = memory_[RowOffset(y) + column];
    if (byte != glyph[line]) {
      byte = glyph[line];
      MarkRow(y);
      ++changes_;
    }
  }
}

CgaDisplay::DirtyRows CgaDisplay::TakeDirtyRows() {
  DirtyRows rows;
  for (int i = 0; i < 4; ++i) {
    rows.bits[i] = dirty_[i];
    dirty_[i] = 0;
  }
  return rows;
}
