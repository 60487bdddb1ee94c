// What the tests of the track and map tools share: running a tool on pipes,
// record lines decoded by the program's own functions, GPSBabel as the
// independent reader of what naviko-export writes, and screenshots of naviko
// showing a map, with the marker's crosshair found in them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/fixtures.h"

namespace tools_test {

struct ToolRun {
  int status = -1;  // exit status, 128 + signal when killed
  std::string out, err;
};

// Runs binary with words in folder, input on its standard input.
ToolRun RunTool(const std::string& binary, const std::vector<std::string>& words, const std::string& folder,
                std::string_view input = {});

std::string ReadFile(const std::string& path);

// The path of the executable of that name on the PATH, or "" when there is
// none.
std::string FindProgram(const std::string& name);

// A position as naviko decodes it from a record line.
struct Decoded {
  double latitude, longitude, altitude;
};
Decoded DecodeRecord(const std::string& line);
// The record lines (lines beginning "SONY", line ends taken off) of a file.
std::vector<std::string> RecordLines(const std::string& text);

// A point as GPSBabel reads it back from a file in its format "gpx" or
// "kml": track points only, in order.
struct BabelPoint {
  double latitude, longitude, altitude;
  std::string time;  // ISO 8601, or empty
  int satellites;    // as GPSBabel has them: 0 when none is given
  double pdop, hdop;
};
std::vector<BabelPoint> ReadWithGpsbabel(const std::string& folder, const std::string& file, const std::string& format);

// A 640 x 200 screenshot: true where a pixel is black (set).
struct Picture {
  std::vector<bool> black;
  bool At(int x, int y) const { return black[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)]; }
};
std::optional<Picture> ReadScreenshot(const std::string& path);

// naviko run in folder with /m info /p records, its screenshot taken once the
// status line below the map begins with statusPrefix.
std::optional<Picture> MapScreenshot(const std::string& folder, const std::string& info, const std::string& records,
                                     const std::string& statusPrefix, std::string& failure);

// The crosshair's centre where shot differs from base by one full row and
// one full column of the map area below the first text row (pixel rows
// 8-191, which "[EOF]" leaves alone).
struct Crosshair {
  int column = -1, row = -1;
};
std::optional<Crosshair> FindCrosshair(const Picture& base, const Picture& shot);

}  // namespace tools_test
