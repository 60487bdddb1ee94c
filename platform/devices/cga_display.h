// The palmtop's screen in graphics mode: 640 x 200 pixels, one bit each, in
// 16 KB of display memory at segment B800h laid out as on the CGA (even rows
// from offset 0, odd rows from 2000h, 80 bytes a row, the most significant
// bit the leftmost pixel), and the graphics service that draws lines into it
// with a drawing rule. It knows nothing of the host: presenters read the
// memory, and the dirty rows tell them what changed.
#pragma once

#include <cstdint>
#include <memory>

class CgaDisplay {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 200;
  static constexpr int kBytesPerRow = 80;
  static constexpr int kMemorySize = 16384;
  static constexpr int kOddBank = 0x2000;
  static constexpr int kTextRows = kHeight / 8;

  enum Rule : uint8_t { kReplace = 0, kAnd = 1, kOr = 2, kXor = 3 };

  // Mode 06h clears the memory and enters graphics; any other mode is text.
  void SetMode(uint8_t mode);
  bool Graphics() const { return graphics_; }

  // The memory as the program writes it directly.
  uint8_t* Memory() { return memory_.get(); }
  const uint8_t* Memory() const { return memory_.get(); }
  // The program wrote the memory directly (the decoder): every row may have
  // changed. Every direct write is followed by this call.
  void TouchAll();

  static int RowOffset(int row) { return (row & 1) * kOddBank + (row >> 1) * kBytesPerRow; }
  bool Pixel(int x, int y) const { return memory_[RowOffset(y) + (x >> 3)] & (0x80 >> (x & 7)); }

  // The graphics service: current point, a line from it with the rule.
  void SetRule(uint8_t rule) { rule_ = rule & 3; }
  void MoveTo(int16_t x, int16_t y) { x_ = x; y_ = y; }
  // Draws from the current point to (x, y) and makes (x, y) current. Both
  // ends are covered, each pixel once; pixels off the screen are skipped.
  void LineTo(int16_t x, int16_t y);
  // The same line a pixel at a time, whatever its direction (LineTo takes
  // rows and columns a byte or a bit at a time); the current point stays.
  void PlotLine(int x0, int y0, int x1, int y1);

  // Draws one 8 x 8 character cell of text (row 0..24, column 0..79) from
  // the glyph's 8 rows (most significant bit leftmost), the cell's
  // background cleared, as the BIOS writes text in mode 06h.
  void DrawCharacter(int row, int column, const uint8_t glyph[8]);
  // The same for the character code with that glyph; when the cell still
  // shows that very character, untouched since it was drawn, nothing is done.
  void DrawCharacter(int row, int column, uint8_t code, const uint8_t glyph[8]);

  // Rows changed since the presenter last took them, one bit a pixel row,
  // and in each such row the bytes (8 pixels each) from first to last that
  // may have changed.
  struct DirtyRows {
    uint64_t bits[4];
    uint8_t first[kHeight];
    uint8_t last[kHeight];
  };
  DirtyRows TakeDirtyRows();
  // Grows with every change to the memory (by how much is the drawing's own affair).
  uint64_t ChangeCount() const { return changes_; }

 private:
  void Plot(int x, int y);
  // The rule applied to the pixels of mask in one byte; true when it changed.
  bool Apply(uint8_t& byte, uint8_t mask) const;
  void RowRun(int x0, int x1, int y);
  void ColumnRun(int x, int y0, int y1);
  // A change in row y in bytes first to last (rows y0 to y1).
  void MarkRow(int y, int first, int last);
  void MarkRows(int y0, int y1, int first, int last);

  // An allocation of its own, so that AddressSanitizer sees any write past it.
  std::unique_ptr<uint8_t[]> memory_ = std::make_unique<uint8_t[]>(kMemorySize);
  bool graphics_ = false;
  uint8_t rule_ = kReplace;
  int16_t x_ = 0, y_ = 0;
  uint64_t dirty_[4] = {};
  // Where each row changed, for the rows changed a row at a time (spanned_);
  // runs down a column are kept as strips, a few of them, and laid over
  // the rows when the presenter takes them.
  uint64_t spanned_[4] = {};
  uint8_t dirtyFirst_[kHeight] = {};
  uint8_t dirtyLast_[kHeight] = {};
  struct Strip {
    int y0, y1;
    uint8_t first, last;
  };
  static constexpr int kStrips = 8;
  Strip strips_[kStrips] = {};
  int stripCount_ = 0;
  // Per text cell, the character code + 1 drawn there and untouched since;
  // 0 when the cell's pixels may be anything.
  uint16_t shown_[kTextRows][kBytesPerRow] = {};
  uint64_t changes_ = 0;
};
