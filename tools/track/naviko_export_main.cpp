// naviko-export: record and log files to GPX, KML or CSV, read as naviko's
// replay reads them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/output_file.h"
#include "platform/host/shown_text.h"
#include "tools/common/tool_options.h"
#include "tools/track/record_track.h"
#include "tools/track/track_formats.h"

namespace {

// Printed by UsageError after the message, and by --help ahead of kHelp, so kHelp does not repeat
// the synopsis.
constexpr const char* kUsage =
    "usage: naviko-export [--format gpx|kml|csv] [-o FILE] [--date-order ymd|dmy|mdy]\n"
    "                     [--leap-seconds N] FILE...\n";

// The defaults and bounds named here are restated by hand: the 18 leap seconds are
// record_track::kDefaultLeapSeconds, the 1 GiB is kMaxRecordFileBytes, and GPX and ymd are the
// initial values main starts from. A change to one of them needs the same change in this text.
constexpr const char* kHelp =
    "Writes the valid fixes of naviko record or log files as a track.\n"
    "\n"
    "  --format gpx|kml|csv   GPX 1.1 (default): one track, one segment per file;\n"
    "                         KML 2.2: a line per file and placemarks at the first\n"
    "                         and last fix; CSV: one row per fix with the plane\n"
    "                         coordinates in metres, in the plane naviko uses\n"
    "                         replaying the file (zone IX in Japan, else one\n"
    "                         centred on the file's first fix)\n"
    "  -o FILE                write to FILE instead of the standard output (made\n"
    "                         under a temporary name, renamed when complete; a\n"
    "                         device, FIFO or /dev/stdout written in place; never\n"
    "                         one of the inputs)\n"
    "  --date-order ORDER     the order of the record's three date groups:\n"
    "                         ymd (default), dmy or mdy\n"
    "  --leap-seconds N       GPS minus UTC in seconds, taken off GPS-time records\n"
    "                         (default 18, the offset since 1 January 2017)\n"
    "  --help                 this text\n"
    "  --version              the name and version\n"
    "\n"
    "Files are read as naviko's replay reads them, each a regular file of at most\n"
    "1 GiB (a device or pipe is refused); lines without a valid fix (or with a\n"
    "position beyond 90 degrees of latitude or 180 of longitude) are skipped and\n"
    "counted on the error stream. GPX track points carry speed and course in\n"
    "Garmin's track point extension. Exit status: 0 done, 1 a file could not be\n"
    "read or written or no file holds a record line, 2 bad usage.\n";

// Returns the exit status so that main can report and leave in one statement. The message is
// printed as it stands, so a caller that quotes a word of the command line has to escape it with
// shown_text::Shown first.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "naviko-export: %s\n%s", message.c_str(), kUsage);
  return tool_options::kExitUsage;
}

// Cuts after the last slash: "logs/day1.rec" gives "day1.rec", and a name without a slash comes
// back unchanged. A path ending in a slash gives an empty name.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The held track onto the standard output; false on a write error.
bool CopyToStandardOutput(std::FILE* held) {
  // The flush comes first because bytes still buffered may fail to be written only now. ferror
  // then also catches a write that failed earlier, while the track was being made, and only a
  // complete track is rewound and copied.
  bool ok = std::fflush(held) == 0 && !std::ferror(held) && std::fseek(held, 0, SEEK_SET) == 0;
  char buffer[64 * 1024];
  size_t n;
  // fread returns 0 at the end and on an error alike, so the loop cannot tell them apart; the
  // ferror test after it does.
  while (ok && (n = std::fread(buffer, 1, sizeof buffer, held)) > 0) {
    ok = std::fwrite(buffer, 1, n, stdout) == n;
  }
  ok = ok && !std::ferror(held);
  // Closing a std::tmpfile also deletes it, so held must not be used after this call, whatever the
  // result.
  std::fclose(held);
  // A full disk or closed pipe may show only when stdout's buffer is emptied, so the flush counts
  // towards the result. It stands left of && so that it runs even when the copy has already
  // failed.
  return std::fflush(stdout) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  track_formats::Format format = track_formats::Format::kGpx;
  record_track::ReadOptions options;
  std::string outPath;
  std::vector<std::string> files;

  tool_options::Walk walk(argc, argv);
  // Options and files may be mixed. The files keep their order on the command line, which becomes
  // the order of the segments and of the names in the title.
  while (walk.Next()) {
    std::string value;
    if (!walk.IsOption()) {
      files.push_back(walk.Word());
    } else if (walk.Is("--help") || walk.Is("-h")) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    } else if (walk.Is("--version")) {
      return tool_options::PrintVersion("naviko-export");
    } else if (walk.Is("--format")) {
      if (!walk.Value(value) || !track_formats::ParseFormat(value, format)) {
        return UsageError("--format takes gpx, kml or csv");
      }
    } else if (walk.Is("-o") || walk.Is("--output")) {
      // An empty name has to be refused here, because an empty outPath means the standard output
      // in the rest of main.
      if (!walk.Value(outPath) || outPath.empty()) return UsageError("-o takes a file name");
    } else if (walk.Is("--date-order")) {
      if (!walk.Value(value) || !utc_time::ParseDateOrder(value, options.dateOrder)) {
        return UsageError("--date-order takes ymd, dmy or mdy");
      }
    } else if (walk.Is("--leap-seconds")) {
      long seconds;
      // seconds has no value until ParseInteger succeeds; the test leaves main before it could be
      // read unset. The range of 0 to 99 also makes the narrowing to int below lossless.
      if (!walk.Value(value) || !tool_options::ParseInteger(value, 0, 99, seconds)) {
        return UsageError("--leap-seconds takes a whole number of seconds from 0 to 99");
      }
      options.leapSeconds = static_cast<int>(seconds);
    } else {
      return UsageError("unknown option " + shown_text::Shown(walk.Word()));
    }
  }
  if (files.empty()) return UsageError("no record file given");

  // Every file is checked first, so that a name mistyped at the end does not
  // leave half a track behind.
  for (const std::string& file : files) {
    std::string why;
    // Two different questions: this one finds a name that does not open and gives the host's
    // reason, while CheckRecordFile refuses what is no regular file or is longer than
    // kMaxRecordFileBytes.
    if (!record_track::CanOpenRecordFile(file, why)) {
      std::fprintf(stderr, "naviko-export: %s: %s\n", shown_text::Shown(file).c_str(), why.c_str());
      return tool_options::kExitBadInput;
    }
    if (!record_track::CheckRecordFile(file, why)) {
      std::fprintf(stderr, "naviko-export: %s: %s\n", shown_text::Shown(file).c_str(), why.c_str());
      return tool_options::kExitBadInput;
    }
  }
  // For messages only; the file itself is opened under the unescaped outPath.
  const std::string shownOut = outPath.empty() ? "standard output" : shown_text::Shown(outPath);
  if (!outPath.empty()) {
    // This has to come before output.Open and the final rename, which would put the track in the
    // place of a record file named as input.
    if (const std::string* input = output_file::OverwrittenInput(outPath, files)) {
      std::fprintf(stderr, "naviko-export: %s: is the input %s; not written over\n", shownOut.c_str(),
                   shown_text::Shown(*input).c_str());
      return tool_options::kExitBadInput;
    }
  }

  // The track reaches the standard output only once it is complete: till
  // then it is held in an unnamed temporary file.
  output_file::Output output;
  std::FILE* out = outPath.empty() ? std::tmpfile() : nullptr;
  std::string error;
  if (outPath.empty() && !out) {
    std::fprintf(stderr, "naviko-export: a temporary file: %s\n", std::strerror(errno));
    return tool_options::kExitBadInput;
  }
  // Exactly one of the two ways provides out: the temporary file above when no name was given, or
  // the Output's file here. Past this block it is ready for the writer.
  if (!outPath.empty()) {
    if (!output.Open(outPath, error)) {
      std::fprintf(stderr, "naviko-export: %s: %s\n", shownOut.c_str(), error.c_str());
      return tool_options::kExitBadInput;
    }
    out = output.File();
  }

  std::string title;
  // Folders are dropped and the names joined: "a/x.rec" and "b/y.rec" give "x.rec, y.rec".
  for (const std::string& file : files) title += (title.empty() ? "" : ", ") + BaseName(file);
  auto writer = track_formats::MakeWriter(format, out, title);
  // The writer expects its calls nested: Begin, then for each file BeginSegment, its fixes and
  // EndSegment, then End. It does not close out, which is still needed for the copy or the commit.
  writer->Begin();
  long total = 0, lines = 0;
  bool readAll = true;
  for (const std::string& file : files) {
    const std::string shown = shown_text::Shown(file);
    // Declared inside the loop so that each file's counts start from zero; total and lines carry
    // the sums.
    record_track::ReadCounts counts;
    writer->BeginSegment(BaseName(file));
    // Each fix goes straight from the reader to the writer, so a long record is not gathered in
    // memory here.
    bool read = record_track::ReadRecordFile(
        file, options, [&](const record_track::TrackFix& fix) { writer->Fix(fix); }, counts);
    // Called before the result is looked at, so that the segment is closed even for a file that
    // did not open.
    writer->EndSegment();
    // The file passed the checks above but may have gone since. The remaining files are still read
    // so that their counts are reported, yet readAll keeps the result from being delivered.
    if (!read) {
      std::fprintf(stderr, "naviko-export: %s: cannot open the record file\n", shown.c_str());
      readAll = false;
      continue;
    }
    total += counts.fixes;
    // invalid already includes outOfRange, which is therefore not added: 10 fixes and 3 invalid
    // lines, one of them out of range, make 13 record lines.
    lines += counts.fixes + counts.invalid;
    std::fprintf(stderr, "naviko-export: %s: %ld valid fixes, %ld record lines without a valid fix skipped\n",
                 shown.c_str(), counts.fixes, counts.invalid);
    if (counts.outOfRange > 0) {
      std::fprintf(stderr,
                   "naviko-export: %s: warning: %ld of them with a position beyond 90 degrees of latitude or 180 of "
                   "longitude\n",
                   shown.c_str(), counts.outOfRange);
    }
    if (counts.untimed > 0) {
      std::fprintf(stderr, "naviko-export: %s: %ld fixes without a readable date or time, written without one\n",
                   shown.c_str(), counts.untimed);
    }
  }
  // Needed before the copy or the commit, since a format may write its closing part only here, as
  // KML does with its first and last fix.
  writer->End();

  // On failure the temporary file goes, and nothing reaches the output.
  if (!readAll) return tool_options::kExitBadInput;
  // No record line at all suggests that the files are no records, and is an error. Lines without a
  // single valid fix are not: the empty track is delivered, with a notice and status 0.
  if (lines == 0) {
    std::fprintf(stderr, "naviko-export: no record line (a line beginning \"SONY\") in the files given; nothing written\n");
    return tool_options::kExitBadInput;
  }
  // Only here does the track leave its temporary place. CopyToStandardOutput also closes out, so
  // nothing may be written to it afterwards.
  bool written = outPath.empty() ? CopyToStandardOutput(out) : output.Commit(error);
  if (!written) {
    std::fprintf(stderr, "naviko-export: %s: write error\n", shownOut.c_str());
    return tool_options::kExitBadInput;
  }
  if (total == 0) {
    std::fprintf(stderr, "naviko-export: no valid fix in the files given: %ld record lines read, all skipped\n", lines);
  }
  return 0;
}
