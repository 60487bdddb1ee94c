// The receiver simulator's options: what it plays (a route, a record file,
// a bridge from another receiver), how it misbehaves, where the commands it
// receives go; read from its command line words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace receiver_sim {

inline constexpr double kMaxRate = 8.7;  // lines a second: 110 bytes at 9600 baud 8N1

struct SimulatorOptions {
  bool help = false;
  bool version = false;

  // Where the line is (read by the program around RunReceiverSimulator,
  // not by it): a tty device, else a new pseudo-terminal, optionally with a
  // symbolic link to its slave.
  std::string device;
  std::string link;

  double rate = 1.0;  // record lines a second, 0.01 to kMaxRate

  // A route: start, speed, heading and a steady turn.
  double startLatitude = 35.68124;    // degrees, north positive
  double startLongitude = 139.76712;  // degrees, east positive
  double speedKmh = 0.0;
  double headingDeg = 0.0;           // clockwise from north
  double turnDegPerMinute = 0.0;     // positive turns right
  double altitudeM = 40.0;
  bool routeGiven = false;  // any of the five above was set

  // Or lines from a record file, looped, with the current time unless told
  // to keep the file's.
  std::string replayFile;
  bool keepTimes = false;

  // Or a bridge from another receiver: record lines made, one per fix
  // epoch, from its NMEA 0183 sentences (a tty, a file, "-" for standard
  // input) or from a gpsd daemon's reports (wire/nmea_source.h).
  std::string nmeaSource;
  int nmeaBaud = 0;  // of an NMEA device; 0 (nmea_bridge::kAutoBaud): found
  bool gpsd = false;
  std::string gpsdHost = "localhost";
  std::string gpsdPort = "2947";

  // Where received command lines go: this file, else the error stream
  // ("command: " in front), or nowhere when quiet.
  std::string commandsFile;
  bool quiet = false;

  // Fault modes.
  bool silent = false;          // send nothing at all
  bool garbage = false;         // only lines without "SONY"
  int64_t firstGarbage = 0;     // the first N lines are garbage
  int64_t invalidEvery = 0;     // every Nth record line has no fix; 0: off
  double corruptRate = 0.0;     // chance of each byte sent being replaced
  int64_t stopAfter = -1;       // stop sending after N lines; -1: never
  int64_t hangupAfter = -1;     // hang up after N lines; -1: never
  bool longLines = false;       // extra characters before the CR LF
  bool ignoreHangup = false;    // keep running when the other side hangs up
  uint64_t seed = 1;

  bool operator==(const SimulatorOptions&) const = default;
};

// Reads the options from argv[1..argc). False, with a message in error,
// for an unknown option, a missing or bad value, or options that do not go
// together. "--help" sets options.help and "--version" options.version, and
// either stops there. Words of the input quoted in a message are shown
// escaped: no control character reaches the terminal.
bool ParseSimulatorOptions(int argc, const char* const* argv, SimulatorOptions& options,
                           std::string& error);
// The same for words without a program name in front.
bool ParseSimulatorOptions(const std::vector<std::string>& args, SimulatorOptions& options,
                           std::string& error);

// The text that --help prints.
std::string SimulatorUsage();

}  // namespace receiver_sim
