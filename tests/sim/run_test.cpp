// The simulator running on a pseudo-terminal's master in a child process,
// read by the test at the slave: the lines it sends, the faults it makes,
// the commands it records, and how it ends.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/record_check.h"
#include "tests/sim/sim_fixture.h"

namespace sim_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Fast lines keep the tests short.
const std::vector<std::string> kFast = {"--rate", "8.7", "--quiet"};

std::vector<std::string> Fast(std::vector<std::string> more) {
  std::vector<std::string> args = kFast;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Metres between two positions in degrees (short distances).
double NorthMetres(double lat0, double lat1) { return (lat1 - lat0) * 111000.0; }
double EastMetres(double lat, double lon0, double lon1) {
  return (lon1 - lon0) * 111000.0 * std::cos(lat * kPi / 180.0);
}

void Write(int fd, const std::string& text) {
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// UTC date and time of day as the record line writes them.
struct Utc {
  std::string date;  // YYMMDD
  int secondOfDay;
};

Utc UtcAt(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char date[40];
  std::snprintf(date, sizeof date, "%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
  return {date, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec};
}

int LineSecondOfDay(const std::string& line) {
  return RecordField(line, 13, 2) * 3600 + RecordField(line, 15, 2) * 60 +
         RecordField(line, 17, 2);
}

// Seconds between two times of day, across midnight too.
int SecondsApart(int a, int b) {
  int d = std::abs(a - b);
  return std::min(d, 86400 - d);
}

// Degrees between two headings, across north too.
int DegreesApart(int a, int b) {
  int d = std::abs(a - b) % 360;
  return std::min(d, 360 - d);
}

std::vector<std::string> ReadLines(LineReader& reader, int count) {
  std::vector<std::string> lines;
  std::string line;
  while (static_cast<int>(lines.size()) < count && reader.ReadLine(line)) lines.push_back(line);
  EXPECT_EQ(static_cast<int>(lines.size()), count) << "lines did not come";
  return lines;
}

TEST(SimulatorLines, AreRecordLinesOf108CharactersWithTheUtcTimeNow) {
  Pty pty;
  SimChild sim(pty, Fast({}));
  LineReader reader(pty.slave);
  for (const std::string& line : ReadLines(reader, 12)) {
    time_t now = std::time(nullptr);
    ASSERT_EQ(line.size(), 110u) << line;
    EXPECT_EQ(line.substr(108), "\r\n");
    EXPECT_EQ(RecordProblem(line), "") << line;
    EXPECT_EQ(line[19], 'N') << "made-up lines have a fix";
    EXPECT_LE(SecondsApart(LineSecondOfDay(line), UtcAt(now).secondOfDay), 60) << line;
    std::string date = line.substr(6, 6);
    EXPECT_TRUE(date == UtcAt(now).date || date == UtcAt(now - 60).date) << line;
  }
}

struct RouteCase {
  std::string name;
  std::vector<std::string> args;
  double lat, lon;           // where it starts
  double northMs, eastMs;    // metres a second
  int velocity, direction;   // as shown
};
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class SimulatorRoute : public ::testing::TestWithParam<RouteCase> {};

// Ten lines at 8.7 a second are 1.03 s of the route apart.
TEST_P(SimulatorRoute, StartsWhereToldAndMovesAsTold) {
  const RouteCase& c = GetParam();
  Pty pty;
  SimChild sim(pty, Fast(c.args));
  LineReader reader(pty.slave);
  std::vector<std::string> lines = ReadLines(reader, 11);
  ASSERT_EQ(lines.size(), 11u);
  for (const std::string& line : lines) ASSERT_EQ(RecordProblem(line), "") << line;
  const std::string& first = lines.front();
  const std::string& last = lines.back();
  double lat0 = RecordLatitude(first), lon0 = RecordLongitude(first);
  EXPECT_LT(std::hypot(NorthMetres(c.lat, lat0), EastMetres(c.lat, c.lon, lon0)), 30.0)
      << first;
  double seconds = 10 / 8.7;
  // The receiver's own error wanders by a few metres.
  EXPECT_NEAR(NorthMetres(lat0, RecordLatitude(last)), c.northMs * seconds, 12.0) << last;
  EXPECT_NEAR(EastMetres(lat0, lon0, RecordLongitude(last)), c.eastMs * seconds, 12.0) << last;
  EXPECT_NEAR(RecordField(last, 41, 3), c.velocity, 1) << last;
  EXPECT_LE(DegreesApart(RecordField(last, 44, 3), c.direction), 6) << last;
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, SimulatorRoute,
    ::testing::Values(
        RouteCase{"TokyoByDefault", {}, 35.68124, 139.76712, 0, 0, 0, 0},
        RouteCase{"SouthWest", {"--start", "-33.45,-70.66"}, -33.45, -70.66, 0, 0, 0, 0},
        RouteCase{"East", {"--start", "35,139", "--speed", "360", "--heading", "90"},
                  35, 139, 0, 100, 360, 90},
        RouteCase{"NorthWest",
                  {"--start", "35,139", "--speed", "180", "--heading", "315"},
                  35, 139, 50 * std::sqrt(0.5), -50 * std::sqrt(0.5), 180, 315}),
    [](const auto& info) { return info.param.name; });

TEST(SimulatorRoute, TurnsSteadily) {
  Pty pty;
  SimChild sim(pty, Fast({"--speed", "36", "--heading", "10", "--turn", "-1200"}));
  LineReader reader(pty.slave);
  std::vector<std::string> lines = ReadLines(reader, 27);
  ASSERT_EQ(lines.size(), 27u);
  // -20 degrees a second, 26 lines at 8.7 a second apart: 10 - 59.8 = 310.2.
  EXPECT_LE(DegreesApart(RecordField(lines.back(), 44, 3), 310), 6) << lines.back();
}

TEST(SimulatorLines, ListAChangingSkyOfUpToEightSatellites) {
  Pty pty;
  SimChild sim(pty, Fast({"--seed", "3"}));
  LineReader reader(pty.slave);
  std::vector<std::string> lines = ReadLines(reader, 40);
  std::vector<std::string> lists;
  for (const std::string& line : lines) {
    ASSERT_EQ(RecordProblem(line), "") << line;
    EXPECT_GE(ListedSatellites(line), 4);
    lists.push_back(line.substr(63, 40));
  }
  // The signal levels move from line to line.
  int changes = 0;
  for (size_t i = 1; i < lists.size(); ++i) changes += lists[i] != lists[i - 1] ? 1 : 0;
  EXPECT_GT(changes, 20);
}

enum class Kind { kRecord, kNoFix, kGarbage, kLong };

struct FaultCase {
  std::string name;
  std::vector<std::string> args;
  std::function<Kind(int)> kindOfLine;  // by number, from 1
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SimulatorFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimulatorFaults, ShapeTheLinesAsTold) {
  const FaultCase& c = GetParam();
  Pty pty;
  SimChild sim(pty, Fast(c.args));
  LineReader reader(pty.slave);
  std::vector<std::string> lines = ReadLines(reader, 9);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + line);
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    std::string text = line.substr(0, line.size() - 2);
    switch (c.kindOfLine(static_cast<int>(i) + 1)) {
      case Kind::kRecord:
        EXPECT_EQ(text.size(), 108u);
        EXPECT_EQ(RecordProblem(text), "");
        EXPECT_NE(text[19], ' ');
        break;
      case Kind::kNoFix:
        EXPECT_EQ(text.size(), 108u);
        EXPECT_EQ(RecordProblem(text), "");
        EXPECT_EQ(text[19], ' ');
        break;
      case Kind::kGarbage:
        EXPECT_LE(text.size(), 108u);
        EXPECT_EQ(text.find("SONY"), std::string::npos);
        EXPECT_EQ(text.find('\r'), std::string::npos);
        break;
      case Kind::kLong:
        EXPECT_GT(text.size(), 108u);
        EXPECT_EQ(RecordProblem(text), "");
        EXPECT_EQ(text.find('\r'), std::string::npos);
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, SimulatorFaults,
    ::testing::Values(
        FaultCase{"InvalidEveryThird", {"--invalid-every", "3"},
                  [](int n) { return n % 3 == 0 ? Kind::kNoFix : Kind::kRecord; }},
        FaultCase{"InvalidEveryLine", {"--invalid-every", "1"},
                  [](int) { return Kind::kNoFix; }},
        FaultCase{"Garbage", {"--garbage"}, [](int) { return Kind::kGarbage; }},
        FaultCase{"FirstGarbage", {"--first-garbage", "4"},
                  [](int n) { return n <= 4 ? Kind::kGarbage : Kind::kRecord; }},
        // Record lines are counted from the first record line.
        FaultCase{"FirstGarbageThenInvalid", {"--first-garbage", "2", "--invalid-every", "2"},
                  [](int n) {
                    return n <= 2 ? Kind::kGarbage : n % 2 == 0 ? Kind::kNoFix : Kind::kRecord;
                  }},
        FaultCase{"LongLines", {"--long-lines"}, [](int) { return Kind::kLong; }}),
    [](const auto& info) { return info.param.name; });

// Two record lines in a DOS text file among lines that are not record lines:
// a title, a blank line, a line with "SONY" further in, and, after a Ctrl-Z,
// one more that is past the end of the file.
const std::string kLineA =
    "SONY002612190012346 3540571E1394546700000000000 000 000 0000P3 B36T E31T I29T "
    "@00S @00S @00S @00S @00S  0000";
const std::string kLineB =
    "SONY002612190012347N3540572E1394546600015003298 000 000 0000D4 B44F E40F I37F "
    "L36F O30T @00S @00S @00S  0000";

std::string ReplayFile(const ScratchDir& dir) {
  std::string path = dir.File("two.rec");
  WriteFile(path, "Two fixes\r\n\r\n" + kLineA + "\r\n" + "xSONY in the middle\r\n" + kLineB +
                      "\n\x1a" + kLineA + "\r\n");
  return path;
}

TEST(SimulatorReplay, SendsTheRecordLinesOfAFileOverAndOver) {
  ScratchDir dir;
  std::string file = ReplayFile(dir);
  {
    Pty pty;
    SimChild sim(pty, Fast({"--replay", file, "--keep-times"}));
    LineReader reader(pty.slave);
    std::vector<std::string> lines = ReadLines(reader, 5);
    std::vector<std::string> expected = {kLineA, kLineB, kLineA, kLineB, kLineA};
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i] + "\r\n");
  }
  {
    Pty pty;
    SimChild sim(pty, Fast({"--replay", file}));
    LineReader reader(pty.slave);
    std::vector<std::string> lines = ReadLines(reader, 4);
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& from = i % 2 == 0 ? kLineA : kLineB;
      std::string line = lines[i];
      SCOPED_TRACE(line);
      EXPECT_LE(SecondsApart(LineSecondOfDay(line), UtcAt(std::time(nullptr)).secondOfDay), 60);
      line.replace(13, 6, from.substr(13, 6));
      EXPECT_EQ(line, from + "\r\n") << "only the time is new";
    }
  }
}

TEST(SimulatorReplay, InvalidEveryBlanksTheHemisphereOfReplayedLines) {
  ScratchDir dir;
  Pty pty;
  SimChild sim(pty, Fast({"--replay", ReplayFile(dir), "--keep-times", "--invalid-every", "2"}));
  LineReader reader(pty.slave);
  std::vector<std::string> lines = ReadLines(reader, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kLineA + "\r\n");
  std::string blanked = kLineB;
  blanked[19] = ' ';
  EXPECT_EQ(lines[1], blanked + "\r\n");
}

// Corruption changes bytes in place, so five lines stay 550 bytes.
std::string CorruptedBytes(const std::string& file, const std::string& rate,
                           const std::string& seed) {
  Pty pty;
  SimChild sim(pty, Fast({"--replay", file, "--keep-times", "--corrupt", rate, "--seed", seed}));
  LineReader reader(pty.slave);
  std::string bytes;
  EXPECT_TRUE(reader.ReadBytes(550, bytes));
  return bytes;
}

TEST(SimulatorFaults, CorruptReplacesBytesAtTheRateGivenTheSameWayForTheSameSeed) {
  ScratchDir dir;
  std::string file = ReplayFile(dir);
  std::string clean = CorruptedBytes(file, "0", "5");
  std::string first = CorruptedBytes(file, "0.3", "5");
  ASSERT_EQ(clean, kLineA + "\r\n" + kLineB + "\r\n" + kLineA + "\r\n" + kLineB + "\r\n" +
                       kLineA + "\r\n");
  ASSERT_EQ(first.size(), clean.size());
  int changed = 0;
  for (size_t i = 0; i < clean.size(); ++i) changed += first[i] != clean[i] ? 1 : 0;
  // 0.3 of 550 is 165; a replacement byte can be the same as the old one.
  EXPECT_GT(changed, 100);
  EXPECT_LT(changed, 230);
  EXPECT_EQ(CorruptedBytes(file, "0.3", "5"), first);
  EXPECT_NE(CorruptedBytes(file, "0.3", "6"), first);
}

TEST(SimulatorCommands, EveryLineReceivedIsRecordedWithoutItsCarriageReturn) {
  ScratchDir dir;
  std::string commands = dir.File("commands.txt");
  Pty pty;
  SimChild sim(pty, {"--rate", "8.7", "--commands", commands});
  Write(pty.slave, "@SKB\r\n@DMS\r\n");
  Write(pty.slave, "@A");  // one line in pieces
  Write(pty.slave, "BC\r");
  Write(pty.slave, "\n\r\n@LF ONLY\n");
  EXPECT_EQ(WaitForFileContent(commands, "@LF ONLY\n"), "@SKB\n@DMS\n@ABC\n\n@LF ONLY\n");
  // A last line without its line end is recorded when the run ends.
  Write(pty.slave, "@TAIL");
  Sleep(200);
  kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0);
  EXPECT_EQ(ReadFile(commands), "@SKB\n@DMS\n@ABC\n\n@LF ONLY\n@TAIL\n");
}

struct QuietCase {
  std::string name;
  std::vector<std::string> args;
  int linesFirst;
};
void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class SimulatorQuiet : public ::testing::TestWithParam<QuietCase> {};

// After its lines it sends nothing more, yet keeps the line and still takes
// commands.
TEST_P(SimulatorQuiet, SendsNoMoreButKeepsTheLineOpen) {
  const QuietCase& c = GetParam();
  ScratchDir dir;
  std::string commands = dir.File("commands.txt");
  Pty pty;
  std::vector<std::string> args = {"--rate", "8.7", "--commands", commands};
  args.insert(args.end(), c.args.begin(), c.args.end());
  SimChild sim(pty, args);
  LineReader reader(pty.slave);
  for (const std::string& line : ReadLines(reader, c.linesFirst)) {
    EXPECT_EQ(RecordProblem(line), "");
  }
  EXPECT_TRUE(reader.StaysQuiet(1000)) << "nine lines' time";
  EXPECT_TRUE(sim.Running());
  Write(pty.slave, "@STILL THERE\r\n");
  EXPECT_EQ(WaitForFileContent(commands, "@STILL THERE\n"), "@STILL THERE\n");
  kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Simulator, SimulatorQuiet,
                         ::testing::Values(QuietCase{"Silent", {"--silent"}, 0},
                                           QuietCase{"StopAfter3", {"--stop-after", "3"}, 3},
                                           QuietCase{"StopAfter0", {"--stop-after", "0"}, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(SimulatorEnd, HangupAfterSendsThatManyLinesThenHangsUp) {
  Pty pty;
  SimChild sim(pty, Fast({"--hangup-after", "3"}));
  LineReader reader(pty.slave);
  std::vector<std::string> lines;
  EXPECT_TRUE(reader.WaitForEnd(lines));
  EXPECT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) EXPECT_EQ(RecordProblem(line), "") << line;
  EXPECT_EQ(sim.WaitExit(), 0);
}

class SimulatorSignals : public ::testing::TestWithParam<int> {};

TEST_P(SimulatorSignals, EndTheRunWithStatus0) {
  Pty pty;
  SimChild sim(pty, Fast({}));
  LineReader reader(pty.slave);
  std::string line;
  ASSERT_TRUE(reader.ReadLine(line)) << "the run is under way";
  kill(sim.pid(), GetParam());
  EXPECT_EQ(sim.WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Simulator, SimulatorSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM  ? "SIGTERM"
                                              : info.param == SIGINT ? "SIGINT"
                                                                     : "SIGHUP");
                         });

TEST(SimulatorEnd, TheOtherSideClosingTheSlaveEndsTheRun) {
  Pty pty;
  SimChild sim(pty, Fast({}));
  LineReader reader(pty.slave);
  std::string line;
  ASSERT_TRUE(reader.ReadLine(line));
  pty.CloseSlave();
  EXPECT_EQ(sim.WaitExit(), 0);
}

// A slave that was opened and closed before the run leaves the master hung
// up: the run waits for the other side instead of ending at once.
TEST(SimulatorEnd, ALineNotYetOpenIsWaitedFor) {
  Pty pty;
  pty.CloseSlave();
  SimChild sim(pty, Fast({}));
  Sleep(300);
  EXPECT_TRUE(sim.Running());
  pty.OpenSlave();
  LineReader reader(pty.slave);
  std::string line;
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(RecordProblem(line), "") << line;
  pty.CloseSlave();
  EXPECT_EQ(sim.WaitExit(), 0) << "once seen, the other side's hang-up ends it";
}

TEST(SimulatorEnd, IgnoreHangupWaitsForTheOtherSideToComeBack) {
  Pty pty;
  SimChild sim(pty, Fast({"--ignore-hangup"}));
  {
    LineReader reader(pty.slave);
    std::string line;
    ASSERT_TRUE(reader.ReadLine(line));
  }
  pty.CloseSlave();
  Sleep(300);
  EXPECT_TRUE(sim.Running());
  pty.OpenSlave();
  LineReader reader(pty.slave);
  std::string line;
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(RecordProblem(line), "") << line;
  kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0);
}

// Nobody reads the slave for 1.5 s (thirteen lines): of what piled up, no
// more than three lines are left for whoever reads it next.
TEST(SimulatorHeldSlave, LinesNobodyReadsAreDropped) {
  Pty pty;
  SimChild sim(pty, Fast({}), true);
  Sleep(1500);
  int pending = -1;
  ASSERT_EQ(ioctl(pty.slave, FIONREAD, &pending), 0);
  EXPECT_GT(pending, 0);
  EXPECT_LE(pending, 3 * 110 + 36);
  LineReader reader(pty.slave);
  std::string line;
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line.size(), 110u);
  EXPECT_EQ(RecordProblem(line), "") << line;
}

struct UnusableCase {
  std::string name;
  std::vector<std::string> args;  // "DIR" stands for the scratch folder
};
void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class SimulatorUnusableFiles : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(SimulatorUnusableFiles, EndTheRunWithStatus1) {
  ScratchDir dir;
  WriteFile(dir.File("none.rec"), "title\r\n\r\nSON\r\n");
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args) {
    if (arg.rfind("DIR", 0) == 0) arg = dir.path() + arg.substr(3);
  }
  Pty pty;
  SimChild sim(pty, args);
  EXPECT_EQ(sim.WaitExit(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, SimulatorUnusableFiles,
    ::testing::Values(UnusableCase{"MissingReplayFile", {"--replay", "DIR/missing.rec"}},
                      UnusableCase{"ReplayFileWithoutRecords", {"--replay", "DIR/none.rec"}},
                      UnusableCase{"CommandsInAMissingFolder",
                                   {"--commands", "DIR/no/such/folder/c.txt"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sim_test
