// The simulator's command line: reading and checking the options, each with
// its rule, the options that do not go together, and the text --help prints.
#include "wire/sim_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/shown_text.h"
#include "wire/nmea_source.h"

namespace receiver_sim {
namespace {

// Turns the command line's words into a SimulatorOptions by way of one table of rules. The word
// loop finds the rule by name, works out its value and hands it to the rule's apply, which checks
// it and writes the field. A rule judges its own option alone. What depends on several options is
// left to CheckCombination, which runs once after the last word, so their order does not matter to
// it. The first failure ends the reading with a message, and options applied before it stay in the
// result.
bool ParseNumber(const std::string& text, double& value) {
  // strtod skips leading white space by itself, so " 5" has to be refused here. An empty text
  // would otherwise pass as 0, since the end pointer would already stand on the terminator.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  // The library sets errno on a range error but does not clear it on success, so an old value
  // would make a good number look bad.
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // "12km" stops at the k and is refused, and "1e999" sets errno. strtod also reads "inf" and
  // "nan"; a NaN must not get through, because it is neither below low nor above high and would
  // pass the range test in NumberOption.
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// A sign is refused with the first character, so the result is 0 or more and the -1 that means
// "never" in some fields cannot be typed. "0x10" stops at the x and fails; a number past the
// int64_t range fails through errno.
bool ParseCount(const std::string& text, int64_t& value) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

bool ParseSeed(const std::string& text, uint64_t& value) {
  // strtoull would take "-1" and wrap it round to the largest value. Asking for a digit first
  // prevents that, and the whole unsigned 64-bit range stays open to a seed.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

std::string Quoted(const std::string& text) { return shown_text::Quoted(text); }

// One option of the command line: its name, whether it takes a value, and
// what it does with it (false, with a message, for a bad value). An optional
// value is the next word unless that begins with "-" (or is given with "=").
struct OptionRule {
  // Compared whole with the typed name, dashes included, so shortened names do not match. Only the
  // pointer is kept: the text has to live as long as the table, as a string literal does.
  const char* name;
  bool takesValue;
  // For a flag, or an optional value left out, the string is empty. The last argument receives the
  // message when the result is false.
  std::function<bool(SimulatorOptions&, const std::string&, std::string&)> apply;
  // Last and with a default, so that a rule whose value is not optional can leave it out of its
  // braces.
  bool valueOptional = false;
};

// A number option held to [low, high].
OptionRule NumberOption(const char* name, double SimulatorOptions::*field, double low,
                        double high, const char* what, bool route = false) {
  // The lambda runs long after this function has returned, so it captures by copy. For name and
  // what that copies the pointers, not the text, so both have to be literals.
  return {name, true,
          [=](SimulatorOptions& o, const std::string& value, std::string& error) {
            double v;
            if (!ParseNumber(value, v)) {
              error = std::string(name) + ": " + Quoted(value) + " is not a number";
              return false;
            }
            // Both ends belong to the range: 0.01 and 8.7 are good rates. The value can stand
            // unquoted in the message, as it has already been read whole as a number.
            if (v < low || v > high) {
              std::ostringstream message;
              message << name << ": " << value << " is out of range (" << what << ")";
              error = message.str();
              return false;
            }
            o.*field = v;
            // Set even when the value equals the default: "--speed 0" counts as a route given and
            // so is refused next to --replay.
            if (route) o.routeGiven = true;
            return true;
          }};
}

// A count option, at least low.
OptionRule CountOption(const char* name, int64_t SimulatorOptions::*field, int64_t low) {
  return {name, true,
          [=](SimulatorOptions& o, const std::string& value, std::string& error) {
            int64_t v;
            // v is set only when ParseCount succeeds, so the comparison has to come second. With
            // low 1, "0" is read as a number and then refused here, and the message names the
            // lowest count.
            if (!ParseCount(value, v) || v < low) {
              error = std::string(name) + ": " + Quoted(value) + " is not a whole number" +
                      (low > 0 ? " of at least " + std::to_string(low) : "");
              return false;
            }
            o.*field = v;
            return true;
          }};
}

OptionRule TextOption(const char* name, std::string SimulatorOptions::*field) {
  return {name, true,
          [=](SimulatorOptions& o, const std::string& value, std::string& error) {
            // "--device=" arrives here as an empty value. An empty string in these fields means
            // that the option was not given, so storing one would make the option vanish without a
            // word.
            if (value.empty()) {
              error = std::string(name) + ": the path is empty";
              return false;
            }
            o.*field = value;
            return true;
          }};
}

OptionRule FlagOption(const char* name, bool SimulatorOptions::*field) {
  // Both texts are ignored and the rule cannot fail: the word loop has already refused a value
  // given with "=".
  return {name, false, [=](SimulatorOptions& o, const std::string&, std::string&) {
            o.*field = true;
            return true;
          }};
}

// Built at the first call and kept unchanged until the program ends, so a pointer to a rule stays
// good between calls. A new option needs an entry here and its line in SimulatorUsage.
const std::vector<OptionRule>& Rules() {
  static const std::vector<OptionRule> rules = {
      TextOption("--device", &SimulatorOptions::device),
      TextOption("--link", &SimulatorOptions::link),
      NumberOption("--rate", &SimulatorOptions::rate, 0.01, kMaxRate,
                   "0.01 to 8.7 lines a second; a 9600-baud line carries no more than 8.7"),
      {"--start", true,
       [](SimulatorOptions& o, const std::string& value, std::string& error) {
         size_t comma = value.find(',');
         double lat = 0, lon = 0;
         // "35.5,139.7" splits at the first comma into "35.5" and "139.7". A second comma stays in
         // the longitude's text and makes it fail, as does a space after the comma.
         if (comma == std::string::npos || !ParseNumber(value.substr(0, comma), lat) ||
             !ParseNumber(value.substr(comma + 1), lon)) {
           error = "--start: " + Quoted(value) +
                   " is not LAT,LON (degrees, north and east positive)";
           return false;
         }
         // The start lies inside the 89.5 degrees of latitude to which RouteReceiver::Move holds
         // the route. The fields are written only once both numbers have passed, so a bad pair
         // changes neither.
         if (lat < -89.0 || lat > 89.0 || lon < -180.0 || lon > 180.0) {
           error = "--start: " + value +
                   " is out of range (latitude -89 to 89, longitude -180 to 180)";
           return false;
         }
         o.startLatitude = lat;
         o.startLongitude = lon;
         o.routeGiven = true;
         return true;
       }},
      NumberOption("--speed", &SimulatorOptions::speedKmh, 0.0, 999.0, "0 to 999 km/h", true),
      NumberOption("--heading", &SimulatorOptions::headingDeg, 0.0, 360.0, "0 to 360 degrees",
                   true),
      NumberOption("--turn", &SimulatorOptions::turnDegPerMinute, -3600.0, 3600.0,
                   "-3600 to 3600 degrees a minute", true),
      NumberOption("--altitude", &SimulatorOptions::altitudeM, -999.0, 9999.0,
                   "-999 to 9999 metres", true),
      TextOption("--replay", &SimulatorOptions::replayFile),
      FlagOption("--keep-times", &SimulatorOptions::keepTimes),
      TextOption("--commands", &SimulatorOptions::commandsFile),
      FlagOption("--quiet", &SimulatorOptions::quiet),
      FlagOption("--silent", &SimulatorOptions::silent),
      FlagOption("--garbage", &SimulatorOptions::garbage),
      CountOption("--first-garbage", &SimulatorOptions::firstGarbage, 0),
      CountOption("--invalid-every", &SimulatorOptions::invalidEvery, 1),
      NumberOption("--corrupt", &SimulatorOptions::corruptRate, 0.0, 1.0,
                   "a probability, 0 to 1"),
      CountOption("--stop-after", &SimulatorOptions::stopAfter, 0),
      CountOption("--hangup-after", &SimulatorOptions::hangupAfter, 0),
      FlagOption("--long-lines", &SimulatorOptions::longLines),
      FlagOption("--ignore-hangup", &SimulatorOptions::ignoreHangup),
      TextOption("--nmea", &SimulatorOptions::nmeaSource),
      {"--nmea-baud", true,
       [](SimulatorOptions& o, const std::string& value, std::string& error) {
         // Stores the same value as the default, which is why the word loop has to note separately
         // that the option was given.
         if (value == "auto") {
           o.nmeaBaud = nmea_bridge::kAutoBaud;
           return true;
         }
         for (int rate : nmea_bridge::kSearchRates) {
           // Compared as text, so only the plain spelling of a listed rate matches: "9600" does,
           // "09600" does not.
           if (value == std::to_string(rate)) {
             o.nmeaBaud = rate;
             return true;
           }
         }
         error = "--nmea-baud: " + Quoted(value) + " is not one of " + nmea_bridge::LineRatesText("and") +
                 ", nor auto (the default: the rate is found)";
         return false;
       }},
      {"--gpsd", true,
       [](SimulatorOptions& o, const std::string& value, std::string& error) {
         // A bare --gpsd comes with an empty value, just as "--gpsd=" does. The source is switched
         // on only after the address has been accepted.
         if (!nmea_bridge::SplitGpsdAddress(value, o.gpsdHost, o.gpsdPort)) {
           error = "--gpsd: " + Quoted(value) +
                   " is not HOST, HOST:PORT or [ADDRESS]:PORT (a port from 1 to 65535)";
           return false;
         }
         o.gpsd = true;
         return true;
       },
       true},
      {"--seed", true,
       [](SimulatorOptions& o, const std::string& value, std::string& error) {
         if (!ParseSeed(value, o.seed)) {
           error = "--seed: " + Quoted(value) + " is not a whole number";
           return false;
         }
         return true;
       }},
  };
  return rules;
}

// Options that make no sense together; baudGiven: --nmea-baud was (its
// default, auto, can be named too).
bool CheckCombination(const SimulatorOptions& o, bool baudGiven, std::string& error) {
  if (!o.device.empty() && !o.link.empty()) {
    error = "--link names the slave of a new pseudo-terminal; with --device there is none";
    return false;
  }
  if (!o.replayFile.empty() && o.routeGiven) {
    error = "--replay takes positions from the file; --start, --speed, --heading, --turn "
            "and --altitude do not go with it";
    return false;
  }
  if (o.keepTimes && o.replayFile.empty()) {
    error = "--keep-times goes only with --replay";
    return false;
  }
  if (o.quiet && !o.commandsFile.empty()) {
    error = "--quiet and --commands do not go together";
    return false;
  }
  // These counts are -1 unless given, and 0 is a count that can be given, so the test is for 0 or
  // more.
  if (o.silent && (o.stopAfter >= 0 || o.hangupAfter >= 0)) {
    error = "--silent sends no lines, so --stop-after and --hangup-after would never apply";
    return false;
  }
  if (!o.nmeaSource.empty() && o.gpsd) {
    error = "--nmea and --gpsd are two sources; give one";
    return false;
  }
  // An empty source does mean that --nmea was not given, since TextOption refuses an empty value.
  if (baudGiven && o.nmeaSource.empty()) {
    error = "--nmea-baud goes only with --nmea";
    return false;
  }
  if (!o.nmeaSource.empty() || o.gpsd) {
    // The lines come from the other receiver, as it sends them.
    const SimulatorOptions defaults;
    bool made = o.rate != defaults.rate || o.routeGiven || !o.replayFile.empty() || o.keepTimes;
    // stopAfter, hangupAfter and ignoreHangup are not counted here, so they can be used with a
    // bridge.
    bool faults = o.silent || o.garbage || o.firstGarbage != 0 || o.invalidEvery != 0 ||
                  o.corruptRate != 0.0 || o.longLines || o.seed != defaults.seed;
    if (made || faults) {
      // At most one of the two sources is set by now, since both together were refused above, so
      // this names the one that was given.
      error = std::string(o.gpsd ? "--gpsd" : "--nmea") +
              " makes the lines from another receiver; --rate, --start, --speed, --heading, "
              "--turn, --altitude, --replay, --keep-times and the fault options do not go with it";
      return false;
    }
  }
  return true;
}

}  // namespace

// Leaves out argv[0], the program's name; with no further words the result is the defaults.
bool ParseSimulatorOptions(int argc, const char* const* argv, SimulatorOptions& options,
                           std::string& error) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return ParseSimulatorOptions(args, options, error);
}

bool ParseSimulatorOptions(const std::vector<std::string>& args, SimulatorOptions& options,
                           std::string& error) {
  // Starts from the defaults, so nothing of an earlier reading is left in the caller's object.
  options = SimulatorOptions();
  bool baudGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Returns before the later words are read and without CheckCombination. Earlier words have
    // been judged already, so an unknown option in front of --help still fails.
    if (word == "--help" || word == "-h") {
      options.help = true;
      return true;
    }
    if (word == "--version") {
      options.version = true;
      return true;
    }
    // rfind from position 0 can match only at the start, so this is a test for the prefix. It
    // comes after the help test because "-h" has a single dash.
    if (word.rfind("--", 0) != 0) {
      error = "unexpected argument " + Quoted(word);
      return false;
    }
    // Only the first "=" splits: "--link=a=b" gives the value "a=b". Without one, equals is npos
    // and substr takes the whole word as the name.
    size_t equals = word.find('=');
    std::string name = word.substr(0, equals);
    const OptionRule* rule = nullptr;
    for (const OptionRule& r : Rules()) {
      if (name == r.name) rule = &r;
    }
    if (!rule) {
      error = "unknown option " + Quoted(name);
      return false;
    }
    std::string value;
    if (rule->takesValue) {
      if (equals != std::string::npos) {
        value = word.substr(equals + 1);
      } else if (rule->valueOptional) {
        // "--gpsd --quiet" leaves --quiet to be read as the next option, with value staying empty.
        if (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0) value = args[++i];
      } else if (i + 1 < args.size()) {
        // A required value is the next word whatever it begins with, so that "--turn -90" and
        // "--nmea -" work. Stepping i keeps the loop from reading that word again as an option.
        value = args[++i];
      } else {
        error = name + " needs a value";
        return false;
      }
    } else if (equals != std::string::npos) {
      error = name + " takes no value";
      return false;
    }
    if (!rule->apply(options, value, error)) return false;
    if (name == "--nmea-baud") baudGiven = true;
  }
  return CheckCombination(options, baudGiven, error);
}

// The ranges, defaults and rates in this text are written out by hand, so a change in Rules() or
// in the defaults of SimulatorOptions has to be repeated here.
std::string SimulatorUsage() {
  return R"(usage: naviko-sim [OPTION]...
Plays the GPS receiver on a serial line: sends a record line (108 characters
and CR LF) at a steady rate and records the command lines it receives.

The line:
  (default)            make a new pseudo-terminal and print its slave's path
  --link PATH          also make a symbolic link to the slave at PATH (a link
                       already there is replaced; it is removed at exit)
  --device PATH        use this tty instead (raw, 9600 baud, 8N1)

What it sends:
  --rate R             record lines a second, 0.01 to 8.7 (default 1)
  --start LAT,LON      where the route starts, in degrees, north and east
                       positive (default 35.68124,139.76712: Tokyo Station)
  --speed KMH          speed along the route (default 0: standing)
  --heading DEG        heading at the start, clockwise from north (default 0)
  --turn DEG_PER_MIN   a steady turn, positive to the right (default 0)
  --altitude M         altitude in metres (default 40)
  --replay FILE        send the lines of a record file that begin with "SONY"
                       instead, over and over, with the time now in them
  --keep-times         with --replay: keep the file's times
  Lines carry the UTC time now; the date groups are year, month, day.
  Made-up lines always have a fix (but see --invalid-every).

Or a bridge from another receiver, one record line per fix epoch:
  --nmea SOURCE        NMEA 0183 sentences from SOURCE: a serial device (read
                       as they come), a file (replayed at the pace of its time
                       stamps, at most a second apart), or - (standard input)
  --nmea-baud auto|N   the device's rate: auto (default: 9600, 4800, 38400,
                       115200, 19200 and 57600 are tried until sentences with
                       right checksums come; the rate found is said on the
                       error stream, and looked for again when they stop
                       for 5 s), or 4800, 9600, 19200, 38400, 57600 or 115200
  --gpsd [HOST[:PORT]] the reports of a gpsd daemon (default localhost:2947)
  What was taken and dropped is said on the error stream at the end.

The commands it receives:
  --commands FILE      write each command line received to FILE, one a line
                       (default: to the error stream, after "command: ");
                       FILE is made anew as naviko-export makes its output
                       (a symbolic link replaced, never written through; a
                       FIFO or device written in place) and is never one
                       of the inputs
  --quiet              do not record them

Faults:
  --silent             send nothing
  --garbage            send only lines that do not contain "SONY"
  --first-garbage N    the first N lines are garbage, then record lines
  --invalid-every N    every Nth record line has no fix (blank hemisphere)
  --corrupt RATE       replace each byte sent by a random one with
                       probability RATE (0 to 1)
  --long-lines         add extra characters to record lines before the CR LF
  --stop-after N       stop sending after N lines, keeping the line open
  --hangup-after N     hang up after N lines and exit
  --seed N             seed of the made-up noise and faults (default 1)

  --ignore-hangup      keep running when the other side hangs up
  -h, --help           show this text and exit
  --version            print the name and version and exit

It runs until SIGINT, SIGTERM or SIGHUP, or until the other side of the line,
once seen, hangs up (a device that goes away). The pseudo-terminal's slave is
held open by naviko-sim itself, so programs may open and close it at will.
)";
}

}  // namespace receiver_sim
