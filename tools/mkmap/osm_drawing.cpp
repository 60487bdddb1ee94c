#include "tools/mkmap/osm_drawing.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <osmium/io/any_input.hpp>
#include <osmium/io/reader.hpp>
#include <osmium/osm/node.hpp>
#include <osmium/osm/relation.hpp>
#include <osmium/osm/way.hpp>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/host/shown_text.h"

namespace osm_drawing {
namespace {

using one_bit_image::Image;
using osmium::object_id_type;

constexpr int kVisibleRows = 192;

// ---------------------------------------------------------------------------
// Reading.

// The file as the library opens it: by its name's ending, or, for a name it
// does not know (a download saved as "extract"), by its first bytes.
osmium::io::File OpenedFile(const std::string& path) {
  osmium::io::File file{path};
  if (file.format() != osmium::io::file_format::unknown) return file;
  std::ifstream in(path, std::ios::binary);
  char head[64] = {};
  in.read(head, sizeof head);
  std::string start(head, static_cast<size_t>(in.gcount()));
  size_t first = start.find_first_not_of(" \t\r\n\xef\xbb\xbf");
  const bool xml = first != std::string::npos && start[first] == '<';
  return osmium::io::File{path, xml ? "osm" : "pbf"};
}

// A line on the error stream saying how far a long reading has come: on a
// terminal once the reading has taken a second, written over as it goes;
// elsewhere a line every ten seconds once it has taken five.
class Progress {
 public:
  explicit Progress(const char* what) : what_(what), start_(Clock::now()), terminal_(isatty(STDERR_FILENO) == 1) {}
  ~Progress() {
    if (shown_ && terminal_) std::fputs("\r\033[K", stderr);
  }
  void Update(size_t offset, size_t size) {
    if (++calls_ % 16 != 0) return;
    auto now = Clock::now();
    double elapsed = std::chrono::duration<double>(now - start_).count();
    double since = std::chrono::duration<double>(now - last_).count();
    if (terminal_ ? (elapsed < 1 || since < 0.25) : (elapsed < 5 || (shown_ && since < 10))) return;
    last_ = now;
    shown_ = true;
    double percent = size > 0 ? 100.0 * static_cast<double>(offset) / static_cast<double>(size) : 0;
    std::fprintf(stderr, "%snaviko-mkmap: %s: %.0f %% of %.0f MB (%.0f s)%s", terminal_ ? "\r" : "", what_, percent,
                 static_cast<double>(size) / 1e6, elapsed, terminal_ ? "\033[K" : "\n");
    std::fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  const char* what_;
  Clock::time_point start_, last_{};
  bool terminal_;
  bool shown_ = false;
  unsigned calls_ = 0;
};

// A longitude within [west, east] as it stands or a turn away (a map
// beside the date line).
bool LongitudeIn(double lon, double west, double east) {
  return (lon >= west && lon <= east) || (lon + 360 >= west && lon + 360 <= east) ||
         (lon - 360 >= west && lon - 360 <= east);
}

bool Inside(const osmium::Location& location, const map_maker::Area& box) {
  if (!location.valid()) return false;
  double lat = location.lat_without_check();
  return lat >= box.south && lat <= box.north && LongitudeIn(location.lon_without_check(), box.west, box.east);
}

// The same test on the library's fixed-point coordinates, for the nodes of
// a whole region: a box that reaches over 180 degrees is tested as above.
class FastBox {
 public:
  explicit FastBox(const map_maker::Area& box)
      : box_(box), plain_(box.west >= -180 && box.east <= 180),
        south_(Fixed(std::fmax(-90.0, box.south), false)), north_(Fixed(std::fmin(90.0, box.north), true)),
        west_(Fixed(std::fmax(-180.0, box.west), false)), east_(Fixed(std::fmin(180.0, box.east), true)) {}
  bool Contains(const osmium::Location& l) const {
    if (!plain_) return Inside(l, box_);
    return l.y() >= south_ && l.y() <= north_ && l.x() >= west_ && l.x() <= east_ && l.valid();
  }

 private:
  static int32_t Fixed(double degrees, bool up) {
    double v = degrees * 1e7;  // the library keeps coordinates in units of 1e-7 degrees
    return static_cast<int32_t>(up ? std::ceil(v) : std::floor(v));
  }
  map_maker::Area box_;
  bool plain_;
  int32_t south_, north_, west_, east_;
};

// A one-sided test of whether a node is among those kept near the map: a
// bit a node, shared by many, in a table small enough to stay in the
// processor's cache; only a node whose bit is set is looked up.
class NearFilter {
 public:
  NearFilter() : bits_(size_t{1} << (kBits - 6), 0) {}
  void Add(object_id_type id) { bits_[Hash(id) >> 6] |= uint64_t{1} << (Hash(id) & 63); }
  bool Maybe(object_id_type id) const { return (bits_[Hash(id) >> 6] >> (Hash(id) & 63)) & 1; }

 private:
  static constexpr int kBits = 23;
  static uint64_t Hash(object_id_type id) { return (static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> (64 - kBits); }
  std::vector<uint64_t> bits_;
};

// What a way is drawn as.
enum class Kind : uint8_t {
  kNone,  // not drawn; kept as a possible member of a water relation
  kMajor, kTertiary, kStreet, kPath, kTrack,
  kRail, kTram,
  kRiver, kStream, kWaterArea,
  kCoastline,
};

bool IsWaterArea(const osmium::TagList& tags) {
  const char* natural = tags["natural"];
  const char* landuse = tags["landuse"];
  const char* waterway = tags["waterway"];
  return (natural && std::strcmp(natural, "water") == 0) ||
         (landuse && (std::strcmp(landuse, "reservoir") == 0 || std::strcmp(landuse, "basin") == 0)) ||
         (waterway && (std::strcmp(waterway, "riverbank") == 0 || std::strcmp(waterway, "dock") == 0));
}

bool OneOf(const char* value, std::initializer_list<const char*> values) {
  if (!value) return false;
  for (const char* v : values) {
    if (std::strcmp(value, v) == 0) return true;
  }
  return false;
}

Kind Classify(const osmium::TagList& tags) {
  if (const char* highway = tags["highway"]) {
    if (OneOf(highway, {"motorway", "motorway_link", "trunk", "trunk_link", "primary", "primary_link", "secondary",
                        "secondary_link"})) {
      return Kind::kMajor;
    }
    if (OneOf(highway, {"tertiary", "tertiary_link"})) return Kind::kTertiary;
    if (OneOf(highway, {"residential", "unclassified", "living_street", "service", "road", "pedestrian", "busway"})) {
      return Kind::kStreet;
    }
    if (OneOf(highway, {"footway", "path", "cycleway", "bridleway", "steps", "corridor"})) return Kind::kPath;
    if (OneOf(highway, {"track"})) return Kind::kTrack;
  }
  if (const char* railway = tags["railway"]) {
    if (OneOf(railway, {"rail", "light_rail", "narrow_gauge", "subway", "monorail", "funicular", "preserved"})) {
      return Kind::kRail;
    }
    if (OneOf(railway, {"tram"})) return Kind::kTram;
  }
  if (const char* waterway = tags["waterway"]) {
    if (OneOf(waterway, {"river", "canal"})) return Kind::kRiver;
    if (OneOf(waterway, {"stream", "ditch", "drain", "brook"})) return Kind::kStream;
  }
  if (OneOf(tags["natural"], {"coastline"})) return Kind::kCoastline;
  if (IsWaterArea(tags)) return Kind::kWaterArea;
  return Kind::kNone;
}

bool InTunnel(const osmium::TagList& tags) {
  return OneOf(tags["tunnel"], {"yes", "building_passage", "culvert"}) || OneOf(tags["location"], {"underground"});
}

struct KeptWay {
  Kind kind;
  bool tunnel;
  uint32_t first, count;  // its node references in Kept::refs
};

// What is kept of the extract: little, for a map of a few kilometres.
struct Kept {
  std::unordered_map<object_id_type, osmium::Location> locations;
  std::vector<object_id_type> refs;
  std::vector<KeptWay> ways;
  std::unordered_map<object_id_type, uint32_t> wayIndex;
  std::vector<std::vector<uint32_t>> waterRelations;  // their member ways
};

std::string Where(const std::string& path) { return shown_text::Shown(path); }

// The library's reason, and what it means for the file.
std::string Reason(const std::exception& e) {
  std::string what = e.what();
  if (what.empty()) what = "cannot be read";
  if (dynamic_cast<const osmium::pbf_error*>(&e)) return "not a whole .osm.pbf file (cut short or damaged): " + what;
  if (dynamic_cast<const osmium::xml_error*>(&e)) return "not OpenStreetMap XML: " + what;
  if (dynamic_cast<const osmium::format_version_error*>(&e)) return "a version of the format that is not read: " + what;
  return what;
}

// ---------------------------------------------------------------------------
// Drawing.

struct Point {
  double x, y;
  bool known;
};

struct Style {
  int pen = 1;          // 1, 2 (2 x 2) or 3 (3 x 3)
  int on = 0, off = 0;  // a dash pattern in pixels; off 0: solid
  int ticks = 0;        // cross ticks every so many pixels (railways)
};

Style StyleOf(Kind kind, bool tunnel) {
  Style s;
  switch (kind) {
    case Kind::kMajor: s.pen = 3; break;
    case Kind::kTertiary: s.pen = 2; break;
    case Kind::kStreet: break;
    case Kind::kPath: s.on = 1, s.off = 2; break;
    case Kind::kTrack: s.on = 3, s.off = 2; break;
    case Kind::kRail: s.ticks = 6; break;
    case Kind::kTram: s.ticks = 12; break;
    case Kind::kRiver: s.pen = 3; break;
    case Kind::kStream: s.on = 4, s.off = 2; break;
    case Kind::kWaterArea: break;
    case Kind::kCoastline: s.pen = 2; break;
    case Kind::kNone: break;
  }
  // Under ground: dashed, and no wider than a street.
  if (tunnel && kind != Kind::kPath) s.pen = std::min(s.pen, 2), s.on = 3, s.off = 3, s.ticks = 0;
  return s;
}

// A way drawn pixel by pixel: each segment cut to the picture (with room for
// a wide pen) and walked from pixel to pixel, the pixel of (x, y) being
// (floor x, floor y), as naviko's marker is placed.
class WayPen {
 public:
  WayPen(Image& image, const Style& style, bool clear) : image_(image), style_(style), clear_(clear) {}

  // Whether any of it lay on the visible map.
  bool Visible() const { return visible_; }

  void Segment(double x0, double y0, double x1, double y1) {
    // Cut to the picture and a margin of 4 pixels (a wide stroke reaches in).
    double t0, t1, dx = x1 - x0, dy = y1 - y0;
    if (!map_maker::ClipSegment(x0, y0, x1, y1, -4, -4, Image::kWidth + 4 - 1e-9, Image::kHeight + 4 - 1e-9, t0, t1)) {
      return;
    }
    int ax = static_cast<int>(std::floor(x0 + t0 * dx)), ay = static_cast<int>(std::floor(y0 + t0 * dy));
    int bx = static_cast<int>(std::floor(x0 + t1 * dx)), by = static_cast<int>(std::floor(y0 + t1 * dy));
    // The perpendicular of the segment, for a railway's ticks.
    double length = std::hypot(dx, dy);
    int px = 0, py = 0;
    if (length > 0) px = static_cast<int>(std::lround(-dy / length)), py = static_cast<int>(std::lround(dx / length));
    int sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
    int ex = std::abs(bx - ax), ey = -std::abs(by - ay), error = ex + ey;
    bool first = true;
    for (;;) {
      // A segment's first pixel is the last of the one before.
      if (!first || step_ == 0) Pixel(ax, ay, px, py);
      first = false;
      if (ax == bx && ay == by) break;
      int e2 = 2 * error;
      if (e2 >= ey) error += ey, ax += sx;
      if (e2 <= ex) error += ex, ay += sy;
    }
  }

  // A node's own pixel, drawn whatever the pattern, so that every node of a
  // way has ink where naviko places it.
  void Node(double x, double y) {
    if (clear_ || !std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) return;
    Dot(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
  }

 private:
  void Dot(int x, int y) {
    const int low = style_.pen == 3 ? -1 : 0, high = style_.pen == 1 ? 0 : 1;
    if (clear_) {
      image_.Clear(x, y);
      return;
    }
    for (int a = low; a <= high; ++a) {
      for (int b = low; b <= high; ++b) image_.Set(x + a, y + b);
    }
  }

  void Pixel(int x, int y, int px, int py) {
    if (x >= 0 && x < Image::kWidth && y >= 0 && y < kVisibleRows) visible_ = true;
    const int step = step_++;
    if (style_.off > 0 && step % (style_.on + style_.off) >= style_.on) return;
    Dot(x, y);
    if (style_.ticks > 0 && step % style_.ticks == style_.ticks / 2) {
      image_.Set(x + px, y + py);
      image_.Set(x - px, y - py);
    }
  }

  Image& image_;
  Style style_;
  bool clear_;
  bool visible_ = false;
  int step_ = 0;
};

// Rings filled with diagonal hatching, by the even-odd rule over all their
// edges together (the rings of a multipolygon need not be put in order).
void Hatch(Image& image, const std::vector<std::pair<Point, Point>>& edges) {
  std::vector<double> crossings;
  for (int y = 0; y < kVisibleRows; ++y) {
    const double centre = y + 0.5;
    crossings.clear();
    for (const auto& [a, b] : edges) {
      if ((a.y <= centre) != (b.y <= centre)) crossings.push_back(a.x + (centre - a.y) / (b.y - a.y) * (b.x - a.x));
    }
    std::sort(crossings.begin(), crossings.end());
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
      double from = std::fmax(crossings[i], -1.0), to = std::fmin(crossings[i + 1], Image::kWidth + 1.0);
      for (int x = static_cast<int>(std::ceil(from - 0.5)); x + 0.5 <= to; ++x) {
        if ((x + y) % 4 == 0) image.Set(x, y);
      }
    }
  }
}

}  // namespace

std::string Describe(const Counts& c) {
  std::string text = std::to_string(c.Ways()) + (c.Ways() == 1 ? " way" : " ways");
  const std::pair<long, const char*> parts[] = {{c.majorRoads, "major roads"}, {c.streets, "streets"},
                                                {c.paths, "paths"},            {c.railways, "railways"},
                                                {c.water, "water"},            {c.coastlines, "coastlines"}};
  const char* separator = ": ";
  for (const auto& [n, what] : parts) {
    if (n == 0) continue;
    text += separator + std::to_string(n) + " " + what;
    separator = ", ";
  }
  return text;
}

bool ReadBounds(const std::string& path, Bounds& bounds, std::string& error) {
  bounds = Bounds();
  try {
    osmium::io::File file = OpenedFile(path);
    {
      osmium::io::Reader reader{file, osmium::osm_entity_bits::nothing};
      osmium::Box box = reader.header().box();
      reader.close();
      if (box.valid() && box.bottom_left() != box.top_right()) {
        bounds.area = {box.bottom_left().lat(), box.bottom_left().lon(), box.top_right().lat(), box.top_right().lon()};
        bounds.fromHeader = true;
        bounds.empty = false;
        return true;
      }
    }
    osmium::io::Reader reader{file, osmium::osm_entity_bits::node};
    Progress progress("finding the extract's bounds");
    osmium::Box box;
    while (osmium::memory::Buffer buffer = reader.read()) {
      for (const osmium::Node& node : buffer.select<osmium::Node>()) {
        if (node.location().valid()) box.extend(node.location());
      }
      progress.Update(reader.offset(), reader.file_size());
    }
    reader.close();
    if (box.valid()) {
      bounds.area = {box.bottom_left().lat(), box.bottom_left().lon(), box.top_right().lat(), box.top_right().lon()};
      bounds.empty = false;
    }
  } catch (const std::exception& e) {
    error = Where(path) + ": " + Reason(e);
    return false;
  }
  return true;
}

bool DrawExtract(const std::string& path, const map_maker::Area& cover, Image& image, const MapGeorefType& georef,
                 Counts& counts, Reading& reading, std::string& error) {
  counts = Counts();
  reading = Reading();
  // The margin: what a way must come within to be seen.
  const double latSpan = cover.north - cover.south, lonSpan = cover.east - cover.west;
  const double coslat = std::fmax(0.05, std::cos((cover.south + cover.north) / 2 * M_PI / 180));
  const double marginLat = std::fmax(5000 / 111320.0, latSpan), marginLon = std::fmax(5000 / 111320.0 / coslat, lonSpan);
  const map_maker::Area near{cover.south - marginLat, cover.west - marginLon, cover.north + marginLat,
                             cover.east + marginLon};
  // Beyond the margin, as far again: the nodes there are kept too, in a
  // plain sorted list, for the ways that leave the margin.
  const map_maker::Area farther{near.south - marginLat, near.west - marginLon, near.north + marginLat,
                                near.east + marginLon};
  std::vector<std::pair<object_id_type, osmium::Location>> beyond;
  bool beyondSorted = true;
  const FastBox nearBox(near), fartherBox(farther);
  NearFilter filter;
  Kept kept;
  bool idsSorted = true;
  try {
    osmium::io::File file = OpenedFile(path);
    osmium::io::Reader reader{file,
                              osmium::osm_entity_bits::node | osmium::osm_entity_bits::way |
                                  osmium::osm_entity_bits::relation,
                              osmium::io::read_meta::no};
    Progress progress("reading");
    osmium::item_type lastType = osmium::item_type::node;
    object_id_type lastId = 0;
    bool any = false;
    while (osmium::memory::Buffer buffer = reader.read()) {
      for (const osmium::OSMObject& object : buffer.select<osmium::OSMObject>()) {
        const osmium::item_type type = object.type();
        if (any && type < lastType) {
          error = Where(path) + ": not sorted: a " + osmium::item_type_to_name(type) + " (id " +
                  std::to_string(object.id()) + ") after the " + osmium::item_type_to_name(lastType) +
                  "s; the nodes must come first, then the ways, then the relations";
          return false;
        }
        if (any && type == lastType && object.id() <= lastId) idsSorted = false;
        any = true;
        lastType = type, lastId = object.id();
        if (type == osmium::item_type::node) {
          const auto& node = static_cast<const osmium::Node&>(object);
          ++reading.nodes;
          if (nearBox.Contains(node.location())) {
            kept.locations.emplace(node.id(), node.location());
            filter.Add(node.id());
            ++reading.nodesNear;
            if (Inside(node.location(), cover)) ++reading.nodesOnMap;
          } else if (fartherBox.Contains(node.location())) {
            if (!beyond.empty() && beyond.back().first >= node.id()) beyondSorted = false;
            beyond.emplace_back(node.id(), node.location());
          }
        } else if (type == osmium::item_type::way) {
          const auto& way = static_cast<const osmium::Way&>(object);
          const osmium::WayNodeList& nodes = way.nodes();
          bool near = false;
          for (const osmium::NodeRef& ref : nodes) {
            if (filter.Maybe(ref.ref()) && kept.locations.count(ref.ref()) != 0) {
              near = true;
              break;
            }
          }
          if (!near || nodes.size() < 2) continue;
          const osmium::TagList& tags = way.tags();
          Kind kind = Classify(tags);
          // Buildings are the most of what a town has, and never water.
          if (kind == Kind::kNone && tags.has_key("building")) continue;
          if (kept.refs.size() + nodes.size() > UINT32_MAX || kept.ways.size() >= UINT32_MAX) {
            error = Where(path) + ": more ways near the map than can be kept";
            return false;
          }
          kept.wayIndex.emplace(way.id(), static_cast<uint32_t>(kept.ways.size()));
          kept.ways.push_back({kind, InTunnel(tags), static_cast<uint32_t>(kept.refs.size()),
                               static_cast<uint32_t>(nodes.size())});
          for (const osmium::NodeRef& ref : nodes) kept.refs.push_back(ref.ref());
        } else if (type == osmium::item_type::relation) {
          const auto& relation = static_cast<const osmium::Relation&>(object);
          const osmium::TagList& tags = relation.tags();
          if (!OneOf(tags["type"], {"multipolygon"}) || !IsWaterArea(tags)) continue;
          std::vector<uint32_t> members;
          for (const osmium::RelationMember& member : relation.members()) {
            if (member.type() != osmium::item_type::way) continue;
            auto found = kept.wayIndex.find(member.ref());
            if (found != kept.wayIndex.end()) members.push_back(found->second);
          }
          if (!members.empty()) kept.waterRelations.push_back(std::move(members));
        }
      }
      progress.Update(reader.offset(), reader.file_size());
    }
    reader.close();

    // The nodes of kept ways beyond the margin: from the list, or else
    // from a second reading.
    if (!beyondSorted) std::sort(beyond.begin(), beyond.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::unordered_set<object_id_type> missing;
    object_id_type highest = 0;
    for (object_id_type ref : kept.refs) {
      if (kept.locations.count(ref) != 0) continue;
      auto found = std::lower_bound(beyond.begin(), beyond.end(), ref,
                                    [](const auto& entry, object_id_type id) { return entry.first < id; });
      if (found != beyond.end() && found->first == ref) {
        kept.locations.emplace(ref, found->second);
      } else if (missing.insert(ref).second) {
        highest = std::max(highest, ref);
      }
    }
    std::vector<std::pair<object_id_type, osmium::Location>>().swap(beyond);
    if (!missing.empty()) {
      reading.secondPass = true;
      osmium::io::Reader again{file, osmium::osm_entity_bits::node, osmium::io::read_meta::no};
      Progress more("reading the nodes of ways that leave the map");
      bool done = false;
      while (!done) {
        osmium::memory::Buffer buffer = again.read();
        if (!buffer) break;
        for (const osmium::Node& node : buffer.select<osmium::Node>()) {
          if (idsSorted && node.id() > highest) {
            done = true;
            break;
          }
          if (missing.erase(node.id()) != 0 && node.location().valid()) kept.locations.emplace(node.id(), node.location());
          if (missing.empty()) {
            done = true;
            break;
          }
        }
        more.Update(again.offset(), again.file_size());
      }
      again.close();
      reading.missingNodes = missing.size();
    }
  } catch (const std::exception& e) {
    error = Where(path) + ": " + Reason(e);
    return false;
  }

  // Every kept node in pixels, once.
  auto pointOf = [&](object_id_type ref) {
    auto found = kept.locations.find(ref);
    if (found == kept.locations.end() || !found->second.valid()) return Point{0, 0, false};
    double x, y;
    map_maker::PicturePoint(georef, found->second.lat_without_check(), found->second.lon_without_check(), x, y);
    return Point{x, y, std::isfinite(x) && std::isfinite(y)};
  };
  std::vector<Point> points(kept.refs.size());
  for (size_t i = 0; i < kept.refs.size(); ++i) points[i] = pointOf(kept.refs[i]);
  auto complete = [&](const KeptWay& way) {
    for (uint32_t i = 0; i < way.count; ++i) {
      if (!points[way.first + i].known) return false;
    }
    return true;
  };

  // Water areas first, hatched where their rings are whole: a closed way, or
  // a relation whose member ways are all there and meet end to end.
  std::vector<bool> waterMember(kept.ways.size(), false);
  for (const std::vector<uint32_t>& members : kept.waterRelations) {
    std::unordered_map<object_id_type, int> ends;
    bool whole = true;
    for (uint32_t w : members) {
      const KeptWay& way = kept.ways[w];
      waterMember[w] = true;
      whole = whole && complete(way);
      ends[kept.refs[way.first]]++;
      ends[kept.refs[way.first + way.count - 1]]++;
    }
    for (const auto& [id, n] : ends) whole = whole && n % 2 == 0;
    if (!whole) continue;
    std::vector<std::pair<Point, Point>> edges;
    for (uint32_t w : members) {
      const KeptWay& way = kept.ways[w];
      for (uint32_t i = 0; i + 1 < way.count; ++i) edges.emplace_back(points[way.first + i], points[way.first + i + 1]);
    }
    Hatch(image, edges);
  }
  for (const KeptWay& way : kept.ways) {
    if (way.kind != Kind::kWaterArea) continue;
    if (kept.refs[way.first] != kept.refs[way.first + way.count - 1] || !complete(way)) continue;
    std::vector<std::pair<Point, Point>> edges;
    for (uint32_t i = 0; i + 1 < way.count; ++i) edges.emplace_back(points[way.first + i], points[way.first + i + 1]);
    Hatch(image, edges);
  }

  // Then the lines, the more important over the less.
  auto draw = [&](const KeptWay& way, Kind as, bool clear) {
    WayPen pen(image, StyleOf(as, way.tunnel), clear);
    const Point* p = &points[way.first];
    for (uint32_t i = 0; i + 1 < way.count; ++i) {
      if (p[i].known && p[i + 1].known) pen.Segment(p[i].x, p[i].y, p[i + 1].x, p[i + 1].y);
    }
    for (uint32_t i = 0; i < way.count; ++i) {
      if (p[i].known) pen.Node(p[i].x, p[i].y);
    }
    return pen.Visible();
  };
  const Kind order[] = {Kind::kWaterArea, Kind::kStream, Kind::kRiver, Kind::kCoastline, Kind::kTrack, Kind::kPath,
                        Kind::kStreet,    Kind::kTertiary, Kind::kRail, Kind::kTram,     Kind::kMajor};
  for (Kind kind : order) {
    for (size_t w = 0; w < kept.ways.size(); ++w) {
      const KeptWay& way = kept.ways[w];
      const bool outline = kind == Kind::kWaterArea && way.kind == Kind::kNone && waterMember[w];
      if (way.kind != kind && !outline) continue;
      if (!draw(way, kind, false)) continue;
      switch (kind) {
        case Kind::kMajor: ++counts.majorRoads; break;
        case Kind::kTertiary:
        case Kind::kStreet: ++counts.streets; break;
        case Kind::kPath:
        case Kind::kTrack: ++counts.paths; break;
        case Kind::kRail:
        case Kind::kTram: ++counts.railways; break;
        case Kind::kCoastline: ++counts.coastlines; break;
        default: ++counts.water; break;
      }
    }
  }
  // Major roads are two lines: their middles cleared once all are drawn, so
  // that where two meet they run into each other.
  for (const KeptWay& way : kept.ways) {
    if (way.kind == Kind::kMajor && !way.tunnel) draw(way, Kind::kStreet, true);
  }
  return true;
}

}  // namespace osm_drawing
