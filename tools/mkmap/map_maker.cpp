#include "tools/mkmap/map_maker.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "geodesy/plane_coords.h"
#include "map/graphics_screen.h"
#include "tools/common/plane_inverse.h"
#include "platform/host/shown_text.h"
#include "tools/common/tool_options.h"

namespace map_maker {
namespace {

using one_bit_image::Image;

constexpr int kVisibleRows = 192;        // above the status line
constexpr int kRowsBelowVisible = 8;     // behind the status line
constexpr int kEdgeSamples = 32;         // points along each edge of a box
constexpr double kEarthRadius = 6371000;

// Calls visit(latitude, longitude) along the edges of a box given by its
// corners, corner(t) walking the outline for t in [0, 4).
template <typename Corner, typename Visit>
void AlongOutline(Corner corner, Visit visit) {
  for (int edge = 0; edge < 4; ++edge) {
    for (int i = 0; i < kEdgeSamples; ++i) corner(edge + static_cast<double>(i) / kEdgeSamples, visit);
  }
}

// The plane coordinates' scale at a distance east of the central meridian.
double ScaleAt(double east) {
  double r = east / kEarthRadius;
  return RunPlaneScale() * (1 + r * r / 2 + r * r * r * r / 24);
}

}  // namespace

bool ParseArea(const std::string& text, Area& area, std::string& error) {
  double v[4];
  size_t begin = 0;
  for (int i = 0; i < 4; ++i) {
    size_t comma = text.find(',', begin);
    if ((i < 3) != (comma != std::string::npos)) {
      error = "--area takes four numbers: SOUTH,WEST,NORTH,EAST";
      return false;
    }
    std::string word = text.substr(begin, i < 3 ? comma - begin : std::string::npos);
    if (!tool_options::ParseNumber(word, v[i])) {
      error = "--area: " + shown_text::Quoted(word) + " is no number of degrees";
      return false;
    }
    begin = comma + 1;
  }
  area = {v[0], v[1], v[2], v[3]};
  if (area.south < -90 || area.north > 90 || area.south >= area.north) {
    error = "--area: SOUTH must be below NORTH, both within -90 to 90";
    return false;
  }
  if (area.west < -180 || area.east > 180 || area.west >= area.east) {
    error = "--area: WEST must be below EAST, both within -180 to 180";
    return false;
  }
  return true;
}

bool ParseTiePoint(const std::string& text, TiePoint& point, std::string& error) {
  double v[4];
  size_t begin = 0;
  for (int i = 0; i < 4; ++i) {
    size_t comma = text.find(',', begin);
    if ((i < 3) != (comma != std::string::npos)) {
      error = "--point takes four numbers: X,Y,LAT,LON (the pixel's column and row, and where it is)";
      return false;
    }
    std::string word = text.substr(begin, i < 3 ? comma - begin : std::string::npos);
    if (!tool_options::ParseNumber(word, v[i])) {
      error = "--point: " + shown_text::Quoted(word) + " is no number";
      return false;
    }
    begin = comma + 1;
  }
  point = {v[0], v[1], v[2], v[3]};
  if (std::fabs(point.latitude) > 90 || std::fabs(point.longitude) > 180) {
    error = "--point: the latitude must lie within -90 to 90 and the longitude within -180 to 180";
    return false;
  }
  if (std::fabs(point.x) > 1e7 || std::fabs(point.y) > 1e7) {
    error = "--point: the pixel lies too far outside any picture";
    return false;
  }
  return true;
}

bool ParseOneBit(const std::string& text, OneBit& method) {
  if (text == "adaptive") method = OneBit::kAdaptive;
  else if (text == "threshold") method = OneBit::kThreshold;
  else if (text == "diffuse") method = OneBit::kDiffuse;
  else return false;
  return true;
}

bool ParseMakerOptions(const std::vector<std::string>& words, MakerOptions& options, std::string& error) {
  options = MakerOptions();
  bool haveArea = false, oneBitGiven = false, gshhgGiven = false;
  tool_options::Walk walk(words);
  while (walk.Next()) {
    std::string value;
    if (!walk.IsOption()) {
      error = "unexpected word " + shown_text::Shown(walk.Word());
      return false;
    } else if (walk.Is("--help") || walk.Is("-h")) {
      options.help = true;
      return true;
    } else if (walk.Is("--version")) {
      options.version = true;
      return true;
    } else if (walk.Is("--area")) {
      if (!walk.Value(value)) {
        error = "--area takes SOUTH,WEST,NORTH,EAST";
        return false;
      }
      if (!ParseArea(value, options.area, error)) return false;
      haveArea = true;
    } else if (walk.Is("--out") || walk.Is("-o")) {
      if (!walk.Value(options.name) || options.name.empty()) {
        error = "--out takes a name";
        return false;
      }
      // "bay.pcx" and "bay.ini" name the files bay.pcx and bay.ini.
      for (const char* extension : {".pcx", ".ini", ".PCX", ".INI"}) {
        size_t n = std::strlen(extension);
        if (options.name.size() >= n && options.name.compare(options.name.size() - n, n, extension) == 0) {
          options.name.resize(options.name.size() - n);
          break;
        }
      }
      if (options.name.empty() || options.name.back() == '/') {
        error = "--out takes a name, not only an extension or a folder";
        return false;
      }
    } else if (walk.Is("--resolution")) {
      if (!walk.Value(value) || value.size() != 1 || std::string("fhilc").find(value[0]) == std::string::npos) {
        error = "--resolution takes f, h, i, l or c";
        return false;
      }
      options.resolution = value[0];
      gshhgGiven = true;
    } else if (walk.Is("--borders") || walk.Is("-N")) {
      options.borders = true;
      gshhgGiven = true;
    } else if (walk.Is("--lines")) {
      if (!walk.Value(value) || value.empty()) {
        error = "--lines takes a file name";
        return false;
      }
      options.lineFiles.push_back(value);
    } else if (walk.Is("--osm")) {
      if (!walk.Value(options.osmFile) || options.osmFile.empty()) {
        error = "--osm takes a file name (an OpenStreetMap extract: .osm or .osm.pbf)";
        return false;
      }
    } else if (walk.Is("--image")) {
      if (!walk.Value(options.imageFile) || options.imageFile.empty()) {
        error = "--image takes a file name (a picture: GeoTIFF, PNG, JPEG, ...)";
        return false;
      }
    } else if (walk.Is("--point")) {
      TiePoint point;
      if (!walk.Value(value)) {
        error = "--point takes X,Y,LAT,LON";
        return false;
      }
      if (!ParseTiePoint(value, point, error)) return false;
      options.points.push_back(point);
    } else if (walk.Is("--one-bit")) {
      if (!walk.Value(value) || !ParseOneBit(value, options.oneBit)) {
        error = "--one-bit takes adaptive, threshold or diffuse";
        return false;
      }
      oneBitGiven = true;
    } else {
      error = "unknown option " + shown_text::Shown(walk.Word());
      return false;
    }
  }
  options.haveArea = haveArea;
  if (!options.osmFile.empty() && !options.imageFile.empty()) {
    error = "--osm and --image make two different maps: give one of them";
    return false;
  }
  if (gshhgGiven && !(options.osmFile.empty() && options.imageFile.empty())) {
    error = "--resolution and --borders choose GSHHG's lines, which --osm and --image do not draw";
    return false;
  }
  if (!options.points.empty() && options.imageFile.empty()) {
    error = "--point places a picture: it goes with --image";
    return false;
  }
  if (!options.points.empty() && options.points.size() != 3) {
    error = "--point is given three times (three pixels of the picture and where they are), not " +
            std::to_string(options.points.size());
    return false;
  }
  if (oneBitGiven && options.imageFile.empty()) {
    error = "--one-bit says how a picture becomes one bit: it goes with --image";
    return false;
  }
  if (!haveArea && options.osmFile.empty() && options.imageFile.empty()) {
    error = "--area is needed";
    return false;
  }
  const std::string imageName = options.name + ".pcx";
  if (imageName.size() > kLongestImageName) {
    error = "the name " + shown_text::Shown(imageName) + " is longer than a map info file can hold (123 characters)";
    return false;
  }
  if (imageName.find_first_of(" \t\r\n\v\f") != std::string::npos) {
    error = "the name " + shown_text::Shown(imageName) + " has white space, which a map info file cannot hold";
    return false;
  }
  return true;
}

namespace {

// The map laid out in the run's plane as it is.
bool PlanInRunPlane(const Area& area, Plan& plan, std::string& error) {
  plan = Plan();
  // The series of the plane coordinates follow the projection only so far
  // from the central meridian; beyond, a map would be drawn with nonsense.
  const Plane plane = RunPlane();
  const double centralMeridian = plane.longitude;
  const bool tooWide = area.west < centralMeridian - kFarthestLongitude || area.east > centralMeridian + kFarthestLongitude;
  const bool tooFarNorthOrSouth = area.south < -kFarthestLatitude || area.north > kFarthestLatitude;
  if (plane.zoneIX && (tooWide || tooFarNorthOrSouth)) {
    error = "the plane coordinates of zone IX do not reach the area: it must lie within 30 degrees of longitude "
            "of 139 50' E and between 80 S and 80 N";
    return false;
  }
  if (tooFarNorthOrSouth) {
    error = "the area must lie between 80 S and 80 N, where the plane coordinates hold";
    return false;
  }
  if (tooWide) {
    error = "the area is too large for one plane: it must span less than 30 degrees of longitude";
    return false;
  }
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  double worstScale = 0;
  bool finite = true;
  AlongOutline(
      [&](double t, auto visit) {
        int edge = static_cast<int>(t);
        double f = t - edge;
        double dLat = area.north - area.south, dLon = area.east - area.west;
        switch (edge) {
          case 0: visit(area.south, area.west + f * dLon); break;
          case 1: visit(area.south + f * dLat, area.east); break;
          case 2: visit(area.north, area.east - f * dLon); break;
          default: visit(area.north - f * dLat, area.west); break;
        }
      },
      [&](double lat, double lon) {
        PlaneCoord p = ToPlaneCoords(lat, lon);
        if (!std::isfinite(p.X) || !std::isfinite(p.Y)) finite = false;
        minX = std::fmin(minX, p.X), maxX = std::fmax(maxX, p.X);
        minY = std::fmin(minY, p.Y), maxY = std::fmax(maxY, p.Y);
        plan.farthestEast = std::fmax(plan.farthestEast, std::fabs(p.Y));
        worstScale = std::fmax(worstScale, std::fabs(ScaleAt(p.Y) - 1));
      });
  if (!finite) {
    error = "the area cannot be put into the plane coordinates";
    return false;
  }
  // A meridian inside the area is nearer the central one than its edges.
  if (area.west < centralMeridian && area.east > centralMeridian) {
    worstScale = std::fmax(worstScale, 1 - RunPlaneScale());
  }
  plan.scaleError = worstScale;

  double m = std::fmax(kFinestMetresPerPixel, std::fmax((maxY - minY) / Image::kWidth, (maxX - minX) / kVisibleRows));
  plan.metresPerPixel = m;
  // The visible rows run from 8 pixels above the lower edge to the top.
  double centreX = (minX + maxX) / 2, centreY = (minY + maxY) / 2;
  double x2 = centreX - (kRowsBelowVisible + kVisibleRows / 2.0) * m;
  double y2 = centreY - Image::kWidth / 2.0 * m;
  plan.lowerLeft = {x2, y2};

  double startLat = (area.south + area.north) / 2, startLon = (area.west + area.east) / 2;
  const PlaneCoord corners[3] = {{x2 + Image::kHeight * m, y2}, {x2, y2}, {x2, y2 + Image::kWidth * m}};
  for (int i = 0; i < 3; ++i) {
    if (!FromPlaneCoordsNear(corners[i].X, corners[i].Y, startLat, startLon, plan.lat[i], plan.lon[i])) {
      error = plane.zoneIX ? "the area lies too far from plane coordinate zone IX to be placed on a map"
                         : "the area cannot be placed on one plane";
      return false;
    }
  }

  // The longitudes and latitudes of the whole picture.
  Area cover{INFINITY, INFINITY, -INFINITY, -INFINITY};
  bool placed = true;
  AlongOutline(
      [&](double t, auto visit) {
        int edge = static_cast<int>(t);
        double f = t - edge;
        double w = Image::kWidth * m, h = Image::kHeight * m;
        switch (edge) {
          case 0: visit(x2, y2 + f * w); break;
          case 1: visit(x2 + f * h, y2 + w); break;
          case 2: visit(x2 + h, y2 + w - f * w); break;
          default: visit(x2 + h - f * h, y2); break;
        }
      },
      [&](double x, double y) {
        double lat, lon;
        if (!FromPlaneCoordsNear(x, y, startLat, startLon, lat, lon)) {
          placed = false;
          return;
        }
        cover.south = std::fmin(cover.south, lat), cover.north = std::fmax(cover.north, lat);
        cover.west = std::fmin(cover.west, lon), cover.east = std::fmax(cover.east, lon);
      });
  if (!placed) {
    error = plane.zoneIX ? "the area lies too far from plane coordinate zone IX to be placed on a map"
                         : "the area cannot be placed on one plane";
    return false;
  }
  // A margin, so that lines cut at the edge of the data lie outside the picture.
  double marginLat = 0.05 * (cover.north - cover.south) + 0.001;
  double marginLon = 0.05 * (cover.east - cover.west) + 0.001;
  plan.cover = {std::fmax(-90.0, cover.south - marginLat), cover.west - marginLon,
                std::fmin(90.0, cover.north + marginLat), cover.east + marginLon};
  return true;
}

}  // namespace

// The plane naviko will use for the map is the one its first reference
// point, the upper-left corner, chooses (zone IX in Japan, else one centred
// there): the map is laid out in that plane. Elsewhere the corner moves a
// little with the plane it is laid out in, so the layout is made again in
// the plane of the corner found until the two agree.
bool PlanMap(const Area& area, Plan& plan, std::string& error) {
  // The corner lies near the area's north-west corner: the first guess.
  SetRunPlane(ChoosePlane(area.north, area.west));
  for (int round = 0; round < 30; ++round) {
    if (!PlanInRunPlane(area, plan, error)) return false;
    Plane used = RunPlane(), wanted = ChoosePlane(plan.lat[0], plan.lon[0]);
    bool same = used.zoneIX == wanted.zoneIX &&
                (used.zoneIX || (std::fabs(used.latitude - wanted.latitude) < 1e-9 &&
                                 std::fabs(used.longitude - wanted.longitude) < 1e-9));
    if (same) return true;
    SetRunPlane(wanted);
  }
  error = "the map's corners cannot be placed on the plane they choose";
  return false;
}

bool NoticeablyDistorted(const Plan& plan) { return plan.scaleError > kNoticeableScaleError; }

bool WriteMapInfo(std::FILE* f, const std::string& imageName, const Plan& plan) {
  // Nine decimals: a tenth of a millimetre, so that the corners naviko reads
  // back are the ones planned.
  bool ok = std::fprintf(f, "%s\r\n", imageName.c_str()) > 0;
  for (int i = 0; i < 3; ++i) ok = std::fprintf(f, "%.9f %.9f\r\n", plan.lon[i], plan.lat[i]) > 0 && ok;
  return std::fflush(f) == 0 && ok;
}

void PicturePoint(const MapGeorefType& georef, double latitude, double longitude, double& x, double& y) {
  // As the marker is placed: from the lower-left corner, turned by the
  // direction of the lower edge, 640 pixels over its length and
  // MapScreenHeight + 8 over the left edge's.
  PlaneCoord p = ToPlaneCoords(latitude, longitude);
  double dY = p.Y - georef.P2.Y, dX = p.X - georef.P2.X;
  x = georef.horizontalScale * (dY * georef.cosRotation + dX * georef.sinRotation);
  double up = georef.verticalScale * (dX * georef.cosRotation - dY * georef.sinRotation);
  y = (MapScreenHeight + 8) - up;
}

void LineDrawer::NewLine(Stroke stroke) {
  stroke_ = stroke;
  havePrevious_ = false;
  lineCounted_ = false;
  dashStep_ = 0;
}

void LineDrawer::Vertex(double longitude, double latitude) {
  double x, y;
  PicturePoint(georef_, latitude, longitude, x, y);
  if (!std::isfinite(x) || !std::isfinite(y)) {
    havePrevious_ = false;
    return;
  }
  if (havePrevious_) Piece(previousX_, previousY_, x, y);
  previousX_ = x, previousY_ = y;
  havePrevious_ = true;
}

bool ClipSegment(double x0, double y0, double x1, double y1, double lowX, double lowY, double highX, double highY,
                 double& t0, double& t1) {
  t0 = 0;
  t1 = 1;
  double dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - lowX, highX - x0, y0 - lowY, highY - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    double r = q[i] / p[i];
    if (p[i] < 0) t0 = std::fmax(t0, r);
    else t1 = std::fmin(t1, r);
    if (t0 > t1) return false;
  }
  return true;
}

void LineDrawer::Piece(double x0, double y0, double x1, double y1) {
  // Cut to the picture, then drawn pixel by pixel.
  double t0, t1, dx = x1 - x0, dy = y1 - y0;
  if (!ClipSegment(x0, y0, x1, y1, 0, 0, Image::kWidth - 1e-9, Image::kHeight - 1e-9, t0, t1)) return;
  int ax = static_cast<int>(std::floor(x0 + t0 * dx)), ay = static_cast<int>(std::floor(y0 + t0 * dy));
  int bx = static_cast<int>(std::floor(x0 + t1 * dx)), by = static_cast<int>(std::floor(y0 + t1 * dy));
  if (!lineCounted_) ++lines_;
  lineCounted_ = true;
  int sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
  int ex = std::abs(bx - ax), ey = -std::abs(by - ay), error = ex + ey;
  for (;;) {
    // Dashes of three pixels with gaps of two; dots with gaps of two.
    bool drawn = stroke_ == Stroke::kSolid || (stroke_ == Stroke::kDashed && dashStep_ % 5 < 3) ||
                 (stroke_ == Stroke::kDotted && dashStep_ % 3 == 0);
    if (drawn) image_.Set(ax, ay);
    ++dashStep_;
    if (ax == bx && ay == by) break;
    int e2 = 2 * error;
    if (e2 >= ey) error += ey, ax += sx;
    if (e2 <= ex) error += ex, ay += sy;
  }
}

bool DrawPolylines(std::FILE* in, LineDrawer& drawer, Stroke stroke, std::string& error, uint64_t maxBytes) {
  drawer.NewLine(stroke);
  std::string text;
  long number = 0;
  uint64_t total = 0;
  for (;;) {
    // One line, every byte counted (a NUL too).
    text.clear();
    bool ended = false;
    int c;
    while ((c = getc_unlocked(in)) != EOF) {
      if (++total > maxBytes) {
        error = "longer than " + std::to_string(maxBytes >> 20) + " MiB, more than a lines input may be";
        return false;
      }
      if (c == '\n') {
        ended = true;
        break;
      }
      if (text.size() == kLongestPolylineLine) {
        error = "line " + std::to_string(number + 1) + " is too long (over " + std::to_string(kLongestPolylineLine) +
                " characters): no lines file";
        return false;
      }
      text += static_cast<char>(c);
    }
    if (!ended && text.empty()) break;
    ++number;
    if (text.find('\0') != std::string::npos) {
      error = "line " + std::to_string(number) + ": no longitude and latitude";
      return false;
    }
    const char* line = text.c_str();
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '>') {
      drawer.NewLine(stroke);
      continue;
    }
    if (*p == '#' || *p == '\n' || *p == '\r' || *p == '\0') continue;
    char* end = nullptr;
    double lon = std::strtod(p, &end);
    bool ok = end != p;
    p = end;
    while (ok && (*p == ' ' || *p == '\t' || *p == ',')) ++p;
    double lat = ok ? std::strtod(p, &end) : 0;
    ok = ok && end != p && std::isfinite(lon) && std::isfinite(lat) && std::fabs(lat) <= 90 && std::fabs(lon) <= 540;
    if (ok && *end != '\0' && *end != '\n' && *end != '\r' && *end != ' ' && *end != '\t' && *end != ',') ok = false;
    if (!ok) {
      error = "line " + std::to_string(number) + ": no longitude and latitude";
      return false;
    }
    drawer.Vertex(lon, lat);
  }
  if (std::ferror(in)) {
    error = "read error";
    return false;
  }
  return true;
}

bool DrawGmtCoast(const Area& cover, char resolution, bool borders, LineDrawer& drawer, std::string& error) {
  // GMT leaves a gmt.history behind in the folder it runs in: it runs in a
  // folder of its own.
  std::string pattern = (std::filesystem::temp_directory_path() / "naviko-mkmap-XXXXXX").string();
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  if (!mkdtemp(folder.data())) {
    error = "cannot make a temporary folder";
    return false;
  }
  char region[160];
  std::snprintf(region, sizeof region, "-R%.9f/%.9f/%.9f/%.9f", cover.west, cover.east, cover.south, cover.north);
  std::string detail = std::string("-D") + resolution + "+f";
  bool ok = true;
  std::vector<const char*> layers = {"-W", "-Ia"};
  if (borders) layers.push_back("-N1/-N2");
  for (const char* layer : layers) {
    // Borders are asked for with two options, national and state.
    std::string first = layer, second;
    if (size_t slash = first.find('/'); slash != std::string::npos) {
      second = first.substr(slash + 1);
      first.resize(slash);
    }
    Stroke stroke = layer[1] == 'W' ? Stroke::kSolid : layer[1] == 'I' ? Stroke::kDashed : Stroke::kDotted;
    int fds[2];
    if (pipe(fds) != 0) {
      error = "cannot make a pipe";
      ok = false;
      break;
    }
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      dup2(fds[1], STDOUT_FILENO);
      close(fds[1]);
      if (chdir(folder.data()) != 0) _exit(126);
      std::vector<const char*> words = {"gmt", "coast", region, detail.c_str(), first.c_str()};
      if (!second.empty()) words.push_back(second.c_str());
      for (const char* w : {"-M", "--GMT_HISTORY=false"}) words.push_back(w);
      words.push_back(nullptr);
      execvp("gmt", const_cast<char**>(words.data()));
      _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      error = "cannot start gmt";
      ok = false;
      break;
    }
    std::FILE* in = fdopen(fds[0], "r");
    std::string readError;
    bool drawn = in && DrawPolylines(in, drawer, stroke, readError);
    if (in) {
      // What is left unread goes nowhere, so that gmt can finish.
      char rest[4096];
      while (std::fread(rest, 1, sizeof rest, in) > 0) {
      }
      std::fclose(in);
    } else {
      close(fds[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      error = "cannot run gmt (install the Debian packages gmt and gmt-gshhg-high or gmt-gshhg-full, or give --lines)";
      ok = false;
      break;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !drawn) {
      error = "gmt coast " + first + (second.empty() ? "" : " " + second) + " failed" +
              (readError.empty() ? " (is GSHHG installed: gmt-gshhg-full, -high or -low?)" : ": its output, " + readError);
      ok = false;
      break;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder.data(), ignored);
  return ok;
}

void DrawFrameAndScale(Image& image, double metresPerPixel) {
  const int bottom = kVisibleRows - 1;
  image.Line(0, 0, Image::kWidth - 1, 0, 0);
  image.Line(0, bottom, Image::kWidth - 1, bottom, 0);
  image.Line(0, 0, 0, bottom, 0);
  image.Line(Image::kWidth - 1, 0, Image::kWidth - 1, bottom, 0);

  // The longest of 1, 2 and 5 times a power of ten that fits a quarter of
  // the width.
  double length = 0;
  for (double power = 0.1; power < 1e8; power *= 10) {
    for (double step : {1.0, 2.0, 5.0}) {
      if (step * power / metresPerPixel <= Image::kWidth / 4.0) length = step * power;
    }
  }
  if (length <= 0) return;
  int pixels = static_cast<int>(std::lround(length / metresPerPixel));
  char label[32];
  if (length >= 1000) std::snprintf(label, sizeof label, "%g km", length / 1000);
  else std::snprintf(label, sizeof label, "%g m", length);
  const int left = 8, barRow = bottom - 6;
  int labelX = left + pixels + 6;
  int right = labelX + 8 * static_cast<int>(std::strlen(label)) + 3;
  for (int y = barRow - 8; y <= barRow + 3; ++y) {
    for (int x = left - 4; x <= right; ++x) image.Clear(x, y);
  }
  image.Line(left, barRow, left + pixels, barRow, 0);
  image.Line(left, barRow - 3, left, barRow, 0);
  image.Line(left + pixels, barRow - 3, left + pixels, barRow, 0);
  image.Label(labelX, barRow - 5, label);
}

void DrawNorthArrow(Image& image, const MapGeorefType& georef, double latitude, double longitude) {
  double x0, y0, x1, y1;
  PicturePoint(georef, latitude, longitude, x0, y0);
  PicturePoint(georef, std::fmin(89.9, latitude + 0.001), longitude, x1, y1);
  double dx = x1 - x0, dy = y1 - y0, length = std::hypot(dx, dy);
  if (!(length > 0)) return;
  dx /= length, dy /= length;
  // The arrow: 18 pixels long, its foot at (cx, cy) - 9 along north.
  const double cx = Image::kWidth - 16, cy = 26;
  for (int y = 3; y <= 43; ++y) {
    for (int x = Image::kWidth - 30; x <= Image::kWidth - 3; ++x) image.Clear(x, y);
  }
  auto at = [&](double along, double side, int& x, int& y) {
    x = static_cast<int>(std::lround(cx + along * dx - side * dy));
    y = static_cast<int>(std::lround(cy + along * dy + side * dx));
  };
  int fx, fy, tx, ty, lx, ly, rx, ry;
  at(-9, 0, fx, fy);
  at(9, 0, tx, ty);
  at(3, -4, lx, ly);
  at(3, 4, rx, ry);
  image.Line(fx, fy, tx, ty, 0);
  image.Line(tx, ty, lx, ly, 0);
  image.Line(tx, ty, rx, ry, 0);
  image.Line(lx, ly, rx, ry, 0);
  int nx, ny;
  at(15, 0, nx, ny);
  image.Label(nx - 4, ny - 4, "N");
}

}  // namespace map_maker
