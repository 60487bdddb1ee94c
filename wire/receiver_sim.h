// The receiver simulator: plays the GPS receiver on a serial line. It sends
// record lines (108 characters and CR LF) on its own at a steady rate,
// either made up along a route or replayed from a record file, records the
// command lines the other side sends it, and can misbehave in the ways a
// bad cable, a wrong device or a confused receiver would. As a bridge it
// sends instead one record line per fix epoch of another receiver, an NMEA
// 0183 one or a gpsd daemon (wire/nmea_source.h).
//
// The library does the talking on a descriptor that is already open (a pty
// master, a tty); naviko_sim_main.cpp makes the pseudo-terminal or opens the
// device around it.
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
  int nmeaBaud = 4800;  // of an NMEA device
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

// The largest record file a replay takes: about a week of lines at one a
// second, all held in memory.
inline constexpr int64_t kMaxReplayBytes = int64_t{64} << 20;

// Reads the record lines of a record file: the lines that begin with
// "SONY", without their line ends. False, with a message, when the file
// cannot be read, is a folder or no regular file (a device such as
// /dev/zero, a pipe), is longer than kMaxReplayBytes, or holds no record
// line.
bool ReadRecordFile(const std::string& path, std::vector<std::string>& lines,
                    std::string& error);

// Runs the receiver on fd until SIGINT, SIGTERM or SIGHUP (status 0), until
// the other side hangs up (status 0; see below), or after --hangup-after
// lines (status 0: it returns a moment after the last line went out, and the
// caller's closing fd, or exiting, is the hang-up). Status 1 when a file
// named in the options cannot be used or the line fails; the message goes
// to the error stream. The device and link options are not its business.
//
// Single-threaded: one poll loop. For the time of the call it catches
// SIGINT, SIGTERM and SIGHUP (the handlers set a flag; they are unblocked
// only while it waits, so none is lost) and sets O_NONBLOCK on fd; on
// return both are as they were. It never writes to standard output and
// never closes fd.
//
// Hang-up: a pty master reads as hung up (POLLHUP, EIO) while no process
// has its slave open. The run ends on a hang-up only after the line has once
// been seen open, so a master whose slave is not open yet is waited on
// (lines that fall due meanwhile are dropped, as on a wire nobody listens
// to). With ignoreHangup it never ends on a hang-up.
//
// heldSlaveFd: the slave of the pty, when the caller holds it open to keep
// the line up (-1: none). Lines that pile up there unread (more than two)
// are flushed, so whoever opens the slave later gets current lines rather
// than old ones, as from a receiver on a real wire.
int RunReceiverSimulator(const SimulatorOptions& options, int fd, int heldSlaveFd = -1);

}  // namespace receiver_sim
