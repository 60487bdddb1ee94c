// Replay of small record files on a terminal: the status screen, the
// relative position line, the keys and the average report at the end.
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

const std::string kBlankRow = Padded("");
const std::string kAtOrigin = Padded("North       0m  East       0m   Dist.       0m");

// Row 1 at the end of the record file: the count and the mark at 76-80.
std::string CountRowAtEnd(const std::string& count) { return Padded("COUNT " + count).substr(0, 75) + "[EOF]"; }

bool RawWithoutEcho(const PtySession& s) { return (s.SlaveModes().c_lflag & (ICANON | ECHO)) == 0; }

using RowTexts = std::map<int, std::string>;  // row number -> its 80 columns

// Waits until all the given rows show their text at once (a frame may reach
// the terminal in pieces), and says which rows differ when they never do.
::testing::AssertionResult ShowsRows(PtySession& s, const RowTexts& rows) {
  auto all = [&](const PtySession& p) {
    for (const auto& [row, text] : rows) {
      if (p.Row(row) != text) return false;
    }
    return true;
  };
  if (s.WaitUntil(all)) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  for (const auto& [row, text] : rows) {
    if (s.Row(row) != text) failure << "row " << row << " expected |" << text << "|\n";
  }
  return failure << s.ScreenText();
}

// Rows first to last as one table, every row not named in rows blank.
RowTexts WholeScreen(const RowTexts& rows) {
  RowTexts screen;
  for (int row = 1; row <= PtySession::kRows; ++row) screen[row] = rows.count(row) ? rows.at(row) : kBlankRow;
  return screen;
}

class ReplayScreen : public ::testing::Test {
 protected:
  std::unique_ptr<PtySession> Replay(const std::vector<Record>& records) {
    std::string file;
    for (const Record& record : records) file += record.Line();
    dir_.Write("rec", file);
    return std::make_unique<PtySession>(Naviko(dir_.Path(), {"/p", "rec"}, ""));
  }

  // Every row as it stands now.
  static RowTexts Rows(const PtySession& s) {
    RowTexts rows;
    for (int row = 1; row <= PtySession::kRows; ++row) rows[row] = s.Row(row);
    return rows;
  }

  ScratchDir dir_;
};

TEST_F(ReplayScreen, ThreeFixesShowTheLastRecordTheKeysActAndEscLeavesTheAverage) {
  auto session = Replay({StandardFix("00"), StandardFix("01"), StandardFix("02")});
  PtySession& s = *session;
  const RowTexts running = {
      {1, CountRowAtEnd("    3")},
      {2, Padded("DATE 25/06/12  TIME 03:15:02(UTC)")},
      {3, Padded("LAT. N35:40:00.0  LON. E139:45:00.0  ALT. 00040m")},
      {4, Padded("VEL. 012km/h  DIR. 270  HDOP 02")},
      {5, Padded("SV(CALC)  02 13 23")},
      {6, Padded("SV        05 25 32 00 17")},
      {7, kAtOrigin},
  };
  ASSERT_TRUE(ShowsRows(s, WholeScreen(running)));
  EXPECT_TRUE(s.WaitUntil([](const PtySession& p) { return !p.CursorState().visible; }))
      << "the cursor is hidden while the screen runs";
  EXPECT_TRUE(s.WaitUntil(RawWithoutEcho)) << "the terminal is read raw while the program runs";

  // S blanks the relative position line, s brings it back.
  s.Send("S");
  ASSERT_TRUE(s.WaitForRow(7, kBlankRow)) << s.ScreenText();
  s.Send("s");
  ASSERT_TRUE(s.WaitForRow(7, kAtOrigin)) << s.ScreenText();

  // Without a map M does nothing: once the S typed after it has blanked
  // row 7, every other row is as it was.
  RowTexts expected = Rows(s);
  expected[7] = kBlankRow;
  s.Send("M");
  s.Send("S");
  ASSERT_TRUE(ShowsRows(s, expected));

  s.Send("\x1b");
  ASSERT_EQ(s.WaitExit(), 0) << s.ScreenText();
  RowTexts atExit = running;
  atExit[7] = kBlankRow;
  atExit[8] = Padded("Average Location Data");
  atExit[9] = Padded("COUNT:    3  LAT:N 35.666667  LON:E 139.750000  ALT:  40.0m");
  EXPECT_TRUE(ShowsRows(s, WholeScreen(atExit)));
  PtySession::Cursor cursor = s.CursorState();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, 10);
  EXPECT_EQ(cursor.column, 1);
  EXPECT_EQ(s.SlaveModes().c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO))
      << "line editing and echo are back after the end";
}

TEST_F(ReplayScreen, AllEightSatellitesUsedThenSevenLeaveNoLeftoversAndTheRelativeLineOnRowSeven) {
  Record eight = StandardFix("00");
  Record seven = StandardFix("01");
  const char codes[] = "BEMWahYQ";
  for (int entry = 0; entry < 8; ++entry) {
    eight.Satellite(entry, codes[entry], true);
    seven.Satellite(entry, codes[entry], entry < 7);
  }
  auto session = Replay({eight, seven});
  PtySession& s = *session;
  EXPECT_TRUE(ShowsRows(s, {{1, CountRowAtEnd("    2")},
                            {5, Padded("SV(CALC)  02 05 13 23 25 32 00")},
                            {6, Padded("SV        17")},
                            {7, kAtOrigin},
                            {8, kBlankRow}}));
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

// What the report makes of the fixes' own bytes: the hemisphere letters of
// the last fix as the screens show them (a control byte as a blank, so none
// drives the console), the altitude as its field holds it, and a record
// line cut before its altitude no fix (the previous record's columns left
// in the buffer are not read as its own).
TEST_F(ReplayScreen, TheReportShowsTheFixesBytesAsTheScreensDo) {
  auto cut = [](const char* seconds, size_t length) { return StandardFix(seconds).Text().substr(0, length) + "\n"; };
  struct Case {
    const char* name;
    std::string file;
    const char* report;
  } cases[] = {
      // A first fix in Japan keeps the run on zone IX, where the report's
      // letters are the last fix's: here a longitude letter that is no E.
      {"ESC as the longitude letter", StandardFix("00").Line() + StandardFix("01").Longitude('\x1b', "13945000").Line(),
       "COUNT:    2  LAT:N 35.666667  LON:    0.000000  ALT:  40.0m"},
      {"backspace as the longitude letter", StandardFix("00").Line() + StandardFix("01").Longitude('\b', "13945000").Line(),
       "COUNT:    2  LAT:N 35.666667  LON:    0.000000  ALT:  40.0m"},
      {"a tab as the longitude letter", StandardFix("00").Line() + StandardFix("01").Longitude('\t', "13945000").Line(),
       "COUNT:    2  LAT:N 35.666667  LON:    0.000000  ALT:  40.0m"},
      {"BEL as the longitude letter", StandardFix("00").Line() + StandardFix("01").Longitude('\a', "13945000").Line(),
       "COUNT:    2  LAT:N 35.666667  LON:    0.000000  ALT:  40.0m"},
      {"an altitude beyond 16 bits", StandardFix("00").Altitude("40000").Line() + StandardFix("01").Altitude("40000").Line(),
       "COUNT:    2  LAT:N 35.666667  LON:E 139.750000  ALT:40000.0m"},
      {"lines cut before the altitude and before the position",
       StandardFix("00").Line() + StandardFix("01").Line() + cut("02", 38) + cut("03", 18),
       "COUNT:    2  LAT:N 35.666667  LON:E 139.750000  ALT:  40.0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("rec", c.file);
    auto session = std::make_unique<PtySession>(Naviko(dir_.Path(), {"/p", "rec"}, ""));
    PtySession& s = *session;
    ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1).substr(75) == "[EOF]"; })) << s.ScreenText();
    int bells = s.BellCount();
    s.Send("\x1b");
    ASSERT_EQ(s.WaitExit(), 0) << s.ScreenText();
    EXPECT_TRUE(ShowsRows(s, {{8, Padded("Average Location Data")}, {9, Padded(c.report)}}));
    EXPECT_EQ(s.BellCount(), bells) << "the report rings no bell";
  }
}

// A record whose latitude letter is neither N nor S after two fixes: shown
// as it stands, but not counted, averaged or used for the relative line.
class NotAFix : public ReplayScreen, public ::testing::WithParamInterface<char> {};

TEST_P(NotAFix, IsShownFieldByFieldButChangesNoCountOrAverage) {
  const char hemisphere = GetParam();
  Record shownOnly = StandardFix("09").Latitude(hemisphere, "3541000").Altitude("00099");
  auto session = Replay({StandardFix("00"), StandardFix("01"), shownOnly});
  PtySession& s = *session;
  EXPECT_TRUE(ShowsRows(
      s, {{1, CountRowAtEnd("    2")},
          {2, Padded("DATE 25/06/12  TIME 03:15:09(UTC)")},
          {3, Padded(std::string("LAT. ") + hemisphere + "35:41:00.0  LON. E139:45:00.0  ALT. 00099m")},
          {7, kAtOrigin}}));

  s.Send("\x1b");
  ASSERT_EQ(s.WaitExit(), 0);
  // The letters are the last fix's, as the numbers are the two fixes'.
  EXPECT_TRUE(ShowsRows(s, {{9, Padded("COUNT:    2  LAT:N 35.666667  LON:E 139.750000  ALT:  40.0m")}}));
}

INSTANTIATE_TEST_SUITE_P(ReplayScreen, NotAFix, ::testing::Values(' ', 'n'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return std::string(info.param == ' ' ? "Blank" : "LowerCaseN");
                         });

}  // namespace
}  // namespace e2e
