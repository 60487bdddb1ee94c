// The naviko-sim program as built: what it prints, its link to the
// pseudo-terminal, and how it ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sim/record_check.h"
#include "tests/sim/sim_fixture.h"

#ifndef NAVIKO_SIM_PATH
#error "NAVIKO_SIM_PATH must name the built naviko-sim"
#endif

namespace sim_test {
namespace {

const std::string kProgram = NAVIKO_SIM_PATH;

std::string LinkTarget(const std::string& path) {
  char target[PATH_MAX];
  ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n < 0 ? "" : std::string(target, static_cast<size_t>(n));
}

int OpenRaw(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

// A run on a new pseudo-terminal, through a link that replaces an old one;
// the slave is opened and closed twice, as a program that reopens its port
// would, and the run goes on until SIGTERM.
TEST(SimulatorProgram, PrintsTheSlaveLinksItAndEndsCleanlyOnSigterm) {
  ScratchDir dir;
  std::string link = dir.File("gps");
  ASSERT_EQ(symlink("/nonexistent/old-run", link.c_str()), 0);
  Program sim({kProgram, "--link", link, "--rate", "8.7"});
  std::string path;
  ASSERT_TRUE(sim.ReadOutputLine(path));
  EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  EXPECT_EQ(LinkTarget(link), path);

  for (int round = 0; round < 2; ++round) {
    int fd = OpenRaw(link);
    ASSERT_GE(fd, 0) << link << ": " << std::strerror(errno);
    LineReader reader(fd);
    std::string line;
    ASSERT_TRUE(reader.ReadLine(line));
    ASSERT_TRUE(reader.ReadLine(line)) << "a whole line after the first one read";
    EXPECT_EQ(line.size(), 110u);
    EXPECT_EQ(RecordProblem(line), "") << line;
    std::string command = "@ROUND" + std::to_string(round) + "\r\n";
    ASSERT_EQ(write(fd, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    EXPECT_TRUE(sim.WaitForErrorText("command: @ROUND" + std::to_string(round) + "\n"))
        << sim.errors();
    close(fd);
  }

  kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0) << sim.errors();
  EXPECT_EQ(sim.output(), path + "\n") << "nothing but the path on standard output";
  struct stat st;
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link is removed at exit";
}

struct EndCase {
  std::string name;
  std::vector<std::string> args;  // "DIR" stands for the scratch folder
  int status;
  std::string output;  // part of the standard output
  std::string errors;  // part of the error stream
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SimulatorProgramEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(SimulatorProgramEnds, AtOnceWithItsStatusAndMessage) {
  const EndCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir.File("plain.txt"), "not a link\n");
  std::vector<std::string> argv = {kProgram};
  for (std::string arg : c.args) {
    if (arg.rfind("DIR", 0) == 0) arg = dir.path() + arg.substr(3);
    argv.push_back(arg);
  }
  Program sim(argv);
  EXPECT_EQ(sim.WaitExit(), c.status);
  EXPECT_NE(sim.output().find(c.output), std::string::npos) << sim.output();
  EXPECT_NE(sim.errors().find(c.errors), std::string::npos) << sim.errors();
  if (c.status != 0) {
    EXPECT_EQ(sim.output(), "") << "no path for a run that did not start";
  }
  EXPECT_EQ(ReadFile(dir.File("plain.txt")), "not a link\n");
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, SimulatorProgramEnds,
    ::testing::Values(
        EndCase{"Help", {"--help"}, 0, "usage: naviko-sim [OPTION]...", ""},
        EndCase{"Version", {"--version"}, 0, "naviko-sim " NAVIKO_VERSION "\n", ""},
        EndCase{"UnknownOption", {"--bogus"}, 2, "", "naviko-sim: unknown option \"--bogus\""},
        EndCase{"TooFast", {"--rate", "9"}, 2, "", "8.7"},
        EndCase{"MissingValue", {"--seed"}, 2, "", "--seed needs a value"},
        EndCase{"DeviceNotATerminal", {"--device", "DIR/plain.txt"}, 1, "",
                "not a terminal device"},
        EndCase{"MissingDevice", {"--device", "DIR/ttyNone"}, 1, "", "ttyNone"},
        EndCase{"MissingReplayFile", {"--replay", "DIR/none.rec"}, 1, "", "none.rec"},
        EndCase{"ReplayFolder", {"--replay", "DIR"}, 1, "", "is a folder, not a record file"},
        EndCase{"LinkOverAFile", {"--link", "DIR/plain.txt"}, 1, "", "not a symbolic link"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sim_test
