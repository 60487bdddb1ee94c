// Record and log files read as naviko's replay reads them, for the track
// tools: through the emulated machine's DOS files and the program's own
// line reader (CR dropped, Ctrl-Z ends the file, only lines beginning
// "SONY", pieces of 109 characters, a last line without its line end never
// handed out), each valid fix decoded by the program's own functions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "geodesy/plane_coords.h"
#include "tools/track/utc_time.h"

namespace record_track {

// The GPS time scale runs ahead of UTC by the leap seconds inserted since
// 1980: 18 from 1 January 2017 on.
inline constexpr int kDefaultLeapSeconds = 18;

struct ReadOptions {
  utc_time::DateOrder dateOrder = utc_time::DateOrder::kYmd;
  int leapSeconds = kDefaultLeapSeconds;  // subtracted from GPS-time records
};

struct TrackFix {
  // As DecodePosition gives them: degrees, north and east positive; whole
  // metres.
  double latitude = 0, longitude = 0, altitude = 0;
  PlaneCoord plane{};  // ToPlaneCoords of the position
  // The record's date and time as UTC seconds since 1970; false when the
  // date groups are no calendar date or the time is out of range.
  bool hasTime = false;
  int64_t utcSeconds = 0;
  bool gpsTime = false;  // the record's time system mark said GPS
  // The speed (km/h) and heading (degrees) columns as written; false when a
  // column holds no number.
  bool hasSpeed = false, hasHeading = false;
  int speed = 0, heading = 0;
  bool pdop = true;  // the DOP is a PDOP, else an HDOP
  int dop = 0;       // by the program's table of DOP codes
  int satellitesUsed = 0;
  int satellites[8] = {};  // numbers of the satellites used
};

struct ReadCounts {
  long fixes = 0;     // valid fixes handed out
  long invalid = 0;   // record lines without a valid fix (out of range ones too)
  long outOfRange = 0;  // of those: a position beyond 90 degrees of latitude or 180 of longitude
  long untimed = 0;   // valid fixes whose date or time could not be read
};

// Whether path opens as DOS opens a record file (its name matched ignoring
// case when it does not exist as written); why: the host's reason when not.
bool CanOpenRecordFile(const std::string& path, std::string& why);

// The longest record file the tools read: about three months of lines at
// one a second.
inline constexpr int64_t kMaxRecordFileBytes = int64_t{1} << 30;

// Whether the file path names (as DOS resolves it) can be read to its end
// as a record file: a regular file of at most kMaxRecordFileBytes, as the
// simulator takes its replay files. False, with why, for a folder, for
// anything else that is no regular file (a device such as /dev/zero, which
// never ends; a pipe), and for a longer file.
bool CheckRecordFile(const std::string& path, std::string& why);

// Reads path to its end and calls onFix for every valid fix, in order. A
// fix whose position lies outside the Earth's degrees (a latitude field of
// "9959999" reads as 100 degrees) is no valid fix.
// False (nothing read) when the file cannot be opened as DOS opens it.
bool ReadRecordFile(const std::string& path, const ReadOptions& options,
                    const std::function<void(const TrackFix&)>& onFix, ReadCounts& counts);

}  // namespace record_track
