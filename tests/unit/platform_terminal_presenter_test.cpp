// Drawing the console on the host terminal. The presenter's bytes go into a
// string; a small terminal stand-in (cursor moves, clear, cursor mode,
// synchronized update, UTF-8 text) replays them onto a screen of its own,
// which must then show what the console holds.
#include "platform/ui/terminal_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/devices/console_model.h"
#include "platform/host/host_terminal.h"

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

// The terminal stand-in, by default larger than the console, so that stray
// output shows. Like xterm it wraps late: a character written in a row's last
// column leaves the cursor there, and only the next character goes to the
// start of the row below, scrolling the screen up at the bottom.
class HostScreen {
 public:
  HostScreen(int width = 100, int height = 30) : rows(height), columns(width) { Erase(); }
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
      if (ch == '\r' || ch == '\n') {
        // Only the last frame, handing the terminal back, ends a line.
        if (ch == '\r') column = 0;
        if (ch == '\n') LineFeed();
        pendingWrap = false;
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
      if (pendingWrap) {
        ++wraps;
        column = 0;
        LineFeed();
        pendingWrap = false;
      }
      cells[static_cast<size_t>(row)][static_cast<size_t>(column)] = bytes.substr(i, length);
      if (column + 1 < columns) {
        ++column;
      } else {
        pendingWrap = true;
      }
      ++textCells;
      i += length;
    }
  }
  std::string Row(int r, int count = ConsoleModel::kColumns) const {
    std::string text;
    for (int c = 0; c < count; ++c) text += cells[static_cast<size_t>(r)][static_cast<size_t>(c)];
    return text;
  }
  bool BlankOutsideConsole() const {
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        if ((r >= ConsoleModel::kRows || c >= ConsoleModel::kColumns) &&
            cells[static_cast<size_t>(r)][static_cast<size_t>(c)] != " ")
          return false;
      }
    }
    return true;
  }

  const int rows, columns;
  std::vector<std::vector<std::string>> cells;
  int row = 0, column = 0;
  bool pendingWrap = false;  // the last character went into a row's last column
  bool cursorVisible = true;
  int updating = 0;
  int clears = 0, moves = 0, bells = 0, textCells = 0;
  int wraps = 0, scrolls = 0, movesOffScreen = 0;

 private:
  void Erase() {
    cells.assign(static_cast<size_t>(rows), std::vector<std::string>(static_cast<size_t>(columns), " "));
  }
  void LineFeed() {
    if (row + 1 < rows) {
      ++row;
      return;
    }
    ++scrolls;
    cells.erase(cells.begin());
    cells.push_back(std::vector<std::string>(static_cast<size_t>(columns), " "));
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
      // The terminal keeps the cursor on its screen.
      if (r < 1 || r > rows || c < 1 || c > columns) ++movesOffScreen;
      row = std::clamp(r, 1, rows) - 1;
      column = std::clamp(c, 1, columns) - 1;
      pendingWrap = false;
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

struct Size2 {
  int columns, rows;
};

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

// Every console cell written, each row with its own run of characters, code
// page 437 ones among them; the cursor ends in the last row.
void FillConsole(ConsoleModel& console) {
  Write(console, "\x1b[2J");
  for (int r = 0; r < ConsoleModel::kRows; ++r) {
    std::string line = "\x1b[" + std::to_string(r + 1) + ";1H";
    int columns = r + 1 < ConsoleModel::kRows ? ConsoleModel::kColumns : ConsoleModel::kColumns - 1;
    for (int c = 0; c < columns; ++c) line += c % 9 == 4 ? '\xb1' : static_cast<char>('A' + (r + c) % 26);
    Write(console, line);
  }
}

// The terminal shows the top left of the console, as much as fits, and never
// wrapped, scrolled or moved the cursor off its screen to get there.
void ExpectShowsTopLeft(const HostScreen& host, const ConsoleModel& console, const std::string& label) {
  int rows = std::min(host.rows, static_cast<int>(ConsoleModel::kRows));
  int columns = std::min(host.columns, static_cast<int>(ConsoleModel::kColumns));
  for (int r = 0; r < rows; ++r) {
    std::string expected;
    for (int c = 0; c < columns; ++c) expected += CellText(console.Cell(r, c));
    EXPECT_EQ(host.Row(r, columns), expected) << label << ", row " << r + 1;
  }
  EXPECT_EQ(host.wraps, 0) << label;
  EXPECT_EQ(host.scrolls, 0) << label;
  EXPECT_EQ(host.movesOffScreen, 0) << label;
  EXPECT_FALSE(host.pendingWrap) << label << ": the next character would wrap";
  EXPECT_EQ(host.updating, 0) << label;
  bool inside = console.CursorRow() < rows && console.CursorColumn() < columns;
  EXPECT_EQ(host.cursorVisible, inside) << label;
  if (inside) {
    EXPECT_EQ(host.row, console.CursorRow()) << label;
    EXPECT_EQ(host.column, console.CursorColumn()) << label;
  }
}

TEST(PlatformTerminalPresenter, ASmallerTerminalShowsTheTopLeftOfTheConsole) {
  struct Size {
    int columns, rows;
  } sizes[] = {{10, 3}, {1, 1}, {79, 24}, {80, 3}, {10, 25}, {40, 12}};
  const Step steps[] = {
      {"a cell at the top left", "\x1b[1;1Hz", -1},
      {"the bottom right cell of 10 x 3", "\x1b[3;10H#", -1},
      {"the last column of every row", "\x1b[1;80H1\x1b[2;80H2\x1b[3;80H3\x1b[12;80H4\x1b[24;80H5", -1},
      {"the cursor at the top left", "\x1b[1;1H", -1},
      {"a cell far out", "\x1b[20;70H@", -1},
      {"the cursor in the last row", "\x1b[25;1H", -1},
      {"a bell", "\a", -1},
      {"the console scrolled", "\x1b[25;1H\n", -1},
      {"cleared", "\x1b[2J", -1},
  };
  for (const Size& size : sizes) {
    std::string at = std::to_string(size.columns) + "x" + std::to_string(size.rows);
    StringSink sink;
    TerminalPresenter presenter(sink);
    presenter.SetTerminalSize(size.columns, size.rows);
    ConsoleModel console;
    HostScreen host(size.columns, size.rows);
    FillConsole(console);
    presenter.EnterScreenMode(console.BellCount());
    ASSERT_TRUE(presenter.Present(console));
    host.Feed(sink.Take());
    ExpectShowsTopLeft(host, console, at + ", first frame");
    for (const Step& step : steps) {
      std::string label = at + ", " + step.label;
      uint64_t bells = console.BellCount();
      int cursorRow = console.CursorRow(), cursorColumn = console.CursorColumn();
      std::vector<std::string> before = host.cells[0];
      Write(console, step.bytes);
      presenter.Present(console);
      std::string frame = sink.Take();
      int bellsHeard = host.bells, cells = host.textCells;
      HostScreen shown = host;
      host.Feed(frame);
      ExpectShowsTopLeft(host, console, label);
      EXPECT_EQ(host.bells - bellsHeard, static_cast<int>(console.BellCount() - bells)) << label;
      // Cells and cursor moves out of sight cost nothing.
      bool cursorMovedInSight = (cursorRow != console.CursorRow() || cursorColumn != console.CursorColumn()) &&
                                (console.CursorRow() < size.rows && console.CursorColumn() < size.columns);
      if (shown.cells == host.cells && !cursorMovedInSight && console.BellCount() == bells) {
        EXPECT_EQ(host.textCells, cells) << label;
      }
      EXPECT_FALSE(presenter.Present(console)) << label;
      EXPECT_EQ(sink.Take(), "") << label;
    }
  }
}

// At the console's size or larger the terminal is sent exactly what it would
// be sent were its size never told.
TEST(PlatformTerminalPresenter, ATerminalAsLargeAsTheConsoleGetsTheSameBytes) {
  const std::string steps[] = {"\x1b[3;10H#", "\x1b[25;80H", "\x1b[25;1H\n", "\x1b[12;40Hmiddle\a"};
  for (Size2 size : {Size2{80, 25}, Size2{81, 26}, Size2{200, 60}}) {
    StringSink told, untold;
    TerminalPresenter toldPresenter(told), untoldPresenter(untold);
    toldPresenter.SetTerminalSize(size.columns, size.rows);
    ConsoleModel toldConsole, untoldConsole;
    FillConsole(toldConsole);
    FillConsole(untoldConsole);
    toldPresenter.EnterScreenMode(toldConsole.BellCount());
    untoldPresenter.EnterScreenMode(untoldConsole.BellCount());
    toldPresenter.Present(toldConsole);
    untoldPresenter.Present(untoldConsole);
    for (const std::string& step : steps) {
      Write(toldConsole, step);
      Write(untoldConsole, step);
      toldPresenter.Present(toldConsole);
      untoldPresenter.Present(untoldConsole);
    }
    toldPresenter.Finish(toldConsole);
    untoldPresenter.Finish(untoldConsole);
    EXPECT_EQ(told.All(), untold.All()) << size.columns << "x" << size.rows;
  }
}

TEST(PlatformTerminalPresenter, ANewSizeRedrawsEverythingAtThatSize) {
  StringSink sink;
  TerminalPresenter presenter(sink);
  ConsoleModel console;
  presenter.SetTerminalSize(10, 3);
  EXPECT_EQ(sink.Take(), "") << "before the first clear";
  FillConsole(console);
  presenter.EnterScreenMode(console.BellCount());
  presenter.Present(console);
  sink.Take();

  const Size2 sizes[] = {{80, 25}, {10, 3}, {1, 1}, {120, 40}, {79, 25}};
  for (Size2 size : sizes) {
    std::string at = std::to_string(size.columns) + "x" + std::to_string(size.rows);
    presenter.SetTerminalSize(size.columns, size.rows);
    ASSERT_TRUE(presenter.Present(console)) << at;
    // Whatever the terminal made of its old contents, the frame clears it.
    HostScreen host(size.columns, size.rows);
    host.Feed("\x1b[?2026h\x1b[1;1Hx\x1b[?2026l");
    host.Feed(sink.Take());
    EXPECT_EQ(host.clears, 1) << at;
    ExpectShowsTopLeft(host, console, at);
    presenter.SetTerminalSize(size.columns, size.rows);
    EXPECT_FALSE(presenter.Present(console)) << at << ": the same size again";
  }
}

TEST(PlatformTerminalPresenter, FinishOnASmallTerminalLeavesTheCursorOnALineOfItsOwn) {
  struct Case {
    const char* label;
    std::string bytes;
    int cursorRow, cursorColumn, scrolls;  // on the 10 x 3 terminal
  } cases[] = {
      {"cursor in sight", "\x1b[2;4H", 1, 3, 0},
      {"cursor right of what is shown", "\x1b[2;30H", 2, 0, 0},
      {"cursor in the last row, right of it", "\x1b[3;30H", 2, 0, 1},
      {"cursor below what is shown", "\x1b[8;1HAverage", 2, 0, 1},
  };
  for (const Case& c : cases) {
    StringSink sink;
    TerminalPresenter presenter(sink);
    presenter.SetTerminalSize(10, 3);
    ConsoleModel console;
    HostScreen host(10, 3);
    FillConsole(console);
    presenter.EnterScreenMode(console.BellCount());
    presenter.Present(console);
    host.Feed(sink.Take());
    Write(console, c.bytes);
    presenter.Finish(console);
    host.Feed(sink.Take());
    EXPECT_TRUE(host.cursorVisible) << c.label;
    EXPECT_EQ(host.row, c.cursorRow) << c.label;
    EXPECT_EQ(host.column, c.cursorColumn) << c.label;
    EXPECT_EQ(host.scrolls, c.scrolls) << c.label;
    EXPECT_EQ(host.wraps, 0) << c.label;
  }
}

}  // namespace
