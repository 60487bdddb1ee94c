// Signals from outside end the program through its exit path; job control
// gives the terminal back while it is stopped.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pipe_session.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

bool Raw(const PtySession& s) { return (s.SlaveModes().c_lflag & (ICANON | ECHO)) == 0; }

TEST(SignalTest, TermHupAndIntEndThroughTheExitPath) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    ScratchDir dir;
    dir.Write("rec", StandardFix().Line());
    PtySession s(Launch{NAVIKO_BINARY, {"/p", "rec"}, {{"NAVIKO_COM1", ""}}, dir.Path()});
    ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1).substr(75) == "[EOF]"; }));
    ASSERT_TRUE(Raw(s));
    kill(s.Pid(), sig);
    EXPECT_EQ(s.WaitExit(), 128 + sig) << sig;
    // The exit handler ran: the report, the terminal as it was.
    EXPECT_EQ(s.Row(8).substr(0, 21), "Average Location Data") << sig;
    EXPECT_FALSE(Raw(s)) << sig;
    EXPECT_TRUE(s.CursorState().visible) << sig;
  }
}

TEST(SignalTest, TermWhileWaitingForAKey) {
  ScratchDir dir;
  PipeSession s(Launch{NAVIKO_BINARY, {}, {{"NAVIKO_COM1", ""}}, dir.Path()}, PipeSession::Streams::kSeparate);
  // No port: the program waits for a key on a pipe that stays open.
  ASSERT_TRUE(s.WaitUntil([](const PipeSession& p) { return p.Err().find("Press any key to EXIT") != std::string::npos; }));
  kill(s.Pid(), SIGTERM);
  EXPECT_EQ(s.WaitExit(), 128 + SIGTERM);
}

TEST(SignalTest, StopGivesTheTerminalBackAndContinueRedraws) {
  ScratchDir dir;
  dir.Write("rec", StandardFix().Line());
  PtySession s(Launch{NAVIKO_BINARY, {"/p", "rec"}, {{"NAVIKO_COM1", ""}}, dir.Path()});
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1).substr(75) == "[EOF]"; }));
  kill(s.Pid(), SIGTSTP);
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return !Raw(p); }));
  kill(s.Pid(), SIGCONT);
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return Raw(p); }));
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1).rfind("COUNT     1", 0) == 0; })) << s.ScreenText();
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

}  // namespace
}  // namespace e2e
