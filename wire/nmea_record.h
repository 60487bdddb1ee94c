// The bridge's common ground: what one fix epoch of another receiver said
// (from NMEA 0183 sentences or from gpsd's reports), in plain numbers, and the
// record line the receiver would have sent for it.
//
//   field            record line                      from
//   date             columns 6-11: year, month, day   RMC ddmmyy / TPV time
//   time             12 "0" (UTC), 13-18 hhmmss       GGA, RMC / TPV time
//   position         19-35, tenths of arc seconds     GGA, RMC / TPV lat, lon
//   altitude         36-40, whole metres above MSL    GGA / TPV altMSL
//   speed, course    41-43 km/h, 44-46 degrees        RMC (VTG) / TPV speed, track
//   DOP              60 code letter, 61 kind          GSA / SKY pdop, hdop
//   satellites       63-102, used first, at most 8    GSA, GSV / SKY satellites
//
// Header and source have no global state.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nmea_bridge {

// A GPS satellite (PRN 1-32) of the epoch.
struct SatelliteReport {
  int prn = 0;
  int snr = -1;       // carrier to noise, dB-Hz; -1: not tracked (only in view)
  bool used = false;  // used in the position
};

struct Date {
  int year = 0;  // the full year
  int month = 0;
  int day = 0;
  bool operator==(const Date&) const = default;
};

// What one epoch reported. Anything not reported is left empty.
struct EpochReport {
  // A position report came (a GGA or RMC, a TPV): only such an epoch makes
  // a record line.
  bool positionReport = false;
  // The receiver called the position a fix (GGA quality above 0, RMC status
  // A, TPV mode 2 or 3) and gave one.
  bool fix = false;
  std::optional<int> msOfDay;  // UTC, milliseconds after midnight
  std::optional<Date> date;    // UTC
  std::optional<double> latitude;   // degrees, north positive
  std::optional<double> longitude;  // degrees, east positive
  std::optional<double> altitude;   // metres above mean sea level
  std::optional<double> speedKmh;
  std::optional<double> courseDeg;  // degrees clockwise from true north
  bool threeD = false;              // a 3D fix (GSA fix type 3, TPV mode 3)
  std::optional<double> pdop;
  std::optional<double> hdop;
  std::vector<SatelliteReport> satellites;  // GPS only, in the order reported
};

// Makes the record lines of one receiver's epochs, one after another. What
// an epoch leaves out (the date of an epoch without RMC, the altitude of one
// without GGA, the course while standing) is taken from the epochs before.
// A record without a fix has a blank latitude hemisphere and repeats the
// last fixed position, with speed 0, DOP code "P" (99) of kind "3" and no
// satellite marked used, as the receiver's own records do.
class RecordMaker {
 public:
  // The 108 characters of the epoch's record line, without a line end.
  std::string Line(const EpochReport& report);

 private:
  std::optional<Date> date_;
  std::optional<int> msOfDay_;
  bool havePosition_ = false;
  double latitude_ = 0.0, longitude_ = 0.0;
  double altitude_ = 0.0;
  double direction_ = 0.0;
};

// The satellite entries of a record, as (PRN, level, used): the used ones
// first in the order reported, then the ones only tracked, strongest first,
// at most eight; satellites neither used nor tracked are left out.
struct SatelliteEntryPlan {
  int prn;
  int level;
  bool used;
};
std::vector<SatelliteEntryPlan> PlanSatellites(const std::vector<SatelliteReport>& satellites,
                                               bool fix);

}  // namespace nmea_bridge
