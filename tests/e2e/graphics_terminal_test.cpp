// The graphics screen as a real terminal emulator shows it: braille frames
// fed into libvterm, read back cell by cell.
#include <vterm.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/devices/cga_display.h"
#include "platform/devices/console_model.h"
#include "platform/devices/font8x8.h"
#include "platform/ui/graphics_presenter.h"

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
