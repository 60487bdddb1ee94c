// The graphics service's lines: rows and columns drawn a byte or a bit at a
// time must set exactly the pixels the pixel-at-a-time drawing sets, with
// every rule, at the screen's edges and past them, and report the same rows
// and changes to the presenters.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/devices/cga_display.h"

namespace {

struct Pair {
  CgaDisplay fast, slow;
  uint64_t fastChanges = 0, slowChanges = 0;

  void Fill(std::mt19937_64& random) {
    for (int i = 0; i < CgaDisplay::kMemorySize; ++i) fast.Memory()[i] = slow.Memory()[i] = static_cast<uint8_t>(random());
    fast.TakeDirtyRows();
    slow.TakeDirtyRows();
  }
  // The line through LineTo in one, pixel by pixel in the other.
  void Line(uint8_t rule, int x0, int y0, int x1, int y1) {
    fast.SetRule(rule);
    slow.SetRule(rule);
    fast.MoveTo(static_cast<int16_t>(x0), static_cast<int16_t>(y0));
    fast.LineTo(static_cast<int16_t>(x1), static_cast<int16_t>(y1));
    slow.PlotLine(x0, y0, x1, y1);
  }
  void ExpectSame(const char* what) {
    ASSERT_EQ(std::memcmp(fast.Memory(), slow.Memory(), CgaDisplay::kMemorySize), 0) << what;
    CgaDisplay::DirtyRows a = fast.TakeDirtyRows(), b = slow.TakeDirtyRows();
    for (int i = 0; i < 4; ++i) ASSERT_EQ(a.bits[i], b.bits[i]) << what << " dirty rows, word " << i;
    ASSERT_EQ(fast.ChangeCount() != fastChanges, slow.ChangeCount() != slowChanges) << what;
    fastChanges = fast.ChangeCount();
    slowChanges = slow.ChangeCount();
  }
};

// Ends near the edges, on them, just past them and far past them.
int Coordinate(std::mt19937_64& random, int size) {
  static const int kEdges[] = {-30000, -9, -1, 0, 1, 7, 8};
  switch (random() % 4) {
    case 0: return kEdges[random() % 7];
    case 1: return size - 1 - kEdges[random() % 7];
    case 2: return static_cast<int>(random() % static_cast<uint64_t>(size + 40)) - 20;
    default: return static_cast<int>(random() % static_cast<uint64_t>(size));
  }
}

TEST(PlatformCgaDisplay, RowsAndColumnsSetThePixelsOfThePixelDrawing) {
  std::mt19937_64 random(18);
  Pair pair;
  pair.Fill(random);
  for (int i = 0; i < 40000; ++i) {
    uint8_t rule = static_cast<uint8_t>(random() % 4);
    int x0 = Coordinate(random, CgaDisplay::kWidth), y0 = Coordinate(random, CgaDisplay::kHeight);
    int x1 = Coordinate(random, CgaDisplay::kWidth), y1 = Coordinate(random, CgaDisplay::kHeight);
    switch (random() % 4) {
      case 0: y1 = y0; break;  // along a row
      case 1: x1 = x0; break;  // along a column
      case 2: x1 = x0; y1 = y0; break;  // one pixel
      default: break;  // any direction: drawn pixel by pixel by both
    }
    pair.Line(rule, x0, y0, x1, y1);
    if (i % 64 == 0 || (x0 != x1 && y0 != y1)) continue;
    char what[96];
    std::snprintf(what, sizeof what, "rule %d, (%d, %d) to (%d, %d), line %d", rule, x0, y0, x1, y1, i);
    pair.ExpectSame(what);
    if (::testing::Test::HasFatalFailure()) return;
  }
  pair.ExpectSame("at the end");
}

// The map's crosshair: drawn and drawn again with exclusive-or, nothing is left.
TEST(PlatformCgaDisplay, ACrosshairDrawnTwiceWithExclusiveOrLeavesNothing) {
  CgaDisplay display;
  display.SetMode(0x06);
  display.SetRule(CgaDisplay::kXor);
  for (int pass = 0; pass < 2; ++pass) {
    display.MoveTo(0, 100);
    display.LineTo(640, 100);
    display.MoveTo(333, 0);
    display.LineTo(333, 192);
    if (pass == 0) {
      for (int x = 0; x < 640; ++x) ASSERT_EQ(display.Pixel(x, 100), x != 333) << x;
      for (int y = 0; y <= 192; ++y) ASSERT_EQ(display.Pixel(333, y), y != 100) << y;
      EXPECT_FALSE(display.Pixel(333, 193));
    }
  }
  for (int i = 0; i < CgaDisplay::kMemorySize; ++i) ASSERT_EQ(display.Memory()[i], 0) << i;
}

// Text in graphics mode: a cell that still shows its character is left as it
// is; whatever touched its pixels since makes it drawn again.
TEST(PlatformCgaDisplay, ACharacterIsDrawnAgainOnceItsPixelsWereTouched) {
  const uint8_t kGlyph[8] = {0x18, 0x24, 0x42, 0x7e, 0x42, 0x42, 0x42, 0x00};
  static const uint8_t kOther[8] = {0xff, 0, 0, 0, 0, 0, 0, 0xff};
  struct Case {
    const char* what;
    void (*touch)(CgaDisplay&);
  } cases[] = {
      {"a row across the cell", [](CgaDisplay& d) { d.MoveTo(-5, 195); d.LineTo(700, 195); }},
      {"a row ending in the cell", [](CgaDisplay& d) { d.MoveTo(0, 199); d.LineTo(80, 199); }},
      {"a column through the cell", [](CgaDisplay& d) { d.MoveTo(87, 0); d.LineTo(87, 192); }},
      {"a slanted line", [](CgaDisplay& d) { d.MoveTo(70, 190); d.LineTo(90, 199); }},
      {"a mode change", [](CgaDisplay& d) { d.SetMode(0x06); d.SetRule(CgaDisplay::kXor); }},
      {"a direct write", [](CgaDisplay& d) { d.Memory()[CgaDisplay::RowOffset(196) + 10] = 0x5a; d.TouchAll(); }},
      {"another glyph", [](CgaDisplay& d) { d.DrawCharacter(24, 10, kOther); }},
  };
  for (const Case& c : cases) {
    CgaDisplay display;
    display.SetMode(0x06);
    display.SetRule(CgaDisplay::kXor);
    display.DrawCharacter(24, 10, 'A', kGlyph);
    display.TakeDirtyRows();
    uint64_t changes = display.ChangeCount();
    display.DrawCharacter(24, 10, 'A', kGlyph);
    EXPECT_EQ(display.ChangeCount(), changes) << "drawn again untouched";
    c.touch(display);
    display.DrawCharacter(24, 10, 'A', kGlyph);
    for (int line = 0; line < 8; ++line) {
      EXPECT_EQ(display.Memory()[CgaDisplay::RowOffset(192 + line) + 10], kGlyph[line]) << c.what << ", line " << line;
    }
  }
}

}  // namespace
