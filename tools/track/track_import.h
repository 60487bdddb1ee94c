// GPX points made into record lines, for naviko-import.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/track/gpx_reader.h"
#include "wire/record_writer.h"
#include "tools/track/utc_time.h"

namespace track_import {

// The points to use: those of kind, or, without one, the track points when
// the file has any, else the route points, else the waypoints.
std::vector<gpx_reader::Point> SelectPoints(const std::vector<gpx_reader::Point>& points,
                                            std::optional<gpx_reader::PointKind> kind);

// The years a record line's two-digit year holds (utc_time::FullYear): a
// time outside them would read back a hundred years off.
inline constexpr int kFirstRecordYear = 1980, kLastRecordYear = 2079;

// The limits the GPX file is read with: gpx_reader's own, and a <time>
// outside the record's years is not usable (its point is left out).
inline gpx_reader::Limits ImportLimits() {
  gpx_reader::Limits limits;
  limits.earliestYear = kFirstRecordYear;
  limits.latestYear = kLastRecordYear;
  return limits;
}

struct ImportNotes {
  long withoutTime = 0;
};

// One fix per point, in order. Position rounded by the writer to tenths of
// a second of arc; altitude to whole metres; the time as UTC (time system
// mark "0") with the date groups in order; the times are those read with
// ImportLimits, within the record's years. Speed and heading: the point's
// own <speed> and <course> where it has them; otherwise from the point
// before it in the same segment (the first from the one after it): the
// speed from distance and time (0 without two times), the heading the
// bearing between them, held from the point before while the two are less
// than a metre apart. The satellites used (<sat>): that many channels in
// use, numbered 1 up (GPX does not say which), at most 8.
// Each fix goes to put as it is made; false from put stops the walk.
void MakeFixes(const std::vector<gpx_reader::Point>& points, utc_time::DateOrder order, ImportNotes& notes,
               const std::function<bool(const record_writer::Fix&)>& put);

// Distance (metres) and initial bearing (degrees from north) from a to b
// on the sphere of the Earth's mean radius.
void DistanceAndBearing(double lat1, double lon1, double lat2, double lon2, double& metres, double& bearing);

}  // namespace track_import
