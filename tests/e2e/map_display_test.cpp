// Map display of the real program: the sample map with the sample walk, the
// M key, and the map info file's messages.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pipe_session.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

bool IsBraille(const std::string& row) { return row.find("\xe2\xa0") != std::string::npos || row.find("\xe2\xa1") != std::string::npos || row.find("\xe2\xa3") != std::string::npos; }

TEST(MapDisplayTest, TheWalkOverTheSampleMapAndBackToText) {
  // The map info file names its image relative to the project's folder.
  PtySession s(Launch{NAVIKO_BINARY, {"/m", "samples/tokyo.ini", "/p", "samples/tokyo-walk.rec"},
                      {{"NAVIKO_COM1", ""}, {"NAVIKO_GRAPHICS", "braille"}}, NAVIKO_SOURCE_DIR});
  // The status line of the last fix below the picture, with the distance.
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(13).rfind("JST 10:30:24 N35:40:57.2 E139:45:33.9 00007m", 0) == 0; }))
      << s.ScreenText();
  EXPECT_NE(s.Row(13).find(" D:   0.3km"), std::string::npos) << s.Row(13);
  EXPECT_TRUE(IsBraille(s.Row(5))) << s.ScreenText();
  s.Send("m");
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1).rfind("COUNT   389", 0) == 0; })) << s.ScreenText();
  EXPECT_FALSE(IsBraille(s.Row(5)));
  s.Send("m");
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(13).rfind("JST 10:30:24", 0) == 0 && IsBraille(p.Row(5)); }))
      << s.ScreenText();
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  // The report at the top of the cleared text screen.
  EXPECT_EQ(s.Row(1).substr(0, 21), "Average Location Data");
  EXPECT_EQ(s.Row(2).substr(0, 13), "COUNT:  389  ");
  EXPECT_EQ(s.Row(5), Padded(""));
}

// Every file the program cannot use: the machine's reason on one line (the
// file as named, the host's reason or what the file holds), then the
// program's own message.
TEST(MapDisplayTest, MapInfoFileErrors) {
  ScratchDir dir;
  dir.Write("bad.ini", "map.pcx 139.7 35.7 139.7 35.7 139.8 35.7\r\n");
  dir.Write("abc.ini", "map.pcx\r\n139.7 35.7\r\n139.7 abc\r\n139.8 35.7\r\n");
  dir.Write("short.ini", "map.pcx 139.7 35.7\r\n");
  dir.Write("nopcx.ini", "nosuch 139.75 35.69 139.75 35.68 139.77 35.68\r\n");
  // An image name with ESC [ 2 J and a BEL in it: shown as blanks.
  dir.Write("escpcx.ini", "a\x1b[2J\x07z 139.75 35.69 139.75 35.68 139.77 35.68\r\n");
  std::string junk(500, 'j');
  junk.replace(0, 6, "GIF89a");
  dir.Write("junk.pcx", junk);
  dir.Write("junk.ini", "junk.pcx 139.75 35.69 139.75 35.68 139.77 35.68\r\n");
  dir.Write("cut.pcx", std::string("\x0a\x05\x01\x01") + std::string(56, '\0'));
  dir.Write("cut.ini", "cut.pcx 139.75 35.69 139.75 35.68 139.77 35.68\r\n");
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"/m", "nosuch.ini"},
       "naviko: nosuch.ini: No such file or directory\nConnot open Map info file nosuch.ini\n\aPress any key to EXIT\n"},
      // Coinciding points: every number was read.
      {{"/m", "bad.ini"}, "Map data error\n\aPress any key to EXIT\n"},
      {{"/m", "abc.ini"},
       "naviko: abc.ini line 3: a number was expected, found \"abc\"\nMap data error\n\aPress any key to EXIT\n"},
      {{"/m", "short.ini"},
       "naviko: short.ini line 2: the file ends where a number was expected\nMap data error\n\aPress any key to EXIT\n"},
      {{"/m", "nopcx.ini", "/p", "nopcx.ini"},
       "naviko: nosuch.pcx: No such file or directory\nPCX file nosuch.pcx read error\n\aPress any key to EXIT\n"},
      {{"/m", "escpcx.ini", "/p", "nopcx.ini"},
       "naviko: a\\x1b[2J\\x07z.pcx: No such file or directory\nPCX file a [2J z.pcx read error\n\aPress any key to EXIT\n"},
      {{"/m", "junk.ini", "/p", "nopcx.ini"},
       "naviko: junk.pcx: 500 bytes, beginning \"GIF89ajj\" (a GIF image)\nPCX file junk.pcx read error\n\a"
       "Press any key to EXIT\n"},
      {{"/m", "cut.ini", "/p", "nopcx.ini"},
       "naviko: cut.pcx: the file ends after 60 bytes\nPCX file cut.pcx read error\n\aPress any key to EXIT\n"},
  };
  for (const Case& c : cases) {
    PipeSession s(Launch{NAVIKO_BINARY, c.words, {{"NAVIKO_COM1", ""}}, dir.Path()}, PipeSession::Streams::kSeparate);
    s.CloseInput();
    EXPECT_EQ(s.WaitExit(), 1) << c.words[1];
    EXPECT_EQ(Visible(s.Err()), Visible(c.message)) << c.words[1];
  }
}

// /m without a name: NAVIKO.INI of the program's own folder, or else of the
// user's configuration folder; where neither has one, both are named. An
// option after /m, with "/" or "-", is no name.
TEST(MapDisplayTest, TheDefaultMapInfoFileIsAlsoLookedForInTheUsersConfigFolder) {
  ScratchDir dir;
  dir.Write("rec", StandardFix().Line());
  std::string programFolder = std::filesystem::path(NAVIKO_BINARY).parent_path().string();
  ASSERT_FALSE(std::filesystem::exists(programFolder + "/NAVIKO.INI")) << "the build folder holds a NAVIKO.INI";
  std::string config = dir.Path() + "/config";
  for (bool there : {false, true}) {
    SCOPED_TRACE(there ? "in the config folder" : "nowhere");
    if (there) {
      std::filesystem::create_directories(config + "/naviko");
      dir.Write("map.pcx", UniformPcx(0x00));
      dir.Write("config/naviko/navikO.ini", dir.Path() + "/map.pcx 139.7450 35.6700 139.7450 35.6630 139.7550 35.6630\r\n");
    }
    for (const char* replay : {"/p", "-p"}) {
      SCOPED_TRACE(replay);
      Launch launch{NAVIKO_BINARY, {"/m", replay, "rec"},
                    {{"NAVIKO_COM1", ""}, {"XDG_CONFIG_HOME", config}, {"NAVIKO_GRAPHICS", "braille"}}, dir.Path()};
      PipeSession s(launch, PipeSession::Streams::kSeparate);
      s.CloseInput();
      if (there) {
        EXPECT_TRUE(s.WaitUntil([](const PipeSession& p) { return p.Err().find("[EOF]") != std::string::npos; }))
            << Visible(s.Err());
        kill(s.Pid(), SIGTERM);
        s.WaitExit();
        EXPECT_EQ(s.Err().find("Connot open"), std::string::npos) << Visible(s.Err());
      } else {
        EXPECT_EQ(s.WaitExit(), 1);
        EXPECT_EQ(s.Err(), "naviko: " + programFolder + "/NAVIKO.INI: No such file or directory (nor in " + config +
                               "/naviko)\nConnot open Map info file " + programFolder +
                               "/NAVIKO.INI\n\aPress any key to EXIT\n");
      }
    }
  }
}

}  // namespace
}  // namespace e2e
