// Writes a record file of a walk in central Tokyo, one fix a second: west
// along the avenue from the Marunouchi side of Tokyo Station towards the
// Imperial Palace, a wait at the lights, a few seconds without a fix beneath
// an overpass, then left at the moat and south along it towards Hibiya.
//
//   naviko-make-sample-walk FILE
//
// The output depends on nothing but this source: the noise comes from a
// fixed-seed generator of its own, and the time of day is made up.
//
// The file is a DOS text file (CR LF line ends). It starts with a title line
// and a blank line, has one more blank line in the middle, and otherwise
// holds record lines, a few of them without a valid fix (latitude
// hemisphere blank): while the receiver is still acquiring at the start and
// while the sky is hidden under the overpass.
#include <cmath>
#include <cstdio>

#include "wire/record_writer.h"
#include "wire/walk_route.h"

namespace {

using record_writer::Fix;
using walk_route::kDeg;
using walk_route::MetresToDegrees;
using walk_route::Random;
using walk_route::TurnTowards;

constexpr int kFixes = 400;
// Date groups in the order year, month, day: 19 December 2026.
constexpr char kYear[] = "26";
constexpr char kMonth[] = "12";
constexpr char kDay[] = "19";
// The receiver marks UTC with a digit in the time system column.
constexpr char kUtcMark = '0';
constexpr int kStartSecondOfDay = 1 * 3600 + 23 * 60 + 45;  // 01:23:45 UTC

// On the avenue, about 300 m west of the station's Marunouchi front.
constexpr double kStartLatitude = 35.68252;
constexpr double kStartLongitude = 139.76297;

// What the walker does from a given second on.
struct Leg {
  int from;        // second of the walk
  double bearing;  // degrees, the way the street runs
  double speed;    // km/h; 0 while standing
};

constexpr Leg kLegs[] = {
    {0, 298, 0.0},     // standing, the receiver finding its satellites
    {15, 298, 4.8},    // west along the avenue
    {60, 298, 5.2},    //
    {118, 298, 0.0},   // red light
    {147, 298, 5.4},   // across the crossing
    {165, 300, 4.6},   // the avenue bends a little
    {250, 296, 4.4},   //
    {262, 208, 3.8},   // left at the moat
    {300, 208, 0.0},   // a look across the moat
    {319, 208, 5.0},   // south along the moat
    {360, 202, 5.6},   //
    {385, 202, 4.2},   //
};

const Leg& LegAt(int second) {
  const Leg* leg = &kLegs[0];
  for (const Leg& l : kLegs) {
    if (l.from <= second) leg = &l;
  }
  return *leg;
}

// Seconds with no fix.
bool Acquiring(int second) { return second < 3; }
bool UnderOverpass(int second) { return second >= 176 && second < 184; }
// Seconds under the trees by the moat, which weaken every signal.
bool UnderTrees(int second) { return second >= 338 && second < 352; }

// A satellite in view, and the seconds in which buildings hide it.
struct Satellite {
  int number;
  double level;  // typical signal level
  int hiddenFrom, hiddenTo;
  int hiddenFrom2, hiddenTo2;
};

constexpr Satellite kSky[] = {
    {2, 48, -1, -1, -1, -1},      {5, 44, -1, -1, -1, -1},   {9, 40, 330, 372, -1, -1},
    {12, 37, 88, 124, -1, -1},    {15, 31, 60, 140, -1, -1}, {18, 42, -1, -1, -1, -1},
    {21, 35, 200, 242, 300, 322}, {26, 38, 150, 163, -1, -1}, {29, 28, 0, 271, -1, -1},
};
constexpr int kSkyCount = sizeof kSky / sizeof kSky[0];
constexpr double kUsedLevel = 34;  // weaker signals are only tracked

bool Hidden(const Satellite& s, int second) {
  return (second >= s.hiddenFrom && second < s.hiddenTo) ||
         (second >= s.hiddenFrom2 && second < s.hiddenTo2);
}

void PutLine(std::FILE* file, const char* text) {
  std::fputs(text, file);
  std::fputs("\r\n", file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argc > 0 ? argv[0] : "naviko-make-sample-walk");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }

  Random random(0x70C10D0C1219ULL);
  PutLine(file, "Tokyo walk, Marunouchi to the palace moat, one fix a second");
  PutLine(file, "");

  // The walker's true state.
  double lat = kStartLatitude, lon = kStartLongitude;
  double heading = kLegs[0].bearing, speed = 0.0;
  // Slowly wandering errors of the receiver: position (m), altitude (m),
  // signal levels, DOP.
  double errNorth = 0.0, errEast = 0.0, errAlt = 0.0, dopWander = 0.0;
  double levelWander[kSkyCount] = {};

  Fix last;  // the last line written with a valid fix
  double shownDirection = heading;
  int invalidLines = 0;

  for (int t = 0; t < kFixes; ++t) {
    // Move the walker for the second that has passed.
    const Leg& leg = LegAt(t);
    double target = leg.speed == 0.0 ? 0.0 : leg.speed + 0.25 * random.Noise();
    double accel = target - speed;
    if (accel > 1.8) accel = 1.8;
    if (accel < -2.5) accel = -2.5;
    speed = std::fmax(0.0, speed + accel);
    if (speed > 0.0) heading = TurnTowards(heading, leg.bearing + 1.5 * random.Noise(), 30.0);
    double metres = speed / 3.6;
    double dLat, dLon;
    MetresToDegrees(lat, metres * std::cos(heading * kDeg), metres * std::sin(heading * kDeg),
                    dLat, dLon);
    lat += dLat;
    lon += dLon;

    errNorth = 0.96 * errNorth + 0.55 * random.Noise();
    errEast = 0.96 * errEast + 0.55 * random.Noise();
    errAlt = 0.97 * errAlt + 0.6 * random.Noise();
    dopWander = 0.9 * dopWander + 0.05 * random.Noise();

    Fix fix;
    const char* groups[3] = {kYear, kMonth, kDay};
    for (int g = 0; g < 3; ++g) {
      fix.date[g][0] = groups[g][0];
      fix.date[g][1] = groups[g][1];
    }
    fix.timeSystem = kUtcMark;
    int secondOfDay = (kStartSecondOfDay + t) % 86400;
    fix.hour = secondOfDay / 3600;
    fix.minute = secondOfDay / 60 % 60;
    fix.second = secondOfDay % 60;

    // The satellites: the receiver lists the strongest eight it tracks.
    walk_route::TrackedSatellite tracked[kSkyCount];
    int trackedCount = 0;
    for (int i = 0; i < kSkyCount; ++i) {
      levelWander[i] = 0.85 * levelWander[i] + 0.8 * random.Noise();
      const Satellite& s = kSky[i];
      double level = s.level + levelWander[i];
      if (Hidden(s, t)) continue;
      if (UnderTrees(t)) level -= 7.0;
      if (Acquiring(t)) {
        if (i >= 3 + 2 * t) continue;  // channels lock on one after another
        level -= 12.0 - 4.0 * t;
      }
      if (UnderOverpass(t)) {
        if (i % 3 != 0) continue;  // a few weak signals get through
        level -= 20.0;
      }
      tracked[trackedCount++] = {s.number, std::fmax(1.0, level)};
    }
    bool valid = !Acquiring(t) && !UnderOverpass(t);
    int used = walk_route::ListSatellites(fix, tracked, trackedCount, valid, kUsedLevel);

    if (valid) {
      double dLatErr, dLonErr;
      MetresToDegrees(lat, errNorth, errEast, dLatErr, dLonErr);
      record_writer::SetPosition(fix, lat + dLatErr, lon + dLonErr);
      double altitude = 15.0 + 8.0 * std::sin(t / 80.0) + errAlt;
      fix.altitude = std::fmin(40.0, std::fmax(3.0, altitude));
      double shownSpeed = speed < 0.3 ? 0.0 : std::fmax(0.0, speed + 0.2 * random.Noise());
      fix.velocity = shownSpeed;
      if (shownSpeed >= 0.5) shownDirection = heading + 2.0 * random.Noise();
      fix.direction = shownDirection;
      walk_route::SetDop(fix, used, dopWander);
    } else {
      // No fix: the receiver repeats the last position it had (the start
      // position before the first fix) with a blank hemisphere.
      if (Acquiring(t)) {
        record_writer::SetPosition(fix, kStartLatitude, kStartLongitude);
        fix.altitude = 0.0;
        fix.direction = 0.0;
        record_writer::MarkNoFix(fix, nullptr);
      } else {
        record_writer::MarkNoFix(fix, &last);
      }
      ++invalidLines;
    }

    if (!record_writer::WriteRecordLine(fix, file)) {
      std::perror(argv[1]);
      std::fclose(file);
      return 1;
    }
    if (valid) last = fix;
    if (t == 131) PutLine(file, "");  // where two logs of the walk were joined
  }

  if (std::fclose(file) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%s: %d record lines (%d without a fix), 3 other lines\n", argv[1], kFixes,
              invalidLines);
  return 0;
}
