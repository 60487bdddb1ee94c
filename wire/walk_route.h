// Pieces shared by the programs that make up receiver output along a route:
// the sample walk generator and the receiver simulator. A fixed-seed random
// generator (the same numbers on every host and compiler), metres to
// degrees, turning towards a bearing, and the receiver's way of listing its
// satellites and choosing a DOP code.
//
// Header only, no global state.
#pragma once

#include <cmath>
#include <cstdint>

#include "wire/record_writer.h"

namespace walk_route {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDeg = kPi / 180.0;

// A small deterministic generator (xorshift64*).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1DULL) >> 32);
  }
  // Uniform in [0, 1).
  double Uniform() { return Next() / 4294967296.0; }
  // Roughly normal, mean 0, standard deviation 1 (sum of four uniforms).
  double Noise() { return (Uniform() + Uniform() + Uniform() + Uniform() - 2.0) * 1.7320508; }
  // Uniform in [0, n); n > 0.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Uniform() * n); }

 private:
  uint64_t state_;
};

// The heading from, turned towards to by at most maxStep degrees, in [0, 360).
inline double TurnTowards(double from, double to, double maxStep) {
  double diff = std::remainder(to - from, 360.0);
  if (diff > maxStep) diff = maxStep;
  if (diff < -maxStep) diff = -maxStep;
  double result = std::fmod(from + diff + 360.0, 360.0);
  return result;
}

// Metres north and east to degrees of latitude and longitude at latitude
// lat (WGS 84 ellipsoid radii).
inline void MetresToDegrees(double lat, double north, double east, double& dLat, double& dLon) {
  const double a = 6378137.0;
  const double e2 = 0.00669437999014;
  double s = std::sin(lat * kDeg);
  double w = std::sqrt(1.0 - e2 * s * s);
  double meridian = a * (1.0 - e2) / (w * w * w);
  double normal = a / w;
  dLat = north / meridian / kDeg;
  dLon = east / (normal * std::cos(lat * kDeg)) / kDeg;
}

// Typical HDOP for a number of satellites used.
inline double TypicalHdop(int used) {
  static constexpr double kHdop[] = {9.9, 9.9, 9.9, 6.0, 3.3, 2.2, 1.7, 1.4, 1.2};
  return kHdop[used < 0 ? 0 : used > 8 ? 8 : used];
}

// A satellite the receiver tracks, with its signal level.
struct TrackedSatellite {
  int number;
  double level;
};

// Lists the satellites of tracked[0..count) in fix as the receiver does:
// the strongest eight (tracked is trimmed to them, in their order), each
// marked used when the line has a fix and its level is at least usedLevel;
// a fix needs four, so when fewer are that strong the strongest weak ones
// are used as well. Returns the number used.
inline int ListSatellites(record_writer::Fix& fix, TrackedSatellite* tracked, int& count,
                          bool valid, double usedLevel) {
  while (count > record_writer::kMaxSatellites) {
    int weakest = 0;
    for (int i = 1; i < count; ++i) {
      if (tracked[i].level < tracked[weakest].level) weakest = i;
    }
    for (int i = weakest; i + 1 < count; ++i) tracked[i] = tracked[i + 1];
    --count;
  }
  int used = 0;
  fix.svCount = count;
  for (int i = 0; i < count; ++i) {
    bool strong = valid && tracked[i].level >= usedLevel;
    fix.sv[i] = {record_writer::SatelliteCode(tracked[i].number),
                 static_cast<int>(std::lround(tracked[i].level)), strong};
    if (strong) ++used;
  }
  while (valid && used < 4 && used < count) {
    int best = -1;
    for (int i = 0; i < count; ++i) {
      if (!fix.sv[i].used && (best < 0 || tracked[i].level > tracked[best].level)) best = i;
    }
    fix.sv[best].used = true;
    ++used;
  }
  return used;
}

// The DOP code and kind for a fix from used satellites: a PDOP (kind "4")
// with five or more, an HDOP (kind "3") with four. wander is the receiver's
// slowly changing relative error of the DOP (around 0).
inline void SetDop(record_writer::Fix& fix, int used, double wander) {
  double hdop = TypicalHdop(used) * (1.0 + wander);
  if (used >= 5) {
    fix.dopKind = '4';
    fix.dopCode = record_writer::DopCodeFor(hdop * 1.7);
  } else {
    fix.dopKind = '3';
    fix.dopCode = record_writer::DopCodeFor(hdop);
  }
}

}  // namespace walk_route
