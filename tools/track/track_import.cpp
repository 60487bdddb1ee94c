/*
 * Turns GPX points into the fixes that become record lines. SelectPoints narrows the input to one
 * kind, keeping its order, and MakeFixes walks the result, handing each finished fix to a callback
 * that can stop it. Speed and heading missing from a point are worked out by DistanceAndBearing
 * from a neighbour in the same segment, so points of a segment must stay adjacent and in order.
 */
#include "tools/track/track_import.h"

#include <algorithm>
#include <cmath>

namespace track_import {
namespace {

using gpx_reader::Point;
using gpx_reader::PointKind;

constexpr double kEarthRadius = 6371008.8;  // metres, the mean radius
constexpr double kRadians = 3.14159265358979323846 / 180;
// Two points closer than this give no direction of their own.
constexpr double kHeadingDistance = 1.0;

void PutTwoDigits(char group[3], int value) {
  group[0] = static_cast<char>('0' + value / 10 % 10);
  group[1] = static_cast<char>('0' + value % 10);
  group[2] = '\0';
}

void SetTime(record_writer::Fix& fix, int64_t seconds, utc_time::DateOrder order) {
  // Rounds down, so that times before 1970 fall in the right day: -1 gives day -1 and 86399
  // seconds into it, 23:59:59 on 31 December 1969. Plain division would give day 0 and a negative
  // time of day.
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t inDay = seconds - days * 86400;
  int64_t year;
  int month, day;
  utc_time::CivilFromDays(days, year, month, day);
  utc_time::GroupIndex index = utc_time::Groups(order);
  PutTwoDigits(fix.date[index.year], static_cast<int>(((year % 100) + 100) % 100));
  PutTwoDigits(fix.date[index.month], month);
  PutTwoDigits(fix.date[index.day], day);
  fix.timeSystem = '0';  // a digit: UTC
  fix.hour = static_cast<int>(inDay / 3600);
  fix.minute = static_cast<int>(inDay / 60 % 60);
  fix.second = static_cast<int>(inDay % 60);
}

}  // namespace

// The haversine formula on a sphere; the bearing is the one at the first point, from 0 at north
// through 90 at east.
void DistanceAndBearing(double lat1, double lon1, double lat2, double lon2, double& metres, double& bearing) {
  double p1 = lat1 * kRadians, p2 = lat2 * kRadians, dl = (lon2 - lon1) * kRadians;
  double a = std::sin((p2 - p1) / 2) * std::sin((p2 - p1) / 2) +
             std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  // Rounding can lift a slightly above 1 for opposite points, where asin would give NaN.
  metres = 2 * kEarthRadius * std::asin(std::sqrt(std::fmin(1.0, a)));
  bearing = std::atan2(std::sin(dl) * std::cos(p2), std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl)) /
            kRadians;
  if (bearing < 0) bearing += 360;
}

std::vector<Point> SelectPoints(const std::vector<Point>& points, std::optional<PointKind> kind) {
  if (!kind) {
    for (PointKind k : {PointKind::kTrack, PointKind::kRoute, PointKind::kWaypoint}) {
      for (const Point& p : points) {
        if (p.kind == k) {
          kind = k;
          break;
        }
      }
      if (kind) break;
    }
  }
  std::vector<Point> selected;
  for (const Point& p : points) {
    if (kind && p.kind == *kind) selected.push_back(p);
  }
  return selected;
}

void MakeFixes(const std::vector<Point>& points, utc_time::DateOrder order, ImportNotes& notes,
               const std::function<bool(const record_writer::Fix&)>& put) {
  // Kept from point to point, so that a stop keeps the last direction of travel; each new segment
  // starts again at 0.
  double heading = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const Point& p = points[i];
    bool segmentStart = i == 0 || points[i - 1].segment != p.segment;
    if (segmentStart) heading = 0;
    record_writer::Fix fix;
    record_writer::SetPosition(fix, p.latitude, p.longitude);
    // naviko reads the altitude into a 16-bit number.
    fix.altitude = p.hasElevation ? std::fmax(-9999.0, std::fmin(32767.0, p.elevation)) : 0.0;
    if (p.hasTime) {
      SetTime(fix, p.time, order);
    } else {
      ++notes.withoutTime;
    }

    // The pair of points the motion is taken from.
    const Point* from = nullptr;
    const Point* to = nullptr;
    // A point looks back to the one before it. The first of a segment has none and looks ahead,
    // and a segment of one point gets speed 0 and heading 0.
    if (!segmentStart) {
      from = &points[i - 1];
      to = &p;
    } else if (i + 1 < points.size() && points[i + 1].segment == p.segment) {
      from = &p;
      to = &points[i + 1];
    }
    double speed = 0;
    if (from) {
      double metres, bearing;
      DistanceAndBearing(from->latitude, from->longitude, to->latitude, to->longitude, metres, bearing);
      if (metres >= kHeadingDistance) heading = bearing;
      // Equal or backward times leave the speed at 0, which also avoids a division by zero. 100
      // metres in 10 seconds give 36 km/h.
      if (from->hasTime && to->hasTime && to->time > from->time) {
        speed = metres / static_cast<double>(to->time - from->time) * 3.6;
      }
    }
    // The file's own value goes first; GPX has metres a second, the record km/h.
    fix.velocity = p.hasSpeed ? p.speed * 3.6 : speed;
    fix.direction = p.hasCourse ? p.course : heading;
    if (p.hasPdop) {
      fix.dopCode = record_writer::DopCodeFor(p.pdop);
      fix.dopKind = '4';
    } else if (p.hasHdop) {
      fix.dopCode = record_writer::DopCodeFor(p.hdop);
      fix.dopKind = '3';
    }
    // GPX says how many satellites were used, not which: that many
    // channels used, numbered from 1, their signal level unknown (0).
    if (p.hasSatellites) {
      fix.svCount = std::min(p.satellites, record_writer::kMaxSatellites);
      for (int k = 0; k < fix.svCount; ++k) {
        fix.sv[k].code = record_writer::SatelliteCode(k + 1);
        fix.sv[k].used = true;
      }
    }
    if (!put(fix)) return;
  }
}

}  // namespace track_import
