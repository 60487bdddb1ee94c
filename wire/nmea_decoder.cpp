/*
 * Turns a byte stream into checked sentences and merges the sentences of one time into an epoch
 * report. TakeByte collects the text, EndSentence checks the sum, TakeSentence parses the fields
 * into a Sentence and folds it into epoch_, and EndEpoch appends the report to the caller's list.
 * The field readers tell an empty field from an unreadable one, since receivers leave fields blank
 * but a bad one costs the whole sentence. State is kept between calls, so the stream may be cut
 * anywhere; Finish has to follow the last bytes, or an epoch still open is not handed on.
 */
#include "wire/nmea_decoder.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace nmea_bridge {
namespace {

constexpr double kKnotKmh = 1.852;
constexpr size_t kMaxFields = 40;  // more than any sentence read here has
constexpr size_t kMaxPlaces = 64;  // kinds of sentence told apart in one epoch

// The fields of a sentence body (between "$" and "*"), split at commas.
class Fields {
 public:
  // The fields are views into body, so the text must outlive this object. A trailing comma gives
  // an empty last field, and an empty body gives one empty field.
  explicit Fields(std::string_view body) {
    size_t start = 0;
    for (;;) {
      size_t comma = body.find(',', start);
      // Tested before storing, so exactly kMaxFields still fit; one more makes size() report 0,
      // which TakeSentence counts as malformed.
      if (count_ == kMaxFields) {
        overflow_ = true;
        return;
      }
      fields_[count_++] = body.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                             : comma - start);
      if (comma == std::string_view::npos) return;
      start = comma + 1;
    }
  }
  size_t size() const { return overflow_ ? 0 : count_; }
  std::string_view operator[](size_t i) const { return i < count_ ? fields_[i] : std::string_view(); }

 private:
  std::array<std::string_view, kMaxFields> fields_;
  size_t count_ = 0;
  bool overflow_ = false;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

int DigitsValue(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The result of reading a field: empty (nothing said), a value, or text that
// is not what the field holds.
enum class Read { kEmpty, kValue, kBad };

// A decimal number: an optional minus, digits, an optional fraction.
Read ReadNumber(std::string_view text, double& value) {
  if (text.empty()) return Read::kEmpty;
  if (text.size() > 16) return Read::kBad;
  size_t i = text[0] == '-' ? 1 : 0;
  size_t whole = 0, fraction = 0;
  double number = 0.0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++whole) number = number * 10 + (text[i] - '0');
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && IsDigit(text[i]); ++i, ++fraction, scale /= 10) {
      number += (text[i] - '0') * scale;
    }
  }
  // "5." and ".5" pass; "-" and "." have no digit, and "1.2.3" stops at its second point, so these
  // are bad.
  if (i != text.size() || whole + fraction == 0) return Read::kBad;
  value = text[0] == '-' ? -number : number;
  return Read::kValue;
}

Read ReadNonNegative(std::string_view text, double& value) {
  // value is written even for a negative number, so callers must look at the result before using
  // it.
  Read r = ReadNumber(text, value);
  return r == Read::kValue && value < 0 ? Read::kBad : r;
}

// hhmmss with an optional fraction: milliseconds after midnight.
Read ReadTime(std::string_view text, int& ms) {
  if (text.empty()) return Read::kEmpty;
  if (text.size() < 6 || !AllDigits(text.substr(0, 6))) return Read::kBad;
  int h = DigitsValue(text.substr(0, 2)), m = DigitsValue(text.substr(2, 2));
  int s = DigitsValue(text.substr(4, 2));
  // Second 60 is a leap second: 235960 gives 86400000 ms, one past the day's usual last
  // millisecond.
  if (h > 23 || m > 59 || s > 60) return Read::kBad;
  int fractionMs = 0;
  if (text.size() > 6) {
    std::string_view fraction = text.substr(7);
    if (text[6] != '.' || fraction.size() > 6 || (!fraction.empty() && !AllDigits(fraction))) {
      return Read::kBad;
    }
    // Digits past the third are cut off, not rounded: .4567 adds 456 ms.
    for (size_t i = 0, scale = 100; i < fraction.size() && i < 3; ++i, scale /= 10) {
      fractionMs += (fraction[i] - '0') * static_cast<int>(scale);
    }
  }
  ms = ((h * 60 + m) * 60 + s) * 1000 + fractionMs;
  return Read::kValue;
}

// ddmmyy.
Read ReadDate(std::string_view text, Date& date) {
  if (text.empty()) return Read::kEmpty;
  if (text.size() != 6 || !AllDigits(text)) return Read::kBad;
  int d = DigitsValue(text.substr(0, 2)), m = DigitsValue(text.substr(2, 2));
  int y = DigitsValue(text.substr(4, 2));
  if (d < 1 || d > 31 || m < 1 || m > 12) return Read::kBad;
  // Two-digit years turn over at 80: 79 becomes 2079 and 80 becomes 1980.
  date = {y < 80 ? 2000 + y : 1900 + y, m, d};
  return Read::kValue;
}

// An angle as (d)ddmm.mmmm and its hemisphere letter: signed degrees.
Read ReadAngle(std::string_view text, std::string_view hemisphere, int degreeDigits,
               char positive, char negative, double& degrees) {
  if (text.empty() && hemisphere.empty()) return Read::kEmpty;
  size_t head = static_cast<size_t>(degreeDigits) + 2;
  if (text.size() < head || !AllDigits(text.substr(0, head)) || hemisphere.size() != 1) {
    return Read::kBad;
  }
  if (hemisphere[0] != positive && hemisphere[0] != negative) return Read::kBad;
  double minutes;
  if (ReadNumber(text.substr(static_cast<size_t>(degreeDigits)), minutes) != Read::kValue ||
      minutes >= 60.0) {
    return Read::kBad;
  }
  // 4807.038 with N gives 48 + 7.038 / 60 = 48.1173 degrees.
  double value = DigitsValue(text.substr(0, static_cast<size_t>(degreeDigits))) + minutes / 60.0;
  if (value > (degreeDigits == 2 ? 90.0 : 180.0)) return Read::kBad;
  degrees = hemisphere[0] == negative ? -value : value;
  return Read::kValue;
}

Read ReadSmallInt(std::string_view text, int maxDigits, int& value) {
  // An empty field leaves value alone, so what the caller put there serves as the default.
  if (text.empty()) return Read::kEmpty;
  if (text.size() > static_cast<size_t>(maxDigits) || !AllDigits(text)) return Read::kBad;
  value = DigitsValue(text);
  return Read::kValue;
}

bool KnownTalker(std::string_view talker) {
  static constexpr std::string_view kTalkers[] = {"GP", "GN", "GL", "GA", "GB", "BD", "GQ", "GI"};
  return std::find(std::begin(kTalkers), std::end(kTalkers), talker) != std::end(kTalkers);
}

bool ValidAddress(std::string_view address) {
  if (address.empty() || address.size() > 8) return false;
  return std::all_of(address.begin(), address.end(), [](char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'Z');
  });
}

// A sentence read into its meaning; what it does not say stays empty.
struct Sentence {
  enum Type { kOther, kGga, kRmc, kGsa, kGsv, kVtg } type = kOther;
  bool groupEnd = false;  // GSV: the last message of its group
  std::optional<int> ms;
  std::optional<Date> date;
  std::optional<double> latitude, longitude, altitude, speedKmh, courseDeg;
  std::optional<double> pdop, hdop;
  bool saysNoFix = false;
  int fixType = 0;           // GSA: 1 none, 2 2D, 3 3D
  bool gps = false;          // the satellites are GPS satellites
  std::vector<int> used;     // GSA
  std::vector<std::pair<int, int>> inView;  // GSV: PRN and SNR (-1: none)
};

// A number field that may be empty: false when it holds something else.
bool OptionalNumber(std::string_view text, bool nonNegative, std::optional<double>& out) {
  double value = 0;
  Read r = nonNegative ? ReadNonNegative(text, value) : ReadNumber(text, value);
  if (r == Read::kBad) return false;
  if (r == Read::kValue) out = value;
  return true;
}

bool ReadPosition(const Fields& f, size_t at, Sentence& s) {
  double lat = 0, lon = 0;
  Read rLat = ReadAngle(f[at], f[at + 1], 2, 'N', 'S', lat);
  Read rLon = ReadAngle(f[at + 2], f[at + 3], 3, 'E', 'W', lon);
  // Latitude and longitude come together or not at all; TakeSentence relies on this when it tests
  // latitude alone and copies both.
  if (rLat == Read::kBad || rLon == Read::kBad || (rLat == Read::kEmpty) != (rLon == Read::kEmpty)) {
    return false;
  }
  if (rLat == Read::kValue) s.latitude = lat, s.longitude = lon;
  return true;
}

bool ReadSentenceTime(std::string_view field, Sentence& s) {
  int ms = 0;
  Read r = ReadTime(field, ms);
  if (r == Read::kBad) return false;
  if (r == Read::kValue) s.ms = ms;
  return true;
}

// $--GGA,time,lat,N,lon,E,quality,sats,hdop,alt,M,sep,M,age,station
bool ReadGga(const Fields& f, Sentence& s) {
  if (f.size() < 11) return false;
  if (!ReadSentenceTime(f[1], s) || !ReadPosition(f, 2, s)) return false;
  int quality = 0;
  Read rq = ReadSmallInt(f[6], 1, quality);
  if (rq == Read::kBad) return false;
  s.saysNoFix = rq == Read::kEmpty || quality == 0;
  if (!OptionalNumber(f[8], true, s.hdop) || !OptionalNumber(f[9], false, s.altitude)) return false;
  return f[10].empty() || f[10] == "M";
}

// $--RMC,time,status,lat,N,lon,E,knots,course,ddmmyy,magvar,E,mode,navstatus
bool ReadRmc(const Fields& f, Sentence& s) {
  if (f.size() < 10) return false;
  if (!ReadSentenceTime(f[1], s)) return false;
  // A blank status is readable, yet below it means no fix just as "V" does.
  if (f[2] != "A" && f[2] != "V" && !f[2].empty()) return false;
  if (!ReadPosition(f, 3, s)) return false;
  double value = 0;
  Read rSpeed = ReadNonNegative(f[7], value);
  if (rSpeed == Read::kBad) return false;
  if (rSpeed == Read::kValue) s.speedKmh = value * kKnotKmh;
  Read rCourse = ReadNonNegative(f[8], value);
  if (rCourse == Read::kBad || (rCourse == Read::kValue && value > 360.0)) return false;
  if (rCourse == Read::kValue) s.courseDeg = value;
  Date date;
  Read rDate = ReadDate(f[9], date);
  if (rDate == Read::kBad) return false;
  if (rDate == Read::kValue) s.date = date;
  // The mode indicator of NMEA 2.3 on: "N" is no fix.
  s.saysNoFix = f[2] != "A" || (f.size() > 12 && f[12] == "N");
  return true;
}

// $--GSA,mode,fixtype,prn x 12,pdop,hdop,vdop[,system]
bool ReadGsa(const Fields& f, std::string_view talker, Sentence& s) {
  if (f.size() < 18) return false;
  // Starts at 1 so that an empty field reads as no fix, while a stated 0 is out of range and bad.
  int fixType = 1;
  if (ReadSmallInt(f[2], 1, fixType) == Read::kBad || fixType < 1 || fixType > 3) return false;
  s.fixType = fixType;
  int system = 0;
  Read rSystem = f.size() > 18 ? ReadSmallInt(f[18], 2, system) : Read::kEmpty;
  if (rSystem == Read::kBad) return false;
  s.gps = talker == "GP" || (talker == "GN" && (rSystem == Read::kEmpty || system == 1));
  for (size_t i = 3; i < 15; ++i) {
    int prn = 0;
    Read r = ReadSmallInt(f[i], 3, prn);
    if (r == Read::kBad) return false;
    if (r == Read::kValue) s.used.push_back(prn);
  }
  std::optional<double> vdop;
  return OptionalNumber(f[15], true, s.pdop) && OptionalNumber(f[16], true, s.hdop) &&
         OptionalNumber(f[17], true, vdop);
}

// $--GSV,total,number,inview{,prn,elevation,azimuth,snr}[,signal]
bool ReadGsv(const Fields& f, std::string_view talker, Sentence& s) {
  if (f.size() < 4) return false;
  int total = 0, number = 0, inView = 0;
  if (ReadSmallInt(f[1], 2, total) != Read::kValue || ReadSmallInt(f[2], 2, number) != Read::kValue ||
      ReadSmallInt(f[3], 3, inView) == Read::kBad || number < 1 || number > total) {
    return false;
  }
  s.groupEnd = number == total;
  size_t rest = f.size() - 4;
  // What remains is up to four satellites of four fields and perhaps a signal ID: 13 fields leave
  // 9, two satellites and the ID. A remainder of 2 or 3 is a broken group.
  if (rest % 4 > 1 || rest / 4 > 4) return false;
  if (rest % 4 == 1 && f[f.size() - 1].size() > 1) return false;  // the signal ID: one hex digit
  if (rest % 4 == 1 && !f[f.size() - 1].empty() && HexValue(f[f.size() - 1][0]) < 0) return false;
  s.gps = talker == "GP" || talker == "GN";
  for (size_t g = 0; g < rest / 4; ++g) {
    size_t at = 4 + 4 * g;
    int prn = 0, elevation = 0, azimuth = 0, snr = -1;
    Read rPrn = ReadSmallInt(f[at], 3, prn);
    std::string_view elevationText = f[at + 1];
    // ReadSmallInt takes no sign. The elevation is only checked, not kept, so dropping the minus
    // loses nothing.
    if (!elevationText.empty() && elevationText[0] == '-') elevationText.remove_prefix(1);
    Read rElevation = ReadSmallInt(elevationText, 2, elevation);
    Read rAzimuth = ReadSmallInt(f[at + 2], 3, azimuth);
    Read rSnr = ReadSmallInt(f[at + 3], 2, snr);
    if (rPrn == Read::kBad || rElevation == Read::kBad || rAzimuth == Read::kBad || rSnr == Read::kBad) {
      return false;
    }
    if (rPrn == Read::kEmpty) continue;  // an empty group fills the last message
    s.inView.push_back({prn, rSnr == Read::kValue ? snr : -1});
  }
  return true;
}

// $--VTG,course,T,magnetic,M,knots,N,kmh,K[,mode]; the old form without the
// unit letters is taken but not read.
bool ReadVtg(const Fields& f, Sentence& s) {
  if (f.size() < 9 || f[2] != "T" || f[6] != "N" || f[8] != "K") return true;
  double value = 0;
  Read rCourse = ReadNonNegative(f[1], value);
  if (rCourse == Read::kBad || (rCourse == Read::kValue && value > 360.0)) return false;
  if (rCourse == Read::kValue) s.courseDeg = value;
  Read rKmh = ReadNonNegative(f[7], value);
  if (rKmh == Read::kBad) return false;
  if (rKmh == Read::kValue) s.speedKmh = value;
  if (f.size() > 9 && f[9] == "N") s.saysNoFix = true;
  return true;
}

// Reads the sentence; false when its fields cannot be read.
bool ReadSentence(const Fields& f, Sentence& s) {
  std::string_view address = f[0];
  // Unknown sentences return true as kOther, because one of them may be the last of the receiver's
  // cycle and EndEpoch has to learn it.
  if (address.size() != 5 || address[0] == 'P' || !KnownTalker(address.substr(0, 2))) return true;
  std::string_view talker = address.substr(0, 2), type = address.substr(2);
  if (type == "GGA") return s.type = Sentence::kGga, ReadGga(f, s);
  if (type == "RMC") return s.type = Sentence::kRmc, ReadRmc(f, s);
  if (type == "GSA") return s.type = Sentence::kGsa, ReadGsa(f, talker, s);
  if (type == "GSV") return s.type = Sentence::kGsv, ReadGsv(f, talker, s);
  if (type == "VTG") return s.type = Sentence::kVtg, ReadVtg(f, s);
  return true;
}

void AddCount(std::string& text, int64_t count, const char* what) {
  if (count == 0) return;
  text += ", " + std::to_string(count) + " " + what;
}

}  // namespace

std::string DescribeCounts(const NmeaCounts& c) {
  std::string text = std::to_string(c.sentences) + " sentences taken, " +
                     std::to_string(c.epochs) + " epochs";
  if (c.Dropped() > 0) {
    text += "; dropped";
    std::string parts;
    AddCount(parts, c.badChecksum, "with a wrong checksum");
    AddCount(parts, c.noChecksum, "without a checksum");
    AddCount(parts, c.malformed, "unreadable");
    AddCount(parts, c.tooLong, "too long");
    AddCount(parts, c.cut, "cut short");
    // Each part begins with ", "; cutting the comma leaves the space after "dropped", as in ";
    // dropped 2 unreadable, 1 cut short". Dropped() above zero means there is at least one part,
    // so substr has something to cut.
    text += parts.substr(1);
  }
  return text;
}

void NmeaDecoder::Take(std::string_view bytes, std::vector<EpochReport>& done) {
  for (char c : bytes) TakeByte(c, done);
}

void NmeaDecoder::Finish(std::vector<EpochReport>& done) {
  if (inSentence_) {
    ++counts_.cut;
    inSentence_ = false;
    text_.clear();
  }
  EndEpoch(false, done);
}

void NmeaDecoder::TakeByte(char c, std::vector<EpochReport>& done) {
  // A "$" starts afresh even inside a sentence, so a lost line end costs one sentence and not the
  // next as well.
  if (c == '$') {
    if (inSentence_) ++counts_.cut;
    inSentence_ = true;
    text_.clear();
    return;
  }
  // After a CR the LF lands here and is ignored, as is the rest of a sentence dropped below, which
  // is therefore counted once.
  if (!inSentence_) return;
  if (c == '\r' || c == '\n') {
    EndSentence(done);
    return;
  }
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x20 || u > 0x7e) {
    ++counts_.malformed;
    inSentence_ = false;
    text_.clear();
    return;
  }
  if (text_.size() >= kMaxSentence) {
    ++counts_.tooLong;
    inSentence_ = false;
    text_.clear();
    return;
  }
  text_ += c;
}

void NmeaDecoder::EndSentence(std::vector<EpochReport>& done) {
  inSentence_ = false;
  size_t star = text_.rfind('*');
  if (star == std::string::npos || star + 3 != text_.size()) {
    ++counts_.noChecksum;
    return;
  }
  int high = HexValue(text_[star + 1]), low = HexValue(text_[star + 2]);
  if (high < 0 || low < 0) {
    ++counts_.noChecksum;
    return;
  }
  unsigned sum = 0;
  for (size_t i = 0; i < star; ++i) sum ^= static_cast<unsigned char>(text_[i]);
  // With "*4A" at the end, high is 4 and low is 10, so the sum has to be 74.
  if (sum != static_cast<unsigned>(high * 16 + low)) {
    ++counts_.badChecksum;
    return;
  }
  // The view points into text_, which keeps its content until the next "$"; nothing called from
  // here may change text_.
  TakeSentence(std::string_view(text_).substr(0, star), done);
}

void NmeaDecoder::TakeSentence(std::string_view body, std::vector<EpochReport>& done) {
  Fields fields(body);
  // Parsing fills a local Sentence, so one that turns out unreadable leaves the epoch and the
  // cycle untouched.
  Sentence s;
  if (fields.size() == 0 || !ValidAddress(fields[0]) || !ReadSentence(fields, s)) {
    ++counts_.malformed;
    return;
  }
  ++counts_.sentences;
  bool positionReport = s.type == Sentence::kGga || s.type == Sentence::kRmc;

  if (skipMs_) {
    // The rest of an epoch already handed on.
    if (!s.ms || *s.ms == *skipMs_) return;
    // Another time ends the skipping; the epoch was reset when it began, so this sentence opens a
    // new one.
    skipMs_.reset();
  }
  if (epochStarted_) {
    bool newTime = s.ms && epochMs_ && *s.ms != *epochMs_;
    // Without times, a second GGA or RMC tells that the next epoch began.
    bool again = (!s.ms || !epochMs_) &&
                 ((s.type == Sentence::kGga && hasGga_) || (s.type == Sentence::kRmc && hasRmc_));
    // Has to run before the sentence is merged, since the sentence belongs to the next epoch.
    // last_ still names the one before it, which is what EndEpoch learns from.
    if (newTime || again) EndEpoch(false, done);
  }
  if (closedMs_ && s.ms) {
    if (*s.ms == *closedMs_ && !epochMs_) {
      // The epoch this sentence belongs to has ended already: the sentence
      // taken for the cycle's last is not.
      closing_.reset();
      candidate_.reset();
      candidateRepeats_ = 0;
      closedMs_.reset();
      skipMs_ = s.ms;
      // Untimed sentences gathered since the early end go too: they belong to the epoch that was
      // handed on.
      ResetEpoch();
      return;
    }
    closedMs_.reset();
  }

  epochStarted_ = true;
  if (s.ms && !epochMs_) epochMs_ = s.ms;
  EpochReport& e = epoch_;
  if (positionReport) {
    e.positionReport = true;
    if (s.latitude) e.latitude = s.latitude, e.longitude = s.longitude;
  }
  switch (s.type) {
    case Sentence::kGga:
      hasGga_ = true;
      if (s.altitude) e.altitude = s.altitude;
      // Held apart so that a GSA's value wins whatever the order; EndEpoch falls back on this one.
      if (s.hdop) ggaHdop_ = s.hdop;
      break;
    case Sentence::kRmc:
      hasRmc_ = true;
      if (s.date) e.date = s.date;
      if (s.speedKmh) e.speedKmh = s.speedKmh;
      if (s.courseDeg) e.courseDeg = s.courseDeg;
      break;
    case Sentence::kVtg:
      // RMC outranks VTG: a VTG after it is ignored, and one before it is overwritten where the
      // RMC has values.
      if (!hasRmc_) {
        if (s.speedKmh) e.speedKmh = s.speedKmh;
        if (s.courseDeg) e.courseDeg = s.courseDeg;
      }
      break;
    case Sentence::kGsa:
      // Receivers may send one GSA per satellite system; only the first sets the fix type, pdop
      // and hdop, while GPS satellites are still taken from later ones.
      if (!hasGsa_) {
        hasGsa_ = true;
        e.threeD = s.fixType == 3;
        e.pdop = s.pdop;
        e.hdop = s.hdop;
      }
      if (s.gps) {
        for (int prn : s.used) {
          if (prn < 1 || prn > 32) continue;
          bool listed = false;
          for (SatelliteReport& sat : e.satellites) {
            if (sat.prn == prn) sat.used = listed = true;
          }
          // Not yet seen in a GSV, so it has no SNR; a later GSV finds this entry and fills the
          // SNR in.
          if (!listed) e.satellites.push_back({prn, -1, true});
        }
      }
      break;
    case Sentence::kGsv:
      if (s.gps) {
        for (auto [prn, snr] : s.inView) {
          if (prn < 1 || prn > 32) continue;
          bool listed = false;
          for (SatelliteReport& sat : e.satellites) {
            if (sat.prn == prn) {
              // A satellite may be listed again for another signal; the stronger SNR stays, and -1
              // loses to any reading: 38 then -1 stays 38.
              sat.snr = std::max(sat.snr, snr);
              listed = true;
            }
          }
          if (!listed) e.satellites.push_back({prn, snr, false});
        }
      }
      break;
    case Sentence::kOther:
      break;
  }
  if (positionReport) {
    // One report without a fix decides for the whole epoch: GGA quality 1 and RMC status V give no
    // fix, in either order.
    noFixSaid_ = noFixSaid_ || s.saysNoFix;
    e.fix = !noFixSaid_ && e.latitude.has_value();
  }

  // Its place in the cycle; none (occurrence 0) for a kind of sentence past
  // the first kMaxPlaces of an epoch.
  Place place{std::string(fields[0]), s.groupEnd, 0};
  // Entries in seen_ keep occurrence 0, so place equals one of them only until its own occurrence
  // is set, and at most one count goes up.
  for (auto& [p, count] : seen_) {
    if (p == place) place.occurrence = ++count;
  }
  if (place.occurrence == 0 && seen_.size() < kMaxPlaces) {
    // Stored before occurrence becomes 1, because the search above compares with 0.
    seen_.push_back({place, 1});
    place.occurrence = 1;
  }
  // In a GSV group of three, the first two messages are occurrences 1 and 2 without groupEnd, and
  // the last is occurrence 1 with it. The closing place thus stays the same when the number of
  // messages changes.
  last_ = place;

  if (closing_ && last_ == *closing_) EndEpoch(true, done);
}

void NmeaDecoder::EndEpoch(bool atClosing, std::vector<EpochReport>& done) {
  if (!epochStarted_) return;
  // An end at closing_ would just confirm itself, so only other ends are learnt from. If the
  // closing sentence gets lost once, the wrong candidate has one repeat and closing_ stays; two
  // equal ends in a row replace it.
  if (!atClosing && !last_.address.empty()) {
    // Learning the cycle: the last sentence before the change.
    if (candidate_ && *candidate_ == last_) {
      ++candidateRepeats_;
    } else {
      candidate_ = last_;
      candidateRepeats_ = 1;
    }
    if (candidateRepeats_ >= 2) closing_ = candidate_;
  }
  // Lets TakeSentence notice a straggler with the same time. Has to be read before ResetEpoch
  // clears epochMs_.
  closedMs_ = atClosing ? epochMs_ : std::nullopt;
  if (epoch_.positionReport) {
    if (!epoch_.hdop) epoch_.hdop = ggaHdop_;
    epoch_.msOfDay = epochMs_;
    ++counts_.epochs;
    done.push_back(std::move(epoch_));
  }
  ResetEpoch();
}

// Clears what belongs to one epoch. closing_, the candidate, closedMs_ and skipMs_ are left, as
// they carry over to the epochs after it.
void NmeaDecoder::ResetEpoch() {
  epoch_ = EpochReport();
  epochStarted_ = false;
  epochMs_.reset();
  hasGga_ = hasRmc_ = hasGsa_ = false;
  noFixSaid_ = false;
  ggaHdop_.reset();
  seen_.clear();
  last_ = Place();
}

}  // namespace nmea_bridge
