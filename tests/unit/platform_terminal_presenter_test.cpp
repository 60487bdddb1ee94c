// Drawing the console on the host terminal. The presenter's bytes go into a
// string; a small terminal stand-in (cursor moves, clear, cursor mode,
// synchronized update, UTF-8 text) replays them onto a screen of its own,
// which must then show what the console holds.
#include "platform/terminal_presenter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console_model.h"
#include "platform/host_terminal.h"

namespace {

class StringSink : public TerminalSink {
 public:
  void Write(const char* bytes, size_t count) override { bytes_.append(bytes, count); }
  // What was written since the last call.
  std::string Take() {
    std::string taken = bytes_.substr(taken_);
    taken_ = bytes_.size();
    return taken;
  }
  const std::string& All() const { return bytes_; }

 private:
  std::string bytes_;
  size_t taken_ = 0;
};

std::string Utf8(uint32_t u) {
  std::string text;
  if (u < 0x80) {
    text += static_cast<char>(u);
  } else if (u < 0x800) {
    text += static_cast<char>(0xc0 | u >> 6);
    text += static_cast<char>(0x80 | (u & 0x3f));
  } else {
    text += static_cast<char>(0xe0 | u >> 12);
    text += static_cast<char>(0x80 | (u >> 6 & 0x3f));
    text += static_cast<char>(0x80 | (u & 0x3f));
  }
  return text;
}

// The Unicode characters of code page 437 bytes 80h-FFh, row by row.
const char16_t kUpperHalf[] =
    u"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    u"└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";
// And of the control bytes 01h-1Fh, which the console shows as glyphs.
const char16_t kControls[] = u" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
static_assert(sizeof kUpperHalf / sizeof kUpperHalf[0] == 128 + 1);
static_assert(sizeof kControls / sizeof kControls[0] == 32 + 1);

std::string CellText(uint8_t ch) {
  if (ch >= 0x80) return Utf8(kUpperHalf[ch - 0x80]);
  if (ch < 0x20) return Utf8(kControls[ch]);
  if (ch == 0x7f) return Utf8(0x2302);
  return std::string(1, static_cast<char>(ch));
}

// The terminal stand-in: larger than the console, so that stray output shows.
class HostScreen {
 public:
  static constexpr int kRows = 30, kColumns = 100;

  HostScreen() { Erase(); }
  void Feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
      unsigned char ch = static_cast<unsigned char>(bytes[i]);
      if (ch == 0x1b) {
        i = Sequence(bytes, i + 1);
        continue;
      }
      if (ch == '\a') {
        ++bells;
        ++i;
        continue;
      }
      if (ch < 0x20) {
        ADD_FAILURE() << "control byte " << int(ch) << " sent";
        ++i;
        continue;
      }
      size_t length = ch < 0x80 ? 1 : ch < 0xe0 ? 2 : ch < 0xf0 ? 3 : 4;
      if (updating == 0) ADD_FAILURE() << "text outside a synchronized update";
      if (row < kRows && column < kColumns) cells[row][column] = bytes.substr(i, length);
      ++column;
      ++textCells;
      i += length;
    }
  }
  std::string Row(int r) const {
    std::string text;
    for (int c = 0; c < ConsoleModel::kColumns; ++c) text += cells[r][c];
    return text;
  }
  bool BlankOutsideConsole() const {
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        if ((r >= ConsoleModel::kRows || c >= ConsoleModel::kColumns) && cells[r][c] != " ") return false;
      }
    }
    return true;
  }

  std::string cells[kRows][kColumns];
  int row = 0, column = 0;
  bool cursorVisible = true;
  int updating = 0;
  int clears = 0, moves = 0, bells = 0, textCells = 0;

 private:
  void Erase() {
    for (auto& line : cells) {
      for (std::string& cell : line) cell = " ";
    }
  }
  size_t Sequence(const std::string& bytes, size_t i) {
    if (i >= bytes.size() || bytes[i] != '[') {
      ADD_FAILURE() << "escape sequence other than CSI";
      return i + 1;
    }
    ++i;
    std::string params;
    while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e)) params += bytes[i++];
    char final = i < bytes.size() ? bytes[i++] : '?';
    if (final == 'H') {
      int r = 1, c = 1;
      if (!params.empty()) std::sscanf(params.c_str(), "%d;%d", &r, &c);
      row = r - 1;
      column = c - 1;
      ++moves;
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
};

void ExpectShows(const HostScreen& host, const ConsoleModel& console, const std::string& label) {
  for (int r = 0; r < ConsoleModel::kRows; ++r) {
    std::string expected;
    for (int c = 0; c < ConsoleModel::kColumns; ++c) expected += CellText(console.Cell(r, c));
    EXPECT_EQ(host.Row(r), expected) << label << ", row " << r + 1;
  }
  EXPECT_TRUE(host.BlankOutsideConsole()) << label;
  EXPECT_EQ(host.row, console.CursorRow()) << label;
  EXPECT_EQ(host.column, console.CursorColumn()) << label;
  EXPECT_EQ(host.updating, 0) << label;
}

void Write(ConsoleModel& console, const std::string& bytes) { console.Write(bytes.data(), bytes.size()); }

TEST(PlatformTerminalPresenter, NothingButPlainBytesBeforeTheFirstClear) {
  StringSink sink;
  TerminalPresenter presenter(sink);
  ConsoleModel console;
  Write(console, "starting\n\a");
  EXPECT_FALSE(presenter.Present(console));
  presenter.PassThrough("starting\n\a", 10);
  EXPECT_FALSE(presenter.Present(console));
  presenter.Finish(console);
  EXPECT_EQ(sink.All(), "starting\n\a");
  EXPECT_FALSE(presenter.ScreenMode());
}

TEST(PlatformTerminalPresenter, ACursorHiddenBeforeTheFirstClearIsShownAtTheEnd) {
  StringSink sink;
  TerminalPresenter presenter(sink);
  ConsoleModel console;
  presenter.SetCursorVisible(false);
  presenter.PassThrough("line\n", 5);
  presenter.Finish(console);
  EXPECT_EQ(sink.All(), "\x1b[?25lline\n\x1b[?25h");
}

TEST(PlatformTerminalPresenter, FirstFrameClearsTheHostAndDrawsTheConsole) {
  StringSink sink;
  TerminalPresenter presenter(sink);
  ConsoleModel console;
  HostScreen host;
  host.Feed("\x1b[?2026hleft over from the shell\x1b[?2026l");
  Write(console, "plain line\a\n\x1b[2JHello\x1b[3;5H\xb0\xdb\x01\x7f\x82");
  presenter.EnterScreenMode(console.BellCount());
  ASSERT_TRUE(presenter.Present(console));
  std::string frame = sink.Take();
  EXPECT_EQ(frame.rfind("\x1b[?2026h", 0), 0u) << frame;
  ASSERT_GE(frame.size(), 8u);
  EXPECT_EQ(frame.substr(frame.size() - 8), "\x1b[?2026l") << frame;
  host.Feed(frame);
  EXPECT_EQ(host.clears, 1);
  EXPECT_EQ(host.bells, 0);  // the bell before the clear went out with the plain lines
  const std::string drawn = "    ░█☺⌂é ";
  EXPECT_EQ(host.Row(2).substr(0, drawn.size()), drawn);
  ExpectShows(host, console, "first frame");
  EXPECT_TRUE(host.cursorVisible);

  EXPECT_FALSE(presenter.Present(console));
  EXPECT_EQ(sink.Take(), "");
  Write(console, "\x1b[1;1HHello\x1b[3;10H");
  EXPECT_FALSE(presenter.Present(console));
  EXPECT_EQ(sink.Take(), "");
}

struct Step {
  const char* label;
  std::string bytes;
  int textCells;  // cells the frame writes; -1: not counted
};

TEST(PlatformTerminalPresenter, EachFrameBringsTheHostScreenUpToDate) {
  const Step steps[] = {
      {"one cell", "\x1b[10;20HZ", 1},
      {"one cell, cursor elsewhere", "\x1b[12;1HQ\x1b[1;1H", 1},
      {"two cells in one row", "\x1b[5;1Ha\x1b[5;80Hb", 2},
      {"the cursor alone", "\x1b[7;7H", 0},
      {"the same text again", "\x1b[10;20HZ\x1b[5;1Ha", 0},
      {"a bell", "\a", 0},
      {"code page 437 line", "\x1b[20;1H\xc9\xcd\xcd\xbb \xb0\xb1\xb2 \xe0\xe1\xe3 \xf8\xfd\xfe", 16},
      {"a row of 80 and a line feed", "\x1b[22;1H" + std::string(80, '=') + "\n", 80},
      {"scrolling", "\x1b[25;1Hlast\n\nand more", -1},
      {"clear", "\x1b[2Jafter the clear", -1},
      {"blank the text again", "\x1b[1;1H                ", -1},
      {"last cell of the screen", "\x1b[24;1Hx\x1b[25;80HY", -1},
  };
  StringSink sink;
  TerminalPresenter presenter(sink);
  ConsoleModel console;
  HostScreen host;
  Write(console, "\x1b[2J");
  presenter.EnterScreenMode(console.BellCount());
  presenter.Present(console);
  host.Feed(sink.Take());
  for (const Step& step : steps) {
    uint64_t bells = console.BellCount();
    Write(console, step.bytes);
    presenter.Present(console);
    std::string frame = sink.Take();
    int cells = host.textCells;
    int bellsHeard = host.bells;
    host.Feed(frame);
    ExpectShows(host, console, step.label);
    EXPECT_EQ(host.bells - bellsHeard, static_cast<int>(console.BellCount() - bells)) << step.label;
    if (step.textCells >= 0) {
      EXPECT_EQ(host.textCells - cells, step.textCells) << step.label;
    }
    EXPECT_FALSE(presenter.Present(console)) << step.label;
    EXPECT_EQ(sink.Take(), "") << step.label;
  }
}

TEST(PlatformTerminalPresenter, OneChangedCellIsOneMoveAndItsText) {
  StringSink sink;
  TerminalPresenter presenter(sink);
  ConsoleModel console;
  HostScreen host;
  Write(console, "\x1b[2J\x1b[1;1H");
  presenter.EnterScreenMode(console.BellCount());
  presenter.Present(console);
  host.Feed(sink.Take());

  Write(console, "\x1b[10;20H\xb0\x1b[1;1H");
  ASSERT_TRUE(presenter.Present(console));
  std::string frame = sink.Take();
  EXPECT_NE(frame.find("\x1b[10;20H\xe2\x96\x91"), std::string::npos) << frame;
  int moves = host.moves, cells = host.textCells;
  host.Feed(frame);
  EXPECT_EQ(host.textCells - cells, 1);
  EXPECT_EQ(host.moves - moves, 2);  // to the cell, and back to the console's cursor
  ExpectShows(host, console, "one cell");
}

TEST(PlatformTerminalPresenter, FinishShowsTheCursorWhereTheConsoleHasIt) {
  struct Case {
    const char* label;
    std::string bytes;
    bool hideCursor;
    bool drawnBefore;  // a frame showed the bytes before the end
  } cases[] = {
      {"cursor shown", "\x1b[2Jline 1\nline 2\n", false, true},
      {"cursor hidden by the program", "\x1b[2Jline 1\nline 2\n", true, true},
      {"last output not yet drawn", "\x1b[2J\x1b[25;1Hbottom\nprompt follows", true, false},
  };
  for (const Case& c : cases) {
    StringSink sink;
    TerminalPresenter presenter(sink);
    ConsoleModel console;
    HostScreen host;
    Write(console, "\x1b[2J");
    presenter.EnterScreenMode(console.BellCount());
    if (c.hideCursor) presenter.SetCursorVisible(false);
    presenter.Present(console);
    host.Feed(sink.Take());
    EXPECT_EQ(host.cursorVisible, !c.hideCursor) << c.label;
    Write(console, c.bytes);
    if (c.drawnBefore) {
      presenter.Present(console);
      host.Feed(sink.Take());
    }
    presenter.Finish(console);
    std::string last = sink.Take();
    host.Feed(last);
    EXPECT_TRUE(host.cursorVisible) << c.label;
    if (c.hideCursor) {
      EXPECT_NE(last.find("\x1b[?25h"), std::string::npos) << c.label;
    }
    ExpectShows(host, console, c.label);
  }
}

}  // namespace
