// Record lines for the benchmarks: a long, varied trip that never settles
// into a pattern. Legs of random length, heading and speed (standing, walking,
// cycling, driving) inside the area of the sample map (samples/tokyo.ini),
// turning back at its edges; a receiver error that wanders; satellites rising,
// setting and changing level; now and then a few seconds without a fix. One
// fix a second, the date moving on at midnight.
//
// Header only; a fixed seed gives the same lines on every host.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "wire/record_writer.h"
#include "wire/walk_route.h"

namespace bench_walk {

// Inside the sample map's corners, with a margin.
inline constexpr double kSouth = 35.68190, kNorth = 35.68440;
inline constexpr double kWest = 139.75600, kEast = 139.76640;

class Trip {
 public:
  explicit Trip(uint64_t seed = 0x5eed0b3ac4ULL) : random_(seed) {}

  // The next record line (108 characters and a NUL); true when it holds a
  // valid fix.
  bool Next(char out[record_writer::kRecordLength + 1]) {
    using walk_route::kDeg;
    if (legLeft_ <= 0) NewLeg();
    --legLeft_;

    // Moving on for a second, turned back at the area's edges.
    speed_ += std::fmax(-2.0, std::fmin(2.0, legSpeed_ + 0.3 * random_.Noise() - speed_));
    if (speed_ < 0) speed_ = 0;
    heading_ = walk_route::TurnTowards(heading_, legBearing_ + 3.0 * random_.Noise(), 25.0);
    double metres = speed_ / 3.6;
    double dLat, dLon;
    walk_route::MetresToDegrees(lat_, metres * std::cos(heading_ * kDeg), metres * std::sin(heading_ * kDeg), dLat,
                                dLon);
    lat_ += dLat;
    lon_ += dLon;
    if (lat_ < kSouth || lat_ > kNorth) {
      lat_ = std::fmax(kSouth, std::fmin(kNorth, lat_));
      legBearing_ = std::fmod(540.0 - legBearing_, 360.0);
      heading_ = std::fmod(540.0 - heading_, 360.0);
    }
    if (lon_ < kWest || lon_ > kEast) {
      lon_ = std::fmax(kWest, std::fmin(kEast, lon_));
      legBearing_ = std::fmod(360.0 - legBearing_, 360.0);
      heading_ = std::fmod(360.0 - heading_, 360.0);
    }
    errNorth_ = 0.95 * errNorth_ + 0.6 * random_.Noise();
    errEast_ = 0.95 * errEast_ + 0.6 * random_.Noise();
    errAlt_ = 0.97 * errAlt_ + 0.8 * random_.Noise();
    dopWander_ = 0.9 * dopWander_ + 0.05 * random_.Noise();

    // Now and then a few seconds without a fix.
    if (outage_ > 0) {
      --outage_;
    } else if (random_.Below(400) == 0) {
      outage_ = 2 + static_cast<int>(random_.Below(8));
    }
    bool valid = outage_ == 0;

    record_writer::Fix fix;
    int day = static_cast<int>(second_ / 86400);
    int date[3] = {26 + day / 336 % 70, 1 + day / 28 % 12, 1 + day % 28};
    for (int g = 0; g < 3; ++g) {
      fix.date[g][0] = static_cast<char>('0' + date[g] / 10);
      fix.date[g][1] = static_cast<char>('0' + date[g] % 10);
    }
    fix.timeSystem = (day & 1) ? 'G' : '0';
    int secondOfDay = static_cast<int>(second_ % 86400);
    fix.hour = secondOfDay / 3600;
    fix.minute = secondOfDay / 60 % 60;
    fix.second = secondOfDay % 60;
    ++second_;

    // Twelve satellites, each rising and setting on a period of its own.
    walk_route::TrackedSatellite tracked[12];
    int trackedCount = 0;
    for (int i = 0; i < 12; ++i) {
      level_[i] = 0.85 * level_[i] + 1.2 * random_.Noise();
      double elevation = std::sin((static_cast<double>(second_) / (2400.0 + 370.0 * i)) + i);
      if (elevation < -0.1) continue;
      double level = 30 + 18 * elevation + level_[i] - (valid ? 0 : 15);
      tracked[trackedCount++] = {kNumbers[i], std::fmax(1.0, std::fmin(99.0, level))};
    }
    int used = walk_route::ListSatellites(fix, tracked, trackedCount, valid, 34.0);
    if (valid && used < 4) {  // too few for a fix
      valid = false;
      used = walk_route::ListSatellites(fix, tracked, trackedCount, valid, 34.0);
    }
    if (used == 8) {
      // Seven at most: with eight the status screen's row 6 runs to column
      // 80 and moves the relative line down, which the benchmarks' expected
      // screens do not follow.
      int weakest = 0;
      for (int k = 1; k < 8; ++k) {
        if (fix.sv[k].level < fix.sv[weakest].level) weakest = k;
      }
      fix.sv[weakest].used = false;
      --used;
    }

    double dLatErr, dLonErr;
    walk_route::MetresToDegrees(lat_, errNorth_, errEast_, dLatErr, dLonErr);
    record_writer::SetPosition(fix, lat_ + dLatErr, lon_ + dLonErr);
    fix.altitude = 20.0 + 15.0 * std::sin(static_cast<double>(second_) / 600.0) + errAlt_;
    fix.velocity = speed_ < 0.3 ? 0.0 : speed_ + 0.3 * random_.Noise();
    if (fix.velocity >= 0.5) shownDirection_ = heading_ + 2.0 * random_.Noise();
    fix.direction = shownDirection_;
    if (valid) {
      walk_route::SetDop(fix, used, dopWander_);
    } else {
      fix.latHemisphere = ' ';
      fix.velocity = 0.0;
      fix.dopCode = 'P';
      fix.dopKind = '3';
    }
    record_writer::FormatRecordLine(fix, out);
    return valid;
  }

 private:
  static constexpr int kNumbers[12] = {2, 5, 9, 12, 15, 18, 21, 24, 26, 27, 29, 31};

  void NewLeg() {
    legLeft_ = 10 + static_cast<int>(random_.Below(110));
    legBearing_ = random_.Uniform() * 360.0;
    static constexpr double kSpeeds[] = {0.0, 4.5, 5.5, 15.0, 30.0, 45.0};
    legSpeed_ = kSpeeds[random_.Below(6)] * (0.8 + 0.4 * random_.Uniform());
  }

  walk_route::Random random_;
  double lat_ = (kSouth + kNorth) / 2, lon_ = (kWest + kEast) / 2;
  double heading_ = 0, speed_ = 0, shownDirection_ = 0;
  double legBearing_ = 0, legSpeed_ = 0;
  int legLeft_ = 0, outage_ = 0;
  double errNorth_ = 0, errEast_ = 0, errAlt_ = 0, dopWander_ = 0;
  double level_[12] = {};
  int64_t second_ = 1 * 3600 + 23 * 60 + 45;
};

// What a written record file holds.
struct RecordFile {
  long records = 0;     // record lines
  long validFixes = 0;  // of them with a valid fix: the COUNT at the end of a replay
  std::string firstValid, last;  // 108 characters each
  long long bytes = 0;
};

// Writes count record lines (CR LF) to path, a title line first; the last
// line is always a valid fix. Returns false when the file cannot be written.
inline bool WriteRecordFile(const std::string& path, long count, RecordFile& info, uint64_t seed = 0x5eed0b3ac4ULL) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fputs("naviko benchmark trip, one fix a second\r\n", f);
  Trip trip(seed);
  info = {};
  char line[record_writer::kRecordLength + 1];
  for (long i = 0; i < count; ++i) {
    bool valid = trip.Next(line);
    while (i == count - 1 && !valid) valid = trip.Next(line);
    if (valid) {
      if (info.validFixes == 0) info.firstValid = line;
      ++info.validFixes;
    }
    std::fwrite(line, 1, record_writer::kRecordLength, f);
    std::fwrite("\r\n", 1, 2, f);
    ++info.records;
  }
  info.last = line;
  info.bytes = std::ftell(f);
  return std::fclose(f) == 0;
}

}  // namespace bench_walk
