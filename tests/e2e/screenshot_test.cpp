// Screenshots of the running program: SIGUSR1 and the F12 hot key.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

// Width and height from a PNG's IHDR, or 0 x 0 when it is none.
std::pair<int, int> PngSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string bytes = all.str();
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  auto word = [&](size_t at) {
    return (static_cast<uint8_t>(bytes[at]) << 24) | (static_cast<uint8_t>(bytes[at + 1]) << 16) |
           (static_cast<uint8_t>(bytes[at + 2]) << 8) | static_cast<uint8_t>(bytes[at + 3]);
  };
  return {static_cast<int>(word(16)), static_cast<int>(word(20))};
}

TEST(ScreenshotTest, SignalAndHotKeyWriteTheNextNumberedPicture) {
  ScratchDir dir;
  dir.Write("rec", StandardFix().Line());
  std::string shots = dir.Path() + "/shots";
  std::filesystem::create_directory(shots);
  dir.Write("shots/naviko-0001.png", "taken before");
  PtySession s(Launch{NAVIKO_BINARY, {"/p", "rec"}, {{"NAVIKO_COM1", ""}, {"NAVIKO_SCREENSHOT_DIR", shots}}, dir.Path()});
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1).substr(75) == "[EOF]"; }));
  kill(s.Pid(), SIGUSR1);
  ASSERT_TRUE(s.WaitUntil([&](const PtySession&) { return std::filesystem::exists(shots + "/naviko-0002.png"); }));
  s.Send("\x1b[24~");  // F12: the machine's, the program never sees it
  ASSERT_TRUE(s.WaitUntil([&](const PtySession&) { return std::filesystem::exists(shots + "/naviko-0003.png"); }));
  EXPECT_EQ(PngSize(shots + "/naviko-0002.png"), std::make_pair(640, 200));
  EXPECT_EQ(PngSize(shots + "/naviko-0003.png"), std::make_pair(640, 200));
  EXPECT_EQ(s.Row(1).substr(0, 11), "COUNT     1");
  // Each is said on the title for a moment, with the keys of the screen.
  EXPECT_TRUE(s.WaitUntil([&](const PtySession& p) {
    return p.Transcript().find("\x1b]2;naviko: screenshot " + shots + "/naviko-0003.png; M map, S offsets") !=
           std::string::npos;
  })) << Visible(s.Transcript().substr(s.Transcript().size() > 400 ? s.Transcript().size() - 400 : 0));
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

// A folder the picture cannot be written into: the title says why.
TEST(ScreenshotTest, APictureThatCannotBeWrittenIsSaid) {
  ScratchDir dir;
  dir.Write("rec", StandardFix().Line());
  dir.Write("file", "");
  PtySession s(Launch{NAVIKO_BINARY, {"/p", "rec"}, {{"NAVIKO_COM1", ""}, {"NAVIKO_SCREENSHOT_DIR", dir.Path() + "/file"}},
                      dir.Path()});
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1).substr(75) == "[EOF]"; }));
  s.Send("\x1b[24~");
  EXPECT_TRUE(s.WaitUntil([&](const PtySession& p) {
    return p.Transcript().find("naviko: no screenshot: " + dir.Path() + "/file: Not a directory") != std::string::npos;
  }));
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

}  // namespace
}  // namespace e2e
