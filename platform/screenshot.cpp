/*
 * Saves the emulated screen as a one-bit greyscale PNG, and picks the numbered file name it goes
 * under. Both writers fill a Picture, one from display memory and the other by drawing each
 * console cell with the 8x8 font, and hand it to the same PNG path. The next name comes from
 * scanning the folder on each call, so no counter is kept between calls.
 */
#include "platform/screenshot.h"

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/font8x8.h"

namespace {

constexpr int kWidth = CgaDisplay::kWidth;
constexpr int kHeight = CgaDisplay::kHeight;
constexpr int kBytesPerRow = CgaDisplay::kBytesPerRow;
// One font byte covers one cell's eight pixels, so a text column number is also a byte index in a
// picture row.
static_assert(ConsoleModel::kColumns * 8 == kWidth && ConsoleModel::kRows * 8 == kHeight);

// A picture as the file holds it: rows of packed bits, the leftmost pixel in
// the most significant bit; in the file's greyscale 1 is white and 0 black.
struct Picture {
  uint8_t rows[kHeight][kBytesPerRow];
};

// The number in a screenshot's file name, or 0 when the name is not one.
unsigned long ScreenshotNumber(const std::string& name) {
  static constexpr char kPrefix[] = "naviko-", kSuffix[] = ".png";
  const size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
  // At least four digits must stand between prefix and suffix: "naviko-0007.png" gives 7,
  // "naviko-7.png" gives 0.
  if (name.size() < prefix + 4 + suffix || name.compare(0, prefix, kPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kSuffix) != 0) {
    return 0;
  }
  unsigned long number = 0;
  for (size_t i = prefix; i < name.size() - suffix; ++i) {
    char ch = name[i];
    // The bound is tested before the multiplication, so the number stays below 1000000010 and fits
    // a 32-bit unsigned long.
    if (ch < '0' || ch > '9' || number > 100000000) return 0;
    number = number * 10 + static_cast<unsigned long>(ch - '0');
  }
  return number;
}

// libpng reports an error by a long jump back to here; nothing is made or
// changed in this function after the jump point.
bool Encode(png_structp png, png_infop info, FILE* out, png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, out);
  png_set_IHDR(png, info, kWidth, kHeight, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

bool WritePng(const std::string& path, Picture& picture) {
  png_bytep rows[kHeight];
  for (int y = 0; y < kHeight; ++y) rows[y] = picture.rows[y];
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool written = false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png) {
    png_infop info = png_create_info_struct(png);
    if (info) written = Encode(png, info, out, rows);
    // Reached after a failed Encode too, since the jump lands inside Encode and comes back as
    // false.
    png_destroy_write_struct(&png, info ? &info : nullptr);
  }
  // Buffered bytes may only reach the disk here, so a failed close counts as a failed write and
  // the partial file is removed.
  if (std::fclose(out) != 0) written = false;
  if (!written) std::remove(path.c_str());
  return written;
}

}  // namespace

std::string NextScreenshotPath(const std::string& folder) {
  std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
  unsigned long highest = 0;
  std::error_code error;
  // A folder that cannot be read ends the loop at once, which leaves the number at 1.
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    unsigned long number = ScreenshotNumber(it->path().filename().string());
    if (number > highest) highest = number;
  }
  char name[32];
  // Gaps are not refilled: with 0001 and 0012 present the next is 0013. After 9999 the name grows
  // to five digits, which ScreenshotNumber still reads.
  std::snprintf(name, sizeof name, "naviko-%04lu.png", highest + 1);
  if (folder.empty()) return name;
  return (dir / name).string();
}

bool WriteGraphicsScreenshot(const std::string& path, const CgaDisplay& display) {
  Picture picture;
  const uint8_t* memory = display.Memory();
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* row = memory + CgaDisplay::RowOffset(y);
    // Inverted, so a set bit in display memory comes out black on white.
    for (int i = 0; i < kBytesPerRow; ++i) picture.rows[y][i] = static_cast<uint8_t>(~row[i]);
  }
  return WritePng(path, picture);
}

bool WriteTextScreenshot(const std::string& path, const ConsoleModel& console) {
  Picture picture;
  for (int row = 0; row < ConsoleModel::kRows; ++row) {
    for (int line = 0; line < 8; ++line) {
      uint8_t* pixels = picture.rows[row * 8 + line];
      for (int column = 0; column < ConsoleModel::kColumns; ++column) {
        pixels[column] = static_cast<uint8_t>(~kFont8x8[console.Cell(row, column)][line]);
      }
    }
  }
  return WritePng(path, picture);
}
