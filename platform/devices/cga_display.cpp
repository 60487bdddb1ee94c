#include "platform/devices/cga_display.h"

#include <algorithm>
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
  for (uint64_t& word : spanned_) word = ~0ull;
  std::memset(dirtyFirst_, 0, sizeof dirtyFirst_);
  std::memset(dirtyLast_, kBytesPerRow - 1, sizeof dirtyLast_);
  stripCount_ = 0;
  std::memset(shown_, 0, sizeof shown_);
  ++changes_;
}

void CgaDisplay::MarkRow(int y, int first, int last) {
  dirty_[y >> 6] |= 1ull << (y & 63);
  uint64_t bit = 1ull << (y & 63);
  if (!(spanned_[y >> 6] & bit)) {
    spanned_[y >> 6] |= bit;
    dirtyFirst_[y] = static_cast<uint8_t>(first);
    dirtyLast_[y] = static_cast<uint8_t>(last);
  } else {
    if (first < dirtyFirst_[y]) dirtyFirst_[y] = static_cast<uint8_t>(first);
    if (last > dirtyLast_[y]) dirtyLast_[y] = static_cast<uint8_t>(last);
  }
  ++changes_;
}

void CgaDisplay::MarkRows(int y0, int y1, int first, int last) {
  for (int y = y0; y <= y1;) {
    int word = y >> 6, from = y & 63, to = (y1 >> 6) == word ? (y1 & 63) : 63;
    uint64_t bits = (to - from == 63 ? ~0ull : ((1ull << (to - from + 1)) - 1)) << from;
    dirty_[word] |= bits;
    y += to - from + 1;
  }
  changes_ += static_cast<uint64_t>(y1 - y0 + 1);
  // The same column again (a crosshair drawn and drawn away) is one strip.
  for (int i = 0; i < stripCount_; ++i) {
    Strip& strip = strips_[i];
    if (strip.first == first && strip.last == last && y0 <= strip.y1 + 1 && y1 >= strip.y0 - 1) {
      strip.y0 = std::min(strip.y0, y0);
      strip.y1 = std::max(strip.y1, y1);
      return;
    }
  }
  if (stripCount_ < kStrips) {
    strips_[stripCount_++] = {y0, y1, static_cast<uint8_t>(first), static_cast<uint8_t>(last)};
    return;
  }
  // Too many: the last one grows over this one too.
  Strip& strip = strips_[kStrips - 1];
  strip.y0 = std::min(strip.y0, y0);
  strip.y1 = std::max(strip.y1, y1);
  strip.first = static_cast<uint8_t>(std::min<int>(strip.first, first));
  strip.last = static_cast<uint8_t>(std::max<int>(strip.last, last));
}

void CgaDisplay::Plot(int x, int y) {
  if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
  if (Apply(memory_[RowOffset(y) + (x >> 3)], static_cast<uint8_t>(0x80 >> (x & 7)))) {
    MarkRow(y, x >> 3, x >> 3);
    shown_[y >> 3][x >> 3] = 0;
  }
}

bool CgaDisplay::Apply(uint8_t& byte, uint8_t mask) const {
  uint8_t old = byte;
  switch (rule_) {
    case kReplace:
    case kOr: byte |= mask; break;  // the foreground colour
    case kAnd: return false;        // foreground AND pixel: the pixel as it is
    default: byte ^= mask; break;
  }
  return byte != old;
}

// A row from x0 to x1 (x0 <= x1), a byte at a time: the same pixels as
// Plot would set one by one, those off the screen skipped.
void CgaDisplay::RowRun(int x0, int x1, int y) {
  if (y < 0 || y >= kHeight || x1 < 0 || x0 >= kWidth || rule_ == kAnd) return;
  if (x0 < 0) x0 = 0;
  if (x1 >= kWidth) x1 = kWidth - 1;
  uint8_t* row = &memory_[RowOffset(y)];
  int first = x0 >> 3, last = x1 >> 3;
  uint8_t head = static_cast<uint8_t>(0xff >> (x0 & 7));
  uint8_t tail = static_cast<uint8_t>(0xff << (7 - (x1 & 7)));
  bool changed = false;
  if (first == last) {
    changed = Apply(row[first], head & tail);
  } else if (rule_ == kXor) {
    // Every pixel flips; whole bytes at once.
    row[first] ^= head;
    for (int i = first + 1; i < last; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    row[last] ^= tail;
    changed = true;
  } else {
    changed = Apply(row[first], head);
    for (int i = first + 1; i < last; ++i) changed |= Apply(row[i], 0xff);
    changed |= Apply(row[last], tail);
  }
  if (!changed) return;
  MarkRow(y, first, last);
  std::memset(&shown_[y >> 3][first], 0, sizeof shown_[0][0] * static_cast<size_t>(last - first + 1));
}

// A column from y0 to y1 (y0 <= y1): one bit in each row's byte.
void CgaDisplay::ColumnRun(int x, int y0, int y1) {
  if (x < 0 || x >= kWidth || y1 < 0 || y0 >= kHeight || rule_ == kAnd) return;
  if (y0 < 0) y0 = 0;
  if (y1 >= kHeight) y1 = kHeight - 1;
  uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
  uint8_t* column = &memory_[x >> 3];
  if (rule_ == kXor) {
    // Every pixel flips: the even rows' bytes, then the odd rows', 80 apart.
    for (int bank = 0; bank < 2; ++bank) {
      int y = y0 + ((y0 & 1) != bank);
      if (y > y1) continue;
      uint8_t* at = column + RowOffset(y);
      for (; y <= y1; y += 2, at += kBytesPerRow) *at ^= bit;
    }
    MarkRows(y0, y1, x >> 3, x >> 3);
  } else {
    for (int y = y0; y <= y1; ++y) {
      uint8_t& byte = column[RowOffset(y)];
      if (!(byte & bit)) {
        byte |= bit;
        MarkRow(y, x >> 3, x >> 3);
      }
    }
  }
  for (int row = y0 >> 3; row <= y1 >> 3; ++row) shown_[row][x >> 3] = 0;
}

void CgaDisplay::LineTo(int16_t x, int16_t y) {
  int x0 = x_, y0 = y_, x1 = x, y1 = y;
  x_ = x;
  y_ = y;
  // Lines along a row or a column cover every pixel between their ends once,
  // as the general drawing below does, and go faster a byte or a bit at a time.
  if (y0 == y1) {
    RowRun(x0 < x1 ? x0 : x1, x0 < x1 ? x1 : x0, y0);
    return;
  }
  if (x0 == x1) {
    ColumnRun(x0, y0 < y1 ? y0 : y1, y0 < y1 ? y1 : y0);
    return;
  }
  PlotLine(x0, y0, x1, y1);
}

void CgaDisplay::PlotLine(int x0, int y0, int x1, int y1) {
  // Bresenham: every pixel from one end to the other once, both ends
  // included, so that a line drawn twice with exclusive-or leaves nothing.
  int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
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
}

void CgaDisplay::DrawCharacter(int row, int column, const uint8_t glyph[8]) {
  if (row < 0 || row >= kTextRows || column < 0 || column >= kBytesPerRow) return;
  for (int line = 0; line < 8; ++line) {
    int y = row * 8 + line;
    uint8_t& byte = memory_[RowOffset(y) + column];
    if (byte != glyph[line]) {
      byte = glyph[line];
      MarkRow(y, column, column);
    }
  }
  shown_[row][column] = 0;
}

void CgaDisplay::DrawCharacter(int row, int column, uint8_t code, const uint8_t glyph[8]) {
  if (row < 0 || row >= kTextRows || column < 0 || column >= kBytesPerRow) return;
  uint16_t shown = static_cast<uint16_t>(code + 1);
  if (shown_[row][column] == shown) return;
  DrawCharacter(row, column, glyph);
  shown_[row][column] = shown;
}

CgaDisplay::DirtyRows CgaDisplay::TakeDirtyRows() {
  DirtyRows rows;
  for (int y = 0; y < kHeight; ++y) {
    bool spanned = spanned_[y >> 6] >> (y & 63) & 1;
    rows.first[y] = spanned ? dirtyFirst_[y] : kBytesPerRow - 1;
    rows.last[y] = spanned ? dirtyLast_[y] : 0;
  }
  for (int i = 0; i < stripCount_; ++i) {
    const Strip& strip = strips_[i];
    for (int y = std::max(strip.y0, 0); y <= std::min(strip.y1, kHeight - 1); ++y) {
      rows.first[y] = std::min(rows.first[y], strip.first);
      rows.last[y] = std::max(rows.last[y], strip.last);
    }
  }
  for (int i = 0; i < 4; ++i) {
    rows.bits[i] = dirty_[i];
    dirty_[i] = 0;
    spanned_[i] = 0;
  }
  stripCount_ = 0;
  return rows;
}
