// The 80 x 25 console model: how written bytes land in cells and move the
// cursor, and the counters the machine watches.
#include "platform/devices/console_model.h"

#include "platform/machine/console_backlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

void Write(ConsoleModel& console, const std::string& bytes) { console.Write(bytes.data(), bytes.size()); }

std::string RowText(const ConsoleModel& console, int row) {
  return std::string(reinterpret_cast<const char*>(console.Row(row)), ConsoleModel::kColumns);
}

// Rows given by number (1-based) with their text; every other row blank.
using Screen = std::vector<std::pair<int, std::string>>;

void ExpectScreen(const ConsoleModel& console, const Screen& rows, const std::string& label) {
  for (int row = 1; row <= ConsoleModel::kRows; ++row) {
    std::string expected(ConsoleModel::kColumns, ' ');
    for (const auto& [number, text] : rows) {
      if (number == row) expected.replace(0, text.size(), text);
    }
    EXPECT_EQ(RowText(console, row - 1), expected) << label << ", row " << row;
  }
}

std::string Repeat(char ch, int count) { return std::string(static_cast<size_t>(count), ch); }

struct LayoutCase {
  const char* label;
  std::string bytes;
  Screen screen;
  int row, column;  // the cursor afterwards, 1-based
};

TEST(PlatformConsoleModel, BytesLandInCellsAndMoveTheCursor) {
  const std::string fullRow = Repeat('a', 80);
  const LayoutCase cases[] = {
      {"tab from column 1", "\tX", {{1, "        X"}}, 1, 10},
      {"tab at column 8 writes that one cell", "1234567\tX", {{1, "1234567 X"}}, 1, 10},
      {"tab at column 9 runs to column 16", "12345678\tX", {{1, "12345678        X"}}, 1, 18},
      {"tab over text blanks it", "abcdefghij\rab\tX", {{1, "ab      Xj"}}, 1, 10},
      {"tab at column 80 wraps", Repeat('b', 79) + "\tX", {{1, Repeat('b', 79) + " "}, {2, "X"}}, 2, 2},
      {"80 characters move to the next row at once", fullRow, {{1, fullRow}}, 2, 1},
      {"80 characters then LF leave a blank row", fullRow + "\nX", {{1, fullRow}, {3, "X"}}, 3, 2},
      {"LF is CR LF", "abc\nX", {{1, "abc"}, {2, "X"}}, 2, 2},
      {"CR returns to column 1", "abc\rX", {{1, "Xbc"}}, 1, 2},
      {"BS steps back without erasing", "abc\b", {{1, "abc"}}, 1, 3},
      {"BS overwrite", "abc\bX", {{1, "abX"}}, 1, 4},
      {"BS stops at column 1", "a\b\b\bX", {{1, "X"}}, 1, 2},
      {"BS does not go back a row", "a\nb\b\bX", {{1, "a"}, {2, "X"}}, 2, 2},
      {"BEL writes nothing", "a\a\ab", {{1, "ab"}}, 1, 3},
      {"NUL shows as a blank", std::string("a\0b", 3), {{1, "a b"}}, 1, 4},
      {"clear and home", "abc\ndef\x1b[2JX", {{1, "X"}}, 1, 2},
      {"cursor to row and column", "\x1b[5;10HX", {{5, "         X"}}, 5, 11},
      {"cursor without parameters goes home", "abc\ndef\x1b[HX", {{1, "Xbc"}, {2, "def"}}, 1, 2},
      {"row only", "\x1b[7H", {}, 7, 1},
      {"column only", "\x1b[;7H", {}, 1, 7},
      {"row and column 0 are 1", "\x1b[0;0H", {}, 1, 1},
      {"column 0 is 1", "\x1b[3;0H", {}, 3, 1},
      {"99 clamps to the last row and column", "\x1b[99;99H", {}, 25, 80},
      {"huge values clamp", "\x1b[123456789012345678901234567890;99999999999999999999H", {}, 25, 80},
      {"huge row, column in range", "\x1b[4294967297;3H", {}, 25, 3},
      {"writing the last cell scrolls", "TOP\x1b[99;99HX", {{24, Repeat(' ', 79) + "X"}}, 25, 1},
      {"LF on row 25 scrolls", "TOP\nsecond\x1b[25;1Hbottom\n",
       {{1, "second"}, {24, "bottom"}}, 25, 1},
      {"tab ending at column 80 of row 25 scrolls", "TOP\nsecond\x1b[25;1Hbottom\x1b[25;73H\t",
       {{1, "second"}, {24, "bottom"}}, 25, 1},
      {"tab ending at column 80 of row 25 from column 76", "\x1b[25;76Hab\tc",
       {{24, Repeat(' ', 75) + "ab   "}, {25, "c"}}, 25, 2},
  };
  // With the written cells kept (graphics mode) and without (the text screen).
  for (bool track : {true, false}) {
    for (const LayoutCase& c : cases) {
      ConsoleModel console;
      console.TrackWritten(track);
      Write(console, c.bytes);
      const std::string label = std::string(c.label) + (track ? ", cells kept" : "");
      ExpectScreen(console, c.screen, label);
      EXPECT_EQ(console.CursorRow() + 1, c.row) << label;
      EXPECT_EQ(console.CursorColumn() + 1, c.column) << label;
    }
  }
}

TEST(PlatformConsoleModel, OtherEscapeSequencesAreIgnoredWholeWithoutWritingCells) {
  const char* sequences[] = {
      "\x1b[?25l", "\x1b[?25h", "\x1b[K", "\x1b[0K", "\x1b[J", "\x1b[1J", "\x1b[0m", "\x1b[1;31;40m",
      "\x1b[?2026h", "\x1b[6n", "\x1b[ q", "\x1b" "c", "\x1b" "7", "\x1b" "8", "\x1b=",
      // ESC ( B: a character set choice, two bytes after the ESC.
      "\x1b(B",
  };
  for (const char* sequence : sequences) {
    ConsoleModel console;
    Write(console, "\x1b[3;4HA");
    uint64_t clears = console.ClearCount();
    Write(console, sequence);
    Write(console, "B");
    ExpectScreen(console, {{3, "   AB"}}, sequence + 1);
    EXPECT_EQ(console.CursorRow(), 2) << sequence + 1;
    EXPECT_EQ(console.CursorColumn(), 5) << sequence + 1;
    EXPECT_EQ(console.ClearCount(), clears) << sequence + 1;
  }
}

TEST(PlatformConsoleModel, SequencesSplitAcrossWritesAreTakenWhole) {
  const std::vector<std::vector<std::string>> pieces = {
      {"\x1b", "[10;20HX"},
      {"\x1b[", "10;20HX"},
      {"\x1b[1", "0;2", "0HX"},
      {"\x1b[10;20", "HX"},
      {"\x1b[10;20H", "X"},
      {"abc\x1b[?2", "5lde\x1b[2", "J\x1b[10;20HX"},
  };
  for (const auto& writes : pieces) {
    ConsoleModel console;
    std::string label;
    for (const std::string& bytes : writes) {
      Write(console, bytes);
      label += "|" + bytes.substr(bytes[0] == '\x1b' ? 1 : 0);
    }
    ExpectScreen(console, {{10, Repeat(' ', 19) + "X"}}, label);
    EXPECT_EQ(console.CursorRow(), 9) << label;
    EXPECT_EQ(console.CursorColumn(), 20) << label;
  }
}

TEST(PlatformConsoleModel, CountsBellsClearsAndScrolls) {
  ConsoleModel console;
  Write(console, "\a\x1b[2J\a\a");
  EXPECT_EQ(console.BellCount(), 3u);
  EXPECT_EQ(console.ClearCount(), 1u);
  Write(console, "\x1b[25;1H\n\n");
  EXPECT_EQ(console.ScrollCount(), 2u);
  ExpectScreen(console, {}, "bells, clears and scrolls");
}

// The machine counts a poll as busy when the change counter moved: drawing
// the same screen again must leave it still, or the program never idles.
TEST(PlatformConsoleModel, RewritingTheSameTextChangesNothing) {
  const std::string frame = "\x1b[1;1HSpeed  12 km/h\x1b[3;1H\tN 35\xf8" "40'\x1b[25;1HOK\a\x1b[?25l\x1b[1;1H";
  ConsoleModel console;
  Write(console, "\x1b[2J");
  Write(console, frame);
  uint64_t changes = console.ChangeCount();
  console.TakeDirtyRows();

  Write(console, frame);
  Write(console, "\x1b[5;5H\b\r");
  EXPECT_EQ(console.ChangeCount(), changes);
  EXPECT_EQ(console.TakeDirtyRows(), 0u);

  Write(console, "\x1b[3;1H\tS");
  EXPECT_NE(console.ChangeCount(), changes);
  EXPECT_EQ(console.TakeDirtyRows(), 1u << 2);
}

// A run written over text that differs in one byte only, wherever that byte
// is in the run and however long the run: the row is changed and marked.
TEST(PlatformConsoleModel, OneDifferentByteInARunIsAChange) {
  for (int length = 1; length <= ConsoleModel::kColumns; ++length) {
    for (int column = 1; column + length - 1 <= ConsoleModel::kColumns; column += 13) {
      for (int at = 0; at < length; ++at) {
        std::string text;
        for (int i = 0; i < length; ++i) text += static_cast<char>('A' + i % 26);
        ConsoleModel console;
        console.TrackWritten(at % 2 == 0);
        const std::string place = "\x1b[4;" + std::to_string(column) + "H";
        Write(console, place + text);
        uint64_t changes = console.ChangeCount();
        console.TakeDirtyRows();
        text[static_cast<size_t>(at)] = '*';
        Write(console, place + text);
        ASSERT_NE(console.ChangeCount(), changes) << length << " bytes at column " << column << ", byte " << at;
        ASSERT_EQ(console.TakeDirtyRows(), 1u << 3) << length << " bytes at column " << column << ", byte " << at;
        ASSERT_EQ(RowText(console, 3).substr(static_cast<size_t>(column - 1), static_cast<size_t>(length)), text);
      }
    }
  }
}

// The screen a stream of bytes leaves does not depend on how it was cut:
// one write, a byte at a time, or pieces held back and taken together.
TEST(PlatformConsoleModel, HowTheBytesAreCutChangesNothing) {
  // Plain text, the control bytes the console acts on and those it shows,
  // bytes above 7Fh, and the sequences the program writes.
  const std::vector<std::string> words = {
      "COUNT    12", "DATE 26/12/20  ", "abcdefghijklmnopqrstuvwxyz", "\xb0\xf8\xff", "\x01\x06\x0b\x0c",
      "\r", "\n", "\t", "\b", "\a", std::string(1, '\0'), "\x1b[K", "\x1b[2J", "\x1b[1;1H", "\x1b[25;76H",
      "\x1b[?25l", "\x1b(B", "\x1b]0;title\a", "\x1b", "[", "7"};
  std::mt19937 random(1225);
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    int count = 1 + static_cast<int>(random() % 120);
    for (int i = 0; i < count; ++i) bytes += words[random() % words.size()];

    // Every other round as the text screen, without the written cells kept.
    const bool track = round % 2 == 0;
    ConsoleModel whole;
    whole.TrackWritten(track);
    Write(whole, bytes);
    ConsoleModel oneByOne;
    oneByOne.TrackWritten(track);
    for (char ch : bytes) oneByOne.Write(&ch, 1);
    ConsoleBacklog held;
    held.Model().TrackWritten(track);
    for (size_t at = 0; at < bytes.size();) {
      size_t n = std::min<size_t>(bytes.size() - at, 1 + random() % 40);
      std::memcpy(held.Room(n), bytes.data() + at, n);
      held.Commit(n);
      if (random() % 8 == 0) held.Model();  // looked at now and then
      at += n;
    }
    const std::string label = "round " + std::to_string(round);
    for (const ConsoleModel* other : {&oneByOne, &held.Model()}) {
      for (int row = 0; row < ConsoleModel::kRows; ++row) {
        ASSERT_EQ(RowText(*other, row), RowText(whole, row)) << label << ", row " << row + 1;
      }
      EXPECT_EQ(other->CursorRow(), whole.CursorRow()) << label;
      EXPECT_EQ(other->CursorColumn(), whole.CursorColumn()) << label;
      EXPECT_EQ(other->BellCount(), whole.BellCount()) << label;
      EXPECT_EQ(other->ClearCount(), whole.ClearCount()) << label;
    }
  }
}

}  // namespace
