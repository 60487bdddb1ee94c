// The picture's fit into a terminal, its shrinking and enlarging, and the
// kitty graphics commands it goes out in, read back with libpng.
#include <png.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/devices/cga_display.h"
#include "platform/ui/kitty_encoder.h"
#include "platform/ui/picture_fit.h"

namespace {

TEST(PlatformPictureFit, ThePictureFitsWholeWithItsProportions) {
  struct Case {
    int columns, rows, cellWidth, cellHeight, width, height, cellRows;
  } cases[] = {
      {80, 25, 6, 13, 480, 144, 12},    // xterm's default font: narrower than 640
      {80, 25, 8, 16, 640, 192, 12},    // pixel for pixel
      {200, 60, 6, 13, 1200, 360, 28},  // large: enlarged
      {80, 10, 8, 20, 600, 180, 9},     // height-bound
      {10, 3, 8, 16, 80, 24, 2},        // a few cells
      {80, 1, 8, 16, 0, 0, 0},          // no row for a picture
      {2000, 900, 20, 40, 3840, 1152, 29},  // the largest drawn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    picture_fit::PixelFit fit = picture_fit::FitPixels(c.columns, c.rows, c.cellWidth, c.cellHeight);
    EXPECT_EQ(fit.width, c.width);
    EXPECT_EQ(fit.height, c.height);
    EXPECT_EQ(fit.cellRows, c.cellRows);
  }
  // Whatever the terminal: inside the cells above the status row, the same
  // scale across and down within a pixel.
  for (int columns = 1; columns <= 300; columns += 7) {
    for (int rows = 2; rows <= 90; rows += 5) {
      for (int cell : {5, 9, 17}) {
        picture_fit::PixelFit fit = picture_fit::FitPixels(columns, rows, cell, cell * 2);
        if (fit.width == 0) continue;
        ASSERT_LE(fit.width, columns * cell);
        ASSERT_LE(fit.height, (rows - 1) * cell * 2);
        ASSERT_LE(std::abs(fit.width * 192 - fit.height * 640), 640) << columns << "x" << rows;
        picture_fit::DotFit dots = picture_fit::FitDots(columns, rows, cell, cell * 2);
        ASSERT_LE(dots.cellColumns, columns);
        ASSERT_LE(dots.cellRows, rows - 1);
        ASSERT_LE(dots.dotColumns, 640);
        ASSERT_LE(dots.dotRows, 192);
        // Square dots: as many across per row as the picture's proportions.
        if (dots.dotColumns < 640 && dots.dotRows < 192 && dots.dotRows > 4) {
          ASSERT_LE(std::abs(dots.dotColumns * 192 - dots.dotRows * 640), 640 * 2) << columns << "x" << rows;
        }
      }
    }
  }
}

// A line one pixel wide, across or down, stays in the picture at any size.
TEST(PlatformPictureFit, OnePixelLinesNeverVanish) {
  for (int width : {97, 320, 479, 640, 1000, 1931}) {
    int height = width * 192 / 640;
    picture_fit::Scaler scaler;
    scaler.SetSize(width, height);
    for (int line : {0, 1, 191, 333}) {
      SCOPED_TRACE(std::to_string(width) + " wide, line " + std::to_string(line));
      CgaDisplay display;
      display.SetMode(0x06);
      display.SetRule(CgaDisplay::kReplace);
      display.MoveTo(0, static_cast<int16_t>(line % 192));
      display.LineTo(639, static_cast<int16_t>(line % 192));
      display.MoveTo(static_cast<int16_t>(line), 0);
      display.LineTo(static_cast<int16_t>(line), 191);
      std::vector<uint8_t> row(static_cast<size_t>(width));
      // The line across fills a row; the one down sets a pixel in every row.
      int fullRows = 0, rowsWithAPixel = 0;
      for (int y = 0; y < height; ++y) {
        scaler.ScaleRow(display.Memory(), y, row.data());
        int set = 0;
        for (uint8_t p : row) set += p;
        fullRows += set == width;
        rowsWithAPixel += set > 0;
      }
      EXPECT_GE(fullRows, 1);
      EXPECT_EQ(rowsWithAPixel, height);
    }
  }
}

struct Command {
  std::string control, payload;
};

std::vector<Command> Commands(const std::string& bytes) {
  std::vector<Command> commands;
  for (size_t at = bytes.find("\x1b_G"); at != std::string::npos; at = bytes.find("\x1b_G", at)) {
    size_t end = bytes.find("\x1b\\", at);
    if (end == std::string::npos) break;
    std::string body = bytes.substr(at + 3, end - at - 3);
    size_t semicolon = body.find(';');
    commands.push_back({body.substr(0, semicolon), semicolon == std::string::npos ? "" : body.substr(semicolon + 1)});
    at = end + 2;
  }
  return commands;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  uint32_t value = 0;
  int bits = 0;
  for (char ch : text) {
    int v = ch >= 'A' && ch <= 'Z' ? ch - 'A' : ch >= 'a' && ch <= 'z' ? ch - 'a' + 26 : ch >= '0' && ch <= '9' ? ch - '0' + 52 : ch == '+' ? 62 : ch == '/' ? 63 : -1;
    if (v < 0) continue;
    value = value << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(value >> bits & 0xff));
    }
  }
  return out;
}

// The PNG sent, as grey and alpha a pixel.
struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> ga;
};
Decoded DecodePng(const std::string& png) {
  Decoded decoded;
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return decoded;
  image.format = PNG_FORMAT_GA;
  decoded.ga.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.ga.data(), 0, nullptr)) return decoded;
  decoded.width = static_cast<int>(image.width);
  decoded.height = static_cast<int>(image.height);
  return decoded;
}

TEST(PlatformKittyEncoder, ImagesAndEditsReadBackAsSent) {
  // 300 x 200 paints: a pattern of black and white, and for the edit some
  // pixels left alone.
  const int width = 300, height = 200;
  std::vector<uint8_t> whole(static_cast<size_t>(width * height)), edit(whole.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      size_t i = static_cast<size_t>(y * width + x);
      whole[i] = (x * 7 + y * 3) % 11 < 4 ? 2 : 1;
      edit[i] = (x + y) % 5 == 0 ? 0 : whole[i];
    }
  }
  struct Case {
    const char* name;
    const std::vector<uint8_t>& paints;
    bool edit;
  } cases[] = {{"image", whole, false}, {"edit", edit, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    if (c.edit) {
      kitty_encoder::AppendEdit(out, 3, 17, 29, c.paints.data(), width, height, true);
    } else {
      kitty_encoder::AppendImage(out, 3, c.paints.data(), width, height);
    }
    std::vector<Command> commands = Commands(out);
    ASSERT_GE(commands.size(), 1u);
    EXPECT_EQ(commands[0].control.find(c.edit ? "a=f,r=1,i=3,f=100,x=17,y=29,X=1,q=2" : "a=T,f=100,i=3"), 0u)
        << commands[0].control;
    std::string data;
    for (size_t i = 0; i < commands.size(); ++i) {
      // Chunks of at most 4096 bytes, each but the last saying more follow.
      EXPECT_LE(commands[i].payload.size(), 4096u);
      bool last = i + 1 == commands.size();
      EXPECT_NE(commands[i].control.find(last ? "m=0" : "m=1"), std::string::npos) << commands[i].control;
      data += commands[i].payload;
    }
    Decoded png = DecodePng(Base64Decode(data));
    ASSERT_EQ(png.width, width);
    ASSERT_EQ(png.height, height);
    int wrong = 0;
    for (size_t i = 0; i < c.paints.size(); ++i) {
      uint8_t grey = png.ga[i * 2], alpha = png.ga[i * 2 + 1];
      bool right = c.paints[i] == 0 ? alpha == 0 : alpha == 255 && grey == (c.paints[i] == 2 ? 0 : 255);
      if (!right && wrong++ < 5) ADD_FAILURE() << "pixel " << i % width << "," << i / width;
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(PlatformKittyEncoder, TheAnswerToTheQuery) {
  EXPECT_TRUE(kitty_encoder::AnswerSaysYes("\x1b_Gi=31;OK\x1b\\"));
  EXPECT_TRUE(kitty_encoder::AnswerSaysYes("x\x1b_Gi=31;OK\x1b\\\x1b[?62;4c"));
  EXPECT_FALSE(kitty_encoder::AnswerSaysYes("\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\"));
  EXPECT_FALSE(kitty_encoder::AnswerSaysYes("\x1b[?62;4c"));
  EXPECT_FALSE(kitty_encoder::AnswerSaysYes("\x1b_Gi=31;OK"));
}

}  // namespace
