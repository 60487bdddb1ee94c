#include "tools/common/one_bit_image.h"

#include <cstdio>
#include <cstdlib>

#include "platform/devices/font8x8.h"

namespace one_bit_image {

void Image::Set(int x, int y) {
  if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) bits_[y][x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

void Image::Clear(int x, int y) {
  if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) bits_[y][x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
}

bool Image::Get(int x, int y) const {
  return x >= 0 && x < kWidth && y >= 0 && y < kHeight && (bits_[y][x >> 3] & (0x80 >> (x & 7))) != 0;
}

void Image::Line(int x0, int y0, int x1, int y1, int width) {
  int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1, dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    for (int a = -width / 2; a <= width / 2; ++a) {
      for (int b = -width / 2; b <= width / 2; ++b) Set(x0 + a, y0 + b);
    }
    if (x0 == x1 && y0 == y1) return;
    int e2 = 2 * error;
    if (e2 >= dy) error += dy, x0 += sx;
    if (e2 <= dx) error += dx, y0 += sy;
  }
}

void Image::Label(int x, int y, const char* text) {
  for (; *text; ++text, x += 8) {
    for (int row = 0; row < 8; ++row) {
      for (int bit = 0; bit < 8; ++bit) {
        if (kFont8x8[static_cast<uint8_t>(*text)][row] & (0x80 >> bit)) Set(x + bit, y + row);
      }
    }
  }
}

bool Image::WritePcx(const char* path) const {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = WritePcx(f);
  return std::fclose(f) == 0 && ok;
}

bool Image::WritePcx(std::FILE* f) const {
  uint8_t header[128] = {};
  header[0] = 10;  // manufacturer
  header[1] = 5;   // version
  header[2] = 1;   // run-length encoding
  header[3] = 1;   // bits per pixel
  header[8] = (kWidth - 1) & 0xff;
  header[9] = (kWidth - 1) >> 8;
  header[10] = kHeight - 1;
  header[12] = 72;  // resolution
  header[14] = 72;
  header[16 + 3] = header[16 + 4] = header[16 + 5] = 255;  // palette: 0 black, 1 white
  header[65] = 1;                                          // planes
  header[66] = kRowBytes;
  header[68] = 1;
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kRowBytes;) {
      int run = 1;
      while (x + run < kRowBytes && run < 63 && bits_[y][x + run] == bits_[y][x]) ++run;
      if (run > 1 || (bits_[y][x] & 0xc0) == 0xc0) ok = std::fputc(0xc0 | run, f) != EOF && ok;
      ok = std::fputc(bits_[y][x], f) != EOF && ok;
      x += run;
    }
  }
  return std::fflush(f) == 0 && ok;
}

}  // namespace one_bit_image
