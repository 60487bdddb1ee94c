// naviko-mkmap --image: a picture (a scanned or photographed paper map, an
// aerial photograph, a GeoTIFF) resampled into the map's plane and turned
// into one bit, read through GDAL.
//
// The picture is placed either by its own georeferencing (a GeoTIFF, or a
// picture with a world file beside it, its system from the file or, for a
// world file alone, taken as longitude and latitude when its numbers are
// degrees) or by three tie points: pixel positions in the picture and where
// they are. Three points fix an affine map, taken in the plane the map is
// laid out in (the plane naviko uses for it), from the picture's pixels to
// plane coordinates: a paper map of a town, drawn in any conformal
// projection, is such a map within a fraction of a pixel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "map/map_info.h"
#include "tools/common/one_bit_image.h"
#include "tools/mkmap/map_maker.h"

namespace raster_image {

using map_maker::OneBit;
using map_maker::TiePoint;
const char* OneBitName(OneBit method);

class Source {
 public:
  Source();
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Opens the picture; with points (three of them) it is placed by them,
  // else by its own georeferencing. False with error (the file and why) for
  // a file that is no picture, a picture without georeferencing and without
  // points, and points in a line.
  bool Open(const std::string& path, const std::vector<TiePoint>& points, std::string& error);
  int Width() const;
  int Height() const;
  // The longitudes and latitudes the picture covers (its outline followed),
  // in the plane chosen for its first tie point or its middle.
  bool Extent(map_maker::Area& area, std::string& error);
  // Resamples the picture into image, through georef (as naviko reads the
  // map info file; the run plane is the map's). False with error when none
  // of the picture lies on the map.
  bool Draw(one_bit_image::Image& image, const MapGeorefType& georef, OneBit method, std::string& error);
  // Metres a pixel of the picture, at its middle, in the run plane.
  double MetresPerPixel() const;
  bool ByTiePoints() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace raster_image
