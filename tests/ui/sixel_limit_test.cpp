// The sixel picture within the largest image the terminal draws: the fit
// with a limit, the terminal's answers to the geometry requests read out of
// its bytes, and the limit kept through a resize. And the blocks of the
// picture that show given display rows or columns, which the text over the
// picture covers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/cga_display.h"
#include "platform/devices/console_model.h"
#include "platform/host/key_decoder.h"
#include "platform/ui/graphics_presenter.h"
#include "platform/ui/picture_fit.h"

namespace {

using picture_fit::PixelLimit;

// These tests check the arithmetic of the 640 by 192 display picture as it is fitted to a
// terminal. They start with the pure fit in cells and pixels, then read size limits out of
// terminal answers, both from a whole string and through the key decoder. One presenter is then
// taken through a series of modes, limits and sizes, where an earlier step's limit still counts in
// later ones. The last two compare the scaler's blocks and rows with a plain search over display
// rows and pixels.
TEST(SixelLimit, TheFitStaysWithinTheLimitWithItsProportions) {
  struct Case {
    const char* label;
    int columns, rows, cellWidth, cellHeight;
    PixelLimit limit;
    // The cells are the pixel size divided by the cell size and rounded up, so a partly covered
    // cell counts: 1000 / 6 gives 167 columns and 300 / 13 gives 24 rows. The pixels are rounded
    // down: a height limit of 200 allows 200 * 640 / 192 = 666 pixels of width. With a limit of 2
    // x 2 the height would be under one pixel, and then all four values are 0.
    int width, height, cellColumns, cellRows;
  } cases[] = {
      {"xterm's default font at 200 x 60, its default limit", 200, 60, 6, 13, {1000, 1000}, 1000, 300, 167, 24},
      {"the same, the window's height answered", 200, 60, 6, 13, {1000, 780}, 1000, 300, 167, 24},
      {"a limit above the room: the room decides", 80, 25, 8, 16, {1000, 1000}, 640, 192, 80, 12},
      {"a limit of the height", 200, 60, 6, 13, {4000, 200}, 666, 200, 111, 16},
      {"a limit narrower than the room", 100, 40, 8, 16, {500, 1000}, 500, 150, 63, 10},
      {"a limit too small for one row", 80, 25, 8, 16, {2, 2}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    picture_fit::PixelFit fit = picture_fit::FitPixels(c.columns, c.rows, c.cellWidth, c.cellHeight, c.limit);
    EXPECT_EQ(fit.width, c.width);
    EXPECT_EQ(fit.height, c.height);
    EXPECT_EQ(fit.cellColumns, c.cellColumns);
    EXPECT_EQ(fit.cellRows, c.cellRows);
  }
  // Any terminal, any limit: within both, the proportions within a pixel,
  // and as large as the unlimited fit when that is within the limit.
  for (int columns = 1; columns <= 300; columns += 13) {
    for (int rows = 2; rows <= 90; rows += 11) {
      for (PixelLimit limit : {PixelLimit{1000, 1000}, PixelLimit{640, 480}, PixelLimit{300, 900}}) {
        picture_fit::PixelFit free = picture_fit::FitPixels(columns, rows, 7, 15);
        picture_fit::PixelFit fit = picture_fit::FitPixels(columns, rows, 7, 15, limit);
        ASSERT_LE(fit.width, limit.width);
        ASSERT_LE(fit.height, limit.height);
        // A limit may only shrink the picture, never make it larger than the terminal's room
        // allows.
        ASSERT_LE(fit.width, free.width);
        if (fit.width > 0) {
          // Multiplying crosswise compares the proportions without division. One pixel of height
          // weighs 640 here, so the bound allows an error of one pixel: 666 x 200 gives 127872 -
          // 128000, which is 128 off.
          ASSERT_LE(std::abs(fit.width * 192 - fit.height * 640), 640) << columns << "x" << rows;
        }
        if (free.width <= limit.width && free.height <= limit.height) {
          ASSERT_EQ(fit.width, free.width);
        }
      }
    }
  }
}

TEST(SixelLimit, TheTerminalsGeometryAnswersGiveTheLargestImage) {
  struct Case {
    const char* label;
    std::string answers;
    // Empty when no answer in the bytes gives a usable size. Width and height are taken separately
    // as the largest seen, so 1200 x 700 and 900 x 1000 together give 1200 x 1000.
    std::optional<PixelLimit> limit;
  } cases[] = {
      {"xterm: the geometry, then its maximum", "\x1b[?2;0;1000;780S\x1b[?2;0;1000;1000S", PixelLimit{1000, 1000}},
      {"one answer", "\x1b[?2;0;4000;4000S", PixelLimit{4000, 4000}},
      {"8-bit CSI", "\x9b?2;0;1200;800S", PixelLimit{1200, 800}},
      {"the largest of each", "\x1b[?2;0;1200;700S\x1b[?2;0;900;1000S", PixelLimit{1200, 1000}},
      {"bytes around and between", "ab\x1b[c\x1b[?2;0;800;600Sz\x1b[?2;3Sq", PixelLimit{800, 600}},
      {"nothing", "", std::nullopt},
      {"a failure", "\x1b[?2;3;0S", std::nullopt},
      {"a failure with a size", "\x1b[?2;3;1000;1000S", std::nullopt},
      {"an error in the action", "\x1b[?2;2S", std::nullopt},
      {"another item: colour registers", "\x1b[?1;0;1024S", std::nullopt},
      {"the ReGIS geometry", "\x1b[?3;0;800;480S", std::nullopt},
      {"cut off", "\x1b[?2;0;1000;10", std::nullopt},
      {"cut off, then a whole one", "\x1b[?2;0;10\x1b[?2;0;800;600S", PixelLimit{800, 600}},
      {"no height", "\x1b[?2;0;1000S", std::nullopt},
      {"an empty number", "\x1b[?2;0;;1000S", std::nullopt},
      {"a size of 0", "\x1b[?2;0;0;1000S", std::nullopt},
      {"a parameter too many", "\x1b[?2;0;800;600;5S", std::nullopt},
      {"a colon for a semicolon", "\x1b[?2;0;800:600S", std::nullopt},
      {"without the question mark", "\x1b[2;0;800;600S", std::nullopt},
      {"the device attributes", "\x1b[?62;4;22c", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<PixelLimit> limit = SixelLimitFromAnswers(c.answers);
    ASSERT_EQ(limit.has_value(), c.limit.has_value());
    // The assertion above has made sure that both are empty or both are filled, so c.limit can be
    // dereferenced below.
    if (!limit) continue;
    EXPECT_EQ(limit->width, c.limit->width);
    EXPECT_EQ(limit->height, c.limit->height);
  }
}

// The answers come in among keys and in pieces: the decoder keeps them, and
// they are no keys.
TEST(SixelLimit, TheDecoderKeepsTheGeometryAnswersOutOfTheKeys) {
  KeyDecoder decoder;
  std::string keys;
  auto feed = [&](const std::string& bytes, int64_t ms) {
    decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ms,
                 [&](uint16_t key) { keys.push_back(static_cast<char>(key & 0xff)); });
  };
  // The first answer is cut inside its width: "10" here and "00;780S" in the next call must join
  // to 1000;780. The letters a and b stand directly against the answers, so a byte swallowed or
  // let through would show in keys.
  feed("a\x1b[?2;0;10", 0);
  feed("00;780Sb\x9b?2;0;1000;1000S", 1);
  feed("\x1b[?62;4c", 2);
  EXPECT_EQ(keys, "ab");
  // The answer that came with the 8-bit CSI is kept with ESC [ in its place, so the kept text has
  // one form. The device attributes answer is not in it; it is only counted.
  EXPECT_EQ(decoder.GraphicsAttributes(), "\x1b[?2;0;1000;780S\x1b[?2;0;1000;1000S");
  EXPECT_EQ(decoder.DeviceAttributesAnswers(), 1u);
  decoder.ForgetGraphicsAttributes();
  EXPECT_EQ(decoder.GraphicsAttributes(), "");
}

// Gathers the presenter's output over any number of writes; it grows until the test clears text.
class CollectingSink : public TerminalSink {
 public:
  void Write(const char* bytes, size_t count) override { text.append(bytes, count); }
  std::string text;
};

// The size the first sixel image of a frame declares ("1;1;width;height).
std::pair<int, int> DeclaredSize(const std::string& frame) {
  size_t at = frame.find("\x1bP0;1q\"1;1;");
  if (at == std::string::npos) return {0, 0};
  // The text searched for is 11 characters long with ESC as one, so p stands on the first digit of
  // the width.
  const char* p = frame.c_str() + at + 11;
  char* end = nullptr;
  long width = std::strtol(p, &end, 10);
  // The first strtol stops at the semicolon after the width, and end + 1 steps over it to the
  // height.
  long height = std::strtol(end + 1, nullptr, 10);
  return {static_cast<int>(width), static_cast<int>(height)};
}

TEST(SixelLimit, EveryFitOfASixelPictureStaysWithinTheLimitAlsoAfterAResize) {
  CgaDisplay display;
  display.SetMode(0x06);
  ConsoleModel console;
  struct Step {
    const char* label;
    GraphicsPresenter::Mode mode;
    // Empty means that nothing new is told and the limit from earlier steps stays. The order of
    // the steps therefore matters: the 800 x 800 answer still holds two steps later, after the
    // smaller terminal.
    std::optional<PixelLimit> told;
    int columns, rows;
    int width, height;
  } steps[] = {
      {"sixel, 100 x 40, untold", GraphicsPresenter::Mode::Sixel, std::nullopt, 100, 40, 600, 180},
      {"resized to 200 x 60: the default limit", GraphicsPresenter::Mode::Sixel, std::nullopt, 200, 60, 1000, 300},
      {"the terminal's answer", GraphicsPresenter::Mode::Sixel, PixelLimit{4000, 4000}, 200, 60, 1200, 360},
      {"a smaller answer", GraphicsPresenter::Mode::Sixel, PixelLimit{800, 800}, 200, 60, 800, 240},
      {"resized to 100 x 40 and back", GraphicsPresenter::Mode::Sixel, std::nullopt, 100, 40, 600, 180},
      {"...", GraphicsPresenter::Mode::Sixel, std::nullopt, 200, 60, 800, 240},
      {"kitty draws any size", GraphicsPresenter::Mode::Kitty, std::nullopt, 200, 60, 1200, 360},
  };
  CollectingSink sink;
  GraphicsPresenter presenter(sink);
  // With cells of 6 x 13, 200 x 60 leaves a room of 1200 x 780, where the unlimited picture is
  // 1200 x 360. The heights in the table are each 3/10 of the widths.
  presenter.SetCellPixelSize(6, 13);
  presenter.Begin();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    presenter.SetMode(step.mode);
    if (step.told) presenter.SetSixelLimit(*step.told);
    presenter.SetTerminalSize(step.columns, step.rows);
    // Cleared before each picture, as DeclaredSize takes the first image it finds and would
    // otherwise read an earlier step's.
    sink.text.clear();
    display.TouchAll();
    ASSERT_TRUE(presenter.Present(display, console));
    EXPECT_TRUE(presenter.ShowsPixels());
    EXPECT_EQ(presenter.PictureWidth(), step.width);
    EXPECT_EQ(presenter.PictureHeight(), step.height);
    // Only a sixel image has the introducer DeclaredSize looks for, so the kitty step is checked
    // by the presenter's own size alone.
    if (step.mode == GraphicsPresenter::Mode::Sixel) {
      EXPECT_EQ(DeclaredSize(sink.text), std::make_pair(step.width, step.height));
    }
  }
}

// The blocks that show display rows [first, end) are exactly those whose
// own display rows, as the scaler pools them, meet that range.
TEST(SixelLimit, TheBlocksShowingARangeAreThoseTheScalerPoolsFromIt) {
  picture_fit::Scaler scaler;
  for (int count : {1, 2, 47, 48, 96, 133, 191, 192, 193, 240, 300, 384, 479, 1000}) {
    scaler.SetSize(640, count);
    for (int first = 0; first < 192; first += 3) {
      for (int end : {first + 1, first + 8, first + 13}) {
        if (end > 192) continue;
        int expectedFirst = -1, expectedEnd = -1;
        for (int y = 0; y < count; ++y) {
          // Both ranges are half open, so a block that merely touches the range at an edge does
          // not count. If 96 blocks pool two rows each, rows 3-4 meet only block 1 (rows 2-4), and
          // the span is 1-2.
          if (scaler.RowStart(y) < end && scaler.RowEnd(y) > first) {
            if (expectedFirst < 0) expectedFirst = y;
            expectedEnd = y + 1;
          }
        }
        picture_fit::Span span = picture_fit::BlocksShowing(count, 192, first, end);
        ASSERT_EQ(span.first, expectedFirst) << count << " blocks, rows " << first << "-" << end;
        ASSERT_EQ(span.end, expectedEnd) << count << " blocks, rows " << first << "-" << end;
      }
    }
  }
}

// A picture pixel is set when any display pixel of its block is: at any
// width (narrower, as wide, wider than the display) and for any part of a row.
TEST(SixelLimit, ARowScaledShowsEachBlocksDisplayPixels) {
  CgaDisplay display;
  display.SetMode(6);
  // A fixed seed gives the same picture on every run, so a failure can be repeated. The unsigned
  // product wraps around, which is well defined.
  uint32_t seed = 2027;
  for (int i = 0; i < 0x4000; ++i) {
    seed = seed * 1103515245u + 12345u;
    display.Memory()[i] = static_cast<uint8_t>(seed >> 16);
  }
  picture_fit::Scaler scaler;
  for (int width : {1, 97, 320, 639, 640, 641, 1000, 1280, 1500}) {
    scaler.SetSize(width, 96);
    for (int y : {0, 1, 47, 95}) {
      // 9 is neither 0 nor 1, so a pixel that ScaleRow leaves unwritten fails the comparison.
      std::vector<uint8_t> whole(static_cast<size_t>(width), 9);
      scaler.ScaleRow(display.Memory(), y, whole.data());
      for (int x = 0; x < width; ++x) {
        // The display columns of picture column x, as the fit lays them.
        int first = x * picture_fit::kSourceWidth / width;
        // When the picture is wider than the display, the division can give an empty range, and
        // max keeps at least one column. At a width of 1280, x = 0 gives 0 to 0, which becomes 0
        // to 1. At 97, x = 1 covers columns 6 to 12.
        int end = std::max((x + 1) * picture_fit::kSourceWidth / width, first + 1);
        bool set = false;
        for (int row = scaler.RowStart(y); row < scaler.RowEnd(y); ++row) {
          for (int c = first; c < end; ++c) set = set || display.Pixel(c, row);
        }
        ASSERT_EQ(whole[static_cast<size_t>(x)], set ? 1 : 0) << width << " wide, row " << y << ", column " << x;
      }
      // A part of the row: the rest stays as it was.
      for (int first : {0, 3, width / 2}) {
        // Clipped to the row's width. At a width of 1, a first of 3 gives an end of 1, a range
        // with nothing in it, and the whole row must then stay at 9.
        int end = std::min(width, first + 13);
        std::vector<uint8_t> part(static_cast<size_t>(width), 9);
        scaler.ScaleRow(display.Memory(), y, part.data(), first, end);
        for (int x = 0; x < width; ++x) {
          // The part is written at its own place in the row, counted from the row's start and not
          // from first, and must equal the same columns of the whole row.
          uint8_t expected = x >= first && x < end ? whole[static_cast<size_t>(x)] : 9;
          ASSERT_EQ(part[static_cast<size_t>(x)], expected) << width << " wide, row " << y << ", part from " << first;
        }
      }
    }
  }
}

}  // namespace
