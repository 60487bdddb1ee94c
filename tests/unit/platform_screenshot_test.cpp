// Screenshots as PNG files, read back with libpng and compared pixel for
// pixel with the screen they were taken of; the names they are given; and the
// machine's 8 x 8 font that text screenshots are drawn with. Every file goes
// into a folder of the test's own, made for it and removed after it.
#include "platform/ui/screenshot.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/devices/cga_display.h"
#include "platform/devices/console_model.h"
#include "platform/devices/font8x8.h"

namespace {

namespace fs = std::filesystem;

class PlatformScreenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "naviko-screenshot-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(folder_, error);
  }
  void Touch(const std::string& name) {
    std::ofstream file(folder_ / name);
    ASSERT_TRUE(file.good()) << name;
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  fs::path folder_;
};

// A PNG file as read back: its header's bit depth and colour type, and its
// pixels converted to 8-bit grey.
struct Png {
  bool read = false;
  unsigned width = 0, height = 0;
  int bitDepth = -1, colourType = -1;
  std::vector<uint8_t> grey;
  uint8_t At(int x, int y) const { return grey[static_cast<size_t>(y) * width + static_cast<size_t>(x)]; }
};

Png ReadPng(const std::string& path) {
  Png png;
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < 26) return png;
  png.bitDepth = static_cast<uint8_t>(bytes[24]);
  png.colourType = static_cast<uint8_t>(bytes[25]);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return png;
  image.format = PNG_FORMAT_GRAY;
  png.grey.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, png.grey.data(), 0, nullptr)) return png;
  png.width = image.width;
  png.height = image.height;
  png.read = true;
  return png;
}

void ExpectOneBitGrey(const Png& png) {
  ASSERT_TRUE(png.read);
  EXPECT_EQ(png.width, 640u);
  EXPECT_EQ(png.height, 200u);
  EXPECT_EQ(png.bitDepth, 1);
  EXPECT_EQ(png.colourType, 0);
}

TEST_F(PlatformScreenshot, NextPathTakesTheNumberAfterTheHighest) {
  struct Case {
    std::vector<std::string> existing;
    std::string next;
  } cases[] = {
      {{}, "naviko-0001.png"},
      {{"naviko-0001.png"}, "naviko-0002.png"},
      {{"naviko-0001.png", "naviko-0002.png", "naviko-0005.png"}, "naviko-0006.png"},
      {{"naviko-0003.png"}, "naviko-0004.png"},
      // Names that are not screenshots of this machine do not count.
      {{"naviko-0003.png", "naviko-012.png", "naviko-0009.txt", "NAVIKO-0010.png", "naviko-00a1.png",
        "xnaviko-0020.png", "naviko-0030.png.old"},
       "naviko-0004.png"},
      {{"naviko-9999.png"}, "naviko-10000.png"},
      {{"naviko-10000.png", "naviko-0002.png"}, "naviko-10001.png"},
  };
  for (const Case& c : cases) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
    for (const std::string& name : c.existing) Touch(name);
    EXPECT_EQ(NextScreenshotPath(folder_.string()), Path(c.next)) << c.next;
  }
  // A folder by the same name takes the number too.
  fs::create_directory(folder_ / "naviko-10001.png");
  EXPECT_EQ(NextScreenshotPath(folder_.string()), Path("naviko-10002.png"));
  EXPECT_EQ(NextScreenshotPath(folder_.string() + "/"), Path("naviko-10002.png"));
}

TEST_F(PlatformScreenshot, ScreenshotsFollowEachOther) {
  ConsoleModel console;
  for (const char* name : {"naviko-0001.png", "naviko-0002.png", "naviko-0003.png"}) {
    std::string path = NextScreenshotPath(folder_.string());
    EXPECT_EQ(path, Path(name));
    EXPECT_TRUE(WriteTextScreenshot(path, console));
  }
}

TEST_F(PlatformScreenshot, AFileThatCannotBeWrittenIsReportedAndLeftOut) {
  CgaDisplay display;
  ConsoleModel console;
  std::string missing = (folder_ / "no such folder").string();
  std::string path = NextScreenshotPath(missing);
  EXPECT_EQ(path, (folder_ / "no such folder" / "naviko-0001.png").string());
  EXPECT_FALSE(WriteGraphicsScreenshot(path, display));
  EXPECT_FALSE(WriteTextScreenshot(path, console));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(PlatformScreenshot, GraphicsScreenshotIsTheDisplayMemoryBitForBit) {
  CgaDisplay display;
  display.SetMode(0x06);
  auto line = [&](int x0, int y0, int x1, int y1) {
    display.MoveTo(static_cast<int16_t>(x0), static_cast<int16_t>(y0));
    display.LineTo(static_cast<int16_t>(x1), static_cast<int16_t>(y1));
  };
  line(0, 0, 639, 199);
  line(0, 199, 639, 0);
  line(0, 1, 639, 1);
  line(639, 0, 639, 199);
  for (int y = 50; y < 58; ++y) line(300, y, 363, y);
  static const uint8_t kGlyph[8] = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
  for (int column = 0; column < 80; column += 3) display.DrawCharacter(24, column, kGlyph);
  // Straight into the memory: the first byte of the odd bank is row 1's
  // left end, the last byte of the even bank row 198's right end.
  uint8_t* memory = display.Memory();
  memory[CgaDisplay::kOddBank + 79] = 0xa5;  // row 1, pixels 632-639
  memory[99 * 80 + 10] = 0x0f;               // row 198, pixels 84-87
  display.TouchAll();

  std::string path = Path("naviko-0001.png");
  ASSERT_TRUE(WriteGraphicsScreenshot(path, display));
  Png png = ReadPng(path);
  ExpectOneBitGrey(png);
  ASSERT_TRUE(png.read);
  int wrong = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 640; ++x) {
      uint8_t expected = display.Pixel(x, y) ? 0 : 255;
      if (png.At(x, y) != expected && wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(png.At(632, 1), 0);
  EXPECT_EQ(png.At(633, 1), 255);
  EXPECT_EQ(png.At(87, 198), 0);
  EXPECT_EQ(png.At(83, 198), 255);
  EXPECT_EQ(png.At(300, 50), 0);
  EXPECT_EQ(png.At(299, 50), 255);
}

TEST_F(PlatformScreenshot, TextScreenshotDrawsTheCellsWithTheFont) {
  ConsoleModel console;
  // Every character the console shows as a glyph, then some text and a block.
  std::string bytes = "\x1b[2J";
  for (int ch = 1; ch < 256; ++ch) {
    if (ch != '\a' && ch != '\b' && ch != '\t' && ch != '\n' && ch != '\r' && ch != 0x1b)
      bytes += static_cast<char>(ch);
  }
  bytes +=
      "\x1b[10;5HN 47\xf8"
      "12.345'  E 8\xf8"
      "30.1'\x1b[24;78H\xdb\xdb\xdb";
  console.Write(bytes.data(), bytes.size());
  ASSERT_EQ(console.Cell(23, 79), 0xdb);

  std::string path = Path("naviko-0001.png");
  ASSERT_TRUE(WriteTextScreenshot(path, console));
  Png png = ReadPng(path);
  ExpectOneBitGrey(png);
  ASSERT_TRUE(png.read);
  int wrong = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 640; ++x) {
      uint8_t glyphRow = kFont8x8[console.Cell(y / 8, x / 8)][y % 8];
      uint8_t expected = glyphRow & (0x80 >> (x % 8)) ? 0 : 255;
      if (png.At(x, y) != expected && wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(wrong, 0);
  // The full block is a black cell, a blank a white one.
  for (int y = 184; y < 192; ++y) {
    for (int x = 77 * 8; x < 640; ++x) EXPECT_EQ(png.At(x, y), 0) << x << "," << y;
    for (int x = 0; x < 8; ++x) EXPECT_EQ(png.At(x, y), 255) << x << "," << y;
  }
}

// The font itself.

bool Blank(uint8_t ch) {
  for (uint8_t row : kFont8x8[ch]) {
    if (row) return false;
  }
  return true;
}

TEST(PlatformFont, EveryCharacterIsDrawnAndTheVisibleOnesDiffer) {
  std::set<std::vector<uint8_t>> seen;
  for (int ch = 0; ch < 256; ++ch) {
    bool blank = ch == 0x00 || ch == 0x20 || ch == 0xff;
    EXPECT_EQ(Blank(static_cast<uint8_t>(ch)), blank) << std::hex << ch;
    if (ch >= 0x21 && ch <= 0x7e) {
      bool fresh = seen.insert(std::vector<uint8_t>(kFont8x8[ch], kFont8x8[ch] + 8)).second;
      EXPECT_TRUE(fresh) << "'" << static_cast<char>(ch) << "' looks like another character";
    }
  }
}

TEST(PlatformFont, TextSitsOnItsBaselineWithDescendersBelow) {
  const std::string descenders = ",;_gjpqy";
  for (int ch = 0x21; ch <= 0x7e; ++ch) {
    bool descends = descenders.find(static_cast<char>(ch)) != std::string::npos;
    EXPECT_EQ(kFont8x8[ch][7] != 0, descends) << "'" << static_cast<char>(ch) << "'";
    bool letterOrDigit = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
    if (!letterOrDigit) continue;
    // The last column is the gap to the next character.
    for (int row = 0; row < 8; ++row)
      EXPECT_EQ(kFont8x8[ch][row] & 1, 0) << "'" << static_cast<char>(ch) << "'";
  }
}

// The line characters reach the cell's edges where they go on, with the same
// single or double line as the straight pieces, so that they join.
TEST(PlatformFont, LineCharactersJoinAtTheCellEdges) {
  enum { N = 0, S = 1, D = 2 };  // no line, single, double
  struct Case {
    uint8_t ch;
    int up, down, left, right;
  } cases[] = {
      {0xb3, S, S, N, N}, {0xb4, S, S, S, N}, {0xb5, S, S, D, N}, {0xb6, D, D, S, N}, {0xb7, N, D, S, N},
      {0xb8, N, S, D, N}, {0xb9, D, D, D, N}, {0xba, D, D, N, N}, {0xbb, N, D, D, N}, {0xbc, D, N, D, N},
      {0xbd, D, N, S, N}, {0xbe, S, N, D, N}, {0xbf, N, S, S, N}, {0xc0, S, N, N, S}, {0xc1, S, N, S, S},
      {0xc2, N, S, S, S}, {0xc3, S, S, N, S}, {0xc4, N, N, S, S}, {0xc5, S, S, S, S}, {0xc6, S, S, N, D},
      {0xc7, D, D, N, S}, {0xc8, D, N, N, D}, {0xc9, N, D, N, D}, {0xca, D, N, D, D}, {0xcb, N, D, D, D},
      {0xcc, D, D, N, D}, {0xcd, N, N, D, D}, {0xce, D, D, D, D}, {0xcf, S, N, D, D}, {0xd0, D, N, S, S},
      {0xd1, N, S, D, D}, {0xd2, N, D, S, S}, {0xd3, D, N, N, S}, {0xd4, S, N, N, D}, {0xd5, N, S, N, D},
      {0xd6, N, D, N, S}, {0xd7, D, D, S, S}, {0xd8, S, S, D, D}, {0xd9, S, N, S, N}, {0xda, N, S, N, S},
  };
  // A vertical line's pixels in the top or bottom row, a horizontal line's
  // rows at the left or right edge (bit r for row r).
  auto column = [](uint8_t ch, int x) {
    int bits = 0;
    for (int row = 0; row < 8; ++row) bits |= (kFont8x8[ch][row] >> (7 - x) & 1) << row;
    return bits;
  };
  const int vertical[3] = {0, kFont8x8[0xb3][0], kFont8x8[0xba][0]};
  const int horizontal[3] = {0, column(0xc4, 0), column(0xcd, 0)};
  ASSERT_NE(vertical[S], 0);
  ASSERT_NE(vertical[D], 0);
  ASSERT_NE(horizontal[S], 0);
  ASSERT_NE(horizontal[D], 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.ch));
    EXPECT_EQ(kFont8x8[c.ch][0], vertical[c.up]) << "top";
    EXPECT_EQ(kFont8x8[c.ch][7], vertical[c.down]) << "bottom";
    EXPECT_EQ(column(c.ch, 0), horizontal[c.left]) << "left";
    EXPECT_EQ(column(c.ch, 7), horizontal[c.right]) << "right";
  }
  // The blocks fill their part of the cell.
  for (int row = 0; row < 8; ++row) {
    EXPECT_EQ(kFont8x8[0xdb][row], 0xff);
    EXPECT_EQ(kFont8x8[0xdc][row], row >= 4 ? 0xff : 0);
    EXPECT_EQ(kFont8x8[0xdf][row], row < 4 ? 0xff : 0);
    EXPECT_EQ(kFont8x8[0xdd][row], 0xf0);
    EXPECT_EQ(kFont8x8[0xde][row], 0x0f);
  }
}

}  // namespace
