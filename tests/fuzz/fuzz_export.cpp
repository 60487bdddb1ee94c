// Any bytes as a record file for naviko-export, in-process: read as replay
// reads it (the first byte also chooses the date order and leap seconds) and
// written in every format. Every fix handed out lies on the Earth; the GPX
// written reads back with naviko-import's reader as well-formed GPX with
// one point a fix, each at its fix's place to the written 1e-8 degree, with
// its time, speed, course, DOP and satellites; the CSV has a row a fix; the KML is
// well-formed XML.
#include <expat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_machine.h"
#include "tools/track/gpx_reader.h"
#include "tools/track/record_track.h"
#include "tools/track/track_formats.h"

namespace {

using record_track::TrackFix;

std::string Write(track_formats::Format format, const std::string& path, const record_track::ReadOptions& options,
                  std::vector<TrackFix>& fixes) {
  char* buffer = nullptr;
  size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);
  if (!out) std::abort();
  auto writer = track_formats::MakeWriter(format, out, "fuzz \x9b<&>\"");
  writer->Begin();
  // The same file twice: two segments.
  for (int segment = 0; segment < 2; ++segment) {
    writer->BeginSegment(segment ? "second\x01" : "first");
    record_track::ReadCounts counts;
    if (!record_track::ReadRecordFile(
            path, options,
            [&](const TrackFix& fix) {
              if (!(std::fabs(fix.latitude) <= 90 && std::fabs(fix.longitude) <= 180)) __builtin_trap();
              if (fix.satellitesUsed < 0 || fix.satellitesUsed > 8) __builtin_trap();
              if (segment == 0) fixes.push_back(fix);
              writer->Fix(fix);
            },
            counts)) {
      std::abort();
    }
    if (counts.fixes != static_cast<long>(fixes.size()) || counts.outOfRange > counts.invalid) __builtin_trap();
    writer->EndSegment();
  }
  writer->End();
  std::fclose(out);
  std::string text(buffer, length);
  std::free(buffer);
  return text;
}

bool WellFormedXml(const std::string& text) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  std::string path = FuzzFile("export.rec", data, size);
  record_track::ReadOptions options;
  if (size > 0) {
    options.dateOrder = static_cast<utc_time::DateOrder>(data[0] % 3);
    options.leapSeconds = data[0] / 3 % 100;
  }

  std::vector<TrackFix> fixes;
  std::string gpx = Write(track_formats::Format::kGpx, path, options, fixes);
  gpx_reader::Reader reader;
  if (!reader.Feed(gpx.data(), gpx.size(), true)) __builtin_trap();
  const std::vector<gpx_reader::Point>& points = reader.Points();
  if (points.size() != 2 * fixes.size() || reader.Skipped().count != 0) __builtin_trap();
  for (size_t i = 0; i < points.size(); ++i) {
    const gpx_reader::Point& p = points[i];
    const TrackFix& f = fixes[i % fixes.size()];
    if (std::fabs(p.latitude - f.latitude) > 6e-9 || std::fabs(p.longitude - f.longitude) > 6e-9) __builtin_trap();
    if (p.hasTime != f.hasTime || (f.hasTime && p.time != f.utcSeconds)) __builtin_trap();
    if (!p.hasSatellites || p.satellites != f.satellitesUsed) __builtin_trap();
    if (p.hasSpeed && std::fabs(p.speed * 3.6 - f.speed) > 1e-3) __builtin_trap();
    if (p.hasCourse && p.course != f.heading) __builtin_trap();
    bool dop = f.dop >= 0;
    if (p.hasPdop != (dop && f.pdop) || p.hasHdop != (dop && !f.pdop)) __builtin_trap();
    if (dop && (f.pdop ? p.pdop : p.hdop) != f.dop) __builtin_trap();
  }

  std::vector<TrackFix> again;
  std::string csv = Write(track_formats::Format::kCsv, path, options, again);
  size_t rows = 0;
  for (char c : csv) rows += c == '\n';
  if (rows != 1 + 2 * fixes.size()) __builtin_trap();

  again.clear();
  if (!WellFormedXml(Write(track_formats::Format::kKml, path, options, again))) __builtin_trap();
  return 0;
}
