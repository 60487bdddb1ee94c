// What naviko-mkmap computes: where a 640 x 200 map of an area lies in the
// plane coordinates and which three corners its map info file names, where
// a position falls on it as naviko places its marker, and the coastline and
// river lines drawn into it.
//
// naviko takes the lower-left corner as the origin of the picture, the
// direction to the lower-right corner as its x axis with 640 pixels over
// that distance, and the distance to the upper-left corner as 200 pixels
// upwards (the 192 rows of the map area and the 8 of the status line under
// it). The palmtop's pixels are square, so a map that is true to shape has
// the same metres a pixel both ways, and its corners are a rectangle in
// the plane coordinates with edges along grid north and east.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "map/map_info.h"
#include "tools/common/one_bit_image.h"

namespace map_maker {

struct Area {
  double south, west, north, east;  // degrees
};

// Parses "SOUTH,WEST,NORTH,EAST".
bool ParseArea(const std::string& text, Area& area, std::string& error);

// A tie point of a picture (--point): column x and row y in the picture as a
// picture viewer shows them (0,0 the upper-left pixel; the point stands for
// the middle of its pixel, fractions allowed) and the latitude and longitude
// there.
struct TiePoint {
  double x, y, latitude, longitude;
};
// Parses "X,Y,LAT,LON".
bool ParseTiePoint(const std::string& text, TiePoint& point, std::string& error);

// How a picture's grey becomes one bit (--one-bit).
enum class OneBit {
  kAdaptive,   // darker than its surroundings: lines and text on paper, under uneven light
  kThreshold,  // one threshold for the whole picture (Otsu's): clean drawings
  kDiffuse,    // error diffusion: photographs, where shades matter more than lines
};
bool ParseOneBit(const std::string& text, OneBit& method);

// The command line of naviko-mkmap.
struct MakerOptions {
  bool help = false, version = false;  // shown at once, the rest not looked at
  Area area{};
  // The files' name without extension: NAME.pcx and NAME.ini. A name
  // given with either extension is taken without it.
  std::string name = "map";
  char resolution = 'f';  // GSHHG's: f, h, i, l or c
  bool borders = false;   // national and state borders too, dotted
  std::vector<std::string> lineFiles;
  // What is drawn instead of GSHHG's lines: an OpenStreetMap extract, or a
  // picture (placed by its own georeferencing or by three tie points).
  std::string osmFile, imageFile;
  std::vector<TiePoint> points;
  OneBit oneBit = OneBit::kAdaptive;
  bool haveArea = false;  // with --osm or --image the area may be left out
};

// The longest image name a map info file holds.
inline constexpr size_t kLongestImageName = 123;

// Reads the words after the program's name. False with a message (input
// quoted in it escaped) for a command line it cannot take.
bool ParseMakerOptions(const std::vector<std::string>& words, MakerOptions& options, std::string& error);

// No map is finer than this: record positions are tenths of a second of
// arc, about 3 m.
inline constexpr double kFinestMetresPerPixel = 0.5;
// Zone IX keeps the scale within 1/10000 of true up to about this far from
// its central meridian.
inline constexpr double kZoneHalfWidth = 130000;
// A scale error a user would notice on the map: 0.1 %, about a pixel over
// its width. The zone's own 1/10000 is far below it.
inline constexpr double kNoticeableScaleError = 0.001;

// How far from the zone's central meridian and the equator a map can be
// made at all.
inline constexpr double kFarthestLongitude = 30;
inline constexpr double kFarthestLatitude = 80;

struct Plan {
  double metresPerPixel = 0;
  PlaneCoord lowerLeft{};  // the plane coordinates of the lower-left corner
  // Longitude and latitude of the upper-left, lower-left and lower-right
  // corners, in the order the map info file gives them.
  double lon[3] = {}, lat[3] = {};
  // How far the area reaches from the central meridian, and the largest
  // scale error of the plane coordinates over it (0.001: 0.1 % too long).
  double farthestEast = 0;
  double scaleError = 0;
  // The longitudes and latitudes the whole picture covers, with a margin.
  Area cover{};
};

// Places the area in the middle of the map's 640 x 192 visible pixels at the
// finest scale that shows all of it. False when the area cannot be placed:
// farther than kFarthestLongitude from the central meridian or
// kFarthestLatitude from the equator.
bool PlanMap(const Area& area, Plan& plan, std::string& error);

// Whether the plane coordinates distort the area by a noticeable amount
// (more than kNoticeableScaleError).
bool NoticeablyDistorted(const Plan& plan);

// The map info file: the image's name and the three corners, as DOS text,
// into out.
bool WriteMapInfo(std::FILE* out, const std::string& imageName, const Plan& plan);

// Where a position falls on the picture, as naviko computes it from the
// map info it read (MapGeoref): x to the right and y downwards in pixels, not
// held inside the picture. Pixel (column, row) is the square
// [column, column + 1) x [row, row + 1).
void PicturePoint(const MapGeorefType& georef, double latitude, double longitude, double& x, double& y);

// Draws polylines given as longitude and latitude into the picture, each
// piece cut at the picture's edges. Lines are solid, dashed or dotted.
enum class Stroke { kSolid, kDashed, kDotted };

// Cuts the segment (x0, y0)-(x1, y1) to the box from (lowX, lowY) to
// (highX, highY) (Liang and Barsky): false when no part of it is inside, else
// the ends of that part as points of the segment, t0 <= t1 from 0 to 1.
bool ClipSegment(double x0, double y0, double x1, double y1, double lowX, double lowY, double highX, double highY,
                 double& t0, double& t1);

class LineDrawer {
 public:
  LineDrawer(one_bit_image::Image& image, const MapGeorefType& georef) : image_(image), georef_(georef) {}
  // Starts a new line; dashed and dotted lines leave out every few pixels.
  void NewLine(Stroke stroke);
  void Vertex(double longitude, double latitude);
  long Lines() const { return lines_; }

 private:
  void Piece(double x0, double y0, double x1, double y1);

  one_bit_image::Image& image_;
  const MapGeorefType& georef_;
  Stroke stroke_ = Stroke::kSolid;
  bool havePrevious_ = false;
  double previousX_ = 0, previousY_ = 0;
  int dashStep_ = 0;
  long lines_ = 0;
  bool lineCounted_ = false;
};

// The most DrawPolylines reads of one input, and the longest line it
// takes (without its line end): an input that goes on for ever (/dev/zero,
// a program that never stops) ends there.
inline constexpr uint64_t kMaxPolylineBytes = uint64_t{512} << 20;
inline constexpr size_t kLongestPolylineLine = 510;

// Reads polylines as GMT writes them ("lon lat" a line, a line beginning
// with ">" between lines, "#" comments) into drawer. False with error (the
// line number and what is wrong) for a line that is neither, for a line
// longer than kLongestPolylineLine and for more than maxBytes in all.
bool DrawPolylines(std::FILE* in, LineDrawer& drawer, Stroke stroke, std::string& error,
                   uint64_t maxBytes = kMaxPolylineBytes);

// Runs "gmt coast" for cover and draws what it dumps: the shorelines of
// GSHHG (coast and lakes) solid, its rivers and canals dashed, and with
// borders its national and state borders dotted. resolution is GMT's
// letter (f, h, i, l, c); a finer one that is not installed falls back to
// the next coarser. False with error when gmt cannot be run.
bool DrawGmtCoast(const Area& cover, char resolution, bool borders, LineDrawer& drawer, std::string& error);

// A frame around the visible map and a scale bar at its lower left.
void DrawFrameAndScale(one_bit_image::Image& image, double metresPerPixel);

// An arrow to true north at the upper right of the visible map, with an N
// over it, on a cleared patch; north found through georef at the place
// (latitude, longitude) of the map's middle.
void DrawNorthArrow(one_bit_image::Image& image, const MapGeorefType& georef, double latitude, double longitude);

}  // namespace map_maker
