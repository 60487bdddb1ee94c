// The real program on terminals of other sizes than its console, resized
// while it runs; and the terminal's answer to the device attributes request
// that decides between sixel and braille, however that answer comes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "platform/host/key_decoder.h"
#include "tests/e2e/fixtures.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

bool Raw(const PtySession& s) { return (s.SlaveModes().c_lflag & (ICANON | ECHO)) == 0; }

bool EndOfFileShown(const PtySession& s) { return s.Row(1).substr(75) == "[EOF]"; }

// The rows of the screen as they are now.
std::vector<std::string> Rows(const PtySession& s) {
  std::vector<std::string> rows;
  for (int row = 1; row <= s.Rows(); ++row) rows.push_back(s.Row(row));
  return rows;
}

// Resizes the terminal and waits for the program's next whole frame: a clear,
// then the end of that frame's synchronized update.
::testing::AssertionResult ResizeAndWaitForRedraw(PtySession& s, int rows, int columns) {
  s.Resize(rows, columns);
  size_t since = s.Transcript().size();
  bool drawn = s.WaitUntil([since](const PtySession& p) {
    size_t clear = p.Transcript().find("\x1b[2J", since);
    return clear != std::string::npos && p.Transcript().find("\x1b[?2026l", clear) != std::string::npos;
  });
  if (drawn) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no new frame at " << columns << "x" << rows << "; since the resize: "
                                       << Visible(s.Transcript().substr(since));
}


TEST(TerminalSizeTest, ASmallerTerminalShowsTheTopLeftOfTheConsoleAndTheWholeComesBack) {
  ScratchDir dir;
  dir.Write("rec", StandardFix().Line());
  PtySession s(Launch{NAVIKO_BINARY, {"/p", "rec"}, {{"NAVIKO_COM1", ""}}, dir.Path()});
  ASSERT_TRUE(s.WaitUntil(EndOfFileShown)) << s.ScreenText();
  const std::vector<std::string> whole = Rows(s);
  for (const std::string& row : whole) ASSERT_EQ(row.size(), 80u) << "one byte a cell: " << row;

  struct Size {
    int rows, columns;
  } sizes[] = {{3, 10}, {1, 1}, {24, 79}, {3, 80}, {25, 10}, {2, 40}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    ASSERT_TRUE(ResizeAndWaitForRedraw(s, size.rows, size.columns));
    for (int row = 1; row <= size.rows; ++row) {
      EXPECT_EQ(s.Row(row), whole[static_cast<size_t>(row - 1)].substr(0, static_cast<size_t>(size.columns)))
          << "row " << row << "\n" << s.ScreenText();
    }
    EXPECT_EQ(s.ScrolledLines(), 0);
  }

  ASSERT_TRUE(ResizeAndWaitForRedraw(s, 25, 80));
  EXPECT_EQ(Rows(s), whole) << s.ScreenText();
  EXPECT_EQ(s.ScrolledLines(), 0);
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_FALSE(Raw(s));
  EXPECT_TRUE(s.CursorState().visible);
}

TEST(TerminalSizeTest, EndingOnASmallTerminalLeavesTheCursorOnALineOfItsOwn) {
  ScratchDir dir;
  dir.Write("rec", StandardFix().Line());
  PtySession s(Launch{NAVIKO_BINARY, {"/p", "rec"}, {{"NAVIKO_COM1", ""}}, dir.Path()});
  ASSERT_TRUE(s.WaitUntil(EndOfFileShown)) << s.ScreenText();
  ASSERT_TRUE(ResizeAndWaitForRedraw(s, 3, 10));
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_FALSE(Raw(s));
  // The report lies below what the terminal shows; the cursor goes to a fresh
  // last row, which is the one line that scrolled.
  PtySession::Cursor cursor = s.CursorState();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, 3);
  EXPECT_EQ(cursor.column, 1);
  EXPECT_EQ(s.ScrolledLines(), 1);
  EXPECT_EQ(s.Row(3), std::string(10, ' '));
}

// The map, braille and sixel, at tiny sizes: the status line on the last row,
// cut to the width, the picture shrunk above it when there is room, and
// never a line scrolled. Without a row for the picture nothing but the status
// line is drawn, and the picture returns with the room for it.
// Braille among the row's cells (text written in graphics mode may stand
// beside it).
bool HasBraille(const std::string& row) {
  for (size_t i = 0; i + 1 < row.size(); ++i) {
    if (static_cast<uint8_t>(row[i]) == 0xe2 && (static_cast<uint8_t>(row[i + 1]) & 0xfc) == 0xa0) return true;
  }
  return false;
}

TEST(TerminalSizeTest, TheMapAtTinySizes) {
  struct Case {
    const char* graphics;
    int statusRow;  // on 80 x 25
  } cases[] = {{"braille", 13}, {"sixel", 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.graphics);
    PtySession s(Launch{NAVIKO_BINARY, {"/m", "samples/tokyo.ini", "/p", "samples/tokyo-walk.rec"},
                        {{"NAVIKO_COM1", ""}, {"NAVIKO_GRAPHICS", c.graphics}}, NAVIKO_SOURCE_DIR});
    const int statusRow = c.statusRow;
    ASSERT_TRUE(s.WaitUntil([statusRow](const PtySession& p) {
      return p.Row(statusRow).rfind("JST 10:30:24 N35:40:57.2 E139:45:33.9 00007m", 0) == 0;
    })) << s.ScreenText();
    const std::string status = s.Row(statusRow);

    size_t since = s.Transcript().size();
    ASSERT_TRUE(ResizeAndWaitForRedraw(s, 3, 10));
    if (std::string(c.graphics) == "sixel") {
      // The picture shrunk to the two rows above the status line.
      EXPECT_NE(s.Transcript().find("\x1bP0;1q\"1;1;80;24", since), std::string::npos);
    } else {
      EXPECT_TRUE(HasBraille(s.Row(1))) << s.ScreenText();
      EXPECT_TRUE(HasBraille(s.Row(2))) << s.ScreenText();
    }
    since = s.Transcript().size();
    EXPECT_EQ(s.Row(3), status.substr(0, 10));
    EXPECT_EQ(s.ScrolledLines(), 0);

    ASSERT_TRUE(ResizeAndWaitForRedraw(s, 1, 1));
    EXPECT_EQ(s.Row(1), "J");
    EXPECT_EQ(s.ScrolledLines(), 0);
    EXPECT_EQ(s.Transcript().find("\x1bP", since), std::string::npos) << "no image on a tiny terminal";

    since = s.Transcript().size();
    ASSERT_TRUE(ResizeAndWaitForRedraw(s, 25, 80));
    EXPECT_EQ(s.Row(statusRow), status) << s.ScreenText();
    EXPECT_EQ(s.ScrolledLines(), 0);
    bool sixel = std::string(c.graphics) == "sixel";
    EXPECT_EQ(s.Transcript().find("\x1bP", since) != std::string::npos, sixel);
    // The image is nothing libvterm draws: no braille above the status line.
    for (int row = 1; row < statusRow; ++row) {
      EXPECT_EQ(HasBraille(s.Row(row)), !sixel) << "row " << row << "\n" << s.ScreenText();
    }
    s.Send("\x1b");
    EXPECT_EQ(s.WaitExit(), 0);
    EXPECT_FALSE(Raw(s));
  }
}

// NAVIKO_GRAPHICS=auto on a terminal that the test answers for. Whatever the
// answer, the keys typed around it reach the program and the answer's own
// bytes do not: a stray ESC would end the replay, which the M key then could
// not take back to the text screen.
TEST(TerminalSizeTest, TheDeviceAttributesAnswerInAnyShape) {
  struct Case {
    const char* label;
    std::string answer;               // sent as soon as the request is seen
    std::vector<std::string> late;    // sent in turn once the picture is drawn, after the wait for the answer
    bool sixel;
    bool leftUnfinished;  // the key waits until the decoder gives the cut-off answer up
  } cases[] = {
      {"no answer", "", {}, false, false},
      {"sixel", "\x1b[?62;4;22c", {}, true, false},
      {"sixel, 8-bit CSI", "\x9b?64;4c", {}, true, false},
      {"no attribute 4", "\x1b[?62;22c", {}, false, false},
      {"cut off", "\x1b[?62;4", {}, false, true},
      {"a colon for a semicolon", "\x1b[?62:4c", {}, false, false},
      {"another terminal's form", "\x1b[>1;4c", {}, false, false},
      {"cut off, then another answer", "\x1b[?62;4\x1b[?1;2c", {}, false, false},
      {"late", "", {"\x1b[?62;4c"}, false, false},
      {"late, in pieces", "", {"\x1b[?6", "2;", "4c"}, false, false},
      {"begun in time, ended late", "\x1b[?6", {"2;4c"}, false, false},
      {"M typed before the answer", "m\x1b[?62;4c", {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PtySession s(Launch{NAVIKO_BINARY, {"/m", "samples/tokyo.ini", "/p", "samples/tokyo-walk.rec"},
                        {{"NAVIKO_COM1", ""}, {"NAVIKO_GRAPHICS", "auto"}}, NAVIKO_SOURCE_DIR},
                 PtyOptions{.terminalAnswers = false});
    ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Transcript().find("\x1b[c") != std::string::npos; }));
    size_t asked = s.Transcript().find("\x1b[c");
    if (!c.answer.empty()) s.Send(c.answer);
    // The first picture: an image, or braille characters.
    ASSERT_TRUE(s.WaitUntil([asked](const PtySession& p) {
      const std::string& t = p.Transcript();
      return t.find("\x1bP", asked) != std::string::npos || t.find("\xe2\xa0", asked) != std::string::npos ||
             t.find("\xe2\xa1", asked) != std::string::npos;
    })) << Visible(s.Transcript().substr(asked));
    EXPECT_EQ(s.Transcript().find("\x1bP", asked) != std::string::npos, c.sixel);
    for (const std::string& piece : c.late) s.Send(piece);
    if (c.leftUnfinished) std::this_thread::sleep_for(std::chrono::milliseconds(KeyDecoder::kCutOffMs + 100));
    bool keyBefore = c.answer.rfind("m", 0) == 0;
    if (!keyBefore) s.Send("m");
    ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1).rfind("COUNT", 0) == 0; })) << s.ScreenText();
    EXPECT_FALSE(s.Exited());
    s.Send("\x1b");
    EXPECT_EQ(s.WaitExit(), 0);
    EXPECT_FALSE(Raw(s));
  }
}

// The size the first sixel image from byte from on declares
// ("1;1;width;height: a whole picture after a clear), or 0 x 0 when none
// came.
std::pair<long, long> FirstSixelSize(const std::string& transcript, size_t from) {
  size_t at = transcript.find("\x1bP0;1q\"1;1;", from);
  if (at == std::string::npos) return {0, 0};
  const char* p = transcript.c_str() + at + 11;
  char* end = nullptr;
  long width = std::strtol(p, &end, 10);
  return {width, std::strtol(end + 1, nullptr, 10)};
}

// NAVIKO_GRAPHICS=auto asks, with the attributes, for the largest sixel
// image the terminal draws: the picture stays within the largest size
// answered, and within 1000 x 1000 without one, also once the terminal has
// grown to 200 x 60 (cells of 8 x 16 pixels, the pty telling none).
TEST(TerminalSizeTest, TheSixelPictureStaysWithinWhatTheTerminalDraws) {
  struct Case {
    const char* label;
    std::string answer;
    std::pair<long, long> small, large;  // at 80 x 25 and at 200 x 60
  } cases[] = {
      {"the geometry, then its largest", "\x1b[?2;0;320;200S\x1b[?2;0;400;300S\x1b[?62;4c", {400, 120}, {400, 120}},
      {"no answer to it", "\x1b[?62;4c", {640, 192}, {1000, 300}},
      {"a failure", "\x1b[?2;3;0S\x1b[?62;4c", {640, 192}, {1000, 300}},
      {"a large one", "\x1b[?2;0;4000;4000S\x1b[?62;4c", {640, 192}, {1600, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PtySession s(Launch{NAVIKO_BINARY, {"/m", "samples/tokyo.ini", "/p", "samples/tokyo-walk.rec"},
                        {{"NAVIKO_COM1", ""}, {"NAVIKO_GRAPHICS", "auto"}}, NAVIKO_SOURCE_DIR},
                 PtyOptions{.terminalAnswers = false});
    ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Transcript().find("\x1b[c") != std::string::npos; }));
    const size_t asked = s.Transcript().find("\x1b[c");
    EXPECT_NE(s.Transcript().rfind("\x1b[?2;1;0S\x1b[?2;4;0S", asked), std::string::npos) << "asked with the attributes";
    s.Send(c.answer);
    ASSERT_TRUE(s.WaitUntil([asked](const PtySession& p) { return FirstSixelSize(p.Transcript(), asked).first > 0; }))
        << Visible(s.Transcript().substr(asked));
    EXPECT_EQ(FirstSixelSize(s.Transcript(), asked), c.small);
    const size_t grown = s.Transcript().size();
    ASSERT_TRUE(ResizeAndWaitForRedraw(s, 60, 200));
    ASSERT_TRUE(s.WaitUntil([grown](const PtySession& p) { return FirstSixelSize(p.Transcript(), grown).first > 0; }));
    EXPECT_EQ(FirstSixelSize(s.Transcript(), grown), c.large);
    s.Send("\x1b");
    EXPECT_EQ(s.WaitExit(), 0);
  }
}

// Keys typed in the same moment as the answer, right after it, are the
// user's: ESC ends the program.
TEST(TerminalSizeTest, EscRightAfterTheAnswerEndsTheProgram) {
  for (const std::string answer : {"\x1b[?62;22c", "\x1b[?62;4c"}) {
    SCOPED_TRACE(Visible(answer));
    PtySession s(Launch{NAVIKO_BINARY, {"/m", "samples/tokyo.ini", "/p", "samples/tokyo-walk.rec"},
                        {{"NAVIKO_COM1", ""}, {"NAVIKO_GRAPHICS", "auto"}}, NAVIKO_SOURCE_DIR},
                 PtyOptions{.terminalAnswers = false});
    ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Transcript().find("\x1b[c") != std::string::npos; }));
    s.Send(answer + "\x1b");
    EXPECT_EQ(s.WaitExit(), 0) << s.ScreenText();
    EXPECT_FALSE(Raw(s));
  }
}

}  // namespace
}  // namespace e2e
