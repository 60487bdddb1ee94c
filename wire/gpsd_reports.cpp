/*
 * Turns one line of gpsd JSON at a time into at most one fix epoch. TakeLine parses the line and
 * branches on its class: DEVICES and DEVICE change only whether a known device counts as gone, SKY
 * stores DOPs and satellites in that device's state, and TPV combines its own fields with that
 * stored state into the report. Order matters, because a TPV carries what the SKY reports before
 * it left behind. TakesOver decides whether a TPV from another device changes which one is
 * followed, and TakeSwitch hands that change to the caller afterwards.
 */
#include "wire/gpsd_reports.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace nmea_bridge {
namespace {

using Json = nlohmann::json;

// Devices whose reports are kept track of at once; the one heard least
// lately makes room for a new one.
constexpr size_t kMaxDevices = 8;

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

// On false, value may hold a partial number, so callers use it only after true. The length test
// comes first and keeps the loop inside the text.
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

// Writes date and msOfDay only once the whole text has passed, so a false return leaves both as
// they were.
bool ReadGpsdTime(std::string_view t, Date& date, int& msOfDay) {
  int y, mo, d, h, mi, s;
  // The shortest accepted form, "2025-06-12T03:15:04Z", has 20 characters; the size test ahead of
  // the fixed positions keeps every index valid.
  if (!Digits(t, 0, 4, y) || t.size() < 20 || t[4] != '-' || !Digits(t, 5, 2, mo) || t[7] != '-' ||
      !Digits(t, 8, 2, d) || t[10] != 'T' || !Digits(t, 11, 2, h) || t[13] != ':' ||
      !Digits(t, 14, 2, mi) || t[16] != ':' || !Digits(t, 17, 2, s)) {
    return false;
  }
  // Second 60 admits a leap second, so 23:59:60 gives 86400000 ms, one past the usual last value
  // of a day.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
  size_t at = 19;
  int fractionMs = 0;
  if (t[at] == '.') {
    int scale = 100;
    size_t digits = 0;
    for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at, ++digits) {
      // The scale runs 100, 10, 1, then 0: ".25" gives 250 ms, and digits after the third are
      // accepted but add nothing.
      fractionMs += (t[at] - '0') * scale;
      scale /= 10;
    }
    if (digits == 0 || digits > 9) return false;
  }
  // The length is compared first because the digits may have run to the end of the text, where
  // t[at] would be out of range.
  if (at + 1 != t.size() || t[at] != 'Z') return false;
  date = {y, mo, d};
  msOfDay = ((h * 60 + mi) * 60 + s) * 1000 + fractionMs;
  return true;
}

std::string DescribeCounts(const GpsdCounts& c) {
  std::string text = std::to_string(c.lines) + " reports (" + std::to_string(c.tpv) + " TPV, " +
                     std::to_string(c.sky) + " SKY), " + std::to_string(c.epochs) + " epochs";
  if (c.repeated) text += ", " + std::to_string(c.repeated) + " repeated TPV skipped";
  if (c.untimed) text += ", " + std::to_string(c.untimed) + " TPV without a readable time skipped";
  if (c.otherDevice) text += ", " + std::to_string(c.otherDevice) + " TPV of other devices ignored";
  if (c.unreadable) text += ", " + std::to_string(c.unreadable) + " unreadable";
  return text;
}

bool GpsdReports::TakeLine(std::string_view line, EpochReport& report, int64_t nowNs) {
  ++counts_.lines;
  // With exceptions turned off, a parse error comes back as a discarded value, which is counted
  // below instead of thrown.
  Json object = Json::parse(line.begin(), line.end(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    ++counts_.unreadable;
    return false;
  }
  std::optional<std::string> type = Text(object, "class");
  if (!type) return false;
  if (*type == "DEVICES") {
    auto list = object.find("devices");
    if (list == object.end() || !list->is_array()) return false;
    for (DeviceState& state : devices_) {
      // An entry without a text path matches no device, and an empty list marks every known device
      // as gone. A device listed again is cleared of the mark.
      state.gone = std::none_of(list->begin(), list->end(), [&](const Json& d) {
        return d.is_object() && Text(d, "path") == state.path;
      });
    }
    return false;
  }
  if (*type == "DEVICE") {
    // gpsd tells a device it has closed with "activated":0, one it has
    // opened with the time it did.
    DeviceState* state = Find(Text(object, "path").value_or(""));
    auto activated = object.find("activated");
    if (state && activated != object.end()) {
      if (activated->is_number() && activated->get<double>() == 0) state->gone = true;
      if (activated->is_string()) state->gone = false;
    }
    return false;
  }
  if (*type != "TPV" && *type != "SKY") return false;
  std::string device = Text(object, "device").value_or("");

  if (*type == "SKY") {
    ++counts_.sky;
    DeviceState& state = Track(device, nowNs);
    state.heardNs = nowNs;
    state.gone = false;
    // Each SKY replaces the previous one whole: a DOP it lacks becomes empty, and without a
    // satellite list none remain.
    state.pdop = Number(object, "pdop");
    state.hdop = Number(object, "hdop");
    state.satellites.clear();
    auto list = object.find("satellites");
    if (list == object.end() || !list->is_array()) return false;
    for (const Json& s : *list) {
      if (!s.is_object()) continue;
      std::optional<double> gnss = Number(s, "gnssid");
      // With a gnssid the number comes from svid, falling back to PRN. So gnssid 0 with svid 7
      // lists 7, gnssid 2 is skipped, and PRN 70 without a gnssid fails the range test.
      std::optional<double> prn = gnss ? Number(s, "svid") : Number(s, "PRN");
      if (!prn) prn = Number(s, "PRN");
      if ((gnss && *gnss != 0) || !prn || *prn < 1 || *prn > 32 || *prn != std::floor(*prn)) continue;
      std::optional<double> ss = Number(s, "ss");
      auto used = s.find("used");
      SatelliteReport sat;
      sat.prn = static_cast<int>(*prn);
      // A strength that is absent, zero or negative becomes -1; others are capped at 99 before
      // rounding, so 41.6 gives 42.
      sat.snr = ss && *ss > 0 ? static_cast<int>(std::lround(std::fmin(*ss, 99.0))) : -1;
      sat.used = used != s.end() && used->is_boolean() && used->get<bool>();
      state.satellites.push_back(sat);
    }
    return false;
  }

  ++counts_.tpv;
  std::optional<std::string> time = Text(object, "time");
  Date date;
  int ms = 0;
  bool timed = time && ReadGpsdTime(*time, date, ms);
  double modeNumber = Number(object, "mode").value_or(0);
  int mode = modeNumber >= 0 && modeNumber <= 3 ? static_cast<int>(modeNumber) : 0;
  std::optional<double> latitude = Number(object, "lat");
  std::optional<double> longitude = Number(object, "lon");
  bool fix = mode >= 2 && latitude && longitude;
  // A fix without its own time would be stamped with the last one's: a
  // second place at the same time. A report without a fix has no place of
  // its own and still says the fix is lost.
  if (fix && !timed) {
    // Returning before Track leaves the device's state untouched, so such a TPV does not count
    // against the quiet time that TakesOver measures.
    ++counts_.untimed;
    return false;
  }
  // The state is updated before the choice of device, so TakesOver sees this TPV's fix, and
  // devices not followed stay current too.
  DeviceState& state = Track(device, nowNs);
  state.heardNs = nowNs;
  state.gone = false;
  state.fix = fix;
  state.lastTpvNs = nowNs;
  if (!followed_) {
    followed_ = true;
    device_ = device;
  } else if (device != device_) {
    if (!TakesOver(state, nowNs)) {
      ++counts_.otherDevice;
      return false;
    }
    switchedFrom_ = device_;
    device_ = device;
  }
  // The time is compared as text and across devices: after a takeover, a TPV with the same time as
  // the last one taken is still skipped, though the switch stands.
  if (time && lastTime_ && *time == *lastTime_) {
    ++counts_.repeated;
    return false;
  }
  lastTime_ = time;

  report = EpochReport();
  report.positionReport = true;
  if (timed) {
    report.date = date;
    report.msOfDay = ms;
  }
  report.latitude = latitude;
  report.longitude = longitude;
  report.fix = fix;
  report.threeD = mode == 3;
  report.altitude = Number(object, "altMSL");
  if (!report.altitude) report.altitude = Number(object, "alt");
  if (std::optional<double> speed = Number(object, "speed"); speed && *speed >= 0) {
    // Metres per second to km/h: 10 becomes 36. A negative speed leaves the field unset.
    report.speedKmh = *speed * 3.6;
  }
  if (std::optional<double> track = Number(object, "track"); track && *track >= 0 && *track <= 360) {
    report.courseDeg = track;
  }
  report.pdop = state.pdop;
  report.hdop = state.hdop;
  report.satellites = state.satellites;
  ++counts_.epochs;
  return true;
}

// Reading the switch clears it. Two takeovers between calls would leave only the later one's
// predecessor.
bool GpsdReports::TakeSwitch(std::string& previous) {
  if (!switchedFrom_) return false;
  previous = *switchedFrom_;
  switchedFrom_.reset();
  return true;
}

// With the followed device's last TPV at 10 s, another takes over from 15 s on regardless of fix;
// before that it needs a fix the followed one lacks. When both have a fix, the followed one stays.
bool GpsdReports::TakesOver(const DeviceState& other, int64_t nowNs) const {
  const DeviceState* current = nullptr;
  for (const DeviceState& state : devices_) {
    if (state.path == device_) current = &state;
  }
  if (!current || current->gone || nowNs - current->lastTpvNs >= kGpsdQuietNs) return true;
  return other.fix && !current->fix;
}

GpsdReports::DeviceState* GpsdReports::Find(const std::string& path) {
  for (DeviceState& state : devices_) {
    if (state.path == path) return &state;
  }
  return nullptr;
}

// The reference points into devices_, so it holds only until a later call adds or removes a
// device.
GpsdReports::DeviceState& GpsdReports::Track(const std::string& path, int64_t nowNs) {
  if (DeviceState* state = Find(path)) return *state;
  if (devices_.size() >= kMaxDevices) {
    auto oldest = devices_.end();
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
      // The followed device is never evicted, since TakesOver needs its state. With eight kept and
      // at most one followed, there is always another to erase.
      if (followed_ && it->path == device_) continue;
      if (oldest == devices_.end() || it->heardNs < oldest->heardNs) oldest = it;
    }
    devices_.erase(oldest);
  }
  devices_.emplace_back();
  devices_.back().path = path;
  devices_.back().heardNs = nowNs;
  return devices_.back();
}

}  // namespace nmea_bridge
