// gpsd's JSON reports (one object a line, after ?WATCH={"enable":true,
// "json":true}) read into fix epochs: a TPV is the end of gpsd's cycle and
// makes the epoch, with the DOPs and satellites of the latest SKY.
//
// TPV: mode (2 or 3 is a fix, 3 a 3D fix), time, lat, lon, altMSL (or alt,
// which older gpsd reports above MSL), speed in m/s, track. SKY: pdop, hdop,
// satellites (PRN, ss, used; GPS ones only: gnssid 0, or no gnssid and PRN
// 1-32). The reports of the first device that sends a TPV are read; other
// devices' are ignored. A TPV with the same time as the last one taken adds
// nothing and is skipped, so an epoch makes one record line. Lines that are
// not JSON objects, and fields of the wrong type, are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/nmea_record.h"

namespace nmea_bridge {

struct GpsdCounts {
  int64_t lines = 0;
  int64_t unreadable = 0;  // not a JSON object
  int64_t tpv = 0;
  int64_t sky = 0;
  int64_t repeated = 0;  // TPVs skipped: the same time as the one before
  int64_t epochs = 0;
};

std::string DescribeCounts(const GpsdCounts& counts);

class GpsdReports {
 public:
  // A line gpsd sent, without its line end. True when it made an epoch,
  // which is then in report.
  bool TakeLine(std::string_view line, EpochReport& report);
  const GpsdCounts& Counts() const { return counts_; }

 private:
  GpsdCounts counts_;
  std::string device_;
  std::optional<std::string> lastTime_;
  std::optional<double> pdop_, hdop_;
  std::vector<SatelliteReport> satellites_;
};

// The command that starts gpsd's reports, with its line end.
inline constexpr char kGpsdWatch[] = "?WATCH={\"enable\":true,\"json\":true};\n";

// Reads gpsd's ISO 8601 time ("2025-06-12T03:15:04.250Z"): false when it
// is not one.
bool ReadGpsdTime(std::string_view text, Date& date, int& msOfDay);

}  // namespace nmea_bridge
