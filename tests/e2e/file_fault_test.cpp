// Files that misbehave: a record file that is a FIFO or a slow pipe, or very
// large; a map info file that is a folder or a device; a log that cannot be
// written or is removed while open; and standard input that has ended.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pipe_session.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The modes as `stty -g` prints them: every flag word and control character.
std::string SttyG(const termios& t) {
  char text[64];
  std::string out;
  std::snprintf(text, sizeof text, "%x:%x:%x:%x", t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag);
  out = text;
  for (cc_t c : t.c_cc) {
    std::snprintf(text, sizeof text, ":%x", c);
    out += text;
  }
  return out;
}

// What a new pseudo-terminal starts with: the modes the program found and
// must leave behind.
termios FreshPtyModes() {
  int master = -1, slave = -1;
  termios t = {};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(slave, &t);
    close(master);
    close(slave);
  }
  return t;
}

bool AtEof(const PtySession& p) { return p.Row(1).substr(75) == "[EOF]"; }

// CPU time (user + system) of a process in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

void ExpectTerminalAsFound(const PtySession& s) {
  EXPECT_EQ(SttyG(s.SlaveModes()), SttyG(FreshPtyModes()));
  EXPECT_TRUE(s.CursorState().visible);
}

TEST(FileFaultTest, RecordFileFromAFifoIsReplayedAsItsWriterSendsIt) {
  ScratchDir dir;
  std::string fifo = dir.Path() + "/rec";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  PtySession s(Naviko(dir.Path(), {"/p", "rec"}));
  // Nobody writes yet: the program waits for the first line.
  s.WaitUntil([](const PtySession&) { return false; }, 300ms);
  EXPECT_EQ(ShownCount(s), kNoCount) << s.ScreenText();
  int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  std::string first = StandardFix("01").Line();
  ASSERT_EQ(write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return ShownCount(p) == 1; })) << s.ScreenText();
  EXPECT_FALSE(AtEof(s));
  // A slow writer: the second fix comes in two pieces.
  std::string second = StandardFix("02").Line();
  ASSERT_EQ(write(writer, second.data(), 50), 50);
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(write(writer, second.data() + 50, second.size() - 50), static_cast<ssize_t>(second.size() - 50));
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return ShownCount(p) == 2; })) << s.ScreenText();
  close(writer);
  ASSERT_TRUE(s.WaitUntil(AtEof)) << s.ScreenText();
  EXPECT_NE(s.Row(2).find("03:15:02"), std::string::npos) << s.Row(2);
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_EQ(s.Row(8).substr(0, 21), "Average Location Data");
  ExpectTerminalAsFound(s);
}

// A record file or a map image that is a FIFO nobody writes to: ESC,
// Ctrl-C and the signals end the wait, through the exit path.
TEST(FileFaultTest, EscAndSignalsEndAWaitForAFifoWithoutWriter) {
  struct Case {
    const char* name;
    const char* ending;  // typed, or empty for SIGTERM
    int status;
  } endings[] = {{"SIGTERM", "", 128 + SIGTERM}, {"ESC", "\x1b", 0}, {"Ctrl-C", "\x03", 0}};
  for (bool map : {false, true}) {
    for (const Case& c : endings) {
      SCOPED_TRACE(std::string(map ? "map image, " : "record file, ") + c.name);
      ScratchDir dir;
      ASSERT_EQ(mkfifo((dir.Path() + (map ? "/x.pcx" : "/rec")).c_str(), 0600), 0);
      dir.Write("m.ini", "x.pcx 139.75 35.69 139.75 35.68 139.77 35.68\r\n");
      dir.Write("one", StandardFix().Line());
      std::vector<std::string> words = {"/p", "rec"};
      if (map) words = {"/m", "m.ini", "/p", "one"};
      Launch launch = Naviko(dir.Path(), words);
      launch.env.push_back({"NAVIKO_GRAPHICS", "braille"});
      PtySession s(launch);
      s.WaitUntil([](const PtySession&) { return false; }, 300ms);
      if (*c.ending) {
        s.Send(c.ending);
      } else {
        kill(s.Pid(), SIGTERM);
      }
      EXPECT_EQ(s.WaitExit(5s), c.status);
      ExpectTerminalAsFound(s);
    }
  }
}

TEST(FileFaultTest, AnEndlessFileOfNoRecordsStillEndsOnEscAndOnSignals) {
  ScratchDir dir;
  for (bool bySignal : {false, true}) {
    PtySession s(Naviko(dir.Path(), {"/p", "/dev/zero"}));
    s.WaitUntil([](const PtySession&) { return false; }, 300ms);
    if (bySignal) {
      kill(s.Pid(), SIGTERM);
    } else {
      s.Send("\x1b");
    }
    EXPECT_EQ(s.WaitExit(5s), bySignal ? 128 + SIGTERM : 0);
    ExpectTerminalAsFound(s);
  }
}

TEST(FileFaultTest, HugeRecordFileIsReadToItsLastFix) {
  // A sparse file: a gigabyte of NUL bytes (a sixteenth of it under the
  // sanitizers, which read it far slower), then one line with the fix.
#if defined(__SANITIZE_ADDRESS__)
  constexpr off_t kSize = off_t{1} << 26;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  constexpr off_t kSize = off_t{1} << 26;
#else
  constexpr off_t kSize = off_t{1} << 30;
#endif
#else
  constexpr off_t kSize = off_t{1} << 30;
#endif
  ScratchDir dir;
  std::string path = dir.Path() + "/rec";
  {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize - 1), 0);
    std::string tail = "\n" + StandardFix("07").Line();
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), kSize - 1), static_cast<ssize_t>(tail.size()));
    close(fd);
  }
  PtySession s(Naviko(dir.Path(), {"/p", "rec"}));
  ASSERT_TRUE(s.WaitUntil(AtEof, 100s)) << s.ScreenText();
  EXPECT_EQ(ShownCount(s), 1) << s.ScreenText();
  EXPECT_NE(s.Row(2).find("03:15:07"), std::string::npos) << s.Row(2);
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  ExpectTerminalAsFound(s);
}

TEST(FileFaultTest, MapInfoFileThatIsAFolderOrADevice) {
  struct Case {
    const char* what;
    const char* target;  // what the map info name points at; "" for a folder
    const char* message;  // the machine's reason, then the program's message
  };
  const Case cases[] = {
      {"a folder", "", "naviko: map: Is a directory\nConnot open Map info file map\n\a"},
      {"an empty device", "/dev/null", "naviko: map line 1: the file ends where a word was expected\nMap data error\n\a"},
      {"an endless device", "/dev/zero", "naviko: map line 1: a word longer than 123 characters\nMap data error\n\a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.Write("rec", StandardFix().Line());
    std::string map = dir.Path() + "/map";
    if (*c.target) {
      ASSERT_EQ(symlink(c.target, map.c_str()), 0);
    } else {
      ASSERT_EQ(mkdir(map.c_str(), 0700), 0);
    }
    PipeSession s(Naviko(dir.Path(), {"/p", "rec", "/m", "map"}), PipeSession::Streams::kSeparate);
    s.CloseInput();  // the key wait returns at once
    EXPECT_EQ(s.WaitExit(), 1);
    EXPECT_EQ(s.Err(), std::string(c.message) + "Press any key to EXIT\n");
  }
}

// A log the host refuses lines of: the run goes on, the terminal's title
// says it at once, the error stream at the end names the log, the fixes not
// written and the reason, and the run ends with status 1.
TEST(FileFaultTest, ALogOnAFullDiskIsSaidAtOnceAndAtTheEnd) {
  ScratchDir dir;
  ASSERT_EQ(symlink("/dev/full", (dir.Path() + "/log").c_str()), 0);
  PtySession s(Naviko(dir.Path(), {"/l", "log"}, "sim:--rate 8"));
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return ShownCount(p) >= 3; }, 20s)) << s.ScreenText();
  EXPECT_TRUE(s.WaitUntil([](const PtySession& p) {
    return p.Transcript().find(" not written: No space left on device") != std::string::npos;
  })) << "said on the title";
  EXPECT_NE(s.Transcript().find("\x1b]2;naviko: log: "), std::string::npos);
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 1);
  EXPECT_EQ(s.Row(8).substr(0, 21), "Average Location Data");
  std::string screen = s.ScreenText();
  size_t said = screen.find("naviko: log: ");
  ASSERT_NE(said, std::string::npos) << screen;
  EXPECT_NE(screen.find(" fixes not written: No space left on device", said), std::string::npos) << screen;
  ExpectTerminalAsFound(s);
}

// A log that is a FIFO nobody reads: once it is full the program goes on
// (the screen, ESC), counts the fixes that could not go and says so; what
// did go is whole lines.
// A log that cannot be opened: the host's reason, then the program's words.
TEST(FileFaultTest, ALogThatCannotBeOpenedIsExplained) {
  ScratchDir dir;
  dir.Write("file", "");
  PipeSession s(Naviko(dir.Path(), {"/l", "file/trip.log"}, "sim"), PipeSession::Streams::kSeparate);
  s.CloseInput();
  EXPECT_EQ(s.WaitExit(), 255);
  EXPECT_EQ(s.Err().rfind("naviko: file/trip.log: Not a directory\nlog file open error\n\a", 0), 0u) << Visible(s.Err());
}

TEST(FileFaultTest, ALogThatIsAFifoNobodyReadsNeverStopsTheProgram) {
  ScratchDir dir;
  std::string log = dir.Path() + "/log";
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
  // Held open here, with room for 4 KB only (about 37 fixes).
  int fifo = open(log.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  ASSERT_GT(fcntl(fifo, F_SETPIPE_SZ, 4096), 0);
  PtySession s(Naviko(dir.Path(), {"/l", "log"}, "sim:--rate 8.7"));
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return ShownCount(p) >= 45; }, 30s)) << s.ScreenText();
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 1);
  std::string screen = s.ScreenText();
  EXPECT_NE(screen.find(" fixes not written: its reader takes nothing"), std::string::npos) << screen;
  std::string logged;
  char buffer[8192];
  for (ssize_t n; (n = read(fifo, buffer, sizeof buffer)) > 0;) logged.append(buffer, static_cast<size_t>(n));
  close(fifo);
  ASSERT_GE(logged.size(), 110u * 30);
  EXPECT_EQ(logged.size() % 110, 0u);
  for (size_t at = 0; at + 110 <= logged.size(); at += 110) {
    EXPECT_EQ(logged.substr(at, 4), "SONY") << at;
    EXPECT_EQ(logged.substr(at + 108, 2), "\r\n") << at;
  }
  ExpectTerminalAsFound(s);
}

TEST(FileFaultTest, LogRemovedWhileOpenLeavesTheProgramRunning) {
  ScratchDir dir;
  std::string log = dir.Path() + "/log";
  PtySession s(Naviko(dir.Path(), {"/l", "log"}, "sim:--rate 8"));
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return ShownCount(p) >= 2; }, 20s)) << s.ScreenText();
  std::string before = ReadFileBytes(log);
  EXPECT_GE(before.size(), 110u);
  EXPECT_EQ(before.size() % 110, 0u);
  ASSERT_EQ(unlink(log.c_str()), 0);
  long now = ShownCount(s);
  ASSERT_TRUE(s.WaitUntil([now](const PtySession& p) { return ShownCount(p) >= now + 3; }, 20s)) << s.ScreenText();
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_EQ(s.Row(8).substr(0, 21), "Average Location Data");
  // The program's file went with its name; it created no new one.
  EXPECT_NE(access(log.c_str(), F_OK), 0);
  ExpectTerminalAsFound(s);
}

TEST(FileFaultTest, StandardInputAtItsEndLeavesTheProgramIdleAndSignalsEndIt) {
  ScratchDir dir;
  dir.Write("rec", StandardFix().Line());
  PipeSession s(Naviko(dir.Path(), {"/p", "rec"}), PipeSession::Streams::kCombined);
  s.CloseInput();
  ASSERT_TRUE(s.WaitUntil([](const PipeSession& p) { return p.Out().find("[EOF]") != std::string::npos; }));
  // Waiting at the end of the file for a key that can never come: a busy
  // loop would burn the whole second; an idle wait hardly any of it.
  long before = CpuTicks(s.Pid());
  std::this_thread::sleep_for(1s);
  long used = CpuTicks(s.Pid()) - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << used << " ticks";
  kill(s.Pid(), SIGTERM);
  EXPECT_EQ(s.WaitExit(), 128 + SIGTERM);
  EXPECT_NE(s.Out().find("Average Location Data"), std::string::npos);
}

}  // namespace
}  // namespace e2e
