// The bridge finding an NMEA device's baud rate: on a pseudo-terminal whose
// receiver sends sentences only when the line is set to its rate (see
// tests/sim/rated_receiver.h). First the bridge as naviko-sim runs it, in
// real time; then the source driven on a clock of the test's own, for what
// takes seconds: a rate that stops giving sentences, a round without one,
// a receiver that sends seldom. Last, how an nmea: setting names a rate.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sim/nmea_text.h"
#include "tests/sim/rated_receiver.h"
#include "tests/sim/record_check.h"
#include "tests/sim/sim_fixture.h"
#include "wire/nmea_source.h"
#include "wire/receiver_line.h"

namespace sim_test {
namespace {

using nmea_text::GpsEpoch;
using nmea_text::Sentences;
using rated_receiver::RatedReceiver;

const std::vector<int> kOrder = {9600, 4800, 38400, 115200, 19200, 57600};

std::vector<int> OrderUpTo(int rate) {
  std::vector<int> order;
  for (int r : kOrder) {
    order.push_back(r);
    if (r == rate) break;
  }
  return order;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string Times(int first, int count) {
  std::string times;
  for (int i = first; i < first + count; ++i) times += nmea_text::TimeField(i, "") + " ";
  return times;
}

std::string Printed(const std::vector<int>& rates) {
  std::string text;
  for (int r : rates) text += std::to_string(r) + " ";
  return text;
}

struct SearchCase {
  const char* name;
  std::vector<std::string> baudWords;  // after "--nmea PATH"
  int rate;                            // the receiver's
  std::vector<int> speeds;             // the line's, after the one it started at
  bool said;                           // the rate found is said
};
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class RateSearch : public ::testing::TestWithParam<SearchCase> {};

// The rates are tried in their order until the receiver's sentences come;
// its first epochs all make records, and the rate found is said once. A
// rate named is set and kept.
TEST_P(RateSearch, TheLineIsSetToTheReceiversRate) {
  const SearchCase& c = GetParam();
  ScratchDir dir;
  std::string errors = dir.File("errors");
  RatedReceiver receiver(c.rate);
  Pty line;
  std::vector<std::string> args = {"--nmea", receiver.Path(), "--quiet"};
  args.insert(args.end(), c.baudWords.begin(), c.baudWords.end());
  SimChild sim(line, args, false, {"", errors});
  LineReader reader(line.slave);
  std::string times;
  int epoch = 0;
  for (int turn = 0; turn < 500 && epoch < 40 && times.size() < Times(0, 4).size(); ++turn) {
    if (receiver.Send(Sentences(GpsEpoch(epoch)))) ++epoch;
    std::string record;
    if (reader.ReadLine(record, 20)) {
      EXPECT_EQ(RecordLayoutProblem(record), "") << record;
      times += record.substr(13, 6) + " ";
    }
  }
  EXPECT_EQ(times, Times(0, 4)) << "speeds: " << Printed(receiver.Speeds());
  std::vector<int> speeds(receiver.Speeds().begin() + 1, receiver.Speeds().end());
  EXPECT_EQ(Printed(speeds), Printed(c.speeds));
  kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0);
  std::string said = ReadFile(errors);
  EXPECT_EQ(Occurrences(said, "naviko-sim: nmea: " + receiver.Path() + ": " + std::to_string(c.rate) +
                                  " baud\n"),
            c.said ? 1u : 0u)
      << said;
  EXPECT_EQ(Occurrences(said, " baud"), c.said ? 1u : 0u) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, RateSearch,
    ::testing::Values(SearchCase{"FirstTried", {}, 9600, {9600}, true},
                      SearchCase{"SecondTried", {}, 4800, OrderUpTo(4800), true},
                      SearchCase{"LastTried", {"--nmea-baud", "auto"}, 57600, OrderUpTo(57600), true},
                      SearchCase{"Named", {"--nmea-baud", "38400"}, 38400, {38400}, false},
                      SearchCase{"NamedFirstOfTheSearch", {"--nmea-baud", "9600"}, 9600, {9600}, false}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// The NMEA source served as the simulator's run loop serves it, on a clock
// of the test's own: bytes are waited for in real time (briefly), the wake
// times on the test's clock.
class DrivenSource {
 public:
  DrivenSource(const std::string& path, int baud) : source_(nmea_bridge::MakeNmeaSource(path, baud)) {
    std::string error;
    EXPECT_TRUE(source_->Start(nowNs_, error)) << error;
  }
  int64_t Now() const { return nowNs_; }
  // Takes what has come (waiting up to waitMs for it), serves what is due,
  // and moves the clock on by stepMs.
  void Step(int stepMs, int waitMs) {
    for (int wait = waitMs;; wait = 0) {
      struct pollfd p = {source_->WaitFd(), source_->WaitEvents(), 0};
      if (p.fd < 0 || poll(&p, 1, wait) != 1) break;
      source_->Serve(nowNs_, p.revents, lines_);
    }
    int64_t wake = source_->WakeAtNs();
    if (wake >= 0 && wake <= nowNs_) source_->Serve(nowNs_, 0, lines_);
    nowNs_ += stepMs * 1000000LL;
  }
  // The times (hhmmss) of the record lines so far.
  std::string Times() const {
    std::string times;
    for (const std::string& line : lines_) times += line.substr(13, 6) + " ";
    return times;
  }
  size_t Records() const { return lines_.size(); }

 private:
  std::unique_ptr<nmea_bridge::BridgeSource> source_;
  int64_t nowNs_ = 1000000000;
  std::vector<std::string> lines_;
};

// The receiver is set to 38400 while the bridge has 9600: what comes at 9600
// reads as garbage (or nothing comes). The bridge keeps 9600 for 5 seconds,
// then searches again from it and takes the new rate.
TEST(RateSearchOnItsClock, ARateThatStopsGivingSentencesIsLookedForAgainAfterFiveSeconds) {
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "silent at 9600" : "garbage at 9600");
    RatedReceiver receiver(9600);
    ::testing::internal::CaptureStderr();
    int epoch = 0;
    {
      DrivenSource bridge(receiver.Path(), nmea_bridge::kAutoBaud);
      for (int turn = 0; turn < 100 && bridge.Records() < 4; ++turn) {
        if (receiver.Send(Sentences(GpsEpoch(epoch)))) ++epoch;
        bridge.Step(100, 1000);
      }
      EXPECT_EQ(bridge.Times(), Times(0, 4));
      receiver.SetRate(38400);
      receiver.SetQuiet(quiet);
      int64_t switchedNs = bridge.Now();
      int64_t leftNs = -1;
      int firstAtNewRate = -1;
      for (int turn = 0; turn < 300 && bridge.Records() < 8; ++turn) {
        bool sent = receiver.Send(Sentences(GpsEpoch(epoch)));
        if (sent && firstAtNewRate < 0) firstAtNewRate = epoch;
        if (sent) ++epoch;
        if (leftNs < 0 && receiver.Speed() != 9600) leftNs = bridge.Now();
        bridge.Step(100, sent || !quiet ? 1000 : 0);
      }
      // 9600 is kept for 5 s (less the step in which its last sentence
      // came), then tried once more before the others.
      EXPECT_GE(leftNs - switchedNs, nmea_bridge::kLostNs - 100000000);
      EXPECT_LE(leftNs - switchedNs, nmea_bridge::kLostNs + nmea_bridge::kTrialNs + 100000000);
      EXPECT_EQ(receiver.Speed(), 38400);
      // The epochs at the new rate make records, each once.
      EXPECT_EQ(bridge.Times(), Times(0, 4) + Times(firstAtNewRate, 4));
    }
    std::string said = ::testing::internal::GetCapturedStderr();
    const std::string name = "naviko-sim: nmea: " + receiver.Path() + ": ";
    EXPECT_EQ(said, name + "9600 baud\n" + name +
                        "no sentences for 5 s at 9600 baud; looking for the rate again\n" + name +
                        "38400 baud\n");
    EXPECT_EQ(Printed(receiver.Speeds()), Printed({2400, 9600, 4800, 38400}));
  }
}

// Nothing the bridge can read at any rate: the rates go round and round,
// and a round without a rate is said once.
TEST(RateSearchOnItsClock, ARoundWithoutARateIsSaidOnce) {
  struct Case {
    bool quiet;
    const char* said;
  };
  const Case cases[] = {
      {true, "nothing has arrived (tried 9600, 4800, 38400, 115200, 19200 or 57600 baud); trying again\n"},
      {false, "no NMEA 0183 sentences at 9600, 4800, 38400, 115200, 19200 or 57600 baud; trying again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    RatedReceiver receiver(1200);  // a rate the bridge never sets
    receiver.SetQuiet(c.quiet);
    ::testing::internal::CaptureStderr();
    {
      DrivenSource bridge(receiver.Path(), nmea_bridge::kAutoBaud);
      for (int turn = 0; turn < 300; ++turn) {
        receiver.Send(Sentences(GpsEpoch(turn)));
        bridge.Step(100, c.quiet ? 0 : 1000);
      }
      EXPECT_EQ(bridge.Records(), 0u);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "naviko-sim: nmea: " + receiver.Path() + ": " + c.said);
    // Two rounds at least, each in the order.
    std::vector<int> twice = {2400};
    for (int round = 0; round < 2; ++round) twice.insert(twice.end(), kOrder.begin(), kOrder.end());
    ASSERT_GT(receiver.Speeds().size(), twice.size());
    EXPECT_EQ(Printed(std::vector<int>(receiver.Speeds().begin(), receiver.Speeds().begin() + 13)), Printed(twice));
  }
}

// A receiver that sends one sentence every 2.5 seconds: a trial that brings
// one is given a second window, in which the next one comes.
TEST(RateSearchOnItsClock, ARateThatGaveOneSentenceIsGivenLongerForTheSecond) {
  RatedReceiver receiver(4800);
  receiver.SetQuiet(true);
  ::testing::internal::CaptureStderr();
  int second = 0;
  {
    DrivenSource bridge(receiver.Path(), nmea_bridge::kAutoBaud);
    for (int turn = 0; turn < 100; ++turn) {
      bool sent = turn % 25 == 0 && receiver.Send(nmea_text::Sentence(
                                        "GPGGA," + nmea_text::TimeField(second++) +
                                        ",3540.0000,N,13945.0000,E,1,08,1.1,40.2,M,,,,"));
      bridge.Step(100, sent ? 1000 : 0);
    }
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "naviko-sim: nmea: " + receiver.Path() + ": 4800 baud\n");
  EXPECT_EQ(Printed(receiver.Speeds()), Printed({2400, 9600, 4800}));
}

struct SettingCase {
  std::string text;  // after "nmea:"
  std::string path;
  int baud;
};
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.text; }

class NmeaSettingRate : public ::testing::TestWithParam<SettingCase> {};

TEST_P(NmeaSettingRate, OnlyATrailingAtAndDigitsNameIt) {
  const SettingCase& c = GetParam();
  std::string path, error;
  int baud = -1;
  ASSERT_TRUE(wire::SplitNmeaSetting(c.text, path, baud, error)) << error;
  EXPECT_EQ(path, c.path);
  EXPECT_EQ(baud, c.baud);
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, NmeaSettingRate,
    ::testing::Values(SettingCase{"/dev/ttyUSB0", "/dev/ttyUSB0", nmea_bridge::kAutoBaud},
                      SettingCase{"/dev/ttyUSB0@9600", "/dev/ttyUSB0", 9600},
                      SettingCase{"/dev/ttyACM0@115200", "/dev/ttyACM0", 115200},
                      SettingCase{"/dev/ttyUSB0@auto", "/dev/ttyUSB0", nmea_bridge::kAutoBaud},
                      SettingCase{"/dev/serial/by-id/usb-GNSS@1.4-if00", "/dev/serial/by-id/usb-GNSS@1.4-if00",
                                  nmea_bridge::kAutoBaud},
                      SettingCase{"/home/me@work/gps@4800", "/home/me@work/gps", 4800},
                      SettingCase{"/tmp/log@2024@auto", "/tmp/log@2024", nmea_bridge::kAutoBaud},
                      SettingCase{"/tmp/gps@", "/tmp/gps@", nmea_bridge::kAutoBaud},
                      SettingCase{"@home", "@home", nmea_bridge::kAutoBaud}));

TEST(NmeaSettingRate, ARateTheLineCannotBeSetToIsRefusedWithAMessage) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0@9601",
       "/dev/ttyUSB0@9601: 9601 baud is not a rate the line can be set to: give 4800, 9600, 19200, 38400, "
       "57600 or 115200, or leave out the @9601 and the rate is found"},
      {"/dev/ttyUSB0@0", "/dev/ttyUSB0@0: 0 baud is not a rate"},
      {"/dev/ttyUSB0@09600", "09600 baud is not a rate"},
      {"/dev/ttyUSB0@99999999999999999999999", "99999999999999999999999 baud is not a rate"},
      {"\x1b[2J@1", "\\x1b[2J@1: 1 baud is not a rate"},
      {"@9600", "@9600: no path before the @"},
      {"@auto", "@auto: no path before the @"},
  };
  for (const Case& c : cases) {
    std::string path, error;
    int baud;
    EXPECT_FALSE(wire::SplitNmeaSetting(c.text, path, baud, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace sim_test
