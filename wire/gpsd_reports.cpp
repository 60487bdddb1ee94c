/*
 * Reads gpsd's JSON lines one at a time and builds an epoch from each new TPV. A SKY makes no
 * epoch: TakeLine stores its DOPs and satellites in the object, and the TPVs that follow copy them
 * into their reports. The object also remembers the device it follows and the time of the last TPV
 * taken, so one object should see the lines of a connection in the order they arrived.
 */
#include "wire/gpsd_reports.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace nmea_bridge {
namespace {

using Json = nlohmann::json;

// A field that is absent, no number or not finite gives nullopt. The type is tested first because
// get would throw on a string.
std::optional<double> Number(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  double value = it->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::string> Text(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The length is tested before any character is read. On false, value may hold a partial number.
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

bool ReadGpsdTime(std::string_view t, Date& date, int& msOfDay) {
  int y, mo, d, h, mi, s;
  // The size test has to come before t[4], as string_view does not check its index. 20 is the
  // length of the shortest form, "2025-06-12T03:15:04Z".
  if (!Digits(t, 0, 4, y) || t.size() < 20 || t[4] != '-' || !Digits(t, 5, 2, mo) || t[7] != '-' ||
      !Digits(t, 8, 2, d) || t[10] != 'T' || !Digits(t, 11, 2, h) || t[13] != ':' ||
      !Digits(t, 14, 2, mi) || t[16] != ':' || !Digits(t, 17, 2, s)) {
    return false;
  }
  // Second 60 is let through for leap seconds, so msOfDay can reach 86400000 and more.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
  size_t at = 19;
  int fractionMs = 0;
  if (t[at] == '.') {
    // The scale runs 100, 10, 1, then 0, so digits past the third are cut, not rounded: ".2567"
    // gives 256.
    int scale = 100;
    size_t digits = 0;
    for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at, ++digits) {
      fractionMs += (t[at] - '0') * scale;
      scale /= 10;
    }
    if (digits == 0 || digits > 9) return false;
  }
  // The first test also covers a text that ends in its fraction, where t[at] would lie past the
  // end.
  if (at + 1 != t.size() || t[at] != 'Z') return false;
  date = {y, mo, d};
  msOfDay = ((h * 60 + mi) * 60 + s) * 1000 + fractionMs;
  return true;
}

std::string DescribeCounts(const GpsdCounts& c) {
  std::string text = std::to_string(c.lines) + " reports (" + std::to_string(c.tpv) + " TPV, " +
                     std::to_string(c.sky) + " SKY), " + std::to_string(c.epochs) + " epochs";
  if (c.repeated) text += ", " + std::to_string(c.repeated) + " repeated TPV skipped";
  if (c.unreadable) text += ", " + std::to_string(c.unreadable) + " unreadable";
  return text;
}

bool GpsdReports::TakeLine(std::string_view line, EpochReport& report) {
  ++counts_.lines;
  // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested next.
  Json object = Json::parse(line.begin(), line.end(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    ++counts_.unreadable;
    return false;
  }
  std::optional<std::string> type = Text(object, "class");
  if (!type || (*type != "TPV" && *type != "SKY")) return false;
  std::string device = Text(object, "device").value_or("");
  // device_ is empty until a TPV naming a device is taken; up to then reports of every device
  // pass.
  if (!device_.empty() && device != device_) return false;

  if (*type == "SKY") {
    ++counts_.sky;
    // Overwritten even when the field is missing, so a DOP never outlives the SKY it came with.
    // The satellites are cleared for the same reason.
    pdop_ = Number(object, "pdop");
    hdop_ = Number(object, "hdop");
    satellites_.clear();
    auto list = object.find("satellites");
    if (list == object.end() || !list->is_array()) return false;
    for (const Json& s : *list) {
      if (!s.is_object()) continue;
      std::optional<double> gnss = Number(s, "gnssid");
      std::optional<double> prn = gnss ? Number(s, "svid") : Number(s, "PRN");
      if (!prn) prn = Number(s, "PRN");
      // Anything but a whole number from 1 to 32 is dropped here, before the cast to int below.
      if ((gnss && *gnss != 0) || !prn || *prn < 1 || *prn > 32 || *prn != std::floor(*prn)) continue;
      std::optional<double> ss = Number(s, "ss");
      auto used = s.find("used");
      SatelliteReport sat;
      sat.prn = static_cast<int>(*prn);
      // -1 stands for no signal: a missing or zero ss gives -1, 47.6 gives 48, and larger values
      // stop at 99.
      sat.snr = ss && *ss > 0 ? static_cast<int>(std::lround(std::fmin(*ss, 99.0))) : -1;
      sat.used = used != s.end() && used->is_boolean() && used->get<bool>();
      satellites_.push_back(sat);
    }
    return false;
  }

  ++counts_.tpv;
  std::optional<std::string> time = Text(object, "time");
  // The times are compared as text. A TPV without a time is never a repeat, and it clears
  // lastTime_ below.
  if (time && lastTime_ && *time == *lastTime_) {
    ++counts_.repeated;
    return false;
  }
  if (device_.empty()) device_ = device;
  lastTime_ = time;

  // A fresh report keeps values of the caller's previous epoch from showing through where this TPV
  // has no field.
  report = EpochReport();
  report.positionReport = true;
  Date date;
  int ms = 0;
  if (time && ReadGpsdTime(*time, date, ms)) {
    report.date = date;
    report.msOfDay = ms;
  }
  // The range is tested on the double, since casting a huge one to int is undefined. A mode
  // outside 0-3 counts as 0, no fix.
  double modeNumber = Number(object, "mode").value_or(0);
  int mode = modeNumber >= 0 && modeNumber <= 3 ? static_cast<int>(modeNumber) : 0;
  report.latitude = Number(object, "lat");
  report.longitude = Number(object, "lon");
  report.fix = mode >= 2 && report.latitude && report.longitude;
  report.threeD = mode == 3;
  report.altitude = Number(object, "altMSL");
  if (!report.altitude) report.altitude = Number(object, "alt");
  if (std::optional<double> speed = Number(object, "speed"); speed && *speed >= 0) {
    report.speedKmh = *speed * 3.6;
  }
  if (std::optional<double> track = Number(object, "track"); track && *track >= 0 && *track <= 360) {
    report.courseDeg = track;
  }
  // Copied, not moved: several TPVs may follow one SKY and each needs its values.
  report.pdop = pdop_;
  report.hdop = hdop_;
  report.satellites = satellites_;
  ++counts_.epochs;
  return true;
}

}  // namespace nmea_bridge
