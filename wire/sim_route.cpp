// The route receiver's fixes and its sky, and the seeds of the random
// streams.
#include "wire/sim_route.h"

#include <cmath>

namespace receiver_sim::detail {
namespace {

// Plays a receiver that moves along a route under a changing sky. Each fix after the first moves
// the true position, then renews the errors, tracks the satellites and fills in the fix, with the
// DOP last because it needs the number of satellites used. All chance comes from one seeded
// stream, so adding or reordering a draw changes the output that follows for the same seed.
constexpr double kTrackedLevel = 22.0;  // weaker signals are lost
constexpr double kUsedLevel = 34.0;     // weaker ones are only tracked
constexpr int kAlwaysTracked = 5;       // buildings never hide more than this leaves

}  // namespace

uint64_t StreamSeed(uint64_t seed, uint64_t stream) {
  // splitmix64 of the two; never 0, which would stall xorshift.
  uint64_t z = seed + 0x9E3779B97F4A7C15ULL * (stream + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return z == 0 ? 0x2545F4914F6CDD1DULL : z;
}

RouteReceiver::RouteReceiver(const SimulatorOptions& o)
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
    // Draws again until the number is new, so kSkySize must not exceed 32 or this would never end.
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

void RouteReceiver::Next(double dtS, Fix& fix) {
  if (first_) {
    first_ = false;
  } else {
    Move(dtS);
  }
  // Each error keeps most of its last value, so the shown position drifts instead of jumping. The
  // errors are added to the fix only, never to lat_ and lon_.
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
  // Below 0.5 km/h the last direction shown is repeated, so it does not jitter while standing.
  if (shownSpeed >= 0.5) shownDirection_ = heading_ + 1.5 * random_.Noise();
  fix.direction = shownDirection_;
  walk_route::SetDop(fix, used, dopWander_);
}

void RouteReceiver::Move(double dtS) {
  elapsedS_ += dtS;
  heading_ = std::fmod(heading_ + turn_ * dtS / 60.0 + 360.0, 360.0);
  // fmod keeps the sign. From heading 0, a turn of -3600 degrees a minute over 100 s gives -5640
  // after the added 360, then -240, and this makes it 120.
  if (heading_ < 0.0) heading_ += 360.0;
  double metres = speed_ / 3.6 * dtS;
  double dLat, dLon;
  walk_route::MetresToDegrees(lat_, metres * std::cos(heading_ * walk_route::kDeg),
                              metres * std::sin(heading_ * walk_route::kDeg), dLat, dLon);
  lat_ = std::fmax(-89.5, std::fmin(89.5, lat_ + dLat));
  // Wraps at the date line: 180.5 becomes -179.5.
  lon_ = std::remainder(lon_ + dLon, 360.0);
}

int RouteReceiver::TrackSatellites(double dtS, walk_route::TrackedSatellite* tracked) {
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

}  // namespace receiver_sim::detail
