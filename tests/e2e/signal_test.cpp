// Signals from outside end the program through its exit path; job control
// gives the terminal back while it is stopped.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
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
  // Continued only once stopped, as a shell does (a SIGCONT between the modes
  // given back and the stop would leave it stopped for good).
  ASSERT_TRUE(s.WaitUntil([&](const PtySession&) { return ProcessState(s.Pid()) == 'T'; }));
  kill(s.Pid(), SIGCONT);
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return Raw(p); }));
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1).rfind("COUNT     1", 0) == 0; })) << s.ScreenText();
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

// The terminal goes away (a closed window): the line hangs up under the
// program, which ends through its exit path with every received line logged.
// The kernel sends SIGHUP where the terminal is the program's controlling
// one; where it is not (a session of its own, the terminal only its
// standard streams) the program sees the terminal gone and ends the same way.
TEST(SignalTest, HangUpOfTheTerminalEndsThroughTheExitPathWithTheLogComplete) {
  for (bool controlling : {true, false}) {
    SCOPED_TRACE(controlling ? "the controlling terminal" : "not the controlling terminal");
    ScratchDir dir;
    ExecImage image(Naviko(dir.Path(), {"/l", "log"}, "sim:--rate 8"), {{"TERM", "xterm-256color"}});
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    pid_t pid = -1;
    if (controlling) {
      pid = forkpty(&master, nullptr, nullptr, &size);
      ASSERT_GE(pid, 0);
      if (pid == 0) image.ExecInChild();
    } else {
      int slave = -1;
      ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
      pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // A new session without a controlling terminal: the pty is only
        // inherited, never acquired.
        setsid();
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        close(master);
        image.ExecInChild();
      }
      close(slave);
    }
    // Drain the screen until a few fixes have been logged.
    std::string output;
    std::string logPath = dir.Path() + "/log";
    auto logged = [&logPath] {
      struct stat st;
      return stat(logPath.c_str(), &st) == 0 ? st.st_size / 110 : 0;
    };
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (logged() < 3 && std::chrono::steady_clock::now() < deadline) {
      pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char bytes[4096];
      ssize_t n = read(master, bytes, sizeof bytes);
      if (n <= 0) break;
      output.append(bytes, static_cast<size_t>(n));
    }
    ASSERT_GE(logged(), 3) << Visible(output);
    close(master);
    std::optional<int> status = ReapUntil(pid, std::chrono::steady_clock::now() + 10s);
    if (!status) KillAndReap(pid);
    EXPECT_EQ(status, 128 + SIGHUP) << "the program runs on after its terminal has gone";
    std::string log = ReadFileBytes(logPath);
    // Whole lines only, at least the three fixes shown.
    ASSERT_GE(log.size(), 3 * 110u);
    EXPECT_EQ(log.size() % 110, 0u);
    for (size_t at = 0; at + 110 <= log.size(); at += 110) {
      EXPECT_EQ(log.substr(at, 4), "SONY") << at;
      EXPECT_EQ(log.substr(at + 108, 2), "\r\n") << at;
    }
  }
}

}  // namespace
}  // namespace e2e
