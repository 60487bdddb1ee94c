/*
 * Turns decoded fixes into GPX, KML or CSV text on a stdio stream. MakeWriter picks one of three
 * private TrackWriter classes. The caller then calls Begin once, BeginSegment, Fix and EndSegment
 * for each segment, and End last; every call writes its piece of markup directly, so a call left
 * out or out of order leaves elements unbalanced. The XML writers pass names through XmlText,
 * which relies on Utf8Sequence to tell characters from stray bytes.
 */
#include "tools/track/track_formats.h"

#include <cstdint>

namespace track_formats {
namespace {

using record_track::TrackFix;

// Latitudes and longitudes to 1e-8 degree: a record holds tenths of a second
// of arc (2.8e-5 degree), so the value read back rounds to the same tenth.
constexpr const char* kDegrees = "%.8f";

// The format must take a double: int arguments such as the speed are converted on the way in, so
// "%d" would not match. Text beyond 63 characters is cut.
std::string Number(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Length of the well-formed UTF-8 sequence at s (of n bytes), 0 for none.
size_t Utf8Sequence(const unsigned char* s, size_t n) {
  // The first byte is read before n is looked at, so n must be at least 1; the loop in XmlText
  // sees to that.
  unsigned char c = s[0];
  size_t length;
  uint32_t code;
  if (c < 0x80) return 1;
  // 0xc0 and 0xc1 could only begin overlong forms, and bytes from 0xf5 up only codes past
  // U+10FFFF, so no branch takes them. The mask keeps the lead byte's share of the code.
  if (c >= 0xc2 && c <= 0xdf) length = 2, code = c & 0x1f;
  else if (c >= 0xe0 && c <= 0xef) length = 3, code = c & 0x0f;
  else if (c >= 0xf0 && c <= 0xf4) length = 4, code = c & 0x07;
  else return 0;
  // A sequence cut off by the end of the text is refused here, before the loop could read past it.
  if (length > n) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xc0) != 0x80) return 0;
    // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = code << 6 | (s[i] & 0x3f);
  }
  // Overlong forms, surrogates and what lies past U+10FFFF are not UTF-8;
  // U+FFFE and U+FFFF are no XML characters.
  static constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  // The table is indexed by length. E0 80 80 yields code 0, less than the 0x800 that three bytes
  // must reach, and is refused.
  if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) || code == 0xfffe ||
      code == 0xffff) {
    return 0;
  }
  return length;
}

// Writes each fix as it comes and keeps nothing between fixes, so a segment without fixes becomes
// an empty trkseg.
class GpxWriter : public TrackWriter {
 public:
  GpxWriter(std::FILE* out, std::string title) : out_(out), title_(std::move(title)) {}

  void Begin() override {
    // The gpxtpx prefix declared here is the one Fix uses for speed and course; the two must stay
    // the same.
    std::fputs(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"naviko-export\" xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
        "     xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v2\"\n"
        "     xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
        "     xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd\">\n"
        "  <trk>\n",
        out_);
    std::fprintf(out_, "    <name>%s</name>\n", XmlText(title_).c_str());
  }
  void BeginSegment(const std::string&) override { std::fputs("    <trkseg>\n", out_); }
  void Fix(const TrackFix& fix) override {
    // The GPX schema fixes the order of a point's children: ele, time, sat, the DOP, then
    // extensions. A new element has to go in at its schema place.
    std::fprintf(out_, "      <trkpt lat=\"%s\" lon=\"%s\"><ele>%s</ele>", Number(kDegrees, fix.latitude).c_str(),
                 Number(kDegrees, fix.longitude).c_str(), Number("%.0f", fix.altitude).c_str());
    if (fix.hasTime) std::fprintf(out_, "<time>%s</time>", utc_time::Iso8601(fix.utcSeconds).c_str());
    std::fprintf(out_, "<sat>%d</sat>", fix.satellitesUsed);
    // A code the table does not hold reads as a negative DOP: none is written.
    if (fix.dop >= 0) std::fprintf(out_, fix.pdop ? "<pdop>%d</pdop>" : "<hdop>%d</hdop>", fix.dop);
    // Speed (m/s) and course in Garmin's track point extension, which most
    // GPX readers take; a column that holds no such number is left out.
    bool speed = fix.hasSpeed && fix.speed >= 0, course = fix.hasHeading && fix.heading >= 0 && fix.heading < 360;
    // The wrapper is written only when something goes inside it, speed before course as the
    // extension's schema orders them.
    if (speed || course) {
      std::fputs("<extensions><gpxtpx:TrackPointExtension>", out_);
      // From km/h to m/s: 36 becomes 10.0000.
      if (speed) std::fprintf(out_, "<gpxtpx:speed>%s</gpxtpx:speed>", Number("%.4f", fix.speed / 3.6).c_str());
      if (course) std::fprintf(out_, "<gpxtpx:course>%d</gpxtpx:course>", fix.heading);
      std::fputs("</gpxtpx:TrackPointExtension></extensions>", out_);
    }
    std::fputs("</trkpt>\n", out_);
  }
  void EndSegment() override { std::fputs("    </trkseg>\n", out_); }
  void End() override { std::fputs("  </trk>\n</gpx>\n", out_); }

 private:
  std::FILE* out_;
  std::string title_;
};

// Makes a line placemark of a segment with two or more fixes, a point placemark of one with a
// single fix and nothing of an empty one. End adds points for the first and last fix of the whole
// track.
class KmlWriter : public TrackWriter {
 public:
  KmlWriter(std::FILE* out, std::string title) : out_(out), title_(std::move(title)) {}

  void Begin() override {
    std::fputs(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
        "<Document>\n",
        out_);
    std::fprintf(out_, "  <name>%s</name>\n", XmlText(title_).c_str());
  }
  void BeginSegment(const std::string& name) override {
    // The name has to wait: whether it heads a line or a point is known only at the second fix or
    // at EndSegment.
    segmentName_ = name;
    segmentCount_ = 0;
  }
  // A LineString needs two points: the first is held until a second comes.
  void Fix(const TrackFix& fix) override {
    // Set once for the whole document; BeginSegment does not reset it, as it does the segment's
    // own state.
    if (!anyFix_) first_ = fix;
    anyFix_ = true;
    last_ = fix;
    if (segmentCount_ == 0) {
      segmentFirst_ = fix;
    } else {
      // The count still excludes the current fix, so 1 means this is the second: the line is
      // opened and the held fix written ahead of this one. Later fixes only add coordinates.
      if (segmentCount_ == 1) {
        std::fprintf(out_,
                     "  <Placemark>\n    <name>%s</name>\n    <LineString>\n      <tessellate>1</tessellate>\n"
                     "      <coordinates>\n",
                     XmlText(segmentName_).c_str());
        Coordinates(segmentFirst_, "        ", "\n");
      }
      Coordinates(fix, "        ", "\n");
    }
    ++segmentCount_;
  }
  void EndSegment() override {
    if (segmentCount_ == 1) {
      Point(segmentName_, segmentFirst_);
    } else if (segmentCount_ > 1) {
      // Closes what Fix opened at the second fix. With a count of 0 nothing is open and nothing
      // may be written.
      std::fputs("      </coordinates>\n    </LineString>\n  </Placemark>\n", out_);
    }
  }
  void End() override {
    // Without this test a track with no fixes would get two points at latitude and longitude 0,
    // the defaults of TrackFix.
    if (anyFix_) {
      Point("Start", first_);
      Point("End", last_);
    }
    std::fputs("</Document>\n</kml>\n", out_);
  }

 private:
  void Coordinates(const TrackFix& fix, const char* before, const char* after) {
    // KML puts longitude first, the reverse of the CSV columns. No blanks may stand around the
    // commas, since white space separates one coordinate tuple from the next.
    std::fprintf(out_, "%s%s,%s,%s%s", before, Number(kDegrees, fix.longitude).c_str(),
                 Number(kDegrees, fix.latitude).c_str(), Number("%.0f", fix.altitude).c_str(), after);
  }
  void Point(const std::string& name, const TrackFix& fix) {
    std::fprintf(out_, "  <Placemark>\n    <name>%s</name>\n", XmlText(name).c_str());
    if (fix.hasTime) {
      std::fprintf(out_, "    <TimeStamp><when>%s</when></TimeStamp>\n", utc_time::Iso8601(fix.utcSeconds).c_str());
    }
    Coordinates(fix, "    <Point><coordinates>", "</coordinates></Point>\n");
    std::fputs("  </Placemark>\n", out_);
  }

  std::FILE* out_;
  std::string title_;
  std::string segmentName_;
  long segmentCount_ = 0;
  TrackFix segmentFirst_;
  bool anyFix_ = false;
  TrackFix first_, last_;
};

class CsvWriter : public TrackWriter {
 public:
  explicit CsvWriter(std::FILE* out) : out_(out) {}

  void Begin() override {
    std::fputs(
        "segment,time,latitude,longitude,altitude_m,speed_kmh,heading_deg,dop_kind,dop,satellites_used,satellites,"
        "plane_x_north_m,plane_y_east_m\n",
        out_);
  }
  // Numbers start at 1. A segment without fixes uses up a number but has no row.
  void BeginSegment(const std::string&) override { ++segment_; }
  void Fix(const TrackFix& fix) override {
    std::string satellites;
    for (int i = 0; i < fix.satellitesUsed; ++i) {
      // Blanks, not commas, keep the list in one CSV field: satellites 3 and 17 give "03 17".
      satellites += (i ? " " : "") + Number("%02.0f", fix.satellites[i]);
    }
    // The order must match the header in Begin. A missing time, speed or heading leaves its field
    // empty rather than 0. The strings behind c_str() live until the call ends.
    std::fprintf(out_, "%d,%s,%s,%s,%s,%s,%s,%s,%s,%d,%s,%s,%s\n", segment_,
                 fix.hasTime ? utc_time::Iso8601(fix.utcSeconds).c_str() : "", Number(kDegrees, fix.latitude).c_str(),
                 Number(kDegrees, fix.longitude).c_str(), Number("%.0f", fix.altitude).c_str(),
                 fix.hasSpeed ? Number("%.0f", fix.speed).c_str() : "",
                 fix.hasHeading ? Number("%.0f", fix.heading).c_str() : "", fix.pdop ? "PDOP" : "HDOP",
                 Number("%.0f", fix.dop).c_str(), fix.satellitesUsed, satellites.c_str(),
                 Number("%.3f", fix.plane.X).c_str(), Number("%.3f", fix.plane.Y).c_str());
  }
  void EndSegment() override {}
  void End() override {}

 private:
  std::FILE* out_;
  int segment_ = 0;
};

}  // namespace

// Matches the lower-case names exactly; format is left as it was when the answer is false.
bool ParseFormat(const std::string& text, Format& format) {
  if (text == "gpx") format = Format::kGpx;
  else if (text == "kml") format = Format::kKml;
  else if (text == "csv") format = Format::kCsv;
  else return false;
  return true;
}

std::unique_ptr<TrackWriter> MakeWriter(Format format, std::FILE* out, const std::string& title) {
  switch (format) {
    case Format::kKml: return std::make_unique<KmlWriter>(out, title);
    case Format::kCsv: return std::make_unique<CsvWriter>(out);
    case Format::kGpx: break;
  }
  // GPX is made after the switch so that every path returns a writer.
  return std::make_unique<GpxWriter>(out, title);
}

std::string XmlText(const std::string& text) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    size_t length = Utf8Sequence(s + i, n - i);
    if (length == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
      out += '?';
      ++i;
      continue;
    }
    // The escaped characters are all single bytes; default copies a sequence of any length whole.
    // An "&amp;" already in the text becomes "&amp;amp;" and so reads back unchanged.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace track_formats
