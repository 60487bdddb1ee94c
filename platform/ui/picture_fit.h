// Fitting the map area (640 x 192 display pixels, square) into what a host
// terminal offers, its proportions kept: the size of the picture in the
// terminal's pixels, or in braille dots, and the shrinking or enlarging of
// the display memory to that size. Shrinking ORs each block of display
// pixels into one (a line one pixel wide never vanishes), enlarging repeats
// the nearest pixel; either way every set display pixel is seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace picture_fit {

constexpr int kSourceWidth = 640;
constexpr int kSourceHeight = 192;
// The largest picture drawn, in pixels across (a bound on the memory and the
// bytes sent for a very large terminal).
constexpr int kMaxWidth = 3840;

// The picture in the terminal's pixels, at the top left, above the status
// row: the largest size with the map area's proportions in columns x
// (rows - 1) cells of cellWidth x cellHeight pixels. Width and height 0 when
// there is no room.
struct PixelFit {
  int width = 0;
  int height = 0;
  int cellColumns = 0;  // terminal cells the picture covers
  int cellRows = 0;
};
PixelFit FitPixels(int columns, int rows, int cellWidth, int cellHeight);

// The largest picture a terminal draws, in its pixels: a sixel image larger
// than this is not drawn at all. Unless the terminal says, xterm's own
// default.
struct PixelLimit {
  int width = 1000;
  int height = 1000;
};
// The same fit, no larger than limit either way (its proportions kept).
PixelFit FitPixels(int columns, int rows, int cellWidth, int cellHeight, PixelLimit limit);

// The blocks (picture rows or columns) that show any of the source units
// (display rows or columns) [first, end), when count blocks tile length
// units as the Scaler lays them: blocks [Span::first, Span::end).
struct Span {
  int first = 0;
  int end = 0;
};
Span BlocksShowing(int count, int length, int first, int end);

// The picture in braille dots (2 x 4 a cell, each dot cellWidth / 2 x
// cellHeight / 4 pixels): the largest dot grid with the map area's
// proportions in columns x (rows - 1) cells, never more dots than pixels.
struct DotFit {
  int dotColumns = 0;
  int dotRows = 0;
  int cellColumns = 0;
  int cellRows = 0;
};
DotFit FitDots(int columns, int rows, int cellWidth, int cellHeight);

// Shrinks or enlarges the map area of the display memory to width x height,
// one byte a pixel (1 set, 0 clear).
class Scaler {
 public:
  void SetSize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The display rows and columns a picture row and column stands for:
  // [RowStart(y), RowStart(y + 1)), at least one.
  int RowStart(int y) const { return rowStart_[static_cast<size_t>(y)]; }
  int RowEnd(int y) const { return rowEnd_[static_cast<size_t>(y)]; }
  // Picture row y from the display memory (CGA layout) into out[width].
  void ScaleRow(const uint8_t* memory, int y, uint8_t* out) const { ScaleRow(memory, y, out, 0, width_); }
  // Only its pixels [first, end) (the rest of out as it was).
  void ScaleRow(const uint8_t* memory, int y, uint8_t* out, int first, int end) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<int> rowStart_, rowEnd_, columnStart_, columnEnd_;
  // Each picture column stands for one display column (the picture is at
  // least as wide as the display), and that column is its own (as wide).
  bool oneColumnEach_ = false;
  bool sameWidth_ = false;
};

}  // namespace picture_fit
