// The two runners checked on /bin/sh, so that a failure of a naviko test
// points at the program and not at the harness.
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pipe_session.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

// Short shell scripts with known output and exit codes run under PtySession and PipeSession, and
// what each session recorded is compared with what the script must have produced. The script runs
// alongside the test, so checks wait for a marker on the screen or for the exit first. The last
// test instead lets both sessions go out of scope and looks for their processes.
Launch Shell(const std::string& script, EnvVars env = {}) { return Launch{"/bin/sh", {"-c", script}, std::move(env), ""}; }

// Signal 0 delivers nothing and only looks the process up. A zombie is still found, so true means
// reaped as well as killed.
bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

TEST(PtyHarness, ShowsTextCursorAndBellPassesKeysAndReportsModesAndStatus) {
  PtySession session(Shell(
      "stty -echo -icanon; printf 'caf\\303\\251\\033[?25l\\033[2;1Hready';"
      "IFS= read -r line; printf '\\033[3;5Hgot:%s\\a' \"$line\"; stty echo icanon; exit 7"));
  // The script prints "ready" last, after stty and the cursor hiding, so the checks below cannot
  // run too early.
  ASSERT_TRUE(session.WaitForRow(2, Padded("ready"))) << session.ScreenText();
  // The é is two bytes but one column: 4 + 76 = 80.
  EXPECT_EQ(session.Row(1), "caf\xC3\xA9" + std::string(76, ' '));
  EXPECT_FALSE(session.CursorState().visible);
  termios running = session.SlaveModes();
  EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(session.BellCount(), 0);

  session.Send("abc\n");
  EXPECT_EQ(session.WaitExit(), 7);
  EXPECT_EQ(session.Row(3), Padded("    got:abc")) << session.ScreenText();
  EXPECT_EQ(session.BellCount(), 1);
  PtySession::Cursor cursor = session.CursorState();
  EXPECT_EQ(cursor.row, 3);
  // Printing starts at column 5 and "got:abc" takes seven cells: 5 + 7 = 12.
  EXPECT_EQ(cursor.column, 12);
  termios after = session.SlaveModes();
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST(PtyHarness, TerminalAnswersReachTheProgram) {
  // A cursor position report is answered by the terminal, not by the test.
  PtySession session(Shell(
      "stty raw -echo; printf '\\033[5;10H\\033[6n';"
      "r=$(dd bs=1 count=7 2>/dev/null | tr '\\033' E); printf '\\033[6;1H%s' \"$r\"; stty sane"));
  // The reply is seven bytes, hence count=7; tr turns its ESC into a printable E.
  ASSERT_TRUE(session.WaitForRow(6, Padded("E[5;10R"))) << session.ScreenText();
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST(PtyHarness, ChildSeesTheTerminalTypeAndOnlyTheMachineSettingsGiven) {
  setenv("NAVIKO_CLOCK", "system", 1);
  PtySession session(Shell("printf '%s|%s|%s' \"$TERM\" \"${NAVIKO_CLOCK-unset}\" \"${NAVIKO_COM1-unset}\"",
                           {{"NAVIKO_COM1", ""}}));
  unsetenv("NAVIKO_CLOCK");
  EXPECT_EQ(session.WaitExit(), 0);
  // The form ${X-unset} replaces only an unset variable, so the empty NAVIKO_COM1 prints nothing.
  EXPECT_EQ(session.Row(1), Padded("xterm-256color|unset|")) << session.ScreenText();
}

TEST(PipeHarness, CapturesEachStreamOrBothInWriteOrder) {
  const std::string script = "printf out1; printf err1 >&2; printf out2; cat; exit 4";
  struct Case {
    PipeSession::Streams streams;
    std::string out;
    std::string err;
  };
  for (const Case& c : {Case{PipeSession::Streams::kSeparate, "out1out2in", "err1"},
                        Case{PipeSession::Streams::kCombined, "out1err1out2in", ""}}) {
    PipeSession session(Shell(script), c.streams);
    ASSERT_TRUE(session.Send("in"));
    // cat reads until end of input; without this the script never reaches exit 4.
    session.CloseInput();
    EXPECT_EQ(session.WaitExit(), 4);
    EXPECT_EQ(session.Out(), c.out);
    EXPECT_EQ(session.Err(), c.err);
  }
}

TEST(Harness, EndingASessionKillsAProgramStillRunning) {
  pid_t ptyChild = -1;
  pid_t pipeChild = -1;
  {
    PtySession onPty(Shell("sleep 100"));
    PipeSession onPipes(Shell("sleep 100"), PipeSession::Streams::kSeparate);
    // The pids are copied out because the sessions end with this block.
    ptyChild = onPty.Pid();
    pipeChild = onPipes.Pid();
  }
  EXPECT_TRUE(Gone(ptyChild));
  EXPECT_TRUE(Gone(pipeChild));
}

}  // namespace
}  // namespace e2e
