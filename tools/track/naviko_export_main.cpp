// naviko-export: record and log files to GPX, KML or CSV, read as naviko's
// replay reads them.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/track/record_track.h"
#include "tools/common/tool_options.h"
#include "tools/track/track_formats.h"

namespace {

constexpr const char* kUsage =
    "usage: naviko-export [--format gpx|kml|csv] [-o FILE] [--date-order ymd|dmy|mdy]\n"
    "                     [--leap-seconds N] FILE...\n";

constexpr const char* kHelp =
    "Writes the valid fixes of naviko record or log files as a track.\n"
    "\n"
    "  --format gpx|kml|csv   GPX 1.1 (default): one track, one segment per file;\n"
    "                         KML 2.2: a line per file and placemarks at the first\n"
    "                         and last fix; CSV: one row per fix with the plane\n"
    "                         coordinates (zone IX) in metres\n"
    "  -o FILE                write to FILE instead of the standard output\n"
    "  --date-order ORDER     the order of the record's three date groups:\n"
    "                         ymd (default), dmy or mdy\n"
    "  --leap-seconds N       GPS minus UTC in seconds, taken off GPS-time records\n"
    "                         (default 18, the offset since 1 January 2017)\n"
    "  --help                 this text\n"
    "\n"
    "Files are read as naviko's replay reads them; lines without a valid fix are\n"
    "skipped and counted on the error stream. Exit status: 0 done, 1 a file could\n"
    "not be read or written, 2 bad usage.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "naviko-export: %s\n%s", message.c_str(), kUsage);
  return tool_options::kExitUsage;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  track_formats::Format format = track_formats::Format::kGpx;
  record_track::ReadOptions options;
  std::string outPath;
  std::vector<std::string> files;

  tool_options::Walk walk(argc, argv);
  while (walk.Next()) {
    std::string value;
    if (!walk.IsOption()) {
      files.push_back(walk.Word());
    } else if (walk.Is("--help") || walk.Is("-h")) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    } else if (walk.Is("--format")) {
      if (!walk.Value(value) || !track_formats::ParseFormat(value, format)) {
        return UsageError("--format takes gpx, kml or csv");
      }
    } else if (walk.Is("-o") || walk.Is("--output")) {
      if (!walk.Value(outPath) || outPath.empty()) return UsageError("-o takes a file name");
    } else if (walk.Is("--date-order")) {
      if (!walk.Value(value) || !utc_time::ParseDateOrder(value, options.dateOrder)) {
        return UsageError("--date-order takes ymd, dmy or mdy");
      }
    } else if (walk.Is("--leap-seconds")) {
      long seconds;
      if (!walk.Value(value) || !tool_options::ParseInteger(value, 0, 99, seconds)) {
        return UsageError("--leap-seconds takes a whole number of seconds from 0 to 99");
      }
      options.leapSeconds = static_cast<int>(seconds);
    } else {
      return UsageError("unknown option " + walk.Word());
    }
  }
  if (files.empty()) return UsageError("no record file given");

  // Every file is checked first, so that a name mistyped at the end does not
  // leave half a track behind.
  for (const std::string& file : files) {
    if (!record_track::CanOpenRecordFile(file)) {
      std::fprintf(stderr, "naviko-export: %s: cannot open the record file\n", file.c_str());
      return tool_options::kExitBadInput;
    }
  }

  std::FILE* out = stdout;
  if (!outPath.empty()) {
    out = std::fopen(outPath.c_str(), "wb");
    if (!out) {
      std::perror(("naviko-export: " + outPath).c_str());
      return tool_options::kExitBadInput;
    }
  }

  std::string title;
  for (const std::string& file : files) title += (title.empty() ? "" : ", ") + BaseName(file);
  auto writer = track_formats::MakeWriter(format, out, title);
  writer->Begin();
  long total = 0;
  bool readAll = true;
  for (const std::string& file : files) {
    record_track::ReadCounts counts;
    writer->BeginSegment(BaseName(file));
    bool read = record_track::ReadRecordFile(
        file, options, [&](const record_track::TrackFix& fix) { writer->Fix(fix); }, counts);
    writer->EndSegment();
    if (!read) {
      std::fprintf(stderr, "naviko-export: %s: cannot open the record file\n", file.c_str());
      readAll = false;
      continue;
    }
    total += counts.fixes;
    std::fprintf(stderr, "naviko-export: %s: %ld valid fixes, %ld record lines without a valid fix skipped\n",
                 file.c_str(), counts.fixes, counts.invalid);
    if (counts.untimed > 0) {
      std::fprintf(stderr, "naviko-export: %s: %ld fixes without a readable date or time, written without one\n",
                   file.c_str(), counts.untimed);
    }
  }
  writer->End();

  bool written = std::fflush(out) == 0 && !std::ferror(out);
  if (out != stdout) written = std::fclose(out) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "naviko-export: %s: write error\n", outPath.empty() ? "standard output" : outPath.c_str());
  }
  if ((!written || !readAll) && !outPath.empty()) std::remove(outPath.c_str());
  if (!written || !readAll) return tool_options::kExitBadInput;
  if (total == 0) std::fprintf(stderr, "naviko-export: no valid fix in the files given\n");
  return 0;
}
