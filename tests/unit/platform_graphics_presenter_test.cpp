// Drawing the graphics screen on the host terminal. The presenter's bytes go
// into a string; a small terminal stand-in (cursor moves, clear, modes,
// UTF-8 text, sixel images kept aside) replays them, and small decoders turn
// its sixel images and braille characters back into pixels and dots, which
// must then show what the display memory holds.
#include "platform/ui/graphics_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/devices/cga_display.h"
#include "platform/devices/console_model.h"
#include "platform/host/host_terminal.h"

namespace {

constexpr int kMapHeight = GraphicsPresenter::kMapHeight;
const std::string kDegree = "\xf8";  // in code page 437

class StringSink : public TerminalSink {
 public:
  void Write(const char* bytes, size_t count) override { bytes_.append(bytes, count); }
  // What was written since the last call.
  std::string Take() {
    std::string taken = bytes_.substr(taken_);
    taken_ = bytes_.size();
    return taken;
  }

 private:
  std::string bytes_;
  size_t taken_ = 0;
};

// The terminal stand-in: cells of Unicode characters, a cursor, and the sixel
// images it was sent with the cell each started at.
class HostScreen {
 public:
  struct Image {
    int row, column;
    std::string data;  // from after ESC P to before ESC backslash
  };
  struct Cell {
    int row, column;
    bool operator<(const Cell& other) const {
      return row != other.row ? row < other.row : column < other.column;
    }
  };

  HostScreen(int columns, int rows) : columns_(columns), rows_(rows) { Erase(); }

  void Feed(const std::string& bytes) {
    written.clear();
    for (size_t i = 0; i < bytes.size();) {
      unsigned char ch = static_cast<unsigned char>(bytes[i]);
      if (ch == 0x1b) {
        i = Sequence(bytes, i + 1);
        continue;
      }
      if (ch < 0x20) {
        switch (ch) {
          case '\a': ++bells; break;
          case '\r': column = 0; break;
          case '\n':
            if (row + 1 < rows_) {
              ++row;
            } else {
              ++scrolls;
            }
            break;
          default: ADD_FAILURE() << "control byte " << int(ch) << " sent"; break;
        }
        ++i;
        continue;
      }
      size_t length = ch < 0x80 ? 1 : ch < 0xe0 ? 2 : ch < 0xf0 ? 3 : 4;
      uint32_t u = length == 1 ? ch : ch & (0x7f >> length);
      for (size_t k = 1; k < length && i + k < bytes.size(); ++k) u = u << 6 | (bytes[i + k] & 0x3f);
      if (updating == 0) ADD_FAILURE() << "text outside a synchronized update";
      if (row < rows_ && column < columns_) {
        Set(row, column, u);
        written[{row, column}] = u;
      } else {
        ADD_FAILURE() << "text off the screen at " << row << "," << column;
      }
      ++column;
      i += length;
    }
  }

  uint32_t At(int r, int c) const { return cells[static_cast<size_t>(r)][static_cast<size_t>(c)]; }
  // The text of a row, as UTF-32.
  std::u32string Text(int r, int count) const {
    std::u32string text;
    for (int c = 0; c < count; ++c) text += static_cast<char32_t>(At(r, c));
    return text;
  }

  std::vector<std::vector<uint32_t>> cells;
  std::map<Cell, uint32_t> written;  // by the last Feed
  std::vector<Image> images;
  int row = 0, column = 0;
  bool cursorVisible = true;
  int updating = 0;
  int clears = 0, bells = 0, scrolls = 0;

 private:
  void Set(int r, int c, uint32_t u) { cells[static_cast<size_t>(r)][static_cast<size_t>(c)] = u; }
  void Erase() {
    cells.assign(static_cast<size_t>(rows_), std::vector<uint32_t>(static_cast<size_t>(columns_), ' '));
  }

  size_t Sequence(const std::string& bytes, size_t i) {
    if (i < bytes.size() && bytes[i] == 'P') {
      size_t end = bytes.find("\x1b\\", i);
      if (end == std::string::npos) {
        ADD_FAILURE() << "device control string without its end";
        return bytes.size();
      }
      if (updating == 0) ADD_FAILURE() << "image outside a synchronized update";
      images.push_back({row, column, bytes.substr(i + 1, end - i - 1)});
      return end + 2;
    }
    if (i >= bytes.size() || bytes[i] != '[') {
      ADD_FAILURE() << "escape sequence other than CSI and DCS";
      return i + 1;
    }
    ++i;
    std::string params;
    while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e)) params += bytes[i++];
    char final = i < bytes.size() ? bytes[i++] : '?';
    if (final == 'H') {
      int r = 1, c = 1;
      if (!params.empty()) std::sscanf(params.c_str(), "%d;%d", &r, &c);
      if (r < 1 || r > rows_ || c < 1 || c > columns_)
        ADD_FAILURE() << "cursor moved off the screen: " << params;
      row = r - 1;
      column = c - 1;
    } else if (final == 'J' && params == "2") {
      Erase();
      ++clears;
    } else if ((final == 'h' || final == 'l') && params == "?25") {
      cursorVisible = final == 'h';
    } else if ((final == 'h' || final == 'l') && params == "?2026") {
      updating += final == 'h' ? 1 : -1;
      if (updating < 0 || updating > 1) ADD_FAILURE() << "unbalanced synchronized update";
    } else {
      ADD_FAILURE() << "unexpected sequence ESC [" << params << final;
    }
    return i;
  }

  int columns_, rows_;
};

// A sixel image decoded: the colour register that painted each pixel last
// (-1 where none did) and the colours the registers were given.
struct SixelImage {
  int width = 0, height = 0;
  std::vector<int> pixels;
  std::map<int, std::vector<int>> colours;  // register: colour system, then its three values
  int paintedOutside = 0;                   // sixel dots beyond the stated size
  std::string error;

  size_t Index(int x, int y) const { return static_cast<size_t>(y * width + x); }
  int At(int x, int y) const { return pixels[Index(x, y)]; }
};

SixelImage DecodeSixel(const std::string& data) {
  SixelImage image;
  size_t i = 0;
  auto number = [&]() {
    int value = 0;
    while (i < data.size() && data[i] >= '0' && data[i] <= '9') value = value * 10 + (data[i++] - '0');
    return value;
  };
  auto numbers = [&]() {
    std::vector<int> values{number()};
    while (i < data.size() && data[i] == ';') {
      ++i;
      values.push_back(number());
    }
    return values;
  };
  numbers();  // the introducer's parameters
  if (i >= data.size() || data[i] != 'q') {
    image.error = "no q";
    return image;
  }
  ++i;
  int x = 0, band = 0, colour = 0;
  while (i < data.size()) {
    char ch = data[i];
    if (ch == '"') {
      ++i;
      std::vector<int> raster = numbers();
      if (raster.size() != 4 || raster[0] != 1 || raster[1] != 1) {
        image.error = "raster attributes";
        return image;
      }
      image.width = raster[2];
      image.height = raster[3];
      image.pixels.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height), -1);
    } else if (ch == '#') {
      ++i;
      std::vector<int> values = numbers();
      if (values.size() == 5) {
        image.colours[values[0]] = {values[1], values[2], values[3], values[4]};
      } else if (values.size() == 1) {
        colour = values[0];
      } else {
        image.error = "colour introducer";
      }
    } else if (ch == '$') {
      ++i;
      x = 0;
    } else if (ch == '-') {
      ++i;
      x = 0;
      ++band;
    } else if (ch == '!' || (ch >= '?' && ch <= '~')) {
      int repeat = 1;
      if (ch == '!') {
        ++i;
        repeat = number();
        if (i >= data.size() || data[i] < '?' || data[i] > '~') {
          image.error = "repeat without a sixel";
          return image;
        }
      }
      int bits = data[i++] - '?';
      for (int k = 0; k < repeat; ++k, ++x) {
        for (int b = 0; b < 6; ++b) {
          if (!(bits >> b & 1)) continue;
          int y = band * 6 + b;
          if (x >= image.width || y >= image.height) {
            ++image.paintedOutside;
          } else {
            image.pixels[image.Index(x, y)] = colour;
          }
        }
      }
    } else {
      image.error = std::string("unexpected byte ") + ch;
      return image;
    }
  }
  return image;
}

// The dots of the braille characters in the terminal's top left cells; a
// blank is a braille character without dots.
struct Dots {
  int width = 0, height = 0;
  std::vector<bool> bits;
  bool At(int x, int y) const { return bits[static_cast<size_t>(y * width + x)]; }
  bool operator==(const Dots&) const = default;
};

Dots BrailleDots(const HostScreen& host, int columns, int rows) {
  Dots dots{columns * 2, rows * 4, std::vector<bool>(static_cast<size_t>(columns * rows * 8))};
  static constexpr int kBit[4][2] = {{0, 3}, {1, 4}, {2, 5}, {6, 7}};
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      uint32_t u = host.At(r, c);
      if (u == ' ') u = 0x2800;
      if (u < 0x2800 || u > 0x28ff) {
        ADD_FAILURE() << "not braille at " << r << "," << c << ": U+" << std::hex << u;
        continue;
      }
      for (int k = 0; k < 4; ++k) {
        for (int side = 0; side < 2; ++side) {
          dots.bits[static_cast<size_t>((r * 4 + k) * dots.width + c * 2 + side)] =
              (u - 0x2800) >> kBit[k][side] & 1;
        }
      }
    }
  }
  return dots;
}

void Plot(CgaDisplay& display, int x, int y) {
  display.MoveTo(static_cast<int16_t>(x), static_cast<int16_t>(y));
  display.LineTo(static_cast<int16_t>(x), static_cast<int16_t>(y));
}

void Line(CgaDisplay& display, int x0, int y0, int x1, int y1) {
  display.MoveTo(static_cast<int16_t>(x0), static_cast<int16_t>(y0));
  display.LineTo(static_cast<int16_t>(x1), static_cast<int16_t>(y1));
}

// A map area with something in every corner and at the sixel band edges, a
// solid block, a dither, scattered pixels; and the status row drawn in solid
// cells, which no picture may show.
void DrawPattern(CgaDisplay& display) {
  display.SetMode(0x06);
  Line(display, 0, 0, 639, 191);
  Line(display, 0, 5, 639, 5);
  Line(display, 0, 6, 300, 6);
  Line(display, 639, 0, 639, 191);
  Line(display, 0, 191, 639, 191);
  Line(display, 0, 0, 0, 100);
  for (int y = 60; y < 72; ++y) Line(display, 100, y, 199, y);
  uint8_t* memory = display.Memory();
  for (int y = 120; y < 132; ++y) {
    for (int i = 40; i < 60; ++i) memory[CgaDisplay::RowOffset(y) + i] = y & 1 ? 0x55 : 0xaa;
  }
  display.TouchAll();
  uint32_t seed = 12345;
  for (int k = 0; k < 300; ++k) {
    seed = seed * 1103515245u + 12345u;
    Plot(display, static_cast<int>(seed >> 8) % 640, static_cast<int>(seed >> 20) % kMapHeight);
  }
  static const uint8_t kSolid[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  for (int column = 0; column < 80; ++column) display.DrawCharacter(24, column, kSolid);
}

void WriteStatus(ConsoleModel& console, const std::string& text) {
  std::string bytes = "\x1b[25;1H" + text;
  console.Write(bytes.data(), bytes.size());
}

std::u32string Cp437Text(const std::string& text) {
  std::u32string out;
  for (unsigned char ch : text)
    out += ch == 0xf8 ? U'\u00b0' : ch == 0xb3 ? U'\u2502' : static_cast<char32_t>(ch);
  return out;
}

struct Presented {
  StringSink sink;
  GraphicsPresenter presenter{sink};
  HostScreen host;
  Presented(int columns, int rows) : host(columns, rows) { presenter.SetTerminalSize(columns, rows); }
  // Cells of the shape for which braille dots on every column and every row
  // but the last keep the map area's proportions.
  void CellsForFullBraille(int columns, int rows) {
    int across = std::min(columns * 2, 640), down = std::min((rows - 1) * 4, kMapHeight);
    int height = 1600 * down / across <= 1000 ? 960 : 300;
    presenter.SetCellPixelSize(height * 5 * down / (3 * across), height);
  }
  // Cells of 8 x 20 pixels: 80 columns hold the picture pixel for pixel.
  void SixelCells() {
    presenter.SetMode(GraphicsPresenter::Mode::Sixel);
    presenter.SetCellPixelSize(8, 20);
  }
  // One frame into the stand-in; the bytes sent.
  std::string Frame(CgaDisplay& display, const ConsoleModel& console) {
    presenter.Present(display, console);
    std::string frame = sink.Take();
    host.Feed(frame);
    EXPECT_EQ(host.updating, 0);
    return frame;
  }
};

void ExpectImageShows(const SixelImage& image, const CgaDisplay& display) {
  ASSERT_EQ(image.error, "");
  ASSERT_EQ(image.width, 640);
  ASSERT_EQ(image.height, kMapHeight);
  EXPECT_EQ(image.paintedOutside, 0);
  // The register for set pixels is black, the one for clear pixels white.
  ASSERT_EQ(image.colours.count(0) + image.colours.count(1), 2u);
  int black = image.colours.at(0) == std::vector<int>{2, 0, 0, 0} ? 0 : 1;
  EXPECT_EQ(image.colours.at(black), (std::vector<int>{2, 0, 0, 0}));
  EXPECT_EQ(image.colours.at(1 - black), (std::vector<int>{2, 100, 100, 100}));
  int wrong = 0;
  for (int y = 0; y < kMapHeight; ++y) {
    for (int x = 0; x < 640; ++x) {
      int expected = display.Pixel(x, y) ? black : 1 - black;
      if (image.At(x, y) != expected && wrong++ < 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << " painted " << image.At(x, y) << ", not " << expected;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(PlatformGraphicsPresenter, SixelImageShowsTheMapAreaPixelForPixel) {
  CgaDisplay display;
  DrawPattern(display);
  ConsoleModel console;
  WriteStatus(console, "N 47" + kDegree + "12.345' \xb3 track 3");
  Presented p(80, 40);
  p.SixelCells();

  EXPECT_FALSE(p.presenter.Present(display, console)) << "before Begin";
  EXPECT_EQ(p.sink.Take(), "");
  p.presenter.Begin();
  std::string frame = p.Frame(display, console);
  EXPECT_EQ(frame.rfind("\x1b[?2026h", 0), 0u);
  EXPECT_EQ(p.host.clears, 1);
  EXPECT_FALSE(p.host.cursorVisible);
  ASSERT_EQ(p.host.images.size(), 1u);
  EXPECT_EQ(p.host.images[0].row, 0);
  EXPECT_EQ(p.host.images[0].column, 0);
  ExpectImageShows(DecodeSixel(p.host.images[0].data), display);
  // The status line as text on the row below the image: 192 pixels in cells
  // of 20 take 10 rows.
  EXPECT_EQ(p.presenter.StatusTerminalRow(), 10);
  EXPECT_EQ(p.host.Text(10, 80), Cp437Text(std::string(console.Row(24), console.Row(24) + 80)));
  for (int r = 0; r < 40; ++r) {
    if (r == 10) continue;
    EXPECT_EQ(p.host.Text(r, 80), std::u32string(80, U' ')) << "row " << r;
  }
  EXPECT_FALSE(p.presenter.Present(display, console)) << "nothing changed";
}

TEST(PlatformGraphicsPresenter, SixelRunsMakeAnEmptyMapSmall) {
  CgaDisplay display;
  display.SetMode(0x06);
  ConsoleModel console;
  Presented p(80, 24);
  p.SixelCells();
  p.presenter.Begin();
  std::string frame = p.Frame(display, console);
  ASSERT_EQ(p.host.images.size(), 1u);
  ExpectImageShows(DecodeSixel(p.host.images[0].data), display);
  // Each of the 32 bands is one run of white.
  EXPECT_LT(frame.size(), 400u);
}

TEST(PlatformGraphicsPresenter, SixelStatusLineGoesBelowTheImageForTheCellHeight) {
  struct Case {
    int cellHeight, terminalRows, statusRow;
  } cases[] = {{20, 24, 10}, {16, 24, 12}, {18, 24, 11}, {24, 24, 8}, {8, 30, 24}, {8, 20, 19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cellHeight);
    CgaDisplay display;
    DrawPattern(display);
    ConsoleModel console;
    WriteStatus(console, "status");
    Presented p(80, c.terminalRows);
    p.presenter.SetMode(GraphicsPresenter::Mode::Sixel);
    p.presenter.SetCellPixelSize(0, c.cellHeight);
    p.presenter.Begin();
    p.Frame(display, console);
    EXPECT_EQ(p.presenter.StatusTerminalRow(), c.statusRow);
    EXPECT_EQ(p.host.Text(c.statusRow, 6), U"status");
  }
}

TEST(PlatformGraphicsPresenter, SixelSendsTheImageOnlyWhenTheMapAreaChanged) {
  CgaDisplay display;
  DrawPattern(display);
  ConsoleModel console;
  WriteStatus(console, "speed 4");
  Presented p(80, 24);
  p.SixelCells();
  p.presenter.Begin();
  p.Frame(display, console);
  ASSERT_EQ(p.host.images.size(), 1u);

  // The machine drawing the status row into the display is not a change of
  // the picture.
  static const uint8_t kBlank[8] = {};
  display.DrawCharacter(24, 3, kBlank);
  EXPECT_FALSE(p.presenter.Present(display, console));
  EXPECT_EQ(p.sink.Take(), "");

  // New status text: that text alone.
  WriteStatus(console, "speed 5");
  std::string frame = p.Frame(display, console);
  EXPECT_EQ(p.host.images.size(), 1u);
  EXPECT_EQ(p.host.written.size(), 1u);
  EXPECT_EQ(p.host.Text(10, 7), U"speed 5");
  EXPECT_LT(frame.size(), 32u) << frame;

  // A pixel of the map: an image of that pixel alone, from the top left of
  // its terminal cell (pixel 320, 100 in cells of 8 x 20), the rest left as
  // it is.
  Plot(display, 320, 100);
  std::string change = p.Frame(display, console);
  ASSERT_EQ(p.host.images.size(), 2u);
  EXPECT_EQ(p.host.images[1].row, 5);
  EXPECT_EQ(p.host.images[1].column, 40);
  SixelImage image = DecodeSixel(p.host.images[1].data);
  ASSERT_EQ(image.error, "");
  ASSERT_EQ(image.width, 8);
  ASSERT_EQ(image.height, 1);
  int black = image.colours.at(0) == std::vector<int>{2, 0, 0, 0} ? 0 : 1;
  for (int x = 0; x < 8; ++x) EXPECT_EQ(image.At(x, 0), x == 0 ? black : -1) << x;
  EXPECT_LT(change.size(), 120u) << change;
}

// Braille at sizes where each dot stands for a whole block of pixels: a dot
// is set exactly when one of its block's pixels is.
TEST(PlatformGraphicsPresenter, BrailleDotsPoolTheirBlocksOfPixels) {
  struct Case {
    int columns, rows, blockWidth, blockHeight;
  } cases[] = {{320, 49, 1, 1}, {400, 60, 1, 1}, {160, 25, 2, 2},
               {80, 13, 4, 4},  {40, 7, 8, 8},   {320, 13, 1, 4}};
  CgaDisplay display;
  DrawPattern(display);
  ConsoleModel console;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    Presented p(c.columns, c.rows);
    p.CellsForFullBraille(c.columns, c.rows);
    p.presenter.Begin();
    display.TouchAll();
    p.Frame(display, console);
    int cellsAcross = 640 / c.blockWidth / 2, cellsDown = kMapHeight / c.blockHeight / 4;
    EXPECT_EQ(p.presenter.PictureColumns(), cellsAcross);
    EXPECT_EQ(p.presenter.PictureRows(), cellsDown);
    Dots dots = BrailleDots(p.host, cellsAcross, cellsDown);
    int wrong = 0;
    for (int dy = 0; dy < dots.height; ++dy) {
      for (int dx = 0; dx < dots.width; ++dx) {
        bool expected = false;
        for (int y = 0; y < c.blockHeight; ++y) {
          for (int x = 0; x < c.blockWidth; ++x) {
            expected |= display.Pixel(dx * c.blockWidth + x, dy * c.blockHeight + y);
          }
        }
        if (dots.At(dx, dy) != expected && wrong++ < 5) ADD_FAILURE() << "dot " << dx << "," << dy;
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(p.presenter.StatusTerminalRow(), cellsDown);
  }
}

// On an 80 x 24 terminal the 640 x 192 area becomes 160 x 92 dots, neither
// way a whole number of pixels a dot: a line one pixel wide still shows as
// one whole line of dots, and one pixel as one dot near where it belongs.
TEST(PlatformGraphicsPresenter, BrailleKeepsOnePixelLinesWhenShrinking) {
  enum Shape { kRow, kColumn, kPixel };
  struct Case {
    Shape shape;
    int x, y;
  } cases[] = {{kRow, 0, 0},    {kRow, 0, 1},       {kRow, 0, 95},     {kRow, 0, 190},    {kRow, 0, 191},
               {kColumn, 0, 0}, {kColumn, 1, 0},    {kColumn, 321, 0}, {kColumn, 638, 0}, {kColumn, 639, 0},
               {kPixel, 0, 0},  {kPixel, 639, 191}, {kPixel, 3, 2},    {kPixel, 333, 97}, {kPixel, 4, 190}};
  constexpr int kDotsAcross = 160, kDotsDown = 92;
  ConsoleModel console;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.shape) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
    CgaDisplay display;
    display.SetMode(0x06);
    if (c.shape == kRow) Line(display, 0, c.y, 639, c.y);
    if (c.shape == kColumn) Line(display, c.x, 0, c.x, kMapHeight - 1);
    if (c.shape == kPixel) Plot(display, c.x, c.y);
    Presented p(80, 24);
    p.CellsForFullBraille(80, 24);
    p.presenter.Begin();
    p.Frame(display, console);
    ASSERT_EQ(p.presenter.PictureColumns(), 80);
    ASSERT_EQ(p.presenter.PictureRows(), 23);
    Dots dots = BrailleDots(p.host, 80, 23);
    std::map<int, int> setInRow, setInColumn;
    int set = 0, lastX = -1, lastY = -1;
    for (int dy = 0; dy < kDotsDown; ++dy) {
      for (int dx = 0; dx < kDotsAcross; ++dx) {
        if (!dots.At(dx, dy)) continue;
        ++set, ++setInRow[dy], ++setInColumn[dx];
        lastX = dx, lastY = dy;
      }
    }
    if (c.shape == kRow) {
      EXPECT_EQ(set, kDotsAcross) << "one row of dots";
      EXPECT_EQ(setInRow[lastY], kDotsAcross);
      EXPECT_NEAR(lastY, c.y * kDotsDown / kMapHeight, 1);
    } else if (c.shape == kColumn) {
      EXPECT_EQ(set, kDotsDown) << "one column of dots";
      EXPECT_EQ(setInColumn[lastX], kDotsDown);
      EXPECT_EQ(lastX, c.x / 4);
    } else {
      EXPECT_EQ(set, 1);
      EXPECT_EQ(lastX, c.x / 4);
      EXPECT_NEAR(lastY, c.y * kDotsDown / kMapHeight, 1);
    }
  }

  // A slanting line across the whole area touches every dot row and column.
  CgaDisplay display;
  display.SetMode(0x06);
  Line(display, 0, 0, 639, 191);
  Presented p(80, 24);
  p.CellsForFullBraille(80, 24);
  p.presenter.Begin();
  p.Frame(display, console);
  Dots dots = BrailleDots(p.host, 80, 23);
  for (int dy = 0; dy < kDotsDown; ++dy) {
    bool any = false;
    for (int dx = 0; dx < kDotsAcross; ++dx) any |= dots.At(dx, dy);
    EXPECT_TRUE(any) << "dot row " << dy;
  }
  for (int dx = 0; dx < kDotsAcross; ++dx) {
    bool any = false;
    for (int dy = 0; dy < kDotsDown; ++dy) any |= dots.At(dx, dy);
    EXPECT_TRUE(any) << "dot column " << dx;
  }
}

// The crosshair as the map draws it: two short lines drawn with exclusive-or,
// so that drawing it again takes it away.
void Crosshair(CgaDisplay& display, int x, int y) {
  display.SetRule(CgaDisplay::kXor);
  Line(display, x - 8, y, x + 8, y);
  Line(display, x, y - 8, x, y - 1);
  Line(display, x, y + 1, x, y + 8);
  display.SetRule(CgaDisplay::kReplace);
}

TEST(PlatformGraphicsPresenter, BrailleSendsOnlyTheCellsACrosshairChanged) {
  CgaDisplay display;
  DrawPattern(display);
  ConsoleModel console;
  WriteStatus(console, "dist 0.25 km");
  Presented p(80, 24);
  p.CellsForFullBraille(80, 24);
  p.presenter.Begin();
  std::string first = p.Frame(display, console);
  EXPECT_EQ(p.host.clears, 1);
  EXPECT_FALSE(p.host.cursorVisible);
  EXPECT_EQ(p.host.Text(23, 12), U"dist 0.25 km");
  Dots before = BrailleDots(p.host, 80, 23);
  std::vector<std::vector<uint32_t>> cells = p.host.cells;

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "drawn" : "taken away");
    Crosshair(display, 300, 100);
    std::string frame = p.Frame(display, console);
    EXPECT_EQ(p.host.clears, 1);

    // What the terminal shows now is what a first frame of the same display
    // shows.
    Presented fresh(80, 24);
    fresh.CellsForFullBraille(80, 24);
    fresh.presenter.Begin();
    fresh.Frame(display, console);
    EXPECT_EQ(BrailleDots(p.host, 80, 23), BrailleDots(fresh.host, 80, 23));
    EXPECT_EQ(p.host.Text(23, 80), fresh.host.Text(23, 80));

    // Only changed cells were sent, and short gaps between them on a row.
    std::set<HostScreen::Cell> changed;
    for (int r = 0; r < 23; ++r) {
      for (int c = 0; c < 80; ++c) {
        if (p.host.At(r, c) != cells[static_cast<size_t>(r)][static_cast<size_t>(c)]) changed.insert({r, c});
      }
    }
    ASSERT_FALSE(changed.empty());
    for (const HostScreen::Cell& cell : changed)
      EXPECT_EQ(p.host.written.count(cell), 1u) << cell.row << "," << cell.column;
    for (const auto& entry : p.host.written) {
      const HostScreen::Cell& cell = entry.first;
      bool bridged = false;
      for (int before = 1; before <= 2; ++before) {
        for (int after = 1; before + after <= 3; ++after) {
          bridged |= changed.count({cell.row, cell.column - before}) &&
                     changed.count({cell.row, cell.column + after});
        }
      }
      EXPECT_TRUE(changed.count(cell) || bridged)
          << "cell " << cell.row << "," << cell.column << " sent unchanged";
    }
    EXPECT_LE(p.host.written.size(), 12u);
    EXPECT_LT(frame.size(), 120u) << "a full frame took " << first.size();
    cells = p.host.cells;
  }
  EXPECT_EQ(BrailleDots(p.host, 80, 23), before);
  EXPECT_FALSE(p.presenter.Present(display, console));
}

// Every display row of the map area belongs to some character row, and a
// change there reaches the terminal; changes far apart on one character row
// go out as separate characters.
TEST(PlatformGraphicsPresenter, BrailleFollowsAChangeInAnyRow) {
  CgaDisplay display;
  display.SetMode(0x06);
  ConsoleModel console;
  Presented p(80, 24);
  p.CellsForFullBraille(80, 24);
  p.presenter.Begin();
  p.Frame(display, console);
  for (int y = 0; y < kMapHeight; ++y) {
    Plot(display, y * 37 % 640, y);
    p.Frame(display, console);
    Presented fresh(80, 24);
    fresh.CellsForFullBraille(80, 24);
    fresh.presenter.Begin();
    fresh.Frame(display, console);
    ASSERT_EQ(BrailleDots(p.host, 80, 23), BrailleDots(fresh.host, 80, 23)) << "row " << y;
  }

  display.SetMode(0x06);
  p.Frame(display, console);
  Plot(display, 8, 50);
  Plot(display, 48, 50);  // five characters on
  p.Frame(display, console);
  EXPECT_EQ(p.host.written.size(), 2u);
}

TEST(PlatformGraphicsPresenter, BrailleStatusLineChangesAreSentAlone) {
  CgaDisplay display;
  DrawPattern(display);
  ConsoleModel console;
  WriteStatus(console, "N 47" + kDegree + "12.345'");
  Presented p(80, 24);
  p.CellsForFullBraille(80, 24);
  p.presenter.Begin();
  p.Frame(display, console);
  EXPECT_EQ(p.host.Text(23, 12), Cp437Text("N 47" + kDegree + "12.345'"));

  WriteStatus(console, "N 47" + kDegree + "12.346'");
  std::string frame = p.Frame(display, console);
  EXPECT_EQ(p.host.Text(23, 12), Cp437Text("N 47" + kDegree + "12.346'"));
  EXPECT_EQ(p.host.written.size(), 1u);
  EXPECT_LT(frame.size(), 32u) << frame;
}

TEST(PlatformGraphicsPresenter, ANarrowTerminalShowsTheStatusLineCutOff) {
  CgaDisplay display;
  DrawPattern(display);
  ConsoleModel console;
  WriteStatus(console, std::string(70, 'a') + "012345678");
  Presented p(40, 12);
  p.CellsForFullBraille(40, 12);
  p.presenter.Begin();
  p.Frame(display, console);
  EXPECT_EQ(p.presenter.PictureColumns(), 40);
  EXPECT_EQ(p.presenter.PictureRows(), 11);
  EXPECT_EQ(p.host.Text(11, 40), std::u32string(40, U'a'));
}

TEST(PlatformGraphicsPresenter, AChangeOfModeOrSizeRedrawsEverything) {
  CgaDisplay display;
  DrawPattern(display);
  ConsoleModel console;
  WriteStatus(console, "status");
  Presented p(80, 40);
  p.presenter.SetCellPixelSize(8, 20);
  p.presenter.Begin();
  p.Frame(display, console);
  EXPECT_EQ(p.host.clears, 1);

  p.presenter.SetTerminalSize(80, 40);
  p.presenter.SetMode(GraphicsPresenter::Mode::Braille);
  EXPECT_FALSE(p.presenter.Present(display, console)) << "nothing new";

  p.presenter.SetMode(GraphicsPresenter::Mode::Sixel);
  p.Frame(display, console);
  EXPECT_EQ(p.host.clears, 2);
  ASSERT_EQ(p.host.images.size(), 1u);
  ExpectImageShows(DecodeSixel(p.host.images[0].data), display);
  EXPECT_EQ(p.host.Text(10, 6), U"status");

  p.presenter.SetCellPixelSize(0, 16);
  p.Frame(display, console);
  EXPECT_EQ(p.host.clears, 3);
  EXPECT_EQ(p.host.images.size(), 2u);
  EXPECT_EQ(p.host.Text(12, 6), U"status");

  p.presenter.SetMode(GraphicsPresenter::Mode::Braille);
  p.presenter.SetTerminalSize(160, 25);
  HostScreen wide(160, 25);
  p.presenter.Present(display, console);
  wide.Feed(p.sink.Take());
  EXPECT_EQ(wide.clears, 1);
  EXPECT_EQ(wide.Text(24, 6), U"status");
  Dots dots = BrailleDots(wide, 160, 24);
  EXPECT_TRUE(dots.At(0, 0));
  EXPECT_TRUE(dots.At(319, 95));
}

TEST(PlatformGraphicsPresenter, BellsRungWhilePresentingAreSent) {
  CgaDisplay display;
  display.SetMode(0x06);
  ConsoleModel console;
  console.Write("\a", 1);
  Presented p(80, 24);
  p.presenter.Begin();
  p.Frame(display, console);
  EXPECT_EQ(p.host.bells, 0) << "rung before the first frame";
  console.Write("\a", 1);
  EXPECT_TRUE(p.presenter.Present(display, console));
  p.host.Feed(p.sink.Take());
  EXPECT_EQ(p.host.bells, 1);
  EXPECT_FALSE(p.presenter.Present(display, console));
}

TEST(PlatformGraphicsPresenter, FinishShowsTheCursorBelowTheStatusLine) {
  struct Case {
    GraphicsPresenter::Mode mode;
    int rows, cursorRow;
  } cases[] = {{GraphicsPresenter::Mode::Sixel, 24, 11},
               {GraphicsPresenter::Mode::Braille, 60, 49},
               {GraphicsPresenter::Mode::Braille, 24, 23}};  // the last row: scrolled up
  for (const Case& c : cases) {
    CgaDisplay display;
    DrawPattern(display);
    ConsoleModel console;
    Presented p(80, c.rows);
    p.CellsForFullBraille(80, c.rows);
    p.presenter.SetMode(c.mode);
    if (c.mode == GraphicsPresenter::Mode::Sixel) p.SixelCells();
    p.presenter.Begin();
    p.Frame(display, console);
    p.presenter.Finish();
    p.host.Feed(p.sink.Take());
    EXPECT_TRUE(p.host.cursorVisible);
    EXPECT_EQ(p.host.row, c.cursorRow);
    EXPECT_EQ(p.host.column, 0);
    EXPECT_FALSE(p.presenter.Presenting());
    Plot(display, 10, 10);
    EXPECT_FALSE(p.presenter.Present(display, console));
    p.presenter.Finish();
    EXPECT_EQ(p.sink.Take(), "") << "finished once";
  }
}

TEST(PlatformGraphicsPresenter, Da1ReplyTellsWhetherSixelIsThere) {
  struct Case {
    const char* reply;
    bool sixel;
  } cases[] = {
      {"\x1b[?62;4;6;22c", true},
      {"\x1b[?63;1;2;4;6;9;15;22c", true},
      {"\x1b[?64;1;2;6;9;15;18;21;22;28;4c", true},
      {"\x1b[?65;4c", true},
      {"\x9b?62;4c", true},
      {"junk before\x1b[?62;4c", true},
      {"\x1b[?62;4c\x1b[?1;2c", true},
      {"\x1b[?62;1;2;6;22c", false},
      {"\x1b[?1;2c", false},
      {"\x1b[?4;6c", false},  // 4 as the terminal's class, not an attribute
      {"\x1b[?62;44c", false},
      {"\x1b[?62;14c", false},
      {"\x1b[?62;;6c", false},
      {"\x1b[?62;4", false},  // cut off
      {"\x1b[62;4c", false},  // not a device attributes reply
      {"\x1b[?62;4x;6c", false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (char ch : std::string(c.reply)) shown += ch == '\x1b' ? std::string("ESC") : std::string(1, ch);
    EXPECT_EQ(Da1SaysSixel(c.reply), c.sixel) << shown;
  }
}

// The dots of a braille picture as they must be where each dot stands for a
// whole block of pixels: set when any pixel of its block is.
Dots PooledDots(const CgaDisplay& display, int columns, int rows) {
  Dots dots{columns * 2, rows * 4, std::vector<bool>(static_cast<size_t>(columns * rows * 8))};
  int blockWidth = 640 / dots.width, blockHeight = kMapHeight / dots.height;
  for (int dy = 0; dy < dots.height; ++dy) {
    for (int dx = 0; dx < dots.width; ++dx) {
      bool set = false;
      for (int y = 0; y < blockHeight; ++y) {
        for (int x = 0; x < blockWidth; ++x) set |= display.Pixel(dx * blockWidth + x, dy * blockHeight + y);
      }
      dots.bits[static_cast<size_t>(dy * dots.width + dx)] = set;
    }
  }
  return dots;
}

// On terminals of a few cells nothing goes beyond the screen (the stand-in
// fails any text or cursor move off it): the status line on the last row,
// cut to the width, the picture in braille on the rows above, none on a
// terminal of one row.
TEST(PlatformGraphicsPresenter, TinyTerminalsHoldTheStatusLineAndWhatPictureFits) {
  struct Case {
    int columns, rows;
  } cases[] = {{10, 3}, {1, 1}, {1, 2}, {2, 1}, {10, 2}, {80, 1}, {5, 5}};
  const std::string status = "JST 10:30:24 N35:40:57.2 E139:45:33.9 00007m 004km/h DIR:204 PDOP:03 D:   0.3km";
  for (GraphicsPresenter::Mode mode : {GraphicsPresenter::Mode::Braille}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) +
                   (mode == GraphicsPresenter::Mode::Sixel ? " sixel" : " braille"));
      CgaDisplay display;
      DrawPattern(display);
      ConsoleModel console;
      WriteStatus(console, status);
      Presented p(c.columns, c.rows);
      p.CellsForFullBraille(c.columns, c.rows);
      p.presenter.SetMode(mode);
      p.presenter.Begin();
      p.Frame(display, console);
      EXPECT_FALSE(p.presenter.ShowsPixels());
      EXPECT_TRUE(p.host.images.empty());
      EXPECT_EQ(p.presenter.StatusTerminalRow(), c.rows - 1);
      int width = std::min(c.columns, 80);
      auto statusCells = [&console, width] { return std::string(console.Row(24), console.Row(24) + width); };
      EXPECT_EQ(p.host.Text(c.rows - 1, width), Cp437Text(statusCells()));
      EXPECT_EQ(p.presenter.PictureRows(), c.rows - 1);
      if (c.rows > 1 && kMapHeight % ((c.rows - 1) * 4) == 0 && 640 % (c.columns * 2) == 0) {
        EXPECT_EQ(BrailleDots(p.host, c.columns, c.rows - 1), PooledDots(display, c.columns, c.rows - 1));
      }

      // Changes in the picture and the status line stay on the screen too.
      Crosshair(display, 320, 96);
      WriteStatus(console, "JST 10:30:25");
      p.Frame(display, console);
      EXPECT_EQ(p.host.Text(c.rows - 1, width), Cp437Text(statusCells()));
      p.presenter.Finish();
      p.host.Feed(p.sink.Take());
      EXPECT_TRUE(p.host.cursorVisible);
      EXPECT_EQ(p.host.scrolls, 1) << "only the line handed back at the end";
    }
  }
}

// A sixel picture shrinks to the rows above the status line whatever the
// terminal's height and cell height, and comes back whole once it fits.
TEST(PlatformGraphicsPresenter, SixelShrinksToTheRowsThereAre) {
  CgaDisplay display;
  DrawPattern(display);
  ConsoleModel console;
  WriteStatus(console, "status");
  Presented p(80, 11);
  p.presenter.SetMode(GraphicsPresenter::Mode::Sixel);
  p.presenter.Begin();
  struct Step {
    int rows, cellHeight;
    bool sixel;
    int statusRow;
  } steps[] = {{11, 20, true, 10}, {10, 20, true, 9}, {11, 20, true, 10}, {24, 8, true, 23},
               {25, 8, true, 24},  {25, 20, true, 10}, {3, 20, true, 2}};
  size_t images = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.rows) + " rows of " + std::to_string(step.cellHeight) + " pixels");
    p.presenter.SetTerminalSize(80, step.rows);
    p.presenter.SetCellPixelSize(0, step.cellHeight);
    p.host = HostScreen(80, step.rows);
    p.Frame(display, console);
    EXPECT_EQ(p.host.clears, 1);
    EXPECT_EQ(p.presenter.GetMode(), GraphicsPresenter::Mode::Sixel);
    EXPECT_EQ(p.presenter.ShowsPixels(), step.sixel);
    EXPECT_EQ(p.presenter.StatusTerminalRow(), step.statusRow);
    EXPECT_EQ(p.host.Text(step.statusRow, 6), U"status");
    ASSERT_EQ(p.host.images.size(), step.sixel ? 1u : 0u);
    if (step.sixel) {
      ++images;
      EXPECT_EQ(p.host.images[0].row, 0);
      SixelImage image = DecodeSixel(p.host.images[0].data);
      EXPECT_EQ(image.width, p.presenter.PictureWidth());
      EXPECT_EQ(image.height, p.presenter.PictureHeight());
      // The same scale across and down, within a pixel.
      EXPECT_LE(std::abs(image.width * kMapHeight - image.height * 640), 640);
      if (image.width == 640) ExpectImageShows(image, display);
    } else {
      // The picture a braille presenter draws at this size.
      Presented braille(80, step.rows);
      braille.presenter.Begin();
      display.TouchAll();
      braille.Frame(display, console);
      EXPECT_EQ(p.presenter.PictureRows(), braille.presenter.PictureRows());
      EXPECT_EQ(BrailleDots(p.host, 80, p.presenter.PictureRows()),
                BrailleDots(braille.host, 80, braille.presenter.PictureRows()));
    }
  }
  EXPECT_EQ(images, 7u);
}

}  // namespace
