/*
 * Turns a picture file into one-bit ink on the map's pixels. Source::Open reads the file through
 * GDAL and settles how picture pixels relate to places, by an affine map through three tie points
 * or by the picture's own georeferencing. Extent and MetresPerPixel go from pixels to places; Draw
 * goes the other way, from the corners of map pixels through the run plane to the picture, then
 * averages the grey under each map pixel and makes it black or white. These methods rely on Open
 * having returned true, and plane coordinates hold only for the run plane set at the time, which
 * is state outside Source.
 */
#include "tools/mkmap/raster_image.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "geodesy/plane_coords.h"
#include "map/graphics_screen.h"
#include "platform/host/shown_text.h"
#include "tools/common/plane_inverse.h"
#include "tools/common/tool_options.h"

namespace raster_image {
namespace {

using one_bit_image::Image;

// The picture formats read; GDAL's other drivers (grids of numbers, web
// services described in a file) are no pictures.
const char* const kPictureDrivers[] = {"GTiff", "COG", "PNG", "JPEG", "GIF", "BMP", "PNM", "WEBP", "JP2OpenJPEG",
                                       "XPM", nullptr};
// The most of the picture held at once; a larger part is read averaged down.
constexpr double kMostBufferPixels = 32e6;
// Picture pixels kept for each map pixel, at most, each way.
constexpr double kDetail = 3;

// GDAL keeps its last message until it is reset, so callers reset it before the work whose failure
// they report; an older complaint would be quoted otherwise.
std::string GdalReason(const char* otherwise) {
  const char* message = CPLGetLastErrorMsg();
  return message && *message ? message : otherwise;
}

// The picture's grey in [0, 1] (0 black), composited on white where it is
// transparent.
struct Grey {
  int width = 0, height = 0;
  std::vector<float> value;
  float At(int x, int y) const {
    // Positions off the buffer take the nearest edge pixel, so Sample can ask for x + 1 at the
    // border. The buffer must hold at least one pixel, as clamp needs its upper bound not below
    // its lower.
    x = std::clamp(x, 0, width - 1), y = std::clamp(y, 0, height - 1);
    return value[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
  // Bilinear at a position in pixels (pixel i covers [i, i + 1)).
  float Sample(double u, double v) const {
    // The half pixel moves pixel centres to whole numbers: u = 2.5 becomes 2.0 and gives pixel 2
    // alone, u = 3.0 becomes 2.5 and gives half of pixel 2 and half of pixel 3.
    u -= 0.5, v -= 0.5;
    int x = static_cast<int>(std::floor(u)), y = static_cast<int>(std::floor(v));
    float fx = static_cast<float>(u - x), fy = static_cast<float>(v - y);
    float top = At(x, y) * (1 - fx) + At(x + 1, y) * fx;
    float bottom = At(x, y + 1) * (1 - fx) + At(x + 1, y + 1) * fx;
    return top * (1 - fy) + bottom * fy;
  }
};

// Finds the grey that best parts dark from light: each histogram level is tried as the split, and
// the one with the largest variance between the two groups wins. Pixels not marked inside are left
// out, so white around the picture does not shift the split.
double Otsu(const std::vector<float>& grey, const std::vector<bool>& inside) {
  long histogram[256] = {};
  long total = 0;
  for (size_t i = 0; i < grey.size(); ++i) {
    if (!inside[i]) continue;
    ++histogram[std::clamp(static_cast<int>(grey[i] * 255 + 0.5f), 0, 255)];
    ++total;
  }
  double sum = 0;
  for (int i = 0; i < 256; ++i) sum += static_cast<double>(i) * static_cast<double>(histogram[i]);
  // The start value of 128 stands when all pixels share one level, since no split then has two
  // sides: an even light picture stays blank and an even dark one turns solid.
  double sumBelow = 0, best = -1, threshold = 128;
  long below = 0;
  for (int t = 0; t < 256; ++t) {
    below += histogram[t];
    // With nothing below the split there is no mean to take; the same holds above it, where no
    // later level can help either, hence the break.
    if (below == 0) continue;
    long above = total - below;
    if (above == 0) break;
    sumBelow += static_cast<double>(t) * static_cast<double>(histogram[t]);
    double meanBelow = sumBelow / static_cast<double>(below), meanAbove = (sum - sumBelow) / static_cast<double>(above);
    double between = static_cast<double>(below) * static_cast<double>(above) * (meanBelow - meanAbove) * (meanBelow - meanAbove);
    // The strict comparison keeps the first of equal splits, and the half puts the threshold
    // between two levels. With only levels 0 and 255 present, t = 0 wins and the threshold is 0.5
    // / 255, which black is under and white is not.
    if (between > best) best = between, threshold = t + 0.5;
  }
  return threshold / 255;
}

}  // namespace

// What Source holds between calls. With tie set, the points and the fitted a and b place the
// picture; otherwise transform, inverse and the two transformations do. It owns the dataset and
// both transformations.
struct Source::State {
  std::string path;
  GDALDataset* dataset = nullptr;
  int width = 0, height = 0;
  bool tie = false;
  TiePoint points[3] = {};
  // Tie points: plane X (north) = a0 + a1 c + a2 r, Y (east) = b0 + b1 c + b2 r,
  // for c, r in pixels from the picture's upper-left corner.
  double a[3] = {}, b[3] = {};
  // Whether a and b are worked out, and below it the plane they are valid for; Fit compares that
  // with the run plane before each use.
  bool fitted = false;
  Plane fittedIn{};
  // Georeferenced: the picture's transform and its system to and from
  // WGS 84 longitude and latitude.
  double transform[6] = {}, inverse[6] = {};
  OGRSpatialReference wgs84, system;
  // Both stay null when only a world file places the picture; its numbers are then used directly
  // as longitude and latitude.
  OGRCoordinateTransformation* toSystem = nullptr;
  OGRCoordinateTransformation* toDegrees = nullptr;
  bool degreesAssumed = false;
  double startLat = 0, startLon = 0;  // a place on the picture, to start inversions from

  ~State() {
    OGRCoordinateTransformation::DestroyCT(toSystem);
    OGRCoordinateTransformation::DestroyCT(toDegrees);
    if (dataset) GDALClose(dataset);
  }

  std::string Name() const { return shown_text::Shown(path); }

  // The affine map in the run plane as it is now.
  void Fit() {
    // The run plane can be changed between calls, which would leave a and b describing another
    // plane. Comparing zone and origin makes the refit happen just when needed.
    Plane plane = RunPlane();
    if (fitted && plane.zoneIX == fittedIn.zoneIX && plane.latitude == fittedIn.latitude &&
        plane.longitude == fittedIn.longitude) {
      return;
    }
    double c[3], r[3], x[3], y[3];
    for (int i = 0; i < 3; ++i) {
      // A tie point names a pixel by its index, while c and r count from the picture's corner, so
      // pixel 10 has its centre at 10.5.
      c[i] = points[i].x + 0.5, r[i] = points[i].y + 0.5;
      PlaneCoord p = ToPlaneCoords(points[i].latitude, points[i].longitude);
      x[i] = p.X, y[i] = p.Y;
    }
    // Twice the signed area of the pixel triangle. It divides below, and Open refuses points in a
    // line before it first calls Fit, so it is not zero here.
    const double d = (c[1] - c[0]) * (r[2] - r[0]) - (c[2] - c[0]) * (r[1] - r[0]);
    // Cramer's rule on differences from point 0, which drops the constant term; that is recovered
    // last. For centres (0.5, 0.5), (100.5, 0.5), (0.5, 100.5) with north 1000, 1000, 900: d =
    // 10000, out[1] = 0, out[2] = -1, out[0] = 1000.5.
    auto solve = [&](const double* v, double* out) {
      out[1] = ((v[1] - v[0]) * (r[2] - r[0]) - (v[2] - v[0]) * (r[1] - r[0])) / d;
      out[2] = ((c[1] - c[0]) * (v[2] - v[0]) - (c[2] - c[0]) * (v[1] - v[0])) / d;
      out[0] = v[0] - out[1] * c[0] - out[2] * r[0];
    };
    solve(x, a);
    solve(y, b);
    fitted = true;
    fittedIn = plane;
  }

  // Picture pixels to latitude and longitude.
  bool ToPlace(double c, double r, double& lat, double& lon) {
    if (tie) {
      Fit();
      // The inversion from the plane starts from the place stored by Open, so startLat and
      // startLon must be set before the first call with tie points.
      return FromPlaneCoordsNear(a[0] + a[1] * c + a[2] * r, b[0] + b[1] * c + b[2] * r, startLat, startLon, lat, lon);
    }
    double x = transform[0] + transform[1] * c + transform[2] * r;
    double y = transform[3] + transform[4] * c + transform[5] * r;
    // Transform overwrites x and y in place. Both systems use the traditional axis order, so x
    // comes back as longitude and y as latitude.
    if (toDegrees && !toDegrees->Transform(1, &x, &y)) return false;
    lon = x, lat = y;
    return std::isfinite(lat) && std::isfinite(lon);
  }

  // Plane coordinates of the run plane to picture pixels; start is a
  // position near the answer, moved to it.
  bool FromPlane(double X, double Y, double& startLatitude, double& startLongitude, double& c, double& r) {
    if (tie) {
      Fit();
      // Solves the two affine equations for c and r. The determinant would be zero for places in a
      // line, which Open turns away. The start position is neither used nor moved in this branch.
      const double dx = X - a[0], dy = Y - b[0], det = a[1] * b[2] - a[2] * b[1];
      c = (dx * b[2] - a[2] * dy) / det;
      r = (a[1] * dy - b[1] * dx) / det;
      return true;
    }
    double lat, lon;
    if (!FromPlaneCoordsNear(X, Y, startLatitude, startLongitude, lat, lon)) return false;
    // Handing the answer back as the next start lets a caller that steps from pixel to pixel begin
    // each inversion close to its result.
    startLatitude = lat, startLongitude = lon;
    double x = lon, y = lat;
    if (toSystem && !toSystem->Transform(1, &x, &y)) return false;
    c = inverse[0] + inverse[1] * x + inverse[2] * y;
    r = inverse[3] + inverse[4] * x + inverse[5] * y;
    return std::isfinite(c) && std::isfinite(r);
  }

  // The picture's grey over a window [x0, x0 + w) x [y0, y0 + h), read as
  // bw x bh pixels (averaged down when smaller).
  bool Read(int x0, int y0, int w, int h, int bw, int bh, Grey& grey, std::string& error) {
    const int bands = dataset->GetRasterCount();
    GDALRasterBand* first = dataset->GetRasterBand(1);
    const GDALColorTable* palette = first->GetColorTable();
    std::vector<int> colour, alpha;
    // The first three bands that are not alpha serve as red, green and blue. An RGBA file gives
    // colour {1, 2, 3} and alpha {4}.
    for (int i = 1; i <= bands; ++i) {
      GDALColorInterp what = dataset->GetRasterBand(i)->GetColorInterpretation();
      if (what == GCI_AlphaBand) alpha.push_back(i);
      else if (colour.size() < 3) colour.push_back(i);
    }
    // A file with nothing but alpha uses band 1 as its grey. Two colour bands make no RGB, so the
    // first alone is taken as grey.
    if (colour.empty()) colour.push_back(1);
    if (colour.size() == 2) colour.resize(1);
    std::vector<int> wanted = colour;
    wanted.insert(wanted.end(), alpha.begin(), alpha.end());
    const size_t n = static_cast<size_t>(bw) * static_cast<size_t>(bh);
    // One plane per band, in the order of wanted: pixel i of its band k lies at k * n + i. The
    // zero spacings given to RasterIO ask for this layout.
    std::vector<float> data(n * wanted.size());
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    // Palette values are indices, and averaging them would name unrelated colours: the mean of
    // entries 2 and 8 is entry 5. Nearest neighbour keeps real entries.
    extra.eResampleAlg = palette ? GRIORA_NearestNeighbour : GRIORA_Average;
    CPLErrorReset();
    if (dataset->RasterIO(GF_Read, x0, y0, w, h, data.data(), bw, bh, GDT_Float32, static_cast<int>(wanted.size()),
                          wanted.data(), 0, 0, 0, &extra) != CE_None) {
      error = Name() + ": cannot be read: " + GdalReason("a read error");
      return false;
    }
    // Each band's range: 0-255 for bytes, else what the data spans.
    auto range = [&](size_t band, double& low, double& high) {
      GDALDataType type = dataset->GetRasterBand(wanted[band])->GetRasterDataType();
      low = 0, high = 255;
      if (type == GDT_Byte) return;
      low = INFINITY, high = -INFINITY;
      for (size_t i = 0; i < n; ++i) {
        // The range comes from the window being read, not the whole picture, so the same value may
        // turn out lighter or darker in another window. A window spanning 200 to 1200 puts 700 at
        // 0.5.
        float v = data[band * n + i];
        if (std::isfinite(v)) low = std::fmin(low, v), high = std::fmax(high, v);
      }
      // Data of one value has no span to divide by. Measured from 0, a constant 500 becomes 500 /
      // 500 = 1, white, while a constant 0 becomes black. Where no value is finite, the range is 0
      // to 1.
      if (!(high > low)) low = 0, high = std::isfinite(high) && high > 0 ? high : 1;
    };
    grey.width = bw, grey.height = bh;
    grey.value.assign(n, 1.0f);
    // Four places are enough: at most three colour bands come first, and only the first alpha band
    // after them is read below.
    double low[4], high[4];
    for (size_t band = 0; band < wanted.size() && band < 4; ++band) range(band, low[band], high[band]);
    for (size_t i = 0; i < n; ++i) {
      double value;
      if (palette) {
        const GDALColorEntry* entry = palette->GetColorEntry(static_cast<int>(data[i]));
        value = entry ? (0.299 * entry->c1 + 0.587 * entry->c2 + 0.114 * entry->c3) / 255 : 1;
        // A palette entry carries its own opacity in c4: at 0 the result is white whatever the
        // colour, at 255 the colour stands.
        if (entry && entry->c4 < 255) value = 1 - (1 - value) * entry->c4 / 255;
      } else if (colour.size() >= 3) {
        double rgb[3];
        for (int k = 0; k < 3; ++k) rgb[k] = (data[static_cast<size_t>(k) * n + i] - low[k]) / (high[k] - low[k]);
        // The weights add up to 1, so full red, green and blue give exactly the white of a single
        // grey band.
        value = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
      } else {
        value = (data[i] - low[0]) / (high[0] - low[0]);
      }
      if (!alpha.empty()) {
        size_t band = colour.size();
        double opacity = (data[band * n + i] - low[band]) / (high[band] - low[band]);
        // Composited on white: black at opacity 0.25 gives 1 - 1 * 0.25 = 0.75.
        value = 1 - (1 - value) * std::clamp(opacity, 0.0, 1.0);
      }
      // NaN and infinities, such as cells without data in floating-point files, become white and
      // so leave no ink.
      grey.value[i] = static_cast<float>(std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 1.0);
    }
    return true;
  }
};

const char* OneBitName(OneBit method) {
  switch (method) {
    case OneBit::kAdaptive: return "adaptive threshold";
    case OneBit::kThreshold: return "one threshold";
    case OneBit::kDiffuse: return "error diffusion";
  }
  return "";
}

Source::Source() : state_(std::make_unique<State>()) {}
// State is defined in this file alone, and deleting it needs the full type, so the destructor has
// to be here.
Source::~Source() = default;
int Source::Width() const { return state_->width; }
int Source::Height() const { return state_->height; }
bool Source::ByTiePoints() const { return state_->tie; }

// Exactly three points override whatever georeferencing the file has; with any other number they
// are ignored. On false, error holds the message for the user.
bool Source::Open(const std::string& path, const std::vector<TiePoint>& points, std::string& error) {
  State& s = *state_;
  s.path = path;
  // A static local is initialised once per process, however many Sources are opened. The quiet
  // handler prints nothing, but the last message can still be fetched by CPLGetLastErrorMsg.
  static const bool registered = [] {
    GDALAllRegister();
    // GDAL's complaints become this program's messages.
    CPLSetErrorHandler(CPLQuietErrorHandler);
    return true;
  }();
  (void)registered;
  CPLErrorReset();
  s.dataset = static_cast<GDALDataset*>(
      GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, kPictureDrivers, nullptr, nullptr));
  if (!s.dataset) {
    std::string reason = CPLGetLastErrorMsg();
    // No message at all also counts as an unknown format: GDAL can return null silently when none
    // of the listed drivers takes the file.
    if (reason.find("not recognized as a supported file format") != std::string::npos || reason.empty()) {
      reason = "not a picture (GeoTIFF, PNG, JPEG, GIF, BMP, PNM, WebP or JPEG 2000) that can be read";
    }
    error = s.Name() + ": " + reason;
    return false;
  }
  s.width = s.dataset->GetRasterXSize(), s.height = s.dataset->GetRasterYSize();
  if (s.width < 2 || s.height < 2 || s.dataset->GetRasterCount() < 1) {
    error = s.Name() + ": a picture of " + std::to_string(s.width) + " x " + std::to_string(s.height) +
            " pixels is too small to make a map of";
    return false;
  }
  if (points.size() == 3) {
    s.tie = true;
    std::copy(points.begin(), points.end(), s.points);
    // A triangle lower than a hundredth of its longest side (and than a
    // pixel) is a line: the three points fix no placement.
    auto flat = [](const double* x, const double* y, double least) {
      double longest = 0;
      for (int i = 0; i < 3; ++i) longest = std::fmax(longest, std::hypot(x[(i + 1) % 3] - x[i], y[(i + 1) % 3] - y[i]));
      // Twice the area over the longest side is the triangle's height. For (0, 0), (1000, 0),
      // (500, 8) it is 8000 / 1000 = 8, under the limit of 10, so the points are refused; a third
      // point at height 12 passes. Testing longest first avoids 0 / 0 for three equal points.
      double twiceArea = std::fabs((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]));
      return longest == 0 || twiceArea / longest < std::fmax(least, 0.01 * longest);
    };
    double px[3], py[3];
    for (int i = 0; i < 3; ++i) px[i] = points[static_cast<size_t>(i)].x, py[i] = points[static_cast<size_t>(i)].y;
    if (flat(px, py, 1)) {
      error = "the three --point pixels lie in a line (or two are one): they cannot place the picture";
      return false;
    }
    // ToPlaneCoords works in the run plane, so the plane has to be chosen, around the first point,
    // before the places are converted and fitted.
    SetRunPlane(ChoosePlane(points[0].latitude, points[0].longitude));
    double gx[3], gy[3];
    for (int i = 0; i < 3; ++i) {
      PlaneCoord p = ToPlaneCoords(points[static_cast<size_t>(i)].latitude, points[static_cast<size_t>(i)].longitude);
      gx[i] = p.X, gy[i] = p.Y;
    }
    if (flat(gx, gy, 0.01)) {
      error = "the three --point places lie in a line (or two are one): they cannot place the picture";
      return false;
    }
    // The affine map turns the picture over when the places go round the
    // other way than the pixels: a picture is never seen from behind.
    double pixelTurn = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
    double placeTurn = (gy[1] - gy[0]) * (gx[2] - gx[0]) - (gy[2] - gy[0]) * (gx[1] - gx[0]);
    // Rows count downwards and north goes up, so a proper placement gives opposite signs. Pixels
    // (0, 0), (10, 0), (0, 10) turn by +100; places 10 east and 10 south of the first turn by
    // -100.
    if ((pixelTurn > 0) == (placeTurn > 0)) {
      error = "the three --point places go round the other way than their pixels: the picture would be mirrored "
              "(is a latitude given for a longitude, or X for Y?)";
      return false;
    }
    // Set before any ToPlace, which starts its inversion here.
    s.startLat = points[0].latitude, s.startLon = points[0].longitude;
    s.Fit();
    return true;
  }
  if (s.dataset->GetGeoTransform(s.transform) != CE_None) {
    error = s.Name() + ": has no georeferencing (neither GeoTIFF tags nor a world file beside it): give --point "
                       "X,Y,LAT,LON three times";
    return false;
  }
  // ToPlace needs the transform and FromPlane its inverse, so a picture that allows only one
  // direction is refused now.
  if (!GDALInvGeoTransform(s.transform, s.inverse)) {
    error = s.Name() + ": its georeferencing cannot be turned round (its pixels have no size)";
    return false;
  }
  s.wgs84.SetWellKnownGeogCS("WGS84");
  // Without this GDAL may follow the axis order of the system's authority, latitude first for WGS
  // 84, and x and y would change places in ToPlace and FromPlane.
  s.wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  const OGRSpatialReference* system = s.dataset->GetSpatialRef();
  if (system && !system->IsEmpty()) {
    // Copied because the dataset's own object is const and the axis order has to be set on it.
    s.system = *system;
    s.system.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    s.toSystem = OGRCreateCoordinateTransformation(&s.wgs84, &s.system);
    s.toDegrees = OGRCreateCoordinateTransformation(&s.system, &s.wgs84);
    if (!s.toSystem || !s.toDegrees) {
      error = s.Name() + ": its coordinate system cannot be turned into latitude and longitude: " +
              GdalReason("unknown to PROJ");
      return false;
    }
  } else {
    // A world file alone: degrees when its numbers are.
    for (double c : {0.0, static_cast<double>(s.width)}) {
      // An affine map has its extremes at the corners, so four tests cover the whole picture. The
      // negated condition below refuses NaN as well.
      for (double r : {0.0, static_cast<double>(s.height)}) {
        double x = s.transform[0] + s.transform[1] * c + s.transform[2] * r;
        double y = s.transform[3] + s.transform[4] * c + s.transform[5] * r;
        if (!(std::fabs(x) <= 180 && std::fabs(y) <= 90)) {
          error = s.Name() + ": its world file gives no coordinate system and its numbers are no longitudes and "
                             "latitudes; give the system in a .prj file or an .aux.xml beside it, or --point three "
                             "times";
          return false;
        }
      }
    }
    s.degreesAssumed = true;
  }
  // This branch of ToPlace does not read the start position, so it can write its result straight
  // into it.
  if (!s.ToPlace(s.width / 2.0, s.height / 2.0, s.startLat, s.startLon)) {
    error = s.Name() + ": its middle cannot be placed";
    return false;
  }
  return true;
}

bool Source::Extent(map_maker::Area& area, std::string& error) {
  State& s = *state_;
  // The plane may have been changed since Open; ToPlace refits to the one set here.
  if (s.tie) SetRunPlane(ChoosePlane(s.points[0].latitude, s.points[0].longitude));
  // Inside out, so that the first point sets all four sides.
  area = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  constexpr int kSteps = 32;
  for (int edge = 0; edge < 4; ++edge) {
    for (int i = 0; i < kSteps; ++i) {
      double f = static_cast<double>(i) / kSteps, w = s.width, h = s.height;
      // Goes once round the outline, 32 steps an edge, each edge leaving its end to the next.
      // Straight picture edges can bow in latitude and longitude, so the corners alone would not
      // do. On edge 0 of a picture 640 wide, i = 8 gives c = 160, r = 0.
      double c = edge == 0 ? f * w : edge == 1 ? w : edge == 2 ? w - f * w : 0;
      double r = edge == 0 ? 0 : edge == 1 ? f * h : edge == 2 ? h : h - f * h;
      double lat, lon;
      if (!s.ToPlace(c, r, lat, lon)) {
        error = s.Name() + ": its edges cannot be placed (the picture reaches too far)";
        return false;
      }
      area.south = std::fmin(area.south, lat), area.north = std::fmax(area.north, lat);
      area.west = std::fmin(area.west, lon), area.east = std::fmax(area.east, lon);
    }
  }
  if (!(area.south >= -90 && area.north <= 90 && area.west >= -180 && area.east <= 180 && area.south < area.north &&
        area.west < area.east)) {
    error = s.Name() + ": the picture does not lie within -90 to 90 degrees of latitude and -180 to 180 of longitude";
    return false;
  }
  return true;
}

// Averages the length in the run plane of one step right and one step down from the middle.
// Without tie points Open sets no run plane, so the caller must have done so. 0 means that the
// middle could not be placed.
double Source::MetresPerPixel() const {
  State& s = *state_;
  double c = s.width / 2.0, r = s.height / 2.0, lat[3], lon[3];
  if (!s.ToPlace(c, r, lat[0], lon[0]) || !s.ToPlace(c + 1, r, lat[1], lon[1]) || !s.ToPlace(c, r + 1, lat[2], lon[2])) {
    return 0;
  }
  PlaneCoord p[3];
  for (int i = 0; i < 3; ++i) p[i] = ToPlaneCoords(lat[i], lon[i]);
  return (std::hypot(p[1].X - p[0].X, p[1].Y - p[0].Y) + std::hypot(p[2].X - p[0].X, p[2].Y - p[0].Y)) / 2;
}

// Works in four stages: map corners to picture positions, reading the part needed, averaging to
// one grey per map pixel, and choosing ink. The run plane must be the one georef.P2 is given in.
// Pixels are set but not cleared, so ink already in image stays.
bool Source::Draw(Image& image, const MapGeorefType& georef, OneBit method, std::string& error) {
  State& s = *state_;
  constexpr int W = Image::kWidth, H = Image::kHeight;
  // The picture's pixel under each corner of the map's pixels.
  const int gridW = W + 1, gridH = H + 1;
  std::vector<double> gridC(static_cast<size_t>(gridW) * gridH), gridR(gridC.size());
  std::vector<bool> gridOk(gridC.size());
  double startLat = s.startLat, startLon = s.startLon;
  double rowLat = startLat, rowLon = startLon;
  for (int y = 0; y < gridH; ++y) {
    // Each row starts from the place found at the left end of an earlier row, a pixel or so away;
    // the end of the last row lies a whole map width off.
    startLat = rowLat, startLon = rowLon;
    for (int x = 0; x < gridW; ++x) {
      // The inverse of map_maker::PicturePoint.
      double across = x / georef.horizontalScale, up = ((MapScreenHeight + 8) - y) / georef.verticalScale;
      // Scaled to plane units first, then turned by the map's rotation. Unrotated, dY is across
      // (east) and dX is up (north).
      double dY = across * georef.cosRotation - up * georef.sinRotation;
      double dX = across * georef.sinRotation + up * georef.cosRotation;
      size_t i = static_cast<size_t>(y) * gridW + static_cast<size_t>(x);
      // A corner that cannot be placed is marked, not fatal; its gridC and gridR mean nothing, so
      // later loops check gridOk first.
      gridOk[i] = s.FromPlane(georef.P2.X + dX, georef.P2.Y + dY, startLat, startLon, gridC[i], gridR[i]);
      if (x == 0 && gridOk[i]) rowLat = startLat, rowLon = startLon;
    }
  }
  // The part of the picture under the map, and how much of it to hold.
  double lowC = INFINITY, lowR = INFINITY, highC = -INFINITY, highR = -INFINITY, across = 0;
  long spans = 0;
  for (int y = 0; y < gridH; ++y) {
    for (int x = 0; x < gridW; ++x) {
      size_t i = static_cast<size_t>(y) * gridW + static_cast<size_t>(x);
      if (!gridOk[i]) continue;
      lowC = std::fmin(lowC, gridC[i]), highC = std::fmax(highC, gridC[i]);
      lowR = std::fmin(lowR, gridR[i]), highR = std::fmax(highR, gridR[i]);
      // Sums the distance in the picture between neighbouring corners of a row; divided by spans
      // it tells how many picture pixels one map pixel covers.
      if (x > 0 && gridOk[i - 1]) across += std::hypot(gridC[i] - gridC[i - 1], gridR[i] - gridR[i - 1]), ++spans;
    }
  }
  // One pixel more on each side gives bilinear sampling its neighbours; the window is then cut to
  // the picture. For a map wholly to the right, corners 1200 to 1500 on a picture 1000 wide give
  // x0 = 1199 and x1 = 1000, caught below as empty.
  const int x0 = static_cast<int>(std::fmax(0, std::floor(lowC) - 1));
  const int y0 = static_cast<int>(std::fmax(0, std::floor(lowR) - 1));
  const int x1 = static_cast<int>(std::fmin(s.width, std::ceil(highC) + 1));
  const int y1 = static_cast<int>(std::fmin(s.height, std::ceil(highR) + 1));
  if (!(lowC < highC) || x1 <= x0 || y1 <= y0) {
    error = s.Name() + ": none of the picture lies on the map's area";
    return false;
  }
  const double perPixel = spans > 0 ? across / static_cast<double>(spans) : 1;  // picture pixels a map pixel
  // At 12 picture pixels a map pixel the window is read at 3 / 12 = 0.25 of its size; at 2 it is
  // read as it is, not enlarged.
  double shrink = perPixel > kDetail ? kDetail / perPixel : 1;
  const double w = x1 - x0, h = y1 - y0;
  // The limit is on the area, hence the root: 20000 x 10000 pixels give sqrt(32e6 / 2e8) = 0.4, a
  // buffer of 8000 x 4000.
  if (w * shrink * h * shrink > kMostBufferPixels) shrink = std::sqrt(kMostBufferPixels / (w * h));
  const int bw = std::max(1, static_cast<int>(std::ceil(w * shrink))), bh = std::max(1, static_cast<int>(std::ceil(h * shrink)));
  Grey grey;
  if (!s.Read(x0, y0, x1 - x0, y1 - y0, bw, bh, grey, error)) return false;
  // Taken from the rounded buffer size and not from shrink, so that the window's far edge falls
  // exactly on the buffer's.
  const double toBufferX = bw / w, toBufferY = bh / h;
  // Samples each way in a map pixel, about one for each buffer pixel under it: 12 * 0.25 gives 3,
  // so 9 samples. An enlarged picture still gets one.
  const int k = std::clamp(static_cast<int>(std::ceil(perPixel * shrink)), 1, 6);

  // Each map pixel's grey: the average of k x k samples over it.
  std::vector<float> value(static_cast<size_t>(W) * H, 1.0f);
  std::vector<bool> inside(value.size(), false);
  long covered = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      size_t g = static_cast<size_t>(y) * gridW + static_cast<size_t>(x);
      // A pixel with a corner that could not be placed stays white and outside.
      if (!gridOk[g] || !gridOk[g + 1] || !gridOk[g + gridW] || !gridOk[g + gridW + 1]) continue;
      double sum = 0;
      int in = 0;
      for (int j = 0; j < k; ++j) {
        double fy = (j + 0.5) / k;
        for (int i = 0; i < k; ++i) {
          double fx = (i + 0.5) / k;
          // Positions within a map pixel are interpolated from its four corners, which spares a
          // projection for each sample.
          double c = (gridC[g] * (1 - fx) + gridC[g + 1] * fx) * (1 - fy) +
                     (gridC[g + gridW] * (1 - fx) + gridC[g + gridW + 1] * fx) * fy;
          double r = (gridR[g] * (1 - fx) + gridR[g + 1] * fx) * (1 - fy) +
                     (gridR[g + gridW] * (1 - fx) + gridR[g + gridW + 1] * fx) * fy;
          // Samples beyond the picture count as white, so a border pixel fades: with 3 of 9
          // samples on black, its value is 6 / 9. One sample on the picture is enough to make it
          // inside.
          if (c < 0 || r < 0 || c >= s.width || r >= s.height) {
            sum += 1;
            continue;
          }
          sum += grey.Sample((c - x0) * toBufferX, (r - y0) * toBufferY);
          ++in;
        }
      }
      size_t p = static_cast<size_t>(y) * W + static_cast<size_t>(x);
      value[p] = static_cast<float>(sum / (k * k));
      inside[p] = in > 0;
      // Only rows the map shows count here, so a picture reaching just the rows below them is
      // refused.
      if (in > 0 && y < MapScreenHeight) ++covered;
    }
  }
  if (covered == 0) {
    error = s.Name() + ": none of the picture lies on the map's area";
    return false;
  }

  switch (method) {
    case OneBit::kThreshold: {
      const double threshold = Otsu(value, inside);
      for (size_t p = 0; p < value.size(); ++p) {
        if (inside[p] && value[p] < threshold) image.Set(static_cast<int>(p % W), static_cast<int>(p / W));
      }
      break;
    }
    case OneBit::kAdaptive: {
      // Darker by an eighth than the mean of the 15 x 15 pixels around it
      // (from a summed-area table), or dark outright.
      constexpr int kRadius = 7;
      // Entry (x, y) is the sum of all values left of x and above y. The extra row and column of
      // zeros let windows at the edge be looked up like the others.
      std::vector<double> table(static_cast<size_t>(W + 1) * (H + 1), 0);
      for (int y = 0; y < H; ++y) {
        double row = 0;
        for (int x = 0; x < W; ++x) {
          row += value[static_cast<size_t>(y) * W + static_cast<size_t>(x)];
          table[static_cast<size_t>(y + 1) * (W + 1) + static_cast<size_t>(x + 1)] =
              table[static_cast<size_t>(y) * (W + 1) + static_cast<size_t>(x + 1)] + row;
        }
      }
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          size_t p = static_cast<size_t>(y) * W + static_cast<size_t>(x);
          if (!inside[p]) continue;
          // The window is cut at the image's edge and the mean divides by the pixels left: at the
          // corner (0, 0) it is 8 x 8 = 64, not 225. Pixels outside the picture take part as
          // white.
          int ax = std::max(0, x - kRadius), bx = std::min(W, x + kRadius + 1);
          int ay = std::max(0, y - kRadius), by = std::min(H, y + kRadius + 1);
          auto at = [&](int tx, int ty) { return table[static_cast<size_t>(ty) * (W + 1) + static_cast<size_t>(tx)]; };
          double mean = (at(bx, by) - at(ax, by) - at(bx, ay) + at(ax, ay)) / ((bx - ax) * (by - ay));
          // Where the mean is 0.8 the limit is 0.7, so 0.65 becomes ink and 0.75 does not. The
          // last test fills broad dark areas, where a pixel hardly differs from its surroundings.
          if ((value[p] < mean * 0.875 && value[p] < 0.9) || value[p] < 0.25) image.Set(x, y);
        }
      }
      break;
    }
    case OneBit::kDiffuse: {
      // Floyd and Steinberg, every other row from right to left.
      std::vector<float> v = value;
      for (int y = 0; y < H; ++y) {
        const bool back = y % 2 == 1;
        for (int n = 0; n < W; ++n) {
          // ahead turns with the row's direction, so the error goes to pixels not yet decided.
          int x = back ? W - 1 - n : n, ahead = back ? -1 : 1;
          size_t p = static_cast<size_t>(y) * W + static_cast<size_t>(x);
          // Pixels outside the picture take no ink and pass nothing on; error that reached them
          // ends there.
          if (!inside[p]) continue;
          bool ink = v[p] < 0.5f;
          if (ink) image.Set(x, y);
          // The grey the choice got wrong: 0.3 made black leaves +0.3, which lightens the
          // neighbours, and 0.7 left white leaves -0.3, which darkens them. The four shares add up
          // to 16 / 16.
          float e = v[p] - (ink ? 0.0f : 1.0f);
          auto spread = [&](int dx, int dy, float share) {
            int tx = x + dx, ty = y + dy;
            // Shares falling beyond the sides or the last row are dropped; dy is 0 or 1, so ty
            // needs no lower test.
            if (tx >= 0 && tx < W && ty < H) v[static_cast<size_t>(ty) * W + static_cast<size_t>(tx)] += e * share;
          };
          spread(ahead, 0, 7 / 16.0f);
          spread(-ahead, 1, 3 / 16.0f);
          spread(0, 1, 5 / 16.0f);
          spread(ahead, 1, 1 / 16.0f);
        }
      }
      break;
    }
  }
  return true;
}

}  // namespace raster_image
