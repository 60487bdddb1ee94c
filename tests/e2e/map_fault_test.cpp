// Map display where it used to go wrong: the marker at the end of a record
// file, the marker after M and M again, the clock message in map display, and
// an image that cannot be read after M. Each is checked in the program's own
// screenshot (the display memory, one pixel a bit).
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The map around the standard fix (35 40 00 N, 139 45 00 E).
constexpr const char* kMapInfo = "map.pcx\r\n139.7450 35.6700\r\n139.7450 35.6630\r\n139.7550 35.6630\r\n";

class MapFaultTest : public ::testing::Test {
 protected:
  MapFaultTest() { dir.Write("map.ini", kMapInfo); }
  Launch Replay(const std::vector<Record>& records) {
    std::string file;
    for (const Record& r : records) file += r.Line();
    dir.Write("walk.rec", file);
    return Launch{NAVIKO_BINARY,
                  {"/m", "map.ini", "/p", "walk.rec"},
                  {{"NAVIKO_COM1", ""}, {"NAVIKO_GRAPHICS", "braille"}, {"NAVIKO_SCREENSHOT_DIR", dir.Path()}},
                  dir.Path()};
  }
  // A screenshot taken now, by SIGUSR1, and read back.
  std::vector<std::vector<bool>> Shot(PtySession& s) {
    char name[32];
    std::snprintf(name, sizeof name, "/naviko-%04d.png", ++shots);
    std::string path = dir.Path() + name;
    kill(s.Pid(), SIGUSR1);
    EXPECT_TRUE(s.WaitUntil([&](const PtySession&) { return std::filesystem::exists(path); }, 5s));
    std::this_thread::sleep_for(50ms);  // written whole
    return ReadShot(path);
  }
  static int CountRow(const std::vector<std::vector<bool>>& p, int row) {
    int n = 0;
    for (bool b : p[row]) n += b;
    return n;
  }
  static int CountColumn(const std::vector<std::vector<bool>>& p, int column) {
    int n = 0;
    for (int y = 0; y < 192; ++y) n += p[y][column];
    return n;
  }
  // Where the crosshair stands on a clear map: the one row and the one column
  // set almost across.
  static std::pair<int, int> Crosshair(const std::vector<std::vector<bool>>& p) {
    int row = -1, column = -1;
    for (int y = 0; y < 192; ++y) {
      if (CountRow(p, y) > 600) row = y;
    }
    for (int x = 0; x < 640; ++x) {
      if (CountColumn(p, x) > 180) column = x;
    }
    return {row, column};
  }

  ScratchDir dir;
  int shots = 0;
};

TEST_F(MapFaultTest, AtTheEndOfTheFileTheMarkerStaysDrawnAndNothingChanges) {
  dir.Write("map.pcx", UniformPcx(0x00));
  PtySession s(Replay({StandardFix("00"), StandardFix("01")}));
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.ScreenText().find("JST 12:15:01 ") != std::string::npos; }))
      << s.ScreenText();
  std::this_thread::sleep_for(200ms);
  auto first = Shot(s);
  ASSERT_EQ(first.size(), 200u);
  auto [row, column] = Crosshair(first);
  ASSERT_GE(row, 0);
  ASSERT_GE(column, 0);
  // One crosshair, its row across and its column down the map, the crossing
  // inverted twice and set again by the track's one point (the two fixes
  // stand at the same place).
  EXPECT_EQ(CountRow(first, row), 640);
  EXPECT_EQ(CountColumn(first, column), 192);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Shot(s), first) << "shot " << i + 2;
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

// The last record moves the marker whether or not its line has its end
// (the file's end leaves such a record uncounted, but shown): the crosshair,
// the track and D: go to it, and stay there without flicker.
TEST_F(MapFaultTest, TheLastRecordMovesTheMarkerWithOrWithoutItsLineEnd) {
  dir.Write("map.pcx", UniformPcx(0x00));
  std::vector<std::vector<bool>> shots[2];
  for (bool lineEnd : {true, false}) {
    SCOPED_TRACE(lineEnd ? "with its line end" : "without its line end");
    // The second fix 6 seconds of arc (185 m) north of the first.
    std::string file = StandardFix("00").Line() + StandardFix("01").Latitude('N', "3540060").Text();
    Launch launch = Replay({});
    dir.Write("walk.rec", lineEnd ? file + "\n" : file);
    PtySession s(launch);
    ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.ScreenText().find("D:   0.2km") != std::string::npos; }))
        << s.ScreenText();
    std::this_thread::sleep_for(200ms);
    auto shot = Shot(s);
    ASSERT_EQ(shot.size(), 200u);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Shot(s), shot) << "shot " << i + 2;
    shots[lineEnd ? 0 : 1] = shot;
    s.Send("\x1b");
    EXPECT_EQ(s.WaitExit(), 0);
  }
  EXPECT_EQ(Crosshair(shots[1]), Crosshair(shots[0]));
  EXPECT_EQ(shots[1], shots[0]) << "the same marker and track";
}

TEST_F(MapFaultTest, MapShownAgainHasOneMarkerAndNoTrackFromThePast) {
  dir.Write("map.pcx", UniformPcx(0x00));
  PtySession s(Replay({StandardFix("00"), StandardFix("01").Latitude('N', "3540030")}));
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.ScreenText().find("JST 12:15:01 ") != std::string::npos; }))
      << s.ScreenText();
  s.Send("m");
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1).rfind("COUNT     2", 0) == 0; }));
  s.Send("m");
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.ScreenText().find("JST 12:15:01 ") != std::string::npos; }));
  std::this_thread::sleep_for(200ms);
  auto again = Shot(s);
  ASSERT_EQ(again.size(), 200u);
  auto [row, column] = Crosshair(again);
  ASSERT_GE(row, 8);
  ASSERT_GE(column, 0);
  ASSERT_LT(column, 600);
  // Nothing but the crosshair (its crossing inverted twice): no ghost of an
  // erased one, no track. "[EOF]" stands in the top right corner.
  int set = 0;
  for (int y = 0; y < 192; ++y) {
    for (int x = 0; x < 640; ++x) set += again[y][x] && (y >= 8 || x < 600);
  }
  EXPECT_EQ(set, 640 + 192 - 2);
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

TEST_F(MapFaultTest, AnImageThatCannotBeReadAfterMLeavesGraphicsAndTheReportIsText) {
  dir.Write("map.pcx", UniformPcx(0x00));
  PtySession s(Replay({StandardFix("00"), StandardFix("01")}));
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.ScreenText().find("JST 12:15:01 ") != std::string::npos; }))
      << s.ScreenText();
  s.Send("m");
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1).rfind("COUNT     2", 0) == 0; }));
  std::filesystem::remove(dir.Path() + "/map.pcx");
  s.Send("m");
  std::this_thread::sleep_for(300ms);  // the read error, then the key wait
  s.Send(" ");
  EXPECT_EQ(s.WaitExit(), 1);
  EXPECT_EQ(s.Row(8), Padded("Average Location Data")) << s.ScreenText();
  EXPECT_EQ(s.Row(9).substr(0, 13), "COUNT:    2  ");
}

}  // namespace
}  // namespace e2e
