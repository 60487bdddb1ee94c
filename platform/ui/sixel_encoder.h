// A picture of paint values as one sixel image (DEC's six-pixel bands):
// each pixel is left as the terminal has it, painted white or painted black.
// Pixels left alone are transparent, so an image of only the pixels that
// changed updates a picture already shown in place. Runs of four or more
// equal sixels go as "!count". Each band goes as the shortest of: one line
// of sixels for each colour, or a line of every painted pixel in one colour
// with the other colour's pixels over it; and a colour is selected only when
// the line before was of the other one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sixel_encoder {

enum Paint : uint8_t { kLeave = 0, kWhite = 1, kBlack = 2 };

// One image, painted pixel by pixel, then measured and appended.
class Image {
 public:
  // width x height pixels, every one left alone.
  void Reset(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Pixel (x, y), within the image, painted white or black (the last paint
  // of a pixel is the one it gets).
  void Set(int x, int y, Paint paint) {
    const size_t at = static_cast<size_t>(y / kBand) * static_cast<size_t>(width_) + static_cast<size_t>(x);
    const uint8_t bit = static_cast<uint8_t>(1u << (y % kBand));
    uint8_t* on = paint == kWhite ? white_.data() : black_.data();
    uint8_t* off = paint == kWhite ? black_.data() : white_.data();
    on[at] |= bit;
    off[at] &= static_cast<uint8_t>(~bit);
    planned_ = false;
  }
  // The bits (1 the band's top row) of band's columns painted in colour
  // (kWhite or kBlack), to be set directly: a pixel in one colour only.
  uint8_t* Sixels(Paint colour, int band) {
    planned_ = false;
    return &(colour == kWhite ? white_ : black_)[static_cast<size_t>(band) * static_cast<size_t>(width_)];
  }
  // Row y painted as paints says: width Paint values, kLeave left alone.
  void SetRow(int y, const uint8_t* paints);
  // The bytes Append writes.
  size_t Size(bool onlyUsed);
  // The whole device control string, which draws at the cursor. It defines
  // both colours (register 0 white, 1 black); with onlyUsed only those it
  // paints, one colour alone as register 0.
  void Append(std::string& out, bool onlyUsed);

  static constexpr int kBand = 6;  // pixel rows in a line of sixels

 private:
  // How a band goes: its lines, each in one colour, the second over the first.
  enum Lines : uint8_t { kNone, kWhiteOnly, kBlackOnly, kAllWhiteThenBlack, kAllBlackThenWhite, kWhiteThenBlack, kBlackThenWhite };
  void Plan();
  int width_ = 0, height_ = 0, bands_ = 0;
  std::vector<uint8_t> white_, black_;  // the bits of each band's columns, band after band
  // For each band and the colour its last line is in (0: none yet), the
  // best way there: its lines, and that colour in the band before.
  std::vector<Lines> lines_;
  std::vector<uint8_t> from_;
  uint8_t last_ = 0;  // the colour the best way ends in
  std::vector<Lines> ways_;  // the bands' lines on the best way
  size_t body_ = 0;                     // the bytes of the bands
  bool used_[3] = {false, false, false};
  bool planned_ = false;
};

// paints: height rows of width Paint values. Appends the whole image (both
// colours defined), which draws at the cursor.
void Append(std::string& out, const uint8_t* paints, int width, int height);

}  // namespace sixel_encoder
