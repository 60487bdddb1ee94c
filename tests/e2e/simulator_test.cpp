// Live operation against the receiver simulator: inside the machine
// (NAVIKO_COM1=sim:ARGS) and as the program naviko-sim on its own pty.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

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

TEST(SimulatorTest, OffsetsAreRightWhereverTheWalkStarts) {
  // The simulator moving at 999 km/h from places around the world: the
  // offsets on row 7 point the way it walks, north and east as a user
  // reads them, within the simulator's few metres of noise.
  struct Case {
    const char* start;
    int heading;
    double north, east;  // the direction of the walk
  } cases[] = {
      {"51.5074,-0.1278", 90, 0, 1},       // London, east
      {"-0.0050,-78.4678", 0, 1, 0},       // Quito, north across the equator
      {"-16.80,179.995", 90, 0, 1},        // Fiji, east across 180 degrees
      {"40.7128,-74.0060", 225, -1, -1},   // New York, south-west
      {"35.68124,139.76712", 90, 0, 1},    // Tokyo, in zone IX
  };
  // All at once: each walk takes a few seconds of the simulator's pace.
  ScratchDir dir;
  std::vector<std::unique_ptr<PtySession>> sessions;
  for (const Case& c : cases) {
    sessions.push_back(std::make_unique<PtySession>(
        Launch{NAVIKO_BINARY, {},
               {{"NAVIKO_COM1", std::string("sim:--rate 8 --speed 999 --heading ") + std::to_string(c.heading) +
                                    " --start " + c.start + " --quiet"}},
               dir.Path()}));
  }
  for (size_t i = 0; i < sessions.size(); ++i) {
    const Case& c = cases[i];
    PtySession& s = *sessions[i];
    ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return CountReached(p, 9); }, 30s)) << c.start << s.ScreenText();
    double north = 0, east = 0, distance = 0;
    std::string row = s.Row(7);
    ASSERT_EQ(std::sscanf(row.c_str(), "North%lfm East%lfm Dist.%lfm", &north, &east, &distance), 3) << row;
    s.Send("\x1b");
    EXPECT_EQ(s.WaitExit(), 0);
    // At least 8 lines, about 270 m, from the origin.
    ASSERT_GT(distance, 200) << c.start << ": " << row;
    const double along = std::hypot(c.north, c.east);
    const double slack = std::fmax(10.0, 0.02 * distance);
    EXPECT_NEAR(north, distance * c.north / along, slack) << c.start << ": " << row;
    EXPECT_NEAR(east, distance * c.east / along, slack) << c.start << ": " << row;
    EXPECT_NEAR(std::hypot(north, east), distance, 1.5) << c.start << ": " << row;
  }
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
