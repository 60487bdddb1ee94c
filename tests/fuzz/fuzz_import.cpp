// Any bytes as a GPX file for naviko-import's conversion, in-process: read
// with the limits the tool reads with (and small ones for points, depth and
// markup), the points chosen, made into record lines, written through the
// tools' output file and read back as naviko's replay reads them. Every
// line is a record line of 108 characters and a CR LF; every point comes
// back as a valid fix at its place to half a tenth of a second of arc, at
// its time to the second, with its elevation in whole metres, its own speed
// and course where it has them, and its satellites; nothing but the record
// file is left in the folder.
//
// Input: a byte of choices (bits 0-1 the points: chosen by the tool, track,
// route or waypoints; bits 2-3 the date order; bit 4 a stop after as many
// fixes as the second byte says), then the GPX.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_machine.h"
#include "tools/common/output_file.h"
#include "tools/track/gpx_reader.h"
#include "tools/track/record_track.h"
#include "tools/track/track_import.h"
#include "wire/record_writer.h"

namespace {

using gpx_reader::Point;
using gpx_reader::PointKind;

// What the record's columns hold of a value the writer was given.
long Rounded(double value, double low, double high) { return std::lround(std::fmax(low, std::fmin(high, value))); }

long HeadingColumn(double degrees) {
  double heading = std::fmod(degrees, 360.0);
  if (!(heading >= 0.0)) heading = heading < 0.0 ? heading + 360.0 : 0.0;
  return std::lround(heading) % 360;
}

// The entries of the scratch folder besides the kept one.
std::vector<std::string> FolderEntries() {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(".", ignored)) {
    std::string name = entry.path().filename().string();
    if (name != kFuzzKept) names.push_back(name);
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  FuzzSweep(true);
  if (size < 2) return 0;
  const uint8_t choices = data[0];
  static const std::optional<PointKind> kKinds[] = {std::nullopt, PointKind::kTrack, PointKind::kRoute,
                                                    PointKind::kWaypoint};
  const std::optional<PointKind> kind = kKinds[choices & 3];
  const auto order = static_cast<utc_time::DateOrder>((choices >> 2 & 3) % 3);
  const bool stops = choices & 0x10;
  const size_t stopAfter = data[1];

  gpx_reader::Limits limits = track_import::ImportLimits();
  limits.maxPoints = 256;
  limits.maxDepth = 16;
  limits.maxMarkup = 4096;
  gpx_reader::Reader reader(limits);
  if (!reader.Feed(reinterpret_cast<const char*>(data + 2), size - 2, true)) return 0;
  const std::vector<Point> selected = track_import::SelectPoints(reader.Points(), kind);
  for (const Point& p : selected) {
    if (kind && p.kind != *kind) __builtin_trap();
    if (!kind && p.kind != selected.front().kind) __builtin_trap();
  }
  if (selected.empty()) return 0;

  output_file::Output output;
  std::string error;
  if (!output.Open("import.rec", error) || output.InPlace()) __builtin_trap();
  track_import::ImportNotes notes;
  size_t made = 0;
  std::vector<record_writer::Fix> fixes;
  track_import::MakeFixes(selected, order, notes, [&](const record_writer::Fix& fix) {
    char line[record_writer::kRecordLength + 1];
    record_writer::FormatRecordLine(fix, line);
    if (std::strlen(line) != record_writer::kRecordLength || std::memcmp(line, "SONY", 4) != 0) __builtin_trap();
    if (!record_writer::WriteRecordLine(fix, output.File())) __builtin_trap();
    fixes.push_back(fix);
    ++made;
    return !stops || made < stopAfter;
  });
  size_t expected = stops ? std::min(selected.size(), std::max<size_t>(stopAfter, 1)) : selected.size();
  if (made != expected) __builtin_trap();
  long untimed = 0;
  for (size_t i = 0; i < selected.size(); ++i) untimed += !selected[i].hasTime;
  if (notes.withoutTime > untimed) __builtin_trap();
  if (!output.Commit(error)) __builtin_trap();
  std::vector<std::string> entries = FolderEntries();
  if (entries.size() != 1 || entries[0] != "import.rec") __builtin_trap();  // no temporary file left

  record_track::ReadOptions options;
  options.dateOrder = order;
  std::vector<record_track::TrackFix> back;
  record_track::ReadCounts counts;
  if (!record_track::ReadRecordFile(
          "import.rec", options, [&](const record_track::TrackFix& fix) { back.push_back(fix); }, counts)) {
    __builtin_trap();
  }
  if (back.size() != made || counts.invalid != 0) __builtin_trap();
  constexpr double kHalfTenth = (0.5 + 2e-6) / 36000;
  for (size_t i = 0; i < made; ++i) {
    const Point& p = selected[i];
    const record_track::TrackFix& f = back[i];
    if (std::fabs(f.latitude - p.latitude) > kHalfTenth || std::fabs(f.longitude - p.longitude) > kHalfTenth) {
      __builtin_trap();
    }
    double elevation = p.hasElevation ? std::fmax(-9999.0, std::fmin(32767.0, p.elevation)) : 0.0;
    if (f.altitude != static_cast<double>(std::llround(elevation))) __builtin_trap();
    if (p.hasTime && (!f.hasTime || f.utcSeconds != p.time)) __builtin_trap();
    if (!f.hasSpeed || !f.hasHeading) __builtin_trap();
    if (p.hasSpeed && f.speed != Rounded(p.speed * 3.6, 0, 999)) __builtin_trap();
    if (p.hasCourse && f.heading != HeadingColumn(p.course)) __builtin_trap();
    if (f.speed != Rounded(fixes[i].velocity, 0, 999) || f.heading != HeadingColumn(fixes[i].direction)) __builtin_trap();
    int satellites = p.hasSatellites ? std::max(0, std::min(p.satellites, record_writer::kMaxSatellites)) : 0;
    if (f.satellitesUsed != satellites) __builtin_trap();
    for (int k = 0; k < satellites; ++k) {
      if (f.satellites[k] != k + 1) __builtin_trap();
    }
    if (p.hasPdop && !f.pdop) __builtin_trap();
    if (!p.hasPdop && p.hasHdop && f.pdop) __builtin_trap();
  }

  // The distance and bearing between neighbours are those of the sphere.
  for (size_t i = 1; i < selected.size(); ++i) {
    double metres, bearing;
    const Point &a = selected[i - 1], &b = selected[i];
    track_import::DistanceAndBearing(a.latitude, a.longitude, b.latitude, b.longitude, metres, bearing);
    if (!(metres >= 0 && metres <= 2.01e7) || !(bearing >= 0 && bearing < 360)) __builtin_trap();
  }
  return 0;
}
