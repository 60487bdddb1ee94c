#include "wire/receiver_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>

#include "tools/common/shown_text.h"
#include "wire/nmea_source.h"
#include "wire/record_writer.h"
#include "wire/walk_route.h"

namespace receiver_sim {
namespace {

using record_writer::Fix;
using record_writer::kRecordLength;
using walk_route::Random;

// ---------------------------------------------------------------------------
// Options

bool ParseNumber(const std::string& text, double& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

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
  const char* name;
  bool takesValue;
  std::function<bool(SimulatorOptions&, const std::string&, std::string&)> apply;
  bool valueOptional = false;
};

// A number option held to [low, high].
OptionRule NumberOption(const char* name, double SimulatorOptions::*field, double low,
                        double high, const char* what, bool route = false) {
  return {name, true,
          [=](SimulatorOptions& o, const std::string& value, std::string& error) {
            double v;
            if (!ParseNumber(value, v)) {
              error = std::string(name) + ": " + Quoted(value) + " is not a number";
              return false;
            }
            if (v < low || v > high) {
              std::ostringstream message;
              message << name << ": " << value << " is out of range (" << what << ")";
              error = message.str();
              return false;
            }
            o.*field = v;
            if (route) o.routeGiven = true;
            return true;
          }};
}

// A count option, at least low.
OptionRule CountOption(const char* name, int64_t SimulatorOptions::*field, int64_t low) {
  return {name, true,
          [=](SimulatorOptions& o, const std::string& value, std::string& error) {
            int64_t v;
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
            if (value.empty()) {
              error = std::string(name) + ": the path is empty";
              return false;
            }
            o.*field = value;
            return true;
          }};
}

OptionRule FlagOption(const char* name, bool SimulatorOptions::*field) {
  return {name, false, [=](SimulatorOptions& o, const std::string&, std::string&) {
            o.*field = true;
            return true;
          }};
}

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
         if (comma == std::string::npos || !ParseNumber(value.substr(0, comma), lat) ||
             !ParseNumber(value.substr(comma + 1), lon)) {
           error = "--start: " + Quoted(value) +
                   " is not LAT,LON (degrees, north and east positive)";
           return false;
         }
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
         static constexpr int kRates[] = {4800, 9600, 19200, 38400, 57600, 115200};
         for (int rate : kRates) {
           if (value == std::to_string(rate)) {
             o.nmeaBaud = rate;
             return true;
           }
         }
         error = "--nmea-baud: " + Quoted(value) +
                 " is not one of 4800, 9600, 19200, 38400, 57600 and 115200";
         return false;
       }},
      {"--gpsd", true,
       [](SimulatorOptions& o, const std::string& value, std::string& error) {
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

// Options that make no sense together.
bool CheckCombination(const SimulatorOptions& o, std::string& error) {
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
  if (o.silent && (o.stopAfter >= 0 || o.hangupAfter >= 0)) {
    error = "--silent sends no lines, so --stop-after and --hangup-after would never apply";
    return false;
  }
  if (!o.nmeaSource.empty() && o.gpsd) {
    error = "--nmea and --gpsd are two sources; give one";
    return false;
  }
  if (o.nmeaBaud != SimulatorOptions().nmeaBaud && o.nmeaSource.empty()) {
    error = "--nmea-baud goes only with --nmea";
    return false;
  }
  if (!o.nmeaSource.empty() || o.gpsd) {
    // The lines come from the other receiver, as it sends them.
    const SimulatorOptions defaults;
    bool made = o.rate != defaults.rate || o.routeGiven || !o.replayFile.empty() || o.keepTimes;
    bool faults = o.silent || o.garbage || o.firstGarbage != 0 || o.invalidEvery != 0 ||
                  o.corruptRate != 0.0 || o.longLines || o.seed != defaults.seed;
    if (made || faults) {
      error = std::string(o.gpsd ? "--gpsd" : "--nmea") +
              " makes the lines from another receiver; --rate, --start, --speed, --heading, "
              "--turn, --altitude, --replay, --keep-times and the fault options do not go with it";
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Time

struct UtcNow {
  int year, month, day, hour, minute, second;
};

UtcNow ReadUtcNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t seconds = ts.tv_sec;
  struct tm tm;
  gmtime_r(&seconds, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

int64_t MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void PutTwoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

// ---------------------------------------------------------------------------
// Random streams: one per purpose, so that turning a fault on does not
// change the route.

uint64_t StreamSeed(uint64_t seed, uint64_t stream) {
  // splitmix64 of the two; never 0, which would stall xorshift.
  uint64_t z = seed + 0x9E3779B97F4A7C15ULL * (stream + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return z == 0 ? 0x2545F4914F6CDD1DULL : z;
}

// ---------------------------------------------------------------------------
// Record lines along a route

// A satellite in the simulated sky: its level rises and falls slowly (as it
// climbs and sets), wanders a little, and buildings hide it now and then.
struct SkySatellite {
  int number;
  double base, swing, periodS, phase;
  double wander = 0.0;
  double hiddenForS = 0.0;
};

constexpr int kSkySize = 11;
constexpr double kTrackedLevel = 22.0;  // weaker signals are lost
constexpr double kUsedLevel = 34.0;     // weaker ones are only tracked
constexpr int kAlwaysTracked = 5;       // buildings never hide more than this leaves

class RouteReceiver {
 public:
  explicit RouteReceiver(const SimulatorOptions& o)
      : random_(StreamSeed(o.seed, 1)),
        lat_(o.startLatitude),
        lon_(o.startLongitude),
        heading_(std::fmod(o.headingDeg, 360.0)),
        speed_(o.speedKmh),
        turn_(o.turnDegPerMinute),
        altitude_(o.altitudeM),
        shownDirection_(heading_) {
    bool taken[33] = {};
    for (int i = 0; i < kSkySize; ++i) {
      int number;
      do {
        number = 1 + static_cast<int>(random_.Below(32));
      } while (taken[number]);
      taken[number] = true;
      // The first few stay high in the sky; the others climb and set.
      bool high = i < kAlwaysTracked;
      sky_[i] = {number,
                 high ? 37.0 + 10.0 * random_.Uniform() : 26.0 + 10.0 * random_.Uniform(),
                 high ? 3.0 + 3.0 * random_.Uniform() : 8.0 + 8.0 * random_.Uniform(),
                 600.0 + 1800.0 * random_.Uniform(),
                 2.0 * walk_route::kPi * random_.Uniform()};
    }
  }

  // The fix dtS seconds after the previous one (the first: at the start).
  void Next(double dtS, Fix& fix) {
    if (first_) {
      first_ = false;
    } else {
      Move(dtS);
    }
    errNorth_ = 0.96 * errNorth_ + 0.55 * random_.Noise();
    errEast_ = 0.96 * errEast_ + 0.55 * random_.Noise();
    errAlt_ = 0.97 * errAlt_ + 0.6 * random_.Noise();
    dopWander_ = 0.9 * dopWander_ + 0.05 * random_.Noise();

    walk_route::TrackedSatellite tracked[kSkySize];
    int count = TrackSatellites(dtS, tracked);
    int used = walk_route::ListSatellites(fix, tracked, count, true, kUsedLevel);

    double dLat, dLon;
    walk_route::MetresToDegrees(lat_, errNorth_, errEast_, dLat, dLon);
    double lon = std::remainder(lon_ + dLon, 360.0);
    record_writer::SetPosition(fix, lat_ + dLat, lon);
    fix.altitude = altitude_ + 3.0 * std::sin(elapsedS_ / 150.0) + errAlt_;
    double shownSpeed = speed_ < 0.3 ? 0.0 : std::fmax(0.0, speed_ + 0.2 * random_.Noise());
    fix.velocity = shownSpeed;
    if (shownSpeed >= 0.5) shownDirection_ = heading_ + 1.5 * random_.Noise();
    fix.direction = shownDirection_;
    walk_route::SetDop(fix, used, dopWander_);
  }

 private:
  void Move(double dtS) {
    elapsedS_ += dtS;
    heading_ = std::fmod(heading_ + turn_ * dtS / 60.0 + 360.0, 360.0);
    if (heading_ < 0.0) heading_ += 360.0;
    double metres = speed_ / 3.6 * dtS;
    double dLat, dLon;
    walk_route::MetresToDegrees(lat_, metres * std::cos(heading_ * walk_route::kDeg),
                                metres * std::sin(heading_ * walk_route::kDeg), dLat, dLon);
    lat_ = std::fmax(-89.5, std::fmin(89.5, lat_ + dLat));
    lon_ = std::remainder(lon_ + dLon, 360.0);
  }

  int TrackSatellites(double dtS, walk_route::TrackedSatellite* tracked) {
    int count = 0;
    int hidden = 0;
    for (const SkySatellite& s : sky_) hidden += s.hiddenForS > 0.0 ? 1 : 0;
    for (int i = 0; i < kSkySize; ++i) {
      SkySatellite& s = sky_[i];
      s.wander = 0.85 * s.wander + 0.8 * random_.Noise();
      bool newlyHidden = random_.Uniform() < dtS / 240.0;
      if (s.hiddenForS > 0.0) {
        s.hiddenForS -= dtS;
      } else if (newlyHidden && (i >= kAlwaysTracked || hidden < 1)) {
        s.hiddenForS = 5.0 + 35.0 * random_.Uniform();
        ++hidden;
      }
      double level = s.base + s.swing * std::sin(2.0 * walk_route::kPi * elapsedS_ / s.periodS +
                                                 s.phase) + s.wander;
      if (s.hiddenForS > 0.0) continue;
      if (level < kTrackedLevel) continue;
      tracked[count++] = {s.number, std::fmin(99.0, level)};
    }
    return count;
  }

  Random random_;
  SkySatellite sky_[kSkySize];
  double lat_, lon_, heading_, speed_, turn_, altitude_;
  double shownDirection_;
  double elapsedS_ = 0.0;
  double errNorth_ = 0.0, errEast_ = 0.0, errAlt_ = 0.0, dopWander_ = 0.0;
  bool first_ = true;
};

// ---------------------------------------------------------------------------
// The lines sent, record or not, with the faults applied

constexpr size_t kTypicalLine = kRecordLength + 2;

class LineMaker {
 public:
  LineMaker(const SimulatorOptions& o, std::vector<std::string> replay)
      : options_(o),
        interval_(1.0 / o.rate),
        route_(o),
        replay_(std::move(replay)),
        faults_(StreamSeed(o.seed, 2)) {}

  // The next line to send, with its CR LF.
  std::string Next() {
    ++lines_;
    UtcNow now = ReadUtcNow();
    std::string line;
    if (options_.garbage || lines_ <= options_.firstGarbage) {
      line = GarbageLine();
    } else {
      ++records_;
      bool noFix = options_.invalidEvery > 0 && records_ % options_.invalidEvery == 0;
      line = replay_.empty() ? RouteLine(now, noFix) : ReplayLine(now, noFix);
      if (options_.longLines) AddExtra(line);
    }
    line += "\r\n";
    if (options_.corruptRate > 0.0) Corrupt(line);
    return line;
  }

 private:
  std::string RouteLine(const UtcNow& now, bool noFix) {
    Fix fix;
    route_.Next(interval_, fix);
    PutTwoDigits(fix.date[0], now.year % 100);
    PutTwoDigits(fix.date[1], now.month);
    PutTwoDigits(fix.date[2], now.day);
    fix.timeSystem = '0';  // a digit: UTC
    fix.hour = now.hour;
    fix.minute = now.minute;
    fix.second = now.second;
    if (noFix) {
      // No fix: the receiver repeats the last position it had, with a
      // blank hemisphere and the worst DOP.
      record_writer::MarkNoFix(fix, haveLastFix_ ? &lastFix_ : nullptr);
      for (int i = 0; i < fix.svCount; ++i) fix.sv[i].used = false;
    } else {
      lastFix_ = fix;
      haveLastFix_ = true;
    }
    char text[kRecordLength + 1];
    record_writer::FormatRecordLine(fix, text);
    return std::string(text, kRecordLength);
  }

  std::string ReplayLine(const UtcNow& now, bool noFix) {
    std::string line = replay_[replayNext_];
    replayNext_ = (replayNext_ + 1) % replay_.size();
    if (!options_.keepTimes && line.size() >= 19) {
      PutTwoDigits(&line[13], now.hour);
      PutTwoDigits(&line[15], now.minute);
      PutTwoDigits(&line[17], now.second);
    }
    if (noFix && line.size() > 19) line[19] = ' ';
    return line;
  }

  // Printable text of a line's length or less, in which "SONY" does not
  // occur: what a wrong device, or one set to another output, sends.
  std::string GarbageLine() {
    size_t length = 24 + faults_.Below(kRecordLength - 24 + 1);
    std::string line;
    for (size_t i = 0; i < length; ++i) {
      line += static_cast<char>(0x20 + faults_.Below(0x7f - 0x20));
    }
    for (size_t at = line.find("SONY"); at != std::string::npos; at = line.find("SONY")) {
      line[at + 3] = 'X';
    }
    return line;
  }

  void AddExtra(std::string& line) {
    static constexpr char kExtra[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ ";
    size_t extra = 1 + faults_.Below(40);
    for (size_t i = 0; i < extra; ++i) line += kExtra[faults_.Below(sizeof kExtra - 1)];
  }

  void Corrupt(std::string& line) {
    for (char& c : line) {
      if (faults_.Uniform() < options_.corruptRate) c = static_cast<char>(faults_.Next() & 0xff);
    }
  }

  const SimulatorOptions& options_;
  double interval_;
  RouteReceiver route_;
  std::vector<std::string> replay_;
  size_t replayNext_ = 0;
  Random faults_;
  int64_t lines_ = 0;
  int64_t records_ = 0;
  Fix lastFix_;
  bool haveLastFix_ = false;
};

// ---------------------------------------------------------------------------
// Received command lines

class CommandRecorder {
 public:
  static constexpr size_t kMaxLine = 4096;  // a longer one is recorded in pieces

  bool Open(const SimulatorOptions& o, std::string& error) {
    quiet_ = o.quiet;
    if (o.commandsFile.empty()) return true;
    int fd = open(o.commandsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) file_ = fdopen(fd, "wb");
    if (!file_) {
      error = o.commandsFile + ": " + std::strerror(errno);
      if (fd >= 0) close(fd);
      return false;
    }
    return true;
  }

  ~CommandRecorder() {
    if (!pending_.empty()) Emit();
    if (file_) std::fclose(file_);
  }

  void Take(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      char c = bytes[i];
      if (c == '\n') {
        Emit();
      } else if (c != '\r') {
        pending_ += c;
        if (pending_.size() >= kMaxLine) Emit();
      }
    }
  }

 private:
  void Emit() {
    if (file_) {
      std::fwrite(pending_.data(), 1, pending_.size(), file_);
      std::fputc('\n', file_);
      std::fflush(file_);
    } else if (!quiet_) {
      std::string shown = "command: ";
      for (unsigned char c : pending_) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
          shown += static_cast<char>(c);
        } else {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          shown += hex;
        }
      }
      shown += '\n';
      std::fwrite(shown.data(), 1, shown.size(), stderr);
      std::fflush(stderr);
    }
    pending_.clear();
  }

  std::FILE* file_ = nullptr;
  bool quiet_ = false;
  std::string pending_;
};

// ---------------------------------------------------------------------------
// Signals: caught for the time of a run, delivered only while it waits.

volatile sig_atomic_t stopSignal = 0;

void OnStopSignal(int signal) { stopSignal = signal; }

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

class SignalScope {
 public:
  SignalScope() {
    stopSignal = 0;
    sigemptyset(&set_);
    for (int s : kStopSignals) sigaddset(&set_, s);
    pthread_sigmask(SIG_BLOCK, &set_, &oldMask_);
    waitMask_ = oldMask_;
    for (int s : kStopSignals) sigdelset(&waitMask_, s);
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (size_t i = 0; i < std::size(kStopSignals); ++i) {
      sigaction(kStopSignals[i], &action, &oldActions_[i]);
    }
  }
  ~SignalScope() {
    // A signal that came in after the last wait is taken here, so that the
    // old handlers (perhaps the default: end the process) do not see it.
    struct timespec zero = {0, 0};
    while (sigtimedwait(&set_, nullptr, &zero) > 0) {
    }
    for (size_t i = 0; i < std::size(kStopSignals); ++i) {
      sigaction(kStopSignals[i], &oldActions_[i], nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }
  const sigset_t* WaitMask() const { return &waitMask_; }

 private:
  sigset_t set_, oldMask_, waitMask_;
  struct sigaction oldActions_[std::size(kStopSignals)];
};

// O_NONBLOCK on the descriptor for the time of a run.
class NonBlockingScope {
 public:
  explicit NonBlockingScope(int fd) : fd_(fd), flags_(fcntl(fd, F_GETFL)) {
    if (flags_ >= 0) fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~NonBlockingScope() {
    if (flags_ >= 0) fcntl(fd_, F_SETFL, flags_);
  }
  bool Ok() const { return flags_ >= 0; }

 private:
  int fd_;
  int flags_;
};

// A stop signal that came while the run was busy: the wait that takes
// signals may never come when the line or the source always has something
// (a source that never ends, like /dev/zero), so the run looks for one
// every few milliseconds as well.
constexpr int64_t kSignalCheckNs = 10'000'000;

void TakePendingStopSignal() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  struct timespec zero = {0, 0};
  int taken = sigtimedwait(&set, nullptr, &zero);
  if (taken > 0) stopSignal = taken;
}

bool HungUpNow(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void Complain(const std::string& message) {
  std::string text = "naviko-sim: " + message + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// ---------------------------------------------------------------------------
// The run

constexpr int64_t kSecondNs = 1000000000;
constexpr int64_t kHungUpCheckNs = 100000000;  // how often a hung-up line is looked at
constexpr size_t kMaxQueued = 8;               // lines waiting to go out; more are dropped
constexpr int kStaleBytes = 2 * static_cast<int>(kTypicalLine) + 36;  // unread at the slave

class Run {
 public:
  // bridge: where the lines come from instead of the route or the replay;
  // started already.
  Run(const SimulatorOptions& o, int fd, int heldSlaveFd, std::vector<std::string> replay,
      nmea_bridge::BridgeSource* bridge = nullptr)
      : options_(o), fd_(fd), heldSlaveFd_(heldSlaveFd), maker_(o, std::move(replay)),
        bridge_(bridge) {
    intervalNs_ = static_cast<int64_t>(std::llround(kSecondNs / o.rate));
  }

  bool OpenRecorder(std::string& error) { return recorder_.Open(options_, error); }

  int Loop(const sigset_t* waitMask) {
    seenOpen_ = !HungUpNow(fd_);
    hungUp_ = !seenOpen_;
    int64_t nextLineNs = MonotonicNs();
    int64_t signalCheckNs = nextLineNs + kSignalCheckNs;
    while (stopSignal == 0) {
      int64_t now = MonotonicNs();
      if (now >= signalCheckNs) {
        signalCheckNs = now + kSignalCheckNs;
        TakePendingStopSignal();
        if (stopSignal != 0) break;
      }
      if (hangupAtNs_ < 0 && options_.hangupAfter >= 0 && sent_ >= options_.hangupAfter) {
        // A pty drops what its slave has not read when the master closes:
        // give the other side a line's time to take the last one.
        hangupAtNs_ = now + std::max(kSecondNs / 5, std::min(2 * kSecondNs, intervalNs_));
      }
      if (hangupAtNs_ >= 0 && (now >= hangupAtNs_ || SlaveTookEverything(now))) return 0;
      int64_t bridgeWakeNs = bridge_ ? bridge_->WakeAtNs() : -1;
      if (bridgeWakeNs >= 0 && now >= bridgeWakeNs) {
        ServeBridge(now, 0);
        if (!WriteQueued()) return 1;
        if (ended_) return 0;
        continue;
      }
      if (!bridge_ && Sending() && now >= nextLineNs) {
        SendLine();
        nextLineNs += intervalNs_;
        if (nextLineNs < now - 2 * intervalNs_) nextLineNs = now + intervalNs_;  // after a stall
        if (!WriteQueued()) return 1;
        if (ended_) return 0;
        continue;
      }

      int64_t waitNs = !bridge_ && Sending() ? nextLineNs - now : -1;
      if (bridgeWakeNs >= 0) waitNs = Earliest(waitNs, bridgeWakeNs - now);
      if (hangupAtNs_ >= 0) waitNs = Earliest(waitNs, std::min(hangupAtNs_ - now, kHungUpCheckNs));
      if (hungUp_) waitNs = Earliest(waitNs, kHungUpCheckNs);
      // The line (unless nobody is on it), then the bridge's source.
      struct pollfd polled[2];
      nfds_t count = 0;
      if (!hungUp_) {
        polled[count++] = {fd_, static_cast<short>(POLLIN | (queue_.empty() ? 0 : POLLOUT)), 0};
      }
      int bridgeFd = bridge_ ? bridge_->WaitFd() : -1;
      if (bridgeFd >= 0) polled[count++] = {bridgeFd, bridge_->WaitEvents(), 0};
      struct timespec timeout;
      if (waitNs >= 0) {
        timeout.tv_sec = waitNs / kSecondNs;
        timeout.tv_nsec = waitNs % kSecondNs;
      }
      int ready = ppoll(count ? polled : nullptr, count, waitNs >= 0 ? &timeout : nullptr, waitMask);
      if (ready < 0) {
        if (errno == EINTR) continue;
        Complain(std::string("poll: ") + std::strerror(errno));
        return 1;
      }
      if (bridgeFd >= 0 && polled[count - 1].revents != 0) {
        ServeBridge(MonotonicNs(), polled[count - 1].revents);
        if (!hungUp_ && !WriteQueued()) return 1;
        if (ended_) return 0;
      }
      struct pollfd& p = polled[0];
      if (hungUp_) {
        if (!HungUpNow(fd_)) hungUp_ = false, seenOpen_ = true;
        continue;
      }
      if (p.revents & POLLNVAL) {
        Complain("the line's descriptor is not open");
        return 1;
      }
      if (p.revents & POLLIN) ReadCommands();
      if (!hungUp_ && (p.revents & (POLLHUP | POLLERR))) HangUp();
      if (!hungUp_ && !(p.revents & (POLLHUP | POLLERR))) seenOpen_ = true;
      if (ended_) return 0;
      if (!hungUp_ && (p.revents & POLLOUT) && !WriteQueued()) return 1;
      if (ended_) return 0;
    }
    return 0;
  }

 private:
  static int64_t Earliest(int64_t a, int64_t b) {
    if (a < 0) return std::max<int64_t>(b, 0);
    return std::max<int64_t>(std::min(a, b), 0);
  }

  bool Sending() const {
    if (options_.silent || hangupAtNs_ >= 0) return false;
    return options_.stopAfter < 0 || sent_ < options_.stopAfter;
  }

  // Reads what the bridge's source has and queues the record lines it made.
  void ServeBridge(int64_t now, short revents) {
    std::vector<std::string> lines;
    bridge_->Serve(now, revents, lines);
    for (std::string& line : lines) {
      if (!Sending()) break;
      line += "\r\n";
      Queue(std::move(line));
    }
  }

  void SendLine() { Queue(maker_.Next()); }

  void Queue(std::string line) {
    ++sent_;
    if (hungUp_) return;  // nobody on the line: it is lost
    FlushStaleInput();
    if (queue_.size() >= kMaxQueued) return;  // the other side takes nothing: overrun
    queue_.push_back(std::move(line));
  }

  // Lines that nobody read at the held slave are dropped, as the wire would.
  void FlushStaleInput() {
    if (heldSlaveFd_ < 0) return;
    int pending = 0;
    if (ioctl(heldSlaveFd_, FIONREAD, &pending) == 0 && pending > kStaleBytes) {
      tcflush(heldSlaveFd_, TCIFLUSH);
    }
  }

  // Everything written has been read at the held slave. The pty hands
  // written bytes on to the slave a moment later, so a write within the last
  // 100 ms does not count as read yet.
  bool SlaveTookEverything(int64_t now) const {
    if (heldSlaveFd_ < 0 || !queue_.empty() || now - lastWriteNs_ < kSecondNs / 10) return false;
    int pending = 0;
    return ioctl(heldSlaveFd_, FIONREAD, &pending) == 0 && pending == 0;
  }

  // Writes what is queued, a line (or the rest of one) per write, until the
  // line takes no more. False on a failure that ends the run.
  bool WriteQueued() {
    while (!queue_.empty() && !hungUp_) {
      const std::string& line = queue_.front();
      ssize_t n = write(fd_, line.data() + written_, line.size() - written_);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        if (errno == EIO || errno == ENXIO || errno == EPIPE) {
          HangUp();
          return true;
        }
        Complain(std::string("write: ") + std::strerror(errno));
        return false;
      }
      written_ += static_cast<size_t>(n);
      lastWriteNs_ = MonotonicNs();
      if (written_ == line.size()) {
        queue_.pop_front();
        written_ = 0;
      }
    }
    return true;
  }

  // One read per wake-up: poll said there is something, so reading nothing
  // (end of file) or EIO means the other side has gone.
  void ReadCommands() {
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      recorder_.Take(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      HangUp();
    }
  }

  void HangUp() {
    queue_.clear();
    written_ = 0;
    if (seenOpen_ && !options_.ignoreHangup) {
      ended_ = true;
    } else {
      hungUp_ = true;
    }
  }

  const SimulatorOptions& options_;
  int fd_;
  int heldSlaveFd_;
  LineMaker maker_;
  nmea_bridge::BridgeSource* bridge_;
  CommandRecorder recorder_;
  int64_t intervalNs_;
  std::deque<std::string> queue_;
  size_t written_ = 0;  // of the front line
  int64_t sent_ = 0;
  int64_t hangupAtNs_ = -1;
  int64_t lastWriteNs_ = 0;
  bool seenOpen_ = false;
  bool hungUp_ = false;
  bool ended_ = false;
};

}  // namespace

bool ParseSimulatorOptions(int argc, const char* const* argv, SimulatorOptions& options,
                           std::string& error) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return ParseSimulatorOptions(args, options, error);
}

bool ParseSimulatorOptions(const std::vector<std::string>& args, SimulatorOptions& options,
                           std::string& error) {
  options = SimulatorOptions();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--help" || word == "-h") {
      options.help = true;
      return true;
    }
    if (word == "--version") {
      options.version = true;
      return true;
    }
    if (word.rfind("--", 0) != 0) {
      error = "unexpected argument " + Quoted(word);
      return false;
    }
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
        if (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0) value = args[++i];
      } else if (i + 1 < args.size()) {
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
  }
  return CheckCombination(options, error);
}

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
  --nmea-baud N        the device's rate: 4800 (default), 9600, 19200, 38400,
                       57600 or 115200
  --gpsd [HOST[:PORT]] the reports of a gpsd daemon (default localhost:2947)
  What was taken and dropped is said on the error stream at the end.

The commands it receives:
  --commands FILE      write each command line received to FILE, one a line
                       (default: to the error stream, after "command: ")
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

bool ReadRecordFile(const std::string& path, std::vector<std::string>& lines,
                    std::string& error) {
  lines.clear();
  // Without O_NONBLOCK a FIFO nobody writes to would hold the open.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = shown_text::Shown(path) + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = shown_text::Shown(path) + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = shown_text::Shown(path) + ": is a folder, not a record file";
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = shown_text::Shown(path) + ": is no regular file (a device, pipe or socket), not a record file";
    close(fd);
    return false;
  }
  if (st.st_size > kMaxReplayBytes) {
    error = shown_text::Shown(path) + ": longer than " + std::to_string(kMaxReplayBytes >> 20) + " MiB, more than a replay holds";
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // A DOS text file: every CR is dropped and a Ctrl-Z ends it. Read in
  // pieces up to the limit, whatever the file grows to meanwhile.
  std::string line;
  auto take = [&] {
    if (line.rfind("SONY", 0) == 0) lines.push_back(line);
    line.clear();
  };
  char buffer[64 * 1024];
  int64_t total = 0;
  bool ended = false;
  while (!ended) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = shown_text::Shown(path) + ": cannot be read: " + std::strerror(errno);
      close(fd);
      lines.clear();
      return false;
    }
    if (n == 0) break;
    total += n;
    if (total > kMaxReplayBytes) {
      error = shown_text::Shown(path) + ": longer than " + std::to_string(kMaxReplayBytes >> 20) + " MiB, more than a replay holds";
      close(fd);
      lines.clear();
      return false;
    }
    for (ssize_t i = 0; i < n && !ended; ++i) {
      char c = buffer[i];
      if (c == '\x1a') {
        ended = true;
      } else if (c == '\n') {
        take();
      } else if (c != '\r') {
        line += c;
      }
    }
  }
  close(fd);
  take();
  if (lines.empty()) {
    error = shown_text::Shown(path) + ": holds no record line (none begins with \"SONY\")";
    return false;
  }
  return true;
}

int RunReceiverSimulator(const SimulatorOptions& options, int fd, int heldSlaveFd) {
  std::vector<std::string> replay;
  std::string error;
  if (!(options.rate >= 0.01 && options.rate <= kMaxRate)) {
    Complain("the rate must be 0.01 to 8.7 lines a second");
    return 1;
  }
  if (!options.replayFile.empty() && !ReadRecordFile(options.replayFile, replay, error)) {
    Complain(error);
    return 1;
  }
  std::unique_ptr<nmea_bridge::BridgeSource> bridge;
  if (!options.nmeaSource.empty()) {
    bridge = nmea_bridge::MakeNmeaSource(options.nmeaSource, options.nmeaBaud);
  } else if (options.gpsd) {
    bridge = nmea_bridge::MakeGpsdSource(options.gpsdHost, options.gpsdPort);
  }
  if (bridge && !bridge->Start(MonotonicNs(), error)) {
    Complain(error);
    return 1;
  }
  Run run(options, fd, heldSlaveFd, std::move(replay), bridge.get());
  if (!run.OpenRecorder(error)) {
    Complain(error);
    return 1;
  }
  NonBlockingScope nonBlocking(fd);
  if (!nonBlocking.Ok()) {
    Complain(std::string("the line: ") + std::strerror(errno));
    return 1;
  }
  int status;
  {
    SignalScope signals;
    status = run.Loop(signals.WaitMask());
  }
  if (bridge && !options.quiet) Complain(bridge->Summary());
  return status;
}

}  // namespace receiver_sim
