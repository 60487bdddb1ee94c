/*
 * Runs command-line tools and naviko itself as child processes and turns what they leave behind
 * into values a test can compare. RunTool carries the tools run on pipes, and the GPSBabel
 * read-back goes through it and then parses the captured standard output. Screenshots take another
 * path: naviko runs on a pseudo-terminal, is signalled, and its PNG is reduced to black and clear
 * pixels, which the crosshair search compares between two shots. Failures come back as a status,
 * an empty result or a message, so the calling test decides what to assert. Record decoding goes
 * through the program's global RecordLine, so each call overwrites the line before it.
 */
#include "tests/tools/tool_fixture.h"

#include <png.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include "receiver/record_line.h"
#include "tests/e2e/pipe_session.h"
#include "tests/e2e/pty_session.h"

namespace tools_test {

namespace fs = std::filesystem;

ToolRun RunTool(const std::string& binary, const std::vector<std::string>& words, const std::string& folder,
                std::string_view input) {
  e2e::PipeSession session(e2e::Launch{binary, words, {}, folder}, e2e::PipeSession::Streams::kSeparate);
  session.Send(input);
  // Closing the input gives a tool that reads to end of file its end; without it such a tool would
  // wait until the time limit.
  session.CloseInput();
  ToolRun run;
  // When WaitExit gives no status, -1 is stored, so a check for status 0 fails.
  run.status = session.WaitExit(std::chrono::seconds(60)).value_or(-1);
  run.out = session.Out();
  run.err = session.Err();
  return run;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::string candidate = folder + "/" + name;
    // An empty PATH entry, as in "/bin::/usr/bin", is skipped; otherwise its candidate would be
    // "/" + name, in the root folder.
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

Decoded DecodeRecord(const std::string& line) {
  // Cleared first so that a short line is followed by zero bytes, not by the tail of the line
  // decoded before; a longer one is cut at kRecordLength.
  std::memset(RecordLine, 0, sizeof RecordLine);
  std::memcpy(RecordLine, line.data(), std::min(line.size(), static_cast<size_t>(kRecordLength)));
  Decoded d{};
  DecodePosition(d.latitude, d.longitude, d.altitude);
  return d;
}

std::vector<std::string> RecordLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // getline splits at "\n" only, so a CR LF file leaves the "\r" on the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("SONY", 0) == 0) lines.push_back(line);
  }
  return lines;
}

std::vector<BabelPoint> ReadWithGpsbabel(const std::string& folder, const std::string& file,
                                         const std::string& format) {
  // GPSBabel's own CSV writer, told to give nine decimals.
  std::ofstream(folder + "/readback.style") << "FIELD_DELIMITER COMMA\n"
                                               "RECORD_DELIMITER NEWLINE\n"
                                               "OFIELD LAT_DECIMAL, \"\", \"%.9f\"\n"
                                               "OFIELD LON_DECIMAL, \"\", \"%.9f\"\n"
                                               "OFIELD ALT_METERS, \"\", \"%.1f\"\n"
                                               "OFIELD ISO_TIME, \"\", \"%s\"\n"
                                               "OFIELD GPS_SAT, \"\", \"%d\"\n"
                                               "OFIELD GPS_PDOP, \"\", \"%.1f\"\n"
                                               "OFIELD GPS_HDOP, \"\", \"%.1f\"\n";
  // The style file is named relative to folder, where the tool runs, and "-F -" sends the CSV to
  // standard output, where run.out collects it.
  ToolRun run = RunTool(FindProgram("gpsbabel"), {"-t", "-i", format, "-f", file, "-x", "nuketypes,waypoints", "-o", "xcsv,style=readback.style", "-F", "-"},
                        folder);
  std::vector<BabelPoint> points;
  if (run.status != 0) return points;
  std::stringstream in(run.out);
  std::string line;
  while (std::getline(in, line)) {
    BabelPoint p{};
    char time[64] = "";
    int fields = std::sscanf(line.c_str(), "%lf,%lf,%lf,%63[^,],%d,%lf,%lf", &p.latitude, &p.longitude, &p.altitude, time,
                             &p.satellites, &p.pdop, &p.hdop);
    // Position and altitude are enough for a point. An empty time field stops the scan at three,
    // because %63[^,] needs at least one character, and the remaining members keep their zeros.
    if (fields < 3) continue;
    p.time = time;
    points.push_back(p);
  }
  return points;
}

std::optional<Picture> ReadScreenshot(const std::string& path) {
  std::string bytes = ReadFile(path);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (bytes.empty() || !png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // One grey byte a pixel whatever the PNG holds, so grey[i] is pixel (i % 640, i / 640), the
  // order Picture::At expects.
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> grey(PNG_IMAGE_SIZE(image));
  bool read = png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!read || image.width != 640 || image.height != 200) return std::nullopt;
  Picture picture;
  picture.black.resize(grey.size());
  for (size_t i = 0; i < grey.size(); ++i) picture.black[i] = grey[i] < 128;
  return picture;
}

std::optional<Picture> MapScreenshot(const std::string& folder, const std::string& info, const std::string& records,
                                     const std::string& statusPrefix, std::string& failure) {
  std::string shots = folder + "/shots-" + records;
  // A naviko-0001.png left by an earlier run with the same records would otherwise be taken for
  // the new one.
  fs::remove_all(shots);
  fs::create_directory(shots);
  e2e::PtySession s(e2e::Launch{NAVIKO_BINARY,
                                {"/m", info, "/p", records},
                                {{"NAVIKO_COM1", ""}, {"NAVIKO_GRAPHICS", "braille"}, {"NAVIKO_SCREENSHOT_DIR", shots}},
                                folder});
  // The signal waits for this line, so that the shot shows the wanted fix and not an earlier one.
  if (!s.WaitUntil([&](const e2e::PtySession& p) { return p.Row(13).rfind(statusPrefix, 0) == 0; })) {
    failure = "no status line \"" + statusPrefix + "\":\n" + s.ScreenText();
    return std::nullopt;
  }
  kill(s.Pid(), SIGUSR1);
  std::optional<Picture> picture;
  std::string path = shots + "/naviko-0001.png";
  // The file is read once it is whole.
  if (!s.WaitUntil([&](const e2e::PtySession&) { return (picture = ReadScreenshot(path)).has_value(); })) {
    failure = "no screenshot " + path;
    return std::nullopt;
  }
  s.Send("\x1b");
  if (s.WaitExit() != 0) failure = "naviko did not end with status 0 after ESC";
  // failure must be empty on entry: a message left from an earlier call would discard a good
  // picture here.
  return failure.empty() ? picture : std::nullopt;
}

std::optional<Crosshair> FindCrosshair(const Picture& base, const Picture& shot) {
  // At the end of the record file "[EOF]" is written on the first text row,
  // and the whole row is drawn over the top 8 pixel rows.
  constexpr int kWidth = 640, kFirstRow = 8, kEndRow = 192;
  Crosshair found;
  int rows = 0, columns = 0;
  // The crossing itself is drawn twice, so it is the one pixel that stays.
  for (int y = kFirstRow; y < kEndRow; ++y) {
    int differ = 0;
    for (int x = 0; x < kWidth; ++x) differ += base.At(x, y) != shot.At(x, y);
    // 639 of 640 pixels suffice here, and 183 of 184 in a column, which allows for the crossing
    // alone.
    if (differ >= kWidth - 1) found.row = y, ++rows;
  }
  for (int x = 0; x < kWidth; ++x) {
    int differ = 0;
    for (int y = kFirstRow; y < kEndRow; ++y) differ += base.At(x, y) != shot.At(x, y);
    if (differ >= kEndRow - kFirstRow - 1) found.column = x, ++columns;
  }
  // A crosshair held on pixel rows 0-7 has its row outside the scan, so rows stays 0 and nothing
  // is returned.
  if (rows != 1 || columns != 1) return std::nullopt;
  return found;
}

}  // namespace tools_test
