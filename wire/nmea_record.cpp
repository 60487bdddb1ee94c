#include "wire/nmea_record.h"

#include <algorithm>
#include <cmath>

#include "wire/record_writer.h"

namespace nmea_bridge {
namespace {

void PutTwoDigits(char* out, int value) {
  value = std::abs(value) % 100;
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

bool Usable(const std::optional<double>& value) { return value && std::isfinite(*value); }

}  // namespace

std::vector<SatelliteEntryPlan> PlanSatellites(const std::vector<SatelliteReport>& satellites,
                                               bool fix) {
  std::vector<SatelliteEntryPlan> used, tracked;
  for (const SatelliteReport& s : satellites) {
    if (s.prn < 1 || s.prn > 32) continue;
    int level = std::clamp(s.snr, 0, 99);
    if (fix && s.used) {
      used.push_back({s.prn, level, true});
    } else if (s.snr > 0) {
      tracked.push_back({s.prn, level, false});
    }
  }
  std::stable_sort(tracked.begin(), tracked.end(),
                   [](const SatelliteEntryPlan& a, const SatelliteEntryPlan& b) {
                     return a.level > b.level;
                   });
  used.insert(used.end(), tracked.begin(), tracked.end());
  if (used.size() > static_cast<size_t>(record_writer::kMaxSatellites)) {
    used.resize(record_writer::kMaxSatellites);
  }
  return used;
}

std::string RecordMaker::Line(const EpochReport& report) {
  record_writer::Fix fix;
  if (report.date) date_ = report.date;
  if (date_) {
    PutTwoDigits(fix.date[0], date_->year % 100);
    PutTwoDigits(fix.date[1], date_->month);
    PutTwoDigits(fix.date[2], date_->day);
  }
  fix.timeSystem = '0';  // a digit: UTC
  if (report.msOfDay && *report.msOfDay >= 0) msOfDay_ = report.msOfDay;
  if (msOfDay_) {
    int seconds = *msOfDay_ / 1000;
    fix.hour = seconds / 3600 % 24;
    fix.minute = seconds / 60 % 60;
    fix.second = seconds % 60;
  }

  bool valid = report.fix && Usable(report.latitude) && Usable(report.longitude) &&
               std::fabs(*report.latitude) <= 90.0 && std::fabs(*report.longitude) <= 180.0;
  if (valid) {
    latitude_ = *report.latitude;
    longitude_ = *report.longitude;
    havePosition_ = true;
    if (Usable(report.altitude)) altitude_ = *report.altitude;
    if (Usable(report.courseDeg)) direction_ = *report.courseDeg;
  }
  record_writer::SetPosition(fix, latitude_, longitude_);
  fix.altitude = altitude_;
  fix.direction = direction_;

  if (valid) {
    fix.velocity = Usable(report.speedKmh) ? *report.speedKmh : 0.0;
    if (report.threeD && Usable(report.pdop)) {
      fix.dopCode = record_writer::DopCodeFor(*report.pdop);
      fix.dopKind = '4';
    } else {
      fix.dopCode = Usable(report.hdop) ? record_writer::DopCodeFor(*report.hdop) : 'P';
      fix.dopKind = '3';
    }
  } else {
    fix.latHemisphere = ' ';
    fix.velocity = 0.0;
    fix.dopCode = 'P';
    fix.dopKind = '3';
  }

  std::vector<SatelliteEntryPlan> entries = PlanSatellites(report.satellites, valid);
  fix.svCount = static_cast<int>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    fix.sv[i] = {record_writer::SatelliteCode(entries[i].prn), entries[i].level, entries[i].used};
  }

  char text[record_writer::kRecordLength + 1];
  record_writer::FormatRecordLine(fix, text);
  return std::string(text, record_writer::kRecordLength);
}

}  // namespace nmea_bridge
