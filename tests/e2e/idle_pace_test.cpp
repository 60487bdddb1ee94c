// The machine at rest and at a set pace: a program with nothing to do (a
// replay at its end, on a terminal, on pipes, in the map display) makes the
// machine sleep and write nothing; a paced record file reaches the program
// one line at a time at the rate asked for, with the machine's hot keys
// changing the pace, keys for the program acting at once, and the same bytes
// shown as without pacing.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pipe_session.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The context switches of a process so far (each one a wake-up or a
// preemption), from /proc.
long ContextSwitches(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  long total = 0;
  while (std::getline(status, line)) {
    if (line.find("ctxt_switches:") != std::string::npos) total += std::atol(line.c_str() + line.find(':') + 1);
  }
  return total;
}

// The CPU time a process has had, in nanoseconds (the scheduler's figure).
long long CpuNs(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = 0;
  schedstat >> ns;
  return ns;
}

// A record file of count valid fixes, a second apart.
std::string Fixes(int count) {
  std::string file;
  for (int i = 0; i < count; ++i) {
    char seconds[8];
    std::snprintf(seconds, sizeof seconds, "%02d", i % 60);
    file += StandardFix(seconds).Line();
  }
  return file;
}

Launch Paced(const ScratchDir& dir, const std::string& rate, std::vector<std::string> words = {"/p", "rec"}) {
  Launch launch = Naviko(dir.Path(), std::move(words));
  launch.env.push_back({"NAVIKO_REPLAY_RATE", rate});
  return launch;
}

// The sample map in the folder (its info file names its picture as
// "samples/tokyo.pcx").
void LinkSamples(const ScratchDir& dir) {
  ASSERT_EQ(symlink(NAVIKO_SOURCE_DIR "/samples", (dir.Path() + "/samples").c_str()), 0);
}

bool ShowsEof(const PtySession& p) { return p.Row(1).substr(75) == "[EOF]"; }

// Row 1 as each whole frame in a transcript left it: the bytes drawn anew
// into a screen, looked at after every frame's end.
std::vector<std::string> FirstRowByFrame(const std::string& transcript) {
  VTerm* vt = vterm_new(PtySession::kRows, PtySession::kColumns);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  std::vector<std::string> rows;
  const std::string frameEnd = "\x1b[?2026l";
  size_t at = 0;
  while (at < transcript.size()) {
    size_t end = transcript.find(frameEnd, at);
    end = end == std::string::npos ? transcript.size() : end + frameEnd.size();
    vterm_input_write(vt, transcript.data() + at, end - at);
    at = end;
    char text[PtySession::kColumns * 4 + 1];
    VTermRect rect{0, 1, 0, PtySession::kColumns};
    size_t n = vterm_screen_get_text(screen, text, sizeof text - 1, rect);
    rows.emplace_back(text, n);
  }
  vterm_free(vt);
  return rows;
}

long CountIn(const std::string& row) { return row.rfind("COUNT ", 0) == 0 ? std::atol(row.c_str() + 6) : kNoCount; }

// A program idle at the end of its record file: over two seconds, a handful
// of context switches at most (none are owed: no fixed beat) and not a byte
// written, on a terminal and on pipes, in the text and the map display.
TEST(IdleTest, AtTheEndOfTheRecordFileTheMachineSleepsAndWritesNothing) {
  constexpr long kHandful = 5;
  constexpr long long kFewMs = 20'000'000;
  struct Case {
    const char* name;
    std::vector<std::string> words;
    const char* graphics;
  };
  const Case cases[] = {
      {"text display", {"/p", "rec"}, nullptr},
      {"map display, braille", {"/m", "samples/tokyo.ini", "/p", "rec"}, "braille"},
      {"map display, sixel", {"/m", "samples/tokyo.ini", "/p", "rec"}, "sixel"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("rec", Fixes(3));
    LinkSamples(dir);
    Launch launch = Naviko(dir.Path(), c.words);
    if (c.graphics) launch.env.push_back({"NAVIKO_GRAPHICS", c.graphics});
    PtySession s(launch);
    if (!c.graphics) {
      ASSERT_TRUE(s.WaitUntil(ShowsEof)) << s.ScreenText();
    }
    // Until the output has settled (the map display's end mark is in the
    // picture): a second without a byte.
    size_t before = 0;
    for (int i = 0; i < 10 && (i == 0 || s.Transcript().size() != before) && !s.Exited(); ++i) {
      before = s.Transcript().size();
      s.WaitUntil([](const PtySession&) { return false; }, 1s);
    }
    ASSERT_FALSE(s.Exited()) << c.name;
    ASSERT_EQ(s.Transcript().size(), before) << c.name << ": still writing "
                                             << Visible(s.Transcript().substr(s.Transcript().size() - 300));
    long switches = ContextSwitches(s.Pid());
    long long cpu = CpuNs(s.Pid());
    s.WaitUntil([](const PtySession&) { return false; }, 2s);
    EXPECT_LE(ContextSwitches(s.Pid()) - switches, kHandful) << c.name;
    // Asleep, not busy without a pause: a few milliseconds of CPU at most.
    EXPECT_LT(CpuNs(s.Pid()) - cpu, kFewMs) << c.name;
    EXPECT_EQ(s.Transcript().size(), before) << c.name;
    s.Send("\x1b");
    EXPECT_EQ(s.WaitExit(), 0) << c.name;
  }

  // Headless: the same screen is not written again and again.
  ScratchDir dir;
  dir.Write("rec", Fixes(3));
  PipeSession s(Naviko(dir.Path(), {"/p", "rec"}), PipeSession::Streams::kCombined);
  ASSERT_TRUE(s.WaitUntil([](const PipeSession& p) { return p.Out().find("[EOF]") != std::string::npos; }));
  size_t before = 0;
  for (int i = 0; i < 10 && (i == 0 || s.Out().size() != before); ++i) {
    before = s.Out().size();
    s.WaitUntil([](const PipeSession&) { return false; }, 1s);
  }
  long switches = ContextSwitches(s.Pid());
  long long cpu = CpuNs(s.Pid());
  s.WaitUntil([](const PipeSession&) { return false; }, 2s);
  EXPECT_LE(ContextSwitches(s.Pid()) - switches, kHandful);
  EXPECT_LT(CpuNs(s.Pid()) - cpu, kFewMs);
  EXPECT_EQ(s.Out().size(), before);
  // A signal still wakes it at once, and a key ends it.
  kill(s.Pid(), SIGUSR1);
  ASSERT_TRUE(s.Send("\x1b"));
  EXPECT_EQ(s.WaitExit(), 0);
}

// Twenty lines a second: forty lines reach "[EOF]" in about two seconds
// (generous bounds: a check that pacing works, not a measurement), every
// count shown on its way, and the machine sleeps between the lines.
TEST(PaceTest, TwentyLinesASecondComeOneAtATimeAndReachTheEndInAboutTwoSeconds) {
  ScratchDir dir;
  dir.Write("rec", Fixes(40));
  PtySession s(Paced(dir, "20"));
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return ShownCount(p) >= 1; })) << s.ScreenText();
  auto start = std::chrono::steady_clock::now();
  long long cpuStart = CpuNs(s.Pid());
  ASSERT_TRUE(s.WaitUntil(ShowsEof)) << s.ScreenText();
  auto took = std::chrono::steady_clock::now() - start;
  long long cpu = CpuNs(s.Pid()) - cpuStart;
  EXPECT_GE(took, 1500ms);
  EXPECT_LE(took, 2500ms);
  // Under 1 % of a core between the lines.
  EXPECT_LT(cpu, std::chrono::duration_cast<std::chrono::nanoseconds>(took).count() / 100);
  EXPECT_EQ(ShownCount(s), 40);
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);

  // Every frame the terminal got: the count up by one at a time.
  long last = 0;
  for (const std::string& row : FirstRowByFrame(s.Transcript())) {
    long count = CountIn(row);
    if (count == kNoCount || count == last) continue;
    EXPECT_EQ(count, last + 1) << row;
    last = count;
  }
  EXPECT_EQ(last, 40);
}

// A key for the program does not wait for the next line: at one line in
// twenty seconds, ESC still ends the program at once, M leaves the map for
// the status screen at once (the line after the key is not kept waiting);
// the map info file and the map's picture load at full speed.
TEST(PaceTest, KeysActAtOnceAndTheMapLoadsAtFullSpeed) {
  for (bool map : {false, true}) {
    ScratchDir dir;
    dir.Write("rec", Fixes(5));
    LinkSamples(dir);
    std::vector<std::string> words = {"/p", "rec"};
    if (map) words = {"/m", "samples/tokyo.ini", "/p", "rec"};
    Launch launch = Paced(dir, "0.05", words);
    launch.env.push_back({"NAVIKO_GRAPHICS", "braille"});
    PtySession s(launch);
    if (map) {
      // Braille cells: the map is on the screen.
      ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(10).find("\xe2\xa0") != std::string::npos ||
                                                            p.Row(10).find("\xe2\xa1") != std::string::npos ||
                                                            p.Row(10).find("\xe2\xa2") != std::string::npos ||
                                                            p.Row(10).find("\xe2\xa3") != std::string::npos; }))
          << s.ScreenText();
      s.Send("m");
      ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1).rfind("COUNT ", 0) == 0; }, 5s))
          << s.ScreenText();
    } else {
      ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return ShownCount(p) == 1; })) << s.ScreenText();
    }
    s.Send("\x1b");
    EXPECT_EQ(s.WaitExit(5s), 0) << map;
  }
}

// F10 doubles the rate, F9 halves it (shown on the terminal's title), F11
// pauses the file, F8 hands one line while paused (other keys hand none:
// they wait for the pause to end), F11 again goes on; the program sees none
// of these keys. ESC still ends a paused run at once.
TEST(PaceTest, HotKeysChangeTheRatePauseAndStep) {
  const std::string kF8 = "\x1b[19~", kF9 = "\x1b[20~", kF10 = "\x1b[21~", kF11 = "\x1b[23~";
  ScratchDir dir;
  dir.Write("rec", Fixes(400));
  PtySession s(Paced(dir, "20"));
  auto titled = [&](const std::string& text) {
    return s.WaitUntil([&](const PtySession& p) { return p.Transcript().find(text) != std::string::npos; });
  };
  ASSERT_TRUE(titled("naviko: 20 lines/s"));
  s.Send(kF10);
  EXPECT_TRUE(titled("naviko: 40 lines/s"));
  s.Send(kF9 + kF9);
  EXPECT_TRUE(titled("naviko: 10 lines/s"));
  s.Send(kF11);
  ASSERT_TRUE(titled("naviko: paused"));
  // Paused: the count stays for as long as one looks.
  s.WaitUntil([](const PtySession&) { return false; }, 300ms);
  long paused = ShownCount(s);
  ASSERT_GE(paused, 1);
  s.WaitUntil([](const PtySession&) { return false; }, 700ms);
  EXPECT_EQ(ShownCount(s), paused);
  s.Send("xxxx");
  s.WaitUntil([](const PtySession&) { return false; }, 500ms);
  EXPECT_EQ(ShownCount(s), paused) << "keys the program ignores hand no line while paused";
  s.Send(kF8);
  ASSERT_TRUE(s.WaitUntil([&](const PtySession& p) { return ShownCount(p) == paused + 1; })) << s.ScreenText();
  s.WaitUntil([](const PtySession&) { return false; }, 500ms);
  EXPECT_EQ(ShownCount(s), paused + 1);
  s.Send(kF11);
  EXPECT_TRUE(s.WaitUntil([&](const PtySession& p) { return ShownCount(p) >= paused + 3; })) << s.ScreenText();
  s.Send(kF11);
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) {
    const std::string& t = p.Transcript();
    size_t first = t.find("naviko: paused");
    return first != std::string::npos && t.find("naviko: paused", first + 1) != std::string::npos;
  })) << "paused again";
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  // The title the terminal had comes back at the end: the terminal's own
  // title, pushed before the machine's (the pace, the keys of the screen),
  // is popped after the last title the machine set.
  const std::string& t = s.Transcript();
  auto count = [&t](const std::string& what) {
    size_t n = 0;
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
  };
  ASSERT_GE(count("\x1b[22;0t"), 1u);
  EXPECT_EQ(count("\x1b[23;0t"), count("\x1b[22;0t")) << "the terminal keeps the machine's title";
  ASSERT_NE(t.rfind("\x1b]2;"), std::string::npos);
  EXPECT_GT(t.rfind("\x1b[23;0t"), t.rfind("\x1b]2;")) << Visible(t.substr(t.rfind("\x1b]2;")));
}

// P holds the display until a key, which it takes for itself: a paced replay
// stands still while P waits (the machine hands no line), a key goes on
// (ESC too: it ends nothing there), and the pace starts over from that key,
// so that the lines due during the pause do not rush by. Nor do those due
// while the program was stopped (Ctrl-Z, then fg): a late line is not made
// up for with a burst.
TEST(PaceTest, PHoldsTheReplayUntilAKeyAndThePaceStartsOverAfterIt) {
  ScratchDir dir;
  dir.Write("rec", Fixes(400));
  // Two lines a second: the line after the one a key hands over is due half
  // a second later.
  PtySession s(Paced(dir, "2"));
  struct Pause {
    const char* name;
    std::function<void()> begin, end;
  };
  const Pause pauses[] = {
      {"P, then a blank", [&] { s.Send("p"); }, [&] { s.Send(" "); }},
      {"P, then ESC", [&] { s.Send("p"); }, [&] { s.Send("\x1b"); }},
      {"Ctrl-Z, then fg",
       [&] {
         s.Send("\x1a");
         ASSERT_TRUE(s.WaitUntil([&](const PtySession&) { return ProcessState(s.Pid()) == 'T'; }));
       },
       [&] { kill(s.Pid(), SIGCONT); }},
  };
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return ShownCount(p) >= 1; })) << s.ScreenText();
  for (const Pause& pause : pauses) {
    SCOPED_TRACE(pause.name);
    pause.begin();
    s.WaitUntil([](const PtySession&) { return false; }, 300ms);
    long paused = ShownCount(s);
    ASSERT_GE(paused, 1);
    // Two lines' time: none of them comes.
    s.WaitUntil([](const PtySession&) { return false; }, 1000ms);
    EXPECT_EQ(ShownCount(s), paused) << "the replay was not held";
    pause.end();
    // The line due comes at once, and the next keeps its time from there.
    ASSERT_TRUE(s.WaitUntil([&](const PtySession& p) { return ShownCount(p) >= paused + 1; }, 2s)) << s.ScreenText();
    s.WaitUntil([](const PtySession&) { return false; }, 150ms);
    EXPECT_EQ(ShownCount(s), paused + 1) << "the lines due during the pause rushed by";
    ASSERT_TRUE(s.WaitUntil([&](const PtySession& p) { return ShownCount(p) == paused + 2; }, 3s)) << s.ScreenText();
    EXPECT_FALSE(s.Exited());
  }
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

// Pacing changes when the program gets each line, never what it shows: the
// bytes on pipes are those of a replay at full speed.
TEST(PaceTest, TheBytesShownAreThoseOfAnUnpacedReplay) {
  auto run = [](const std::string& rate) {
    ScratchDir dir;
    dir.Write("rec", Fixes(40));
    Launch launch = Naviko(dir.Path(), {"/p", "rec"});
    if (!rate.empty()) launch.env.push_back({"NAVIKO_REPLAY_RATE", rate});
    PipeSession s(launch, PipeSession::Streams::kCombined);
    EXPECT_TRUE(s.WaitUntil([](const PipeSession& p) { return p.Out().find("[EOF]") != std::string::npos; }));
    size_t before = 0;
    for (int i = 0; i < 10 && (i == 0 || s.Out().size() != before); ++i) {
      before = s.Out().size();
      s.WaitUntil([](const PipeSession&) { return false; }, 500ms);
    }
    s.Send("\x1b");
    EXPECT_EQ(s.WaitExit(), 0);
    return s.Out();
  };
  const std::string unpaced = run("");
  const std::string paced = run("100");
  ASSERT_NE(unpaced.find("[EOF]"), std::string::npos);
  EXPECT_EQ(Visible(paced), Visible(unpaced));
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A terminal that takes nothing for a while holds nothing back: the replay
// goes on meanwhile (a screenshot asked for is taken at once), the frames
// that could not leave are skipped, and the last one is shown once the
// terminal reads again.
TEST(FramePaceTest, ATerminalThatStopsReadingSkipsFramesNeverRecords) {
  ScratchDir shots;
  PtySession s(Launch{NAVIKO_BINARY, {"/m", "samples/tokyo.ini", "/p", "samples/tokyo-walk.rec"},
                      {{"NAVIKO_COM1", ""}, {"NAVIKO_GRAPHICS", "sixel"}, {"NAVIKO_SCREENSHOT_DIR", shots.Path()},
                       // A picture for every line, far more than the line holds.
                       {"NAVIKO_REPLAY_RATE", "400"}},
                      NAVIKO_SOURCE_DIR});
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Transcript().find("\x1bP") != std::string::npos; }));
  // Nothing read from here on: the pictures fill the line and wait there,
  // while the file's 403 lines come in about a second.
  std::this_thread::sleep_for(2s);
  kill(s.Pid(), SIGUSR1);
  const std::string first = shots.Path() + "/naviko-0001.png";
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ReadFileBytes(first).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(ReadFileBytes(first).empty()) << "no screenshot while the terminal was not read";
  // The status line of the last fix, below the picture.
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) {
    return p.ScreenText().find("JST 10:30:24 N35:40:57.2 E139:45:33.9") != std::string::npos;
  })) << s.ScreenText();
  size_t pictures = 0;
  for (size_t at = s.Transcript().find("\x1bP"); at != std::string::npos; at = s.Transcript().find("\x1bP", at + 2)) {
    ++pictures;
  }
  // Of 389 fixes, each of which moves the marker: most frames were skipped
  // (a frame is only what changed, so a few dozen fit the line's buffer).
  EXPECT_LT(pictures, 100u);
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

// At full speed the program never waits, so only the frame clock brings
// frames: once a terminal that fell behind has taken the frame it held, the
// frames come again at their pace until the end of the file, not only at
// "[EOF]". The terminal is held by stopping the line's output (as ^S does),
// the replay zigzags across the map so that every frame changes.
TEST(FramePaceTest, AtFullSpeedFramesComeAgainOnceTheTerminalHasCaughtUp) {
  ScratchDir dir;
  LinkSamples(dir);
  // The map's corners, by turns: a hundred thousand fixes, some tenths of a
  // second at full speed.
  const char* corners[][2] = {{"3541035", "13945220"}, {"3540550", "13945590"},
                              {"3541035", "13945590"}, {"3540550", "13945220"}};
  std::string file;
  for (int i = 0; i < 100'000; ++i) {
    file += StandardFix().Latitude('N', corners[i % 4][0]).Longitude('E', corners[i % 4][1]).Line();
  }
  dir.Write("zigzag.rec", file);
  PtySession s(Launch{NAVIKO_BINARY, {"/m", "samples/tokyo.ini", "/p", "zigzag.rec"},
                      {{"NAVIKO_COM1", ""}, {"NAVIKO_GRAPHICS", "sixel"}}, dir.Path()});
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Transcript().find("\x1bP") != std::string::npos; }));
  // The program's side of the line, opened again to stop its output.
  char slavePath[64] = {};
  ASSERT_GT(readlink(("/proc/" + std::to_string(s.Pid()) + "/fd/1").c_str(), slavePath, sizeof slavePath - 1), 0);
  int slave = open(slavePath, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0) << slavePath;
  ASSERT_EQ(tcflow(slave, TCOOFF), 0);
  // What left before the stop is read; a frame or two wait meanwhile.
  s.WaitUntil([](const PtySession&) { return false; }, 100ms);
  const size_t held = s.Transcript().size();
  ASSERT_EQ(tcflow(slave, TCOON), 0);
  close(slave);
  ASSERT_TRUE(s.WaitUntil([&](const PtySession& p) { return p.Transcript().find("[EOF]", held) != std::string::npos; }))
      << s.ScreenText();
  ASSERT_FALSE(s.Exited());
  size_t pictures = 0;
  const size_t eof = s.Transcript().find("[EOF]", held);
  for (size_t at = s.Transcript().find("\x1bP", held); at < eof; at = s.Transcript().find("\x1bP", at + 2)) {
    ++pictures;
  }
  // The held frame, then a frame every sixtieth of a second of the rest.
  EXPECT_GE(pictures, 4u) << "frames after the terminal caught up, before [EOF]";
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

}  // namespace
}  // namespace e2e
