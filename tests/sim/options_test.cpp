// The simulator's command line: what each option sets, and the arguments it
// refuses, with a message that names the problem.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "wire/receiver_sim.h"

namespace {

using receiver_sim::ParseSimulatorOptions;
using receiver_sim::SimulatorOptions;

std::string Words(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + ("\"" + arg + "\"");
  return "[" + text + "]";
}

struct GoodCase {
  std::vector<std::string> args;
  std::function<void(SimulatorOptions&)> expect;  // applied to the defaults
};
void PrintTo(const GoodCase& c, std::ostream* os) { *os << Words(c.args); }

class GoodOptions : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodOptions, SetTheirFields) {
  const GoodCase& c = GetParam();
  SimulatorOptions expected;
  c.expect(expected);
  SimulatorOptions parsed;
  parsed.rate = -1;  // anything left from before must not survive
  std::string error;
  ASSERT_TRUE(ParseSimulatorOptions(c.args, parsed, error)) << error;
  EXPECT_TRUE(parsed == expected);
  EXPECT_EQ(parsed.rate, expected.rate);
  EXPECT_EQ(parsed.startLatitude, expected.startLatitude);
  EXPECT_EQ(parsed.startLongitude, expected.startLongitude);
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, GoodOptions,
    ::testing::Values(
        GoodCase{{}, [](SimulatorOptions&) {}},
        GoodCase{{"--rate", "2.5"}, [](SimulatorOptions& o) { o.rate = 2.5; }},
        GoodCase{{"--rate=8.7"}, [](SimulatorOptions& o) { o.rate = 8.7; }},
        GoodCase{{"--rate", "0.01"}, [](SimulatorOptions& o) { o.rate = 0.01; }},
        GoodCase{{"--start", "-33.86,151.21"},
                 [](SimulatorOptions& o) {
                   o.startLatitude = -33.86, o.startLongitude = 151.21, o.routeGiven = true;
                 }},
        GoodCase{{"--speed", "4.8", "--heading", "298", "--turn", "-12", "--altitude", "-5"},
                 [](SimulatorOptions& o) {
                   o.speedKmh = 4.8, o.headingDeg = 298, o.turnDegPerMinute = -12;
                   o.altitudeM = -5, o.routeGiven = true;
                 }},
        GoodCase{{"--replay", "walk.rec", "--keep-times"},
                 [](SimulatorOptions& o) { o.replayFile = "walk.rec", o.keepTimes = true; }},
        GoodCase{{"--commands=cmds.txt", "--link", "/tmp/gps"},
                 [](SimulatorOptions& o) { o.commandsFile = "cmds.txt", o.link = "/tmp/gps"; }},
        GoodCase{{"--device", "/dev/ttyUSB0", "--quiet"},
                 [](SimulatorOptions& o) { o.device = "/dev/ttyUSB0", o.quiet = true; }},
        GoodCase{{"--silent", "--ignore-hangup"},
                 [](SimulatorOptions& o) { o.silent = true, o.ignoreHangup = true; }},
        GoodCase{{"--garbage", "--first-garbage", "3", "--invalid-every", "4", "--long-lines"},
                 [](SimulatorOptions& o) {
                   o.garbage = true, o.firstGarbage = 3, o.invalidEvery = 4, o.longLines = true;
                 }},
        GoodCase{{"--corrupt", "0.25", "--seed", "18446744073709551615"},
                 [](SimulatorOptions& o) { o.corruptRate = 0.25, o.seed = UINT64_MAX; }},
        GoodCase{{"--stop-after", "0", "--hangup-after", "12"},
                 [](SimulatorOptions& o) { o.stopAfter = 0, o.hangupAfter = 12; }},
        // The last of a repeated option counts.
        GoodCase{{"--rate", "2", "--rate", "3"}, [](SimulatorOptions& o) { o.rate = 3; }},
        // Help stops the reading: what follows is not looked at.
        GoodCase{{"--rate", "2", "--help", "--no-such-option"},
                 [](SimulatorOptions& o) { o.help = true, o.rate = 2; }},
        GoodCase{{"-h"}, [](SimulatorOptions& o) { o.help = true; }},
        // The bridges.
        GoodCase{{"--nmea", "/dev/ttyUSB0", "--nmea-baud", "9600", "--link", "/tmp/gps"},
                 [](SimulatorOptions& o) {
                   o.nmeaSource = "/dev/ttyUSB0", o.nmeaBaud = 9600, o.link = "/tmp/gps";
                 }},
        // auto, the default, named: the last rate given counts.
        GoodCase{{"--nmea", "/dev/ttyUSB0", "--nmea-baud", "9600", "--nmea-baud", "auto"},
                 [](SimulatorOptions& o) { o.nmeaSource = "/dev/ttyUSB0"; }},
        GoodCase{{"--nmea", "-", "--stop-after", "3"},
                 [](SimulatorOptions& o) { o.nmeaSource = "-", o.stopAfter = 3; }},
        GoodCase{{"--gpsd"}, [](SimulatorOptions& o) { o.gpsd = true; }},
        // An optional value: the next word unless it is an option.
        GoodCase{{"--gpsd", "--quiet"}, [](SimulatorOptions& o) { o.gpsd = true, o.quiet = true; }},
        GoodCase{{"--gpsd="}, [](SimulatorOptions& o) { o.gpsd = true; }},
        GoodCase{{"--gpsd", "gps.lan"}, [](SimulatorOptions& o) { o.gpsd = true, o.gpsdHost = "gps.lan"; }},
        GoodCase{{"--gpsd", "127.0.0.1:12947"},
                 [](SimulatorOptions& o) { o.gpsd = true, o.gpsdHost = "127.0.0.1", o.gpsdPort = "12947"; }},
        GoodCase{{"--gpsd=:3000"}, [](SimulatorOptions& o) { o.gpsd = true, o.gpsdPort = "3000"; }},
        GoodCase{{"--gpsd", "[::1]:2948"},
                 [](SimulatorOptions& o) { o.gpsd = true, o.gpsdHost = "::1", o.gpsdPort = "2948"; }},
        GoodCase{{"--gpsd", "[fe80::1]"}, [](SimulatorOptions& o) { o.gpsd = true, o.gpsdHost = "fe80::1"; }}));

struct BadCase {
  std::vector<std::string> args;
  std::string message;  // part of the error
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << Words(c.args); }

class BadOptions : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, AreRefusedWithAMessage) {
  const BadCase& c = GetParam();
  SimulatorOptions parsed;
  std::string error;
  EXPECT_FALSE(ParseSimulatorOptions(c.args, parsed, error));
  EXPECT_NE(error.find(c.message), std::string::npos) << "error: " << error;
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, BadOptions,
    ::testing::Values(
        BadCase{{"--frobnicate"}, "unknown option \"--frobnicate\""},
        BadCase{{"sim"}, "unexpected argument \"sim\""},
        BadCase{{"-x"}, "unexpected argument \"-x\""},
        BadCase{{"--rate"}, "--rate needs a value"},
        BadCase{{"--rate", "fast"}, "--rate: \"fast\" is not a number"},
        BadCase{{"--rate", "2x"}, "is not a number"},
        BadCase{{"--rate", ""}, "is not a number"},
        BadCase{{"--rate", "nan"}, "is not a number"},
        BadCase{{"--rate", "8.8"}, "8.7"},  // faster than the line carries
        BadCase{{"--rate", "0"}, "out of range"},
        BadCase{{"--rate", "-1"}, "out of range"},
        BadCase{{"--start", "35.6"}, "is not LAT,LON"},
        BadCase{{"--start", "35.6,east"}, "is not LAT,LON"},
        BadCase{{"--start", "95,139"}, "out of range"},
        BadCase{{"--start", "35,181"}, "out of range"},
        BadCase{{"--speed", "-3"}, "out of range"},
        BadCase{{"--speed", "1000"}, "out of range"},
        BadCase{{"--heading", "361"}, "out of range"},
        BadCase{{"--corrupt", "1.5"}, "out of range"},
        BadCase{{"--invalid-every", "0"}, "of at least 1"},
        BadCase{{"--stop-after", "-1"}, "not a whole number"},
        BadCase{{"--hangup-after", "2.5"}, "not a whole number"},
        BadCase{{"--seed", "-7"}, "not a whole number"},
        BadCase{{"--seed", "99999999999999999999"}, "not a whole number"},
        BadCase{{"--silent=yes"}, "--silent takes no value"},
        BadCase{{"--replay", ""}, "the path is empty"},
        BadCase{{"--device", "/dev/ttyS1", "--link", "gps"}, "--link"},
        BadCase{{"--replay", "walk.rec", "--speed", "5"}, "--replay"},
        BadCase{{"--keep-times"}, "--keep-times goes only with --replay"},
        BadCase{{"--quiet", "--commands", "c.txt"}, "do not go together"},
        BadCase{{"--silent", "--hangup-after", "3"}, "--silent"},
        BadCase{{"--nmea"}, "--nmea needs a value"},
        BadCase{{"--nmea", ""}, "the path is empty"},
        BadCase{{"--nmea", "-", "--nmea-baud", "4801"}, "is not one of 4800, 9600"},
        BadCase{{"--nmea-baud", "9600"}, "--nmea-baud goes only with --nmea"},
        BadCase{{"--nmea-baud", "auto"}, "--nmea-baud goes only with --nmea"},
        BadCase{{"--nmea", "-", "--nmea-baud", "Auto"}, "\"Auto\" is not one of 4800, 9600, 19200, 38400, 57600 and 115200, nor auto"},
        BadCase{{"--nmea", "-", "--gpsd"}, "give one"},
        BadCase{{"--gpsd", "host:"}, "is not HOST"},
        BadCase{{"--gpsd", "host:0"}, "is not HOST"},
        BadCase{{"--gpsd", "host:65536"}, "is not HOST"},
        BadCase{{"--gpsd", "a:1:2"}, "is not HOST"},
        BadCase{{"--gpsd", "[::1"}, "is not HOST"},
        BadCase{{"--gpsd", "[::1]2947"}, "is not HOST"},
        BadCase{{"--gpsd=a b"}, "is not HOST"},
        BadCase{{"--nmea", "-", "--speed", "5"}, "from another receiver"},
        BadCase{{"--nmea", "-", "--rate", "2"}, "from another receiver"},
        BadCase{{"--gpsd", "--replay", "walk.rec"}, "from another receiver"},
        BadCase{{"--gpsd", "--corrupt", "0.1"}, "from another receiver"},
        BadCase{{"--nmea", "-", "--invalid-every", "2"}, "from another receiver"}));

TEST(SimulatorUsage, NamesEveryOption) {
  std::string usage = receiver_sim::SimulatorUsage();
  EXPECT_EQ(usage.rfind("usage: naviko-sim", 0), 0u);
  for (const char* option :
       {"--link", "--device", "--rate", "--start", "--speed", "--heading", "--turn",
        "--altitude", "--replay", "--keep-times", "--commands", "--quiet", "--silent",
        "--garbage", "--first-garbage", "--invalid-every", "--corrupt", "--long-lines",
        "--stop-after", "--hangup-after", "--seed", "--ignore-hangup", "--nmea", "--nmea-baud",
        "--gpsd", "--help"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
