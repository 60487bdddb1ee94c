/*
 * Turns a GPX document, handed over in pieces of any size, into a list of points through expat's
 * callbacks. Feed passes bytes to expat, and the callbacks share one State: a start tag pushes its
 * role on a stack and may open a point or a field, text gathers in the open field, and the end tag
 * converts the field or stores the point. Bad markup, bad coordinates or a crossed limit end the
 * read for good, while an unusable field value costs just its point. The final piece must be
 * marked as last, so that expat can check that the document is complete.
 */
#include "tools/track/gpx_reader.h"

#include <expat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/host/shown_text.h"
#include "tools/track/utc_time.h"

namespace gpx_reader {
namespace {

// Expat reports a namespaced name as "URI LOCAL" with this separator.
constexpr char kNamespaceSeparator = ' ';
// The longest text of a field read into a point; anything longer is no
// number or time.
constexpr size_t kMaxFieldText = 256;

// The role an open element plays. The stack holds one per open element, and kOther marks those
// that are passed over, so a trk inside an unknown element has the wrong parent and is not read.
enum class Element { kGpx, kTrack, kTrackSegment, kRoute, kPoint, kField, kOther };
enum class Field { kNone, kElevation, kTime, kSpeed, kCourse, kPdop, kHdop, kSatellites };

// The empty URI lets in files that declare no namespace at all. The comparison is exact, so a URI
// that differs by one character makes its elements foreign.
bool IsGpxNamespace(const std::string& uri) {
  return uri.empty() || uri == "http://www.topografix.com/GPX/1/1" || uri == "http://www.topografix.com/GPX/1/0";
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string Trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsXmlSpace(text[begin])) ++begin;
  while (end > begin && IsXmlSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// An xsd:decimal or xsd:double as GPX writes them: the whole text a finite
// number in ordinary or exponent notation.
bool ParseDecimal(const std::string& raw, double& value) {
  std::string text = Trimmed(raw);
  // An empty text must be refused here: strtod would stop at once on the closing zero byte, and
  // the test at the end would take that for the number 0.
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    // The character test keeps out forms that strtod would accept, such as "inf", "nan" and the
    // hexadecimal "0x10".
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  }
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // A number must use up the text, so "12-3" fails, and one too large for a double, such as
  // "1e999", comes back infinite and fails too. The value may have been overwritten even when the
  // result is false.
  return *end == '\0' && std::isfinite(value);
}

// Exactly n digits at text[at].
bool Digits(const std::string& text, size_t at, size_t n, int& value) {
  // Checking the length first lets callers ask for digits past the end of a short text and simply
  // get false. No sign or space passes, unlike with strtol.
  if (at + n > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

const char* FieldName(Field field) {
  switch (field) {
    case Field::kElevation: return "ele";
    case Field::kTime: return "time";
    case Field::kSpeed: return "speed";
    case Field::kCourse: return "course";
    case Field::kPdop: return "pdop";
    case Field::kHdop: return "hdop";
    case Field::kSatellites: return "sat";
    case Field::kNone: break;
  }
  return "";
}

const char* PointName(PointKind kind) {
  switch (kind) {
    case PointKind::kRoute: return "rtept";
    case PointKind::kWaypoint: return "wpt";
    case PointKind::kTrack: break;
  }
  return "trkpt";
}

}  // namespace

// All that the callbacks share during one read. The stack, the open point and the open field must
// stay in step: a field is open only within a point, and its text is converted when the matching
// end tag pops it.
struct Reader::State {
  Limits limits;
  XML_Parser parser = nullptr;
  std::vector<Point> points;
  std::string error;
  bool failed = false;
  uint64_t fed = 0;  // bytes handed to the parser so far

  std::vector<Element> stack;
  // Goes up by one for each track segment, route and waypoint, so the first of them is 1 and
  // points of different segments never carry the same number.
  int segment = 0;
  bool inPoint = false;
  // The stack size while the point is the innermost open element; a start tag that finds this size
  // is a direct child of the point.
  size_t pointDepth = 0;
  Point point;
  Field field = Field::kNone;
  std::string text;
  std::string fieldPlace;  // "LINE:COLUMN" where the field's text starts
  bool pointUnusable = false;
  std::string unusableNote;
  Skips skips;

  std::string Place() const {
    // Expat counts lines from 1 but columns from 0, hence the one added to the column alone.
    return std::to_string(XML_GetCurrentLineNumber(parser)) + ":" +
           std::to_string(XML_GetCurrentColumnNumber(parser) + 1);
  }

  // Stops the parser with message, at the place it has reached.
  void Fail(const std::string& message) {
    // The first failure wins, because callbacks can still arrive after the parser is stopped and
    // must not replace the message.
    if (failed) return;
    failed = true;
    error = Place() + ": " + message;
    XML_StopParser(parser, XML_FALSE);
  }

  void StartPoint(PointKind kind, const XML_Char** attributes) {
    // Points that were left out do not count towards the limit. With a limit of 1000, the start
    // tag after 1000 stored points fails, before anything of that point is kept.
    if (points.size() >= limits.maxPoints) {
      Fail("more than " + std::to_string(limits.maxPoints) + " points");
      return;
    }
    point = Point();
    pointUnusable = false;
    point.kind = kind;
    point.segment = segment;
    const char* lat = nullptr;
    const char* lon = nullptr;
    // Expat gives names and values in turn, ended by a null pointer. An attribute without a prefix
    // has no namespace, so its plain name can be compared.
    for (int i = 0; attributes[i]; i += 2) {
      if (std::strcmp(attributes[i], "lat") == 0) lat = attributes[i + 1];
      if (std::strcmp(attributes[i], "lon") == 0) lon = attributes[i + 1];
    }
    std::string name = PointName(kind);
    if (!lat || !lon) {
      Fail("<" + name + "> without " + (lat ? "lon" : "lat"));
      return;
    }
    // A point without a usable position ends the whole read, unlike a bad elevation or time, which
    // only drops the point.
    if (!ParseDecimal(lat, point.latitude) || std::fabs(point.latitude) > 90) {
      Fail("<" + name + "> lat=" + shown_text::Quoted(std::string(lat).substr(0, 40)) + " is no latitude");
      return;
    }
    if (!ParseDecimal(lon, point.longitude) || std::fabs(point.longitude) > 180) {
      Fail("<" + name + "> lon=" + shown_text::Quoted(std::string(lon).substr(0, 40)) + " is no longitude");
      return;
    }
    inPoint = true;
    // The point itself is pushed after this call returns, so the one added here counts it in.
    pointDepth = stack.size() + 1;
  }

  // Whether a time falls in the years the limits allow.
  bool InYears(int64_t seconds) const {
    // Division rounded down, since plain division rounds towards zero and would put times before
    // 1970 a day late. For -1 the sum is 86400 and the day -1; for -86400 it is 172799, which
    // still gives day -1.
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t year;
    int month, day;
    utc_time::CivilFromDays(days, year, month, day);
    return year >= limits.earliestYear && year <= limits.latestYear;
  }

  // Converts the gathered text and stores it in the open point. An empty element counts as
  // unusable, as neither parser accepts an empty text. If a field comes twice, the later value
  // replaces the earlier, but a point once marked unusable stays so.
  void EndField() {
    std::string value = Trimmed(text);
    bool ok = true;
    std::string why;  // after "is not usable", for a value that reads but cannot be used
    double number = 0;
    switch (field) {
      case Field::kElevation:
        ok = ParseDecimal(value, point.elevation) && std::fabs(point.elevation) < 1e7;
        point.hasElevation = ok;
        break;
      case Field::kTime:
        ok = ParseDateTime(value, point.time);
        // A well-formed time can still lie outside the allowed years; the note then names the
        // range, so that the reader of it does not look for a spelling mistake.
        if (ok && !InYears(point.time)) {
          ok = false;
          why = " (outside the years " + std::to_string(limits.earliestYear) + " to " +
                std::to_string(limits.latestYear) + ")";
        }
        point.hasTime = ok;
        break;
      case Field::kSpeed:
        ok = ParseDecimal(value, number) && number >= 0 && number < 1e6;
        point.hasSpeed = ok;
        point.speed = number;
        break;
      case Field::kCourse:
        // Both signs are accepted and the value is stored as it stands, so a course of -90 is not
        // turned into 270.
        ok = ParseDecimal(value, number) && number >= -360 && number <= 360;
        point.hasCourse = ok;
        point.course = number;
        break;
      case Field::kPdop:
      case Field::kHdop:
        ok = ParseDecimal(value, number) && number >= 0 && number < 1e6;
        (field == Field::kPdop ? point.hasPdop : point.hasHdop) = ok;
        (field == Field::kPdop ? point.pdop : point.hdop) = number;
        break;
      case Field::kSatellites:
        // The number may be written with a fraction of zero: "7.0" gives 7, while "7.5" is
        // refused. The range test also makes the conversion to int below well defined.
        ok = ParseDecimal(value, number) && number >= 0 && number <= 99 && number == std::floor(number);
        point.hasSatellites = ok;
        point.satellites = ok ? static_cast<int>(number) : 0;
        break;
      case Field::kNone:
        break;
    }
    // The point is left out; the rest of the file is read.
    if (!ok && !pointUnusable) {
      pointUnusable = true;
      unusableNote = fieldPlace + ": <" + FieldName(field) + ">" + shown_text::Shown(value.substr(0, 40)) + "</" +
                     FieldName(field) + "> is not usable" + why;
    }
    field = Field::kNone;
    text.clear();
  }

  void OnStart(const XML_Char* name, const XML_Char** attributes) {
    // Checked before the push, so with a limit of 3 the fourth nested element fails and the stack
    // never outgrows the limit.
    if (stack.size() >= static_cast<size_t>(limits.maxDepth)) {
      Fail("elements nested deeper than " + std::to_string(limits.maxDepth));
      return;
    }
    const char* separator = std::strchr(name, kNamespaceSeparator);
    std::string uri = separator ? std::string(name, static_cast<size_t>(separator - name)) : std::string();
    std::string local = separator ? separator + 1 : name;
    bool gpx = IsGpxNamespace(uri);
    Element parent = stack.empty() ? Element::kOther : stack.back();
    Element element = Element::kOther;

    if (stack.empty()) {
      if (!gpx || local != "gpx") {
        Fail("no GPX: the document is <" + shown_text::Shown(local.substr(0, 40)) + ">, not <gpx>");
        return;
      }
      element = Element::kGpx;
    } else if (inPoint) {
      Field f = Field::kNone;
      // Compared before this element is pushed, so a "time" or "ele" deeper inside an extension is
      // not mistaken for the point's own. Speed and course skip this test and the namespace test.
      bool child = stack.size() == pointDepth;
      if (child && gpx && local == "ele") f = Field::kElevation;
      else if (child && gpx && local == "time") f = Field::kTime;
      else if (child && gpx && local == "pdop") f = Field::kPdop;
      else if (child && gpx && local == "hdop") f = Field::kHdop;
      else if (child && gpx && local == "sat") f = Field::kSatellites;
      // GPX 1.0 has them in the point, GPX 1.1 extensions further in.
      else if (local == "speed") f = Field::kSpeed;
      else if (local == "course") f = Field::kCourse;
      // A field inside an open field is not opened; it is pushed as kOther, and its text joins
      // that of the outer field.
      if (f != Field::kNone && field == Field::kNone) {
        field = f;
        text.clear();
        fieldPlace = Place();
        element = Element::kField;
      }
    } else if (gpx) {
      if (local == "trk" && parent == Element::kGpx) {
        element = Element::kTrack;
      } else if (local == "trkseg" && parent == Element::kTrack) {
        element = Element::kTrackSegment;
        ++segment;
      } else if (local == "rte" && parent == Element::kGpx) {
        element = Element::kRoute;
        ++segment;
      } else if (local == "trkpt" && parent == Element::kTrackSegment) {
        element = Element::kPoint;
        StartPoint(PointKind::kTrack, attributes);
      } else if (local == "rtept" && parent == Element::kRoute) {
        element = Element::kPoint;
        StartPoint(PointKind::kRoute, attributes);
      } else if (local == "wpt" && parent == Element::kGpx) {
        element = Element::kPoint;
        ++segment;
        StartPoint(PointKind::kWaypoint, attributes);
      }
    }
    // Elements of no interest are pushed too, because OnEnd pops one entry for each end tag
    // without looking at its name.
    stack.push_back(element);
  }

  void OnEnd() {
    // Expat may still report the end of an empty element whose start handler stopped the parser,
    // and a refused root was never pushed.
    if (stack.empty()) return;
    Element element = stack.back();
    if (element == Element::kField) EndField();
    // A point whose start failed has its role on the stack but inPoint unset, so it is never
    // stored half filled.
    if (element == Element::kPoint && inPoint) {
      if (pointUnusable) {
        ++skips.count;
        // The count covers each point left out, but the notes stop at a fixed number, which bounds
        // the memory a file full of bad points can take.
        if (skips.notes.size() < Skips::kMaxSkipNotes) {
          skips.notes.push_back(unusableNote + "; the <" + PointName(point.kind) + "> is left out");
        }
      } else {
        points.push_back(point);
      }
      inPoint = false;
    }
    stack.pop_back();
  }

  void OnText(const XML_Char* data, int length) {
    if (field == Field::kNone) return;
    // Expat may deliver the text of one element in several calls, so the limit applies to the sum,
    // and it is tested before anything is appended.
    if (text.size() + static_cast<size_t>(length) > kMaxFieldText) {
      Fail(std::string("<") + FieldName(field) + "> holds more than " + std::to_string(kMaxFieldText) + " characters");
      return;
    }
    text.append(data, static_cast<size_t>(length));
  }
};

namespace {

Reader::State* StateOf(void* data) { return static_cast<Reader::State*>(data); }

void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
  StateOf(data)->OnStart(name, attributes);
}
void XMLCALL EndElement(void* data, const XML_Char*) { StateOf(data)->OnEnd(); }
void XMLCALL CharacterData(void* data, const XML_Char* text, int length) { StateOf(data)->OnText(text, length); }
void XMLCALL StartDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  StateOf(data)->Fail("a document type declaration is not accepted (no DTD, no entities)");
}
void XMLCALL EntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                               const XML_Char*, const XML_Char*, const XML_Char*) {
  StateOf(data)->Fail("an entity declaration is not accepted");
}
// Returning an error here makes expat end the parse instead of carrying on without the entity.
int XMLCALL ExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  return XML_STATUS_ERROR;  // nothing outside the document is ever read
}

}  // namespace

Reader::Reader(const Limits& limits) : state_(std::make_unique<State>()) {
  state_->limits = limits;
  state_->parser = XML_ParserCreateNS(nullptr, kNamespaceSeparator);
  if (!state_->parser) std::abort();
  XML_Parser p = state_->parser;
  // Expat keeps this bare pointer and hands it to the callbacks, so the State must stay at its
  // address for as long as the parser is used.
  XML_SetUserData(p, state_.get());
  XML_SetElementHandler(p, StartElement, EndElement);
  XML_SetCharacterDataHandler(p, CharacterData);
  XML_SetStartDoctypeDeclHandler(p, StartDoctype);
  XML_SetEntityDeclHandler(p, EntityDeclaration);
  XML_SetExternalEntityRefHandler(p, ExternalEntity);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
}

Reader::~Reader() { XML_ParserFree(state_->parser); }

bool Reader::Feed(const char* data, size_t size, bool last) {
  State& s = *state_;
  if (s.failed) return false;
  // Pieces small enough for expat's int lengths, and for the test below to
  // see a token grow.
  constexpr size_t kPiece = 64 * 1024;
  // The body runs once even for size 0, since an empty last piece is how the end of the document
  // can be announced.
  do {
    size_t n = size < kPiece ? size : kPiece;
    // Only the last piece of the last call is final; 100000 bytes go in as 65536 and then 34464,
    // and just the second may end the document.
    bool final = last && n == size;
    if (XML_Parse(s.parser, data, static_cast<int>(n), final ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      // When a callback stopped the parser, its own message is already set and says more than
      // expat's report of an aborted parse.
      if (!s.failed) {
        s.failed = true;
        s.error = std::to_string(XML_GetCurrentLineNumber(s.parser)) + ":" +
                  std::to_string(XML_GetCurrentColumnNumber(s.parser) + 1) + ": " +
                  XML_ErrorString(XML_GetErrorCode(s.parser));
      }
      return false;
    }
    s.fed += n;
    // Expat keeps an unfinished token whole: what lies after the last place
    // it reached is held in its buffer. Text is handed out as it comes, so
    // only markup can grow there.
    XML_Index reached = XML_GetCurrentByteIndex(s.parser);
    // With 131072 bytes fed and byte 1000 reached, 130072 are held. A negative index means that
    // expat has no position yet, and then all bytes fed count as held.
    uint64_t held = s.fed - static_cast<uint64_t>(reached < 0 ? 0 : reached);
    if (held > s.limits.maxMarkup) {
      s.Fail("a tag, comment or other markup of more than " + std::to_string(s.limits.maxMarkup) + " bytes");
      return false;
    }
    data += n;
    size -= n;
  } while (size > 0);
  return !s.failed;
}

const std::string& Reader::Error() const { return state_->error; }
// Holds the points completed so far, also after a failure; a point whose end tag has not come is
// missing.
const std::vector<Point>& Reader::Points() const { return state_->points; }
const Skips& Reader::Skipped() const { return state_->skips; }

// Reads to the end of the file and leaves closing it to the caller. The points and skips are
// handed over only after the whole document was accepted, so on failure the caller's own are
// unchanged.
bool ReadGpx(std::FILE* file, std::vector<Point>& points, std::string& error, const Limits& limits, Skips* skips) {
  Reader reader(limits);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    if (n < buffer.size() && std::ferror(file)) {
      error = "read error";
      return false;
    }
    // A file whose size is an exact multiple of the buffer fills the last block completely; the
    // next read then gives 0 bytes and the end mark, and Feed is called with an empty last piece.
    bool last = n < buffer.size() && std::feof(file);
    if (!reader.Feed(buffer.data(), n, last)) {
      error = reader.Error();
      return false;
    }
    if (last) break;
  }
  points = reader.Points();
  if (skips) *skips = reader.Skipped();
  return true;
}

// Gives seconds since 1970 in UTC and writes them only on success. A time without a zone is taken
// as UTC.
bool ParseDateTime(const std::string& raw, int64_t& seconds) {
  std::string t = Trimmed(raw);
  // YYYY-MM-DDThh:mm:ss, at least four digits of year.
  size_t yearDigits = 0;
  while (yearDigits < t.size() && t[yearDigits] >= '0' && t[yearDigits] <= '9') ++yearDigits;
  // At most six digits keep the year well inside an int.
  if (yearDigits < 4 || yearDigits > 6) return false;
  int year, month, day, hour, minute, second;
  size_t p = yearDigits;
  if (!Digits(t, 0, yearDigits, year)) return false;
  // The 15 characters are "-MM-DDThh:mm:ss"; checking the length first keeps the fixed positions
  // after it within the text.
  if (p + 15 > t.size() || t[p] != '-' || t[p + 3] != '-' || t[p + 6] != 'T' || t[p + 9] != ':' || t[p + 12] != ':') {
    return false;
  }
  if (!Digits(t, p + 1, 2, month) || !Digits(t, p + 4, 2, day) || !Digits(t, p + 7, 2, hour) ||
      !Digits(t, p + 10, 2, minute) || !Digits(t, p + 13, 2, second)) {
    return false;
  }
  p += 15;
  // Second 60 is let through for leap seconds and counts as second 0 of the next minute.
  if (!utc_time::IsValidDate(year, month, day) || hour > 23 || minute > 59 || second > 60) return false;
  int64_t total = utc_time::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  if (p < t.size() && t[p] == '.') {
    size_t first = ++p;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
    if (p == first) return false;
    // The first digit alone decides: .5 and above round up, .49 rounds down. The carry works
    // across midnight because it is added to the total.
    if (t[first] >= '5') ++total;  // to the nearest second
  }
  if (p < t.size() && t[p] == 'Z') {
    ++p;
  } else if (p < t.size() && (t[p] == '+' || t[p] == '-')) {
    int zoneHours, zoneMinutes;
    if (p + 6 > t.size() || t[p + 3] != ':' || !Digits(t, p + 1, 2, zoneHours) || !Digits(t, p + 4, 2, zoneMinutes) ||
        zoneHours > 14 || zoneMinutes > 59) {
      return false;
    }
    int64_t offset = zoneHours * 3600 + zoneMinutes * 60;
    // Local time east of Greenwich is ahead of UTC, so its offset is taken away: 10:23:45+09:00
    // becomes 01:23:45.
    total += t[p] == '+' ? -offset : offset;
    p += 6;
  }
  // Anything left over, such as a second zone, makes the whole text invalid.
  if (p != t.size()) return false;
  seconds = total;
  return true;
}

}  // namespace gpx_reader
