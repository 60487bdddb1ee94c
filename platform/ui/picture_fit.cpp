#include "platform/ui/picture_fit.h"

#include <algorithm>
#include <cstring>

#include "platform/devices/cga_display.h"

namespace picture_fit {

namespace {

// The start of block i of count blocks tiling length source units, and its
// end, at least one unit past the start.
void Blocks(int count, int length, std::vector<int>& start, std::vector<int>& end) {
  start.resize(static_cast<size_t>(count));
  end.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    int first = static_cast<int>(static_cast<int64_t>(i) * length / count);
    int last = static_cast<int>(static_cast<int64_t>(i + 1) * length / count);
    start[static_cast<size_t>(i)] = first;
    end[static_cast<size_t>(i)] = std::max(last, first + 1);
  }
}

}  // namespace

PixelFit FitPixels(int columns, int rows, int cellWidth, int cellHeight) {
  return FitPixels(columns, rows, cellWidth, cellHeight, PixelLimit{kMaxWidth, kMaxWidth});
}

PixelFit FitPixels(int columns, int rows, int cellWidth, int cellHeight, PixelLimit limit) {
  PixelFit fit;
  if (columns < 1 || rows < 2 || cellWidth < 1 || cellHeight < 1) return fit;
  int64_t areaWidth = std::min<int64_t>({static_cast<int64_t>(columns) * cellWidth, kMaxWidth, limit.width});
  int64_t areaHeight = std::min<int64_t>(static_cast<int64_t>(rows - 1) * cellHeight, limit.height);
  // Width-bound or height-bound, whichever is smaller.
  int64_t width = areaWidth, height = areaWidth * kSourceHeight / kSourceWidth;
  if (height > areaHeight) {
    height = areaHeight;
    width = areaHeight * kSourceWidth / kSourceHeight;
  }
  if (width < 1 || height < 1) return fit;
  fit.width = static_cast<int>(width);
  fit.height = static_cast<int>(height);
  fit.cellColumns = static_cast<int>((width + cellWidth - 1) / cellWidth);
  fit.cellRows = static_cast<int>((height + cellHeight - 1) / cellHeight);
  return fit;
}

DotFit FitDots(int columns, int rows, int cellWidth, int cellHeight) {
  DotFit fit;
  if (columns < 1 || rows < 2) return fit;
  if (cellWidth < 1 || cellHeight < 1) cellWidth = 1, cellHeight = 2;  // the usual cell, twice as tall as wide
  int64_t areaX = std::min<int64_t>(static_cast<int64_t>(columns) * 2, kSourceWidth);
  int64_t areaY = std::min<int64_t>(static_cast<int64_t>(rows - 1) * 4, kSourceHeight);
  // A dot is cellWidth / 2 x cellHeight / 4 pixels: dots across x cellWidth
  // / 2 over dots down x cellHeight / 4 is 640 / 192.
  int64_t x = areaX;
  int64_t y = (x * cellWidth * 2 * kSourceHeight + static_cast<int64_t>(kSourceWidth) * cellHeight / 2) /
              (static_cast<int64_t>(kSourceWidth) * cellHeight);
  if (y > areaY) {
    y = areaY;
    x = (y * cellHeight * kSourceWidth + static_cast<int64_t>(kSourceHeight) * cellWidth) /
        (static_cast<int64_t>(kSourceHeight) * cellWidth * 2);
    x = std::min(x, areaX);
  }
  fit.dotColumns = static_cast<int>(std::max<int64_t>(x, 1));
  fit.dotRows = static_cast<int>(std::max<int64_t>(y, 1));
  fit.cellColumns = (fit.dotColumns + 1) / 2;
  fit.cellRows = (fit.dotRows + 3) / 4;
  return fit;
}

Span BlocksShowing(int count, int length, int first, int end) {
  Span span;
  if (count < 1 || length < 1) return span;
  first = std::clamp(first, 0, length);
  end = std::clamp(end, first, length);
  if (first == end) return span;
  // Block i starts at floor(i * length / count) and ends at the next one's
  // start, at least one unit past its own (Blocks). The last block that
  // starts at or before unit end - 1, and the first that ends past unit
  // first: the one whose successor starts past it, or one that starts at it.
  const int64_t c = count, l = length;
  int64_t last = std::min<int64_t>((end * c - 1) / l, c - 1);
  int64_t since = std::min<int64_t>(((first + 1) * c + l - 1) / l - 1, (first * c + l - 1) / l);
  span.first = static_cast<int>(std::clamp<int64_t>(since, 0, c - 1));
  span.end = static_cast<int>(last + 1);
  return span;
}

void Scaler::SetSize(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  Blocks(height_, kSourceHeight, rowStart_, rowEnd_);
  Blocks(width_, kSourceWidth, columnStart_, columnEnd_);
  oneColumnEach_ = width_ > 0;
  sameWidth_ = width_ == kSourceWidth;
  for (int x = 0; x < width_; ++x) {
    const size_t i = static_cast<size_t>(x);
    oneColumnEach_ = oneColumnEach_ && columnEnd_[i] == columnStart_[i] + 1;
    sameWidth_ = sameWidth_ && columnStart_[i] == x;
  }
}

namespace {
// A display byte's eight pixels, one a byte, the leftmost first.
struct Unpacked {
  uint64_t of[256];
  constexpr Unpacked() : of() {
    for (int b = 0; b < 256; ++b) {
      uint64_t word = 0;
      for (int i = 0; i < 8; ++i) word |= static_cast<uint64_t>((b >> (7 - i)) & 1) << (8 * i);
      of[b] = word;
    }
  }
};
constexpr Unpacked kUnpacked;
}  // namespace

void Scaler::ScaleRow(const uint8_t* memory, int y, uint8_t* out, int first, int end) const {
  first = std::clamp(first, 0, width_);
  end = std::clamp(end, first, width_);
  if (first == end) return;
  // The display rows of this picture row pooled together (the bytes those
  // picture columns stand for), then each picture column's block of them.
  uint8_t pooled[CgaDisplay::kBytesPerRow] = {};
  const int from = columnStart_[static_cast<size_t>(first)] >> 3;
  const int to = std::min((columnEnd_[static_cast<size_t>(end - 1)] + 7) >> 3, CgaDisplay::kBytesPerRow);
  for (int row = RowStart(y); row < RowEnd(y); ++row) {
    const uint8_t* pixels = memory + CgaDisplay::RowOffset(row);
    for (int byte = from; byte < to; ++byte) pooled[byte] |= pixels[byte];
  }
  if (sameWidth_) {
    // Column for column: each display byte gives eight pixels at once.
    for (int x = first; x < end;) {
      int byte = x >> 3, bit = x & 7;
      uint8_t eight[8];
      uint64_t word = kUnpacked.of[pooled[byte]];
      std::memcpy(eight, &word, 8);
      int n = std::min(8 - bit, end - x);
      std::memcpy(out + x, eight + bit, static_cast<size_t>(n));
      x += n;
    }
    return;
  }
  if (oneColumnEach_) {
    for (size_t x = static_cast<size_t>(first); x < static_cast<size_t>(end); ++x) {
      int c = columnStart_[x];
      out[x] = pooled[c >> 3] >> (7 - (c & 7)) & 1;
    }
    return;
  }
  for (size_t x = static_cast<size_t>(first); x < static_cast<size_t>(end); ++x) {
    uint8_t set = 0;
    for (int c = columnStart_[x]; c < columnEnd_[x] && !set; ++c) set = pooled[c >> 3] >> (7 - (c & 7)) & 1;
    out[x] = set;
  }
}

}  // namespace picture_fit
