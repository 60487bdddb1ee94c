// Live operation against the receiver simulator: inside the machine
// (NAVIKO_COM1=sim:ARGS) and as the program naviko-sim on its own pty.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pipe_session.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

bool CountReached(const PtySession& p, int count) { return ShownCount(p) >= count; }

TEST(SimulatorTest, TheBuiltInReceiverRunsLiveOperation) {
  ScratchDir dir;
  std::string commands = dir.Path() + "/commands";
  PtySession s(Launch{NAVIKO_BINARY, {"@abc", "/l", dir.Path() + "/log"},
                      {{"NAVIKO_COM1", "sim:--rate 8 --speed 20 --heading 90 --commands " + commands}}, dir.Path()});
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return CountReached(p, 2); }, 20s)) << s.ScreenText();
  EXPECT_NE(s.Row(2).find("PC TIME "), std::string::npos);
  EXPECT_EQ(s.Row(7).substr(0, 5), "North");
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_EQ(s.Row(8).substr(0, 21), "Average Location Data");
  EXPECT_EQ(ReadFileBytes(commands), "@SKB\n@DMS\n@ABC\n");
  std::string log = ReadFileBytes(dir.Path() + "/log");
  EXPECT_GE(log.size(), 7 * 110u);
  EXPECT_EQ(log.size() % 110, 0u);
  EXPECT_EQ(log.substr(0, 4), "SONY");
}

TEST(SimulatorTest, BadSimulatorOptionsAreSaidAndThePortIsAbsent) {
  ScratchDir dir;
  PipeSession s(Launch{NAVIKO_BINARY, {}, {{"NAVIKO_COM1", "sim:--bogus"}}, dir.Path()}, PipeSession::Streams::kSeparate);
  s.CloseInput();
  EXPECT_EQ(s.WaitExit(), 1);
  EXPECT_NE(s.Err().find("naviko: NAVIKO_COM1=sim: "), std::string::npos) << s.Err();
  EXPECT_NE(s.Err().find("Cannot initialize com port 1\n\a"), std::string::npos) << s.Err();
}

TEST(SimulatorTest, TheSimulatorProgramOnItsOwnPty) {
  ScratchDir dir;
  std::string link = dir.Path() + "/com1";
  PipeSession sim(Launch{NAVIKO_SIM_BINARY, {"--link", link, "--rate", "8", "--quiet"}, {}, dir.Path()},
                  PipeSession::Streams::kSeparate);
  ASSERT_TRUE(sim.WaitUntil([](const PipeSession& p) { return p.Out().find('\n') != std::string::npos; }));
  EXPECT_EQ(sim.Out().rfind("/dev/pts/", 0), 0u) << sim.Out();
  PtySession s(Launch{NAVIKO_BINARY, {}, {{"NAVIKO_COM1", link}}, dir.Path()});
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return CountReached(p, -3); }, 20s)) << s.ScreenText();
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  kill(sim.Pid(), SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0);
}

}  // namespace
}  // namespace e2e
