// naviko-import: a GPX file's track points, route points or waypoints as a
// record file that naviko replays.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "tools/common/output_file.h"
#include "platform/host/shown_text.h"
#include "tools/common/tool_options.h"
#include "tools/track/gpx_reader.h"
#include "tools/track/track_import.h"
#include "wire/record_writer.h"

namespace {

// Printed by UsageError after the message, and by --help ahead of kHelp.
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
    "  -o FILE                write to FILE instead of the standard output (made\n"
    "                         under a temporary name, renamed when complete; a\n"
    "                         device, FIFO or /dev/stdout written in place; never\n"
    "                         the input itself)\n"
    "  --help                 this text\n"
    "  --version              the name and version\n"
    "\n"
    "FILE.gpx \"-\" reads the standard input. Positions are rounded to tenths of a\n"
    "second of arc, times written as UTC; speed and heading come from the point's\n"
    "<speed> and <course> (also Garmin's track point extension), or else from the\n"
    "points around it; <sat> gives the satellites used. A point with a field that\n"
    "cannot be used (a <time> that is no time, or one outside 1980-2079, the years\n"
    "a record's two-digit year holds) is left out, and said on the error stream.\n"
    "Exit status: 0 done, 1 the file is no usable GPX, has no usable point or\n"
    "cannot be read or written, 2 bad usage.\n";

// Returns the exit status for main to pass on. The message is printed unescaped, so words taken
// from the command line go through shown_text::Shown before they get here.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "naviko-import: %s\n%s", message.c_str(), kUsage);
  return tool_options::kExitUsage;
}

// The plural name of a kind for messages. The switch has no default, so a compiler that warns
// about unhandled enumerators points here when a kind is added; the return after it serves kTrack
// and gives the function a result on every path.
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
  // Left empty unless --points is given, and then SelectPoints picks the first kind present in the
  // order track, route, waypoint.
  std::optional<gpx_reader::PointKind> kind;
  utc_time::DateOrder order = utc_time::DateOrder::kYmd;
  std::string outPath, inPath;
  bool haveInput = false;

  tool_options::Walk walk(argc, argv);
  while (walk.Next()) {
    std::string value;
    // A lone "-" is tested for by its text, so it is taken as the standard input however the walk
    // classes a word beginning with a dash.
    if (!walk.IsOption() || walk.Word() == "-") {
      // A flag, not a test for an empty inPath, so that an empty argument still counts as the one
      // input; it then fails at fopen with the host's reason.
      if (haveInput) return UsageError("one GPX file at a time");
      inPath = walk.Word();
      haveInput = true;
    } else if (walk.Is("--help") || walk.Is("-h")) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    } else if (walk.Is("--version")) {
      return tool_options::PrintVersion("naviko-import");
    } else if (walk.Is("--points")) {
      // value is compared only once walk.Value has delivered one; a missing value and an unknown
      // word give the same message.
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
      // An empty name is refused because an empty outPath stands for the standard output below.
      if (!walk.Value(outPath) || outPath.empty()) return UsageError("-o takes a file name");
    } else {
      return UsageError("unknown option " + shown_text::Shown(walk.Word()));
    }
  }
  if (!haveInput) return UsageError("no GPX file given");

  const std::string shownName = inPath == "-" ? "standard input" : shown_text::Shown(inPath);
  // From here on, in may be stdin, which main did not open; each fclose below is therefore
  // guarded.
  std::FILE* in = inPath == "-" ? stdin : std::fopen(inPath.c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "naviko-import: %s: %s\n", shownName.c_str(), std::strerror(errno));
    return tool_options::kExitBadInput;
  }
  // The output is written beside its target and renamed over it at the end:
  // were it the input, the input would be gone.
  if (!outPath.empty() && output_file::IsOpenOn(fileno(in), outPath)) {
    // The check works on the open descriptor and not on inPath, so it also serves when the
    // standard input is redirected from the file named by -o.
    std::fprintf(stderr, "naviko-import: %s: is the input; not written over\n", shown_text::Shown(outPath).c_str());
    if (in != stdin) std::fclose(in);
    return tool_options::kExitBadInput;
  }
  std::vector<gpx_reader::Point> points;
  std::string error;
  gpx_reader::Skips skips;
  // The whole document is read before any output is opened, so a GPX file found wrong near its end
  // leaves an existing output file as it was.
  bool read = gpx_reader::ReadGpx(in, points, error, track_import::ImportLimits(), &skips);
  if (in != stdin) std::fclose(in);
  if (!read) {
    // A place in the document reads "LINE:COLUMN: ...".
    std::fprintf(stderr, "naviko-import: %s:%s%s\n", shownName.c_str(), std::isdigit(static_cast<unsigned char>(error[0])) ? "" : " ",
                 error.c_str());
    return tool_options::kExitBadInput;
  }
  // The notes begin with "LINE:COLUMN:", so no space follows the file name: "walk.gpx:12:9: ...".
  for (const std::string& note : skips.notes) std::fprintf(stderr, "naviko-import: %s:%s\n", shownName.c_str(), note.c_str());
  // The notes stop at Skips::kMaxSkipNotes while count goes on: 25 points left out give 20 notes
  // and then "5 more".
  if (skips.count > skips.notes.size()) {
    std::fprintf(stderr, "naviko-import: %s: %zu more points left out likewise\n", shownName.c_str(),
                 skips.count - skips.notes.size());
  }
  // All selected points are of one kind, which the closing message relies on when it names the
  // kind of the first.
  std::vector<gpx_reader::Point> selected = track_import::SelectPoints(points, kind);
  if (selected.empty()) {
    if (skips.count > 0) {
      std::fprintf(stderr, "naviko-import: %s: no usable point: all %zu points read were left out\n", shownName.c_str(),
                   skips.count);
    } else {
      std::fprintf(stderr, "naviko-import: %s: no %s in the file\n", shownName.c_str(),
                   kind ? KindName(*kind) : "track points, route points or waypoints");
    }
    return tool_options::kExitBadInput;
  }
  // Opened only once there is at least one point to write, so the error exits above create no
  // file.
  output_file::Output output;
  std::FILE* out = stdout;
  const std::string shownOut = outPath.empty() ? "standard output" : shown_text::Shown(outPath);
  if (!outPath.empty()) {
    if (!output.Open(outPath, error)) {
      std::fprintf(stderr, "naviko-import: %s: %s\n", shownOut.c_str(), error.c_str());
      return tool_options::kExitBadInput;
    }
    out = output.File();
  }
  track_import::ImportNotes notes;
  // MakeFixes returns nothing, so the lambda keeps the outcome here. Returning it as well makes
  // MakeFixes stop at the first line that fails, and the false is not overwritten by a later
  // success.
  bool written = true;
  track_import::MakeFixes(selected, order, notes, [&](const record_writer::Fix& fix) {
    written = record_writer::WriteRecordLine(fix, out);
    return written;
  });
  if (outPath.empty()) {
    // The flush stands first so that it runs even after a failed line; either failure makes the
    // result false, such as a full disk noticed only when the buffer is emptied.
    written = std::fflush(out) == 0 && written;
  } else if (!written) {
    // Commit is reached only when each line was written, so a record cut short is not renamed to
    // the name asked for.
    output.Abandon();
  } else {
    written = output.Commit(error);
  }
  if (!written) {
    std::fprintf(stderr, "naviko-import: %s: write error\n", shownOut.c_str());
    return tool_options::kExitBadInput;
  }
  // This and the other notices go to the error stream, because the standard output may be carrying
  // the record itself. front() is valid here: an empty selection has already left main.
  std::fprintf(stderr, "naviko-import: %s: %zu %s written as record lines\n", shownName.c_str(), selected.size(),
               KindName(selected.front().kind));
  if (skips.count > 0) {
    std::fprintf(stderr, "naviko-import: %s: %zu points left out for a field that cannot be used\n", shownName.c_str(),
                 skips.count);
  }
  // Counted by MakeFixes. Points without a time are written all the same, and the exit status
  // stays 0.
  if (notes.withoutTime > 0) {
    std::fprintf(stderr, "naviko-import: %ld points without a time (written as 00:00:00 on date 00 00 00)\n",
                 notes.withoutTime);
  }
  return 0;
}
