// naviko-import: a GPX file's track points, route points or waypoints as a
// record file that naviko replays.
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "tools/track/gpx_reader.h"
#include "wire/record_writer.h"
#include "tools/common/tool_options.h"
#include "tools/track/track_import.h"

namespace {

constexpr const char* kUsage =
    "usage: naviko-import [--points trk|rte|wpt] [--date-order ymd|dmy|mdy] [-o FILE] FILE.gpx\n";

constexpr const char* kHelp =
    "Writes the points of a GPX file as record lines (a DOS text file) that naviko\n"
    "replays: naviko /p FILE.rec.\n"
    "\n"
    "  --points trk|rte|wpt   which points to take; by default the track points,\n"
    "                         or the route points when there are none, or the\n"
    "                         waypoints\n"
    "  --date-order ORDER     the order of the record's date groups: ymd (default),\n"
    "                         dmy or mdy\n"
    "  -o FILE                write to FILE instead of the standard output\n"
    "  --help                 this text\n"
    "\n"
    "FILE.gpx \"-\" reads the standard input. Positions are rounded to tenths of a\n"
    "second of arc, times written as UTC; speed and heading come from the point's\n"
    "<speed> and <course>, or else from the points around it. Exit status: 0 done,\n"
    "1 the file is no usable GPX or cannot be read or written, 2 bad usage.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "naviko-import: %s\n%s", message.c_str(), kUsage);
  return tool_options::kExitUsage;
}

const char* KindName(gpx_reader::PointKind kind) {
  switch (kind) {
    case gpx_reader::PointKind::kRoute: return "route points";
    case gpx_reader::PointKind::kWaypoint: return "waypoints";
    case gpx_reader::PointKind::kTrack: break;
  }
  return "track points";
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<gpx_reader::PointKind> kind;
  utc_time::DateOrder order = utc_time::DateOrder::kYmd;
  std::string outPath, inPath;
  bool haveInput = false;

  tool_options::Walk walk(argc, argv);
  while (walk.Next()) {
    std::string value;
    if (!walk.IsOption() || walk.Word() == "-") {
      if (haveInput) return UsageError("one GPX file at a time");
      inPath = walk.Word();
      haveInput = true;
    } else if (walk.Is("--help") || walk.Is("-h")) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    } else if (walk.Is("--points")) {
      if (!walk.Value(value)) return UsageError("--points takes trk, rte or wpt");
      if (value == "trk") kind = gpx_reader::PointKind::kTrack;
      else if (value == "rte") kind = gpx_reader::PointKind::kRoute;
      else if (value == "wpt") kind = gpx_reader::PointKind::kWaypoint;
      else return UsageError("--points takes trk, rte or wpt");
    } else if (walk.Is("--date-order")) {
      if (!walk.Value(value) || !utc_time::ParseDateOrder(value, order)) {
        return UsageError("--date-order takes ymd, dmy or mdy");
      }
    } else if (walk.Is("-o") || walk.Is("--output")) {
      if (!walk.Value(outPath) || outPath.empty()) return UsageError("-o takes a file name");
    } else {
      return UsageError("unknown option " + walk.Word());
    }
  }
  if (!haveInput) return UsageError("no GPX file given");

  const std::string shownName = inPath == "-" ? "standard input" : inPath;
  std::FILE* in = inPath == "-" ? stdin : std::fopen(inPath.c_str(), "rb");
  if (!in) {
    std::perror(("naviko-import: " + inPath).c_str());
    return tool_options::kExitBadInput;
  }
  std::vector<gpx_reader::Point> points;
  std::string error;
  bool read = gpx_reader::ReadGpx(in, points, error);
  if (in != stdin) std::fclose(in);
  if (!read) {
    // A place in the document reads "LINE:COLUMN: ...".
    std::fprintf(stderr, "naviko-import: %s:%s%s\n", shownName.c_str(), std::isdigit(static_cast<unsigned char>(error[0])) ? "" : " ",
                 error.c_str());
    return tool_options::kExitBadInput;
  }
  std::vector<gpx_reader::Point> selected = track_import::SelectPoints(points, kind);
  if (selected.empty()) {
    std::fprintf(stderr, "naviko-import: %s: no %s in the file\n", shownName.c_str(),
                 kind ? KindName(*kind) : "track points, route points or waypoints");
    return tool_options::kExitBadInput;
  }
  std::FILE* out = outPath.empty() ? stdout : std::fopen(outPath.c_str(), "wb");
  if (!out) {
    std::perror(("naviko-import: " + outPath).c_str());
    return tool_options::kExitBadInput;
  }
  track_import::ImportNotes notes;
  bool written = true;
  track_import::MakeFixes(selected, order, notes, [&](const record_writer::Fix& fix) {
    written = record_writer::WriteRecordLine(fix, out);
    return written;
  });
  written = std::fflush(out) == 0 && written;
  if (out != stdout) written = std::fclose(out) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "naviko-import: %s: write error\n", outPath.empty() ? "standard output" : outPath.c_str());
    if (!outPath.empty()) std::remove(outPath.c_str());
    return tool_options::kExitBadInput;
  }
  std::fprintf(stderr, "naviko-import: %s: %zu %s written as record lines\n", shownName.c_str(), selected.size(),
               KindName(selected.front().kind));
  if (notes.withoutTime > 0) {
    std::fprintf(stderr, "naviko-import: %ld points without a time (written as 00:00:00 on date 00 00 00)\n",
                 notes.withoutTime);
  }
  if (notes.outsideYearWindow > 0) {
    std::fprintf(stderr, "naviko-import: %ld times outside 1980-2079, which a two-digit year does not tell apart\n",
                 notes.outsideYearWindow);
  }
  return 0;
}
