// GPX 1.0 and 1.1 read with expat, for naviko-import: the track points,
// route points and waypoints with their position, elevation, time, and the
// speed, course, DOP and satellites used where the file gives them. A point
// with a field that cannot be used is left out, and said in Skips; the rest
// are read.
//
// The input is taken as hostile. A document type declaration is refused
// (so there are no entities to expand and nothing external is loaded), and
// so is nesting deeper than Limits::maxDepth, a single tag, comment or other
// piece of markup longer than Limits::maxMarkup bytes, and more than
// Limits::maxPoints points. Every piece of the input quoted in a message is
// shown escaped (platform/host/shown_text.h). Text is read as it streams past, and only the
// short text of the fields a point keeps is held: memory stays bounded
// whatever the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace gpx_reader {

enum class PointKind { kTrack, kRoute, kWaypoint };

struct Point {
  PointKind kind = PointKind::kTrack;
  // Points of the same track segment or route share it; every waypoint has
  // one of its own.
  int segment = 0;
  double latitude = 0, longitude = 0;  // degrees, north and east positive
  bool hasElevation = false;
  double elevation = 0;  // metres
  bool hasTime = false;
  int64_t time = 0;  // UTC seconds since 1970-01-01
  bool hasSpeed = false;
  double speed = 0;  // metres a second (GPX 1.0 <speed>, or an extension's)
  bool hasCourse = false;
  double course = 0;  // degrees from true north
  bool hasPdop = false, hasHdop = false;
  double pdop = 0, hdop = 0;
  bool hasSatellites = false;
  int satellites = 0;  // <sat>: the satellites used
};

// Points left out for a field that cannot be used (a <time> that is no
// time, an <ele> that is no number): how many, and for the first
// kMaxSkipNotes of them "LINE:COLUMN: what is wrong", the place the field's
// text starts.
struct Skips {
  static constexpr size_t kMaxSkipNotes = 20;
  size_t count = 0;
  std::vector<std::string> notes;
};

struct Limits {
  size_t maxPoints = 1000000;
  int maxDepth = 64;
  size_t maxMarkup = size_t{1} << 20;
  // The years (UTC) a point's <time> may fall in: a time outside them is
  // not usable, and its point is left out.
  int64_t earliestYear = INT64_MIN, latestYear = INT64_MAX;
};

class Reader {
 public:
  explicit Reader(const Limits& limits = Limits());
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Parses the next bytes of the document; last marks its end. False once
  // the document is found wrong; Error() then tells why.
  bool Feed(const char* data, size_t size, bool last);
  // "LINE:COLUMN: what is wrong".
  const std::string& Error() const;
  const std::vector<Point>& Points() const;
  const Skips& Skipped() const;

  // The parse's state, which expat's callbacks reach.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Reads the whole of file. False with error set when it is no usable GPX.
// The points left out go to skips when it is given.
bool ReadGpx(std::FILE* file, std::vector<Point>& points, std::string& error, const Limits& limits = Limits(),
             Skips* skips = nullptr);

// An xsd:dateTime ("2026-12-19T01:23:45Z", fractions of a second rounded,
// a zone offset applied, no zone taken as UTC) as UTC seconds since 1970.
bool ParseDateTime(const std::string& text, int64_t& seconds);

}  // namespace gpx_reader
