// The route the simulator makes up its fixes along: a receiver moving at a
// steady speed and turn, with the noise of a real one, under a sky of
// satellites that climb, set and hide behind buildings. And the seeds of
// the simulator's random streams.
#pragma once

#include <cstdint>

#include "wire/sim_options.h"
#include "wire/record_writer.h"
#include "wire/walk_route.h"

namespace receiver_sim::detail {

using record_writer::Fix;
using walk_route::Random;

// ---------------------------------------------------------------------------
// Random streams: one per purpose, so that turning a fault on does not
// change the route.

uint64_t StreamSeed(uint64_t seed, uint64_t stream);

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

inline constexpr int kSkySize = 11;

class RouteReceiver {
 public:
  explicit RouteReceiver(const SimulatorOptions& o);

  // The fix dtS seconds after the previous one (the first: at the start).
  void Next(double dtS, Fix& fix);

 private:
  void Move(double dtS);
  int TrackSatellites(double dtS, walk_route::TrackedSatellite* tracked);

  Random random_;
  SkySatellite sky_[kSkySize];
  double lat_, lon_, heading_, speed_, turn_, altitude_;
  double shownDirection_;
  double elapsedS_ = 0.0;
  double errNorth_ = 0.0, errEast_ = 0.0, errAlt_ = 0.0, dopWander_ = 0.0;
  bool first_ = true;
};

}  // namespace receiver_sim::detail
