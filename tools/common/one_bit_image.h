// The 640 x 200 one-bit picture the map tools draw, and its PCX file: one
// plane of one bit a pixel, run-length encoded, as naviko loads it. A set
// bit is a drawn pixel.
#pragma once

#include <cstdint>
#include <cstdio>

namespace one_bit_image {

class Image {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 200;
  static constexpr int kRowBytes = kWidth / 8;

  // Pixels outside the picture are left alone.
  void Set(int x, int y);
  void Clear(int x, int y);
  bool Get(int x, int y) const;
  // A straight line between two pixels, both drawn; width 0 or 1 is one
  // pixel, more a square pen of width + 1 (for even widths) pixels.
  void Line(int x0, int y0, int x1, int y1, int width);
  // Text in the machine's 8 x 8 font, its top left corner at x, y.
  void Label(int x, int y, const char* text);
  // False when the file cannot be written.
  bool WritePcx(const char* path) const;
  // Into an open file (which stays open); false on a write error.
  bool WritePcx(std::FILE* file) const;

 private:
  uint8_t bits_[kHeight][kRowBytes] = {};
};

}  // namespace one_bit_image
