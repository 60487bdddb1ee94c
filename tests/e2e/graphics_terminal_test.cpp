// The graphics screen as a real terminal emulator shows it: frames fed into
// libvterm (braille, and sixel for the text over the picture), read back
// cell by cell; and the program's own text over the map, read on its
// terminal.
#include <signal.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/cga_display.h"
#include "platform/devices/console_model.h"
#include "platform/devices/font8x8.h"
#include "platform/ui/graphics_presenter.h"
#include "platform/ui/picture_fit.h"
#include "tests/e2e/fixtures.h"
#include "tests/e2e/pty_session.h"

namespace {

class VTermSink : public TerminalSink {
 public:
  VTermSink(int rows, int columns) : vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~VTermSink() override { vterm_free(vt_); }
  void Write(const char* bytes, size_t count) override { vterm_input_write(vt_, bytes, count); }
  uint32_t Cell(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return cell.chars[0];
  }
  std::string Text(int row, int columns) const {
    std::string text;
    for (int c = 0; c < columns; ++c) {
      uint32_t ch = Cell(row, c);
      text.push_back(ch == 0 ? ' ' : static_cast<char>(ch));
    }
    return text;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

bool Braille(uint32_t ch) { return ch > 0x2800 && ch <= 0x28ff; }

TEST(GraphicsTerminalTest, BrailleKeepsOnePixelLinesAndTheStatusLineIsText) {
  VTermSink terminal(24, 80);
  GraphicsPresenter presenter(terminal);
  presenter.SetMode(GraphicsPresenter::Mode::Braille);
  presenter.SetTerminalSize(80, 24);
  CgaDisplay display;
  display.SetMode(0x06);
  display.SetRule(CgaDisplay::kXor);
  display.MoveTo(0, 100);
  display.LineTo(639, 100);
  display.MoveTo(300, 0);
  display.LineTo(300, 191);
  ConsoleModel console;
  const std::string status = "JST 10:11:12 N35:40:00.0 E139:45:00.0 00040m 005km/h DIR:123 PDOP:03 D:   0.0km";
  console.Write("\x1b[25;1H", 7);
  console.Write(status.data(), status.size());
  presenter.Begin();
  ASSERT_TRUE(presenter.Present(display, console));

  // One terminal row is braille from edge to edge (the horizontal line), one
  // column is braille from top to bottom of the picture (the vertical one).
  int fullRows = 0;
  for (int r = 0; r < presenter.PictureRows(); ++r) {
    int cells = 0;
    for (int c = 0; c < 80; ++c) cells += Braille(terminal.Cell(r, c));
    if (cells == 80) ++fullRows;
  }
  EXPECT_EQ(fullRows, 1);
  int fullColumns = 0;
  for (int c = 0; c < 80; ++c) {
    int cells = 0;
    for (int r = 0; r < presenter.PictureRows(); ++r) cells += Braille(terminal.Cell(r, c));
    if (cells == presenter.PictureRows()) ++fullColumns;
  }
  EXPECT_EQ(fullColumns, 1);
  EXPECT_EQ(terminal.Text(presenter.StatusTerminalRow(), static_cast<int>(status.size())), status);

  // Drawing the same lines again under exclusive-or clears the picture.
  display.MoveTo(0, 100);
  display.LineTo(639, 100);
  display.MoveTo(300, 0);
  display.LineTo(300, 191);
  ASSERT_TRUE(presenter.Present(display, console));
  for (int r = 0; r < presenter.PictureRows(); ++r) {
    for (int c = 0; c < 80; ++c) EXPECT_FALSE(Braille(terminal.Cell(r, c))) << r << "," << c;
  }
}

}  // namespace

namespace {

// Text the program writes over the map in graphics mode reads as text in
// braille, at its place over the letterboxed picture, until the map is drawn
// over it; the picture keeps the map area's proportions.
TEST(GraphicsTerminalTest, BrailleKeepsProportionsAndShowsTextWrittenOverTheMap) {
  VTermSink terminal(25, 80);
  GraphicsPresenter presenter(terminal);
  presenter.SetMode(GraphicsPresenter::Mode::Braille);
  presenter.SetTerminalSize(80, 25);
  CgaDisplay display;
  display.SetMode(0x06);
  display.SetRule(CgaDisplay::kReplace);
  for (int y = 0; y < 192; ++y) {
    display.MoveTo(0, static_cast<int16_t>(y));
    display.LineTo(639, static_cast<int16_t>(y));
  }
  ConsoleModel console;
  presenter.Begin();
  ASSERT_TRUE(presenter.Present(display, console));
  // 640 x 192 in cells twice as tall as wide: 160 x 48 dots, 80 x 12 cells.
  EXPECT_EQ(presenter.PictureColumns(), 80);
  EXPECT_EQ(presenter.PictureRows(), 12);
  EXPECT_EQ(presenter.StatusTerminalRow(), 12);
  EXPECT_TRUE(Braille(terminal.Cell(11, 79)));
  EXPECT_FALSE(Braille(terminal.Cell(12, 0)));

  const std::string message = "Press any key to EXIT";
  for (size_t i = 0; i < message.size(); ++i) {
    uint8_t ch = static_cast<uint8_t>(message[i]);
    display.DrawCharacter(10, 30 + static_cast<int>(i), kFont8x8[ch]);
    presenter.NoteText(10, 30 + static_cast<int>(i), ch);
  }
  ASSERT_TRUE(presenter.Present(display, console));
  // Console row 10 is picture row 80 of 192: terminal row 5; column 30 of 80
  // is cell 30.
  EXPECT_EQ(terminal.Text(5, 80).substr(30, message.size()), message);
  EXPECT_TRUE(Braille(terminal.Cell(5, 29)));

  // The map drawn again over the text: the dots come back.
  for (int y = 80; y < 88; ++y) {
    display.MoveTo(0, static_cast<int16_t>(y));
    display.LineTo(639, static_cast<int16_t>(y));
  }
  ASSERT_TRUE(presenter.Present(display, console));
  for (int c = 0; c < 80; ++c) EXPECT_TRUE(Braille(terminal.Cell(5, c))) << c;
}

}  // namespace

namespace {

// Text written over the map at fits where a character cell spans a fraction
// of a terminal cell, either way: each message stands as text on a terminal
// row of its own, in the console's order, from the first cell its letters
// show in, and every terminal cell that shows any pixel of its character
// cells is covered (braille: no dots there; sixel: written over, so the
// terminal draws no image there), and no other cell is.
TEST(GraphicsTerminalTest, TextOverThePictureCoversEveryCellItsLettersShowIn) {
  struct Message {
    int row, column;
    std::string text;
  };
  const Message messages[] = {
      {0, 75, "[EOF]"},
      {12, 0, "PCX file map.pcx read error"},
      {13, 0, "Press any key to EXIT"},
      {20, 37, "ab"},
  };
  constexpr int kTerminalRows = 60;
  for (GraphicsPresenter::Mode mode : {GraphicsPresenter::Mode::Braille, GraphicsPresenter::Mode::Sixel}) {
    const bool braille = mode == GraphicsPresenter::Mode::Braille;
    for (int columns : {80, 100, 132, 200}) {
      SCOPED_TRACE(std::string(braille ? "braille, " : "sixel, ") + std::to_string(columns) + " columns");
      auto presenterFor = [&](VTermSink& sink) {
        auto presenter = std::make_unique<GraphicsPresenter>(sink);
        presenter->SetMode(mode);
        presenter->SetTerminalSize(columns, kTerminalRows);
        if (!braille) {
          presenter->SetCellPixelSize(8, 16);
          presenter->SetSixelLimit({4000, 4000});
        }
        return presenter;
      };
      // A map of lines close together, the messages drawn over it.
      CgaDisplay display;
      display.SetMode(0x06);
      display.SetRule(CgaDisplay::kReplace);
      for (int y = 0; y < 192; y += 3) {
        display.MoveTo(0, static_cast<int16_t>(y));
        display.LineTo(639, static_cast<int16_t>(y));
      }
      // The character cells the messages take, and nothing else.
      CgaDisplay cellsOnly;
      cellsOnly.SetMode(0x06);
      const uint8_t full[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
      VTermSink terminal(kTerminalRows, columns), plain(kTerminalRows, columns);
      auto presenter = presenterFor(terminal);
      auto reference = presenterFor(plain);  // the same picture without text over it
      for (const Message& m : messages) {
        for (size_t i = 0; i < m.text.size(); ++i) {
          uint8_t ch = static_cast<uint8_t>(m.text[i]);
          display.DrawCharacter(m.row, m.column + static_cast<int>(i), kFont8x8[ch]);
          cellsOnly.DrawCharacter(m.row, m.column + static_cast<int>(i), full);
          presenter->NoteText(m.row, m.column + static_cast<int>(i), ch);
        }
      }
      ConsoleModel console;
      presenter->Begin();
      reference->Begin();
      ASSERT_TRUE(presenter->Present(display, console));
      ASSERT_TRUE(reference->Present(display, console));
      ASSERT_EQ(presenter->ShowsPixels(), !braille);

      // The terminal cells that show the character cells, found by scaling
      // them as the picture is scaled.
      const int cellWidth = braille ? 2 : 8, cellHeight = braille ? 4 : 16;
      const int width = presenter->PictureWidth(), height = presenter->PictureHeight();
      picture_fit::Scaler scaler;
      scaler.SetSize(width, height);
      std::vector<std::vector<bool>> shows(kTerminalRows, std::vector<bool>(columns, false));
      std::vector<uint8_t> line(static_cast<size_t>(width));
      for (int y = 0; y < height; ++y) {
        scaler.ScaleRow(cellsOnly.Memory(), y, line.data());
        for (int x = 0; x < width; ++x) {
          if (line[static_cast<size_t>(x)]) shows[y / cellHeight][x / cellWidth] = true;
        }
      }
      // Each message as text, from the first cell its letters show in, on
      // the first row they show in or, when the message above has that, the
      // row below.
      std::vector<std::vector<bool>> text(kTerminalRows, std::vector<bool>(columns, false));
      int lastRow = -1;
      for (const Message& m : messages) {
        SCOPED_TRACE(m.text);
        // Its own cells: scaled alone.
        CgaDisplay alone;
        alone.SetMode(0x06);
        for (size_t i = 0; i < m.text.size(); ++i) alone.DrawCharacter(m.row, m.column + static_cast<int>(i), full);
        int top = height, left = width;
        for (int y = 0; y < height; ++y) {
          scaler.ScaleRow(alone.Memory(), y, line.data());
          for (int x = 0; x < width; ++x) {
            if (line[static_cast<size_t>(x)]) top = std::min(top, y), left = std::min(left, x);
          }
        }
        ASSERT_LT(top, height);
        int row = std::max(top / cellHeight, lastRow + 1), column = left / cellWidth;
        EXPECT_EQ(terminal.Text(row, columns).substr(static_cast<size_t>(column), m.text.size()), m.text)
            << "row " << row << ": " << terminal.Text(row, columns);
        for (size_t i = 0; i < m.text.size(); ++i) text[row][column + static_cast<int>(i)] = true;
        lastRow = row;
      }

      int covered = 0;
      for (int r = 0; r < presenter->PictureRows(); ++r) {
        for (int c = 0; c < columns; ++c) {
          const uint32_t ch = terminal.Cell(r, c);
          if (shows[r][c] || text[r][c]) {
            ++covered;
            EXPECT_FALSE(Braille(ch)) << "the picture shows at " << r << "," << c << ": " << terminal.Text(r, columns);
            EXPECT_NE(ch, 0u) << "nothing written over the picture at " << r << "," << c;
          } else {
            EXPECT_EQ(ch, plain.Cell(r, c)) << "covered at " << r << "," << c << ": " << terminal.Text(r, columns);
          }
        }
      }
      EXPECT_GT(covered, 0);
    }
  }
}

}  // namespace

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The text of console row r in one of the program's screenshots: each 8 x 8
// cell read back as the font's character with those pixels (blank when
// none), the blanks at the end dropped.
std::string ShotText(const std::vector<std::vector<bool>>& shot, int r) {
  std::string text;
  for (int column = 0; column < 80; ++column) {
    uint8_t glyph[8] = {};
    for (int line = 0; line < 8; ++line) {
      for (int bit = 0; bit < 8; ++bit) glyph[line] |= static_cast<uint8_t>(shot[r * 8 + line][column * 8 + bit] << (7 - bit));
    }
    char ch = ' ';
    for (int code = 0x21; code < 0x7f; ++code) {
      if (std::equal(glyph, glyph + 8, kFont8x8[code])) {
        ch = static_cast<char>(code);
        break;
      }
    }
    text.push_back(ch);
  }
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The map's image cannot be read: the two messages the program writes in
// graphics mode stand on the terminal on rows of their own, where the
// program's screenshot has them (rows 1 and 2, column 1), whatever the
// terminal's size.
TEST(GraphicsTerminalTest, ThePcxReadErrorReadsAsTheScreenshotHasIt) {
  ScratchDir dir;
  dir.Write("nopcx.ini", "nosuch 139.75 35.69 139.75 35.68 139.77 35.68\r\n");
  dir.Write("walk.rec", StandardFix().Line());
  struct Size {
    int columns, rows;
  } sizes[] = {{80, 25}, {100, 30}, {200, 60}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + " x " + std::to_string(size.rows));
    const std::string shot = dir.Path() + "/naviko-0001.png";
    std::remove(shot.c_str());
    PtySession s(Launch{NAVIKO_BINARY,
                        {"/m", "nopcx.ini", "/p", "walk.rec"},
                        {{"NAVIKO_COM1", ""}, {"NAVIKO_GRAPHICS", "braille"}, {"NAVIKO_SCREENSHOT_DIR", dir.Path()}},
                        dir.Path()},
                 PtyOptions{.rows = size.rows, .columns = size.columns});
    ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.ScreenText().find("Press any key") != std::string::npos; }))
        << s.ScreenText();
    kill(s.Pid(), SIGUSR1);
    ASSERT_TRUE(s.WaitUntil([&](const PtySession&) { return std::filesystem::exists(shot); }, 5s));
    std::this_thread::sleep_for(50ms);  // written whole
    const std::vector<std::vector<bool>> pixels = ReadShot(shot);
    ASSERT_EQ(pixels.size(), 200u);
    EXPECT_EQ(ShotText(pixels, 0), "PCX file nosuch.pcx read error");
    EXPECT_EQ(ShotText(pixels, 1), "Press any key to EXIT");
    auto trimmed = [](std::string row) { return row.substr(0, row.find_last_not_of(' ') + 1); };
    for (int r = 0; r < 2; ++r) EXPECT_EQ(trimmed(s.Row(r + 1)), ShotText(pixels, r)) << s.ScreenText();
    s.Send("x");
    EXPECT_EQ(s.WaitExit(), 1);
  }
}

}  // namespace
}  // namespace e2e
