// gpsd's JSON reports (one object a line, after ?WATCH={"enable":true,
// "json":true}) read into fix epochs: a TPV is the end of gpsd's cycle and
// makes the epoch, with the DOPs and satellites of the latest SKY of the
// same device.
//
// TPV: mode (2 or 3 is a fix, 3 a 3D fix), time, lat, lon, altMSL (or alt,
// which older gpsd reports above MSL), speed in m/s, track. SKY: pdop, hdop,
// satellites (PRN, ss, used; GPS ones only: gnssid 0, or no gnssid and PRN
// 1-32). A TPV with the same time as the last one taken adds nothing and is
// skipped, so an epoch makes one record line; so is a TPV with a fix but no
// readable time (it would go out with the time of the one before). Lines
// that are not JSON objects, and fields of the wrong type, are ignored.
//
// One device is followed at a time: the first that sends a TPV, until
// another one is better. A TPV of another device takes over when
//   - the followed device has left (a DEVICES report without it, a DEVICE
//     report of it with "activated":0) or has sent no TPV for
//     kGpsdQuietNs, whatever the other one reports; or
//   - it has a fix and the followed device's latest TPV has none.
// A device is never left for one without a fix while it sends fixes.
// TPVs of the devices not followed make no epoch; their SKYs are kept for
// when they are followed.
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
  int64_t repeated = 0;     // TPVs skipped: the same time as the one before
  int64_t untimed = 0;      // TPVs skipped: a fix without a readable time
  int64_t otherDevice = 0;  // TPVs of a device not followed
  int64_t epochs = 0;
};

std::string DescribeCounts(const GpsdCounts& counts);

// How long the followed device may send no TPV before another one takes
// over.
inline constexpr int64_t kGpsdQuietNs = 5000000000;

class GpsdReports {
 public:
  // A line gpsd sent, without its line end, at nowNs (a monotonic time in
  // ns). True when it made an epoch, which is then in report.
  bool TakeLine(std::string_view line, EpochReport& report, int64_t nowNs = 0);
  const GpsdCounts& Counts() const { return counts_; }
  // The device followed ("" before the first TPV, and for TPVs without one).
  const std::string& Device() const { return device_; }
  // True once after another device has taken over, with the one before in
  // previous.
  bool TakeSwitch(std::string& previous);

 private:
  struct DeviceState {
    std::string path;
    bool fix = false;  // its latest TPV had one
    int64_t lastTpvNs = 0;
    int64_t heardNs = 0;  // its latest report of any kind
    bool gone = false;    // gpsd said it has left
    std::optional<double> pdop, hdop;
    std::vector<SatelliteReport> satellites;
  };

  bool TakesOver(const DeviceState& other, int64_t nowNs) const;
  // A device's state; null when it is not kept track of.
  DeviceState* Find(const std::string& path);
  // The same, made when it is new.
  DeviceState& Track(const std::string& path, int64_t nowNs);

  GpsdCounts counts_;
  std::string device_;
  bool followed_ = false;
  std::optional<std::string> switchedFrom_;
  std::optional<std::string> lastTime_;
  std::vector<DeviceState> devices_;
};

// The command that starts gpsd's reports, with its line end.
inline constexpr char kGpsdWatch[] = "?WATCH={\"enable\":true,\"json\":true};\n";

// Reads gpsd's ISO 8601 time ("2025-06-12T03:15:04.250Z"): false when it
// is not one.
bool ReadGpsdTime(std::string_view text, Date& date, int& msOfDay);

}  // namespace nmea_bridge
