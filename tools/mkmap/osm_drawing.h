// naviko-mkmap --osm: an OpenStreetMap extract (XML .osm, .osm.pbf, also
// compressed .osm.bz2 and .osm.gz) drawn into the 640 x 200 picture: roads by
// their importance, railways, rivers and water areas, coastlines.
//
// An extract of a whole region holds far more than a street map needs, so it
// is read as it streams by and only what lies near the map is kept: the
// locations of the nodes within a margin around the map, the ways that have
// a node there, and the water relations among them, and, in a plain sorted
// list, the nodes as far again beyond the margin, where the kept ways that
// leave it go on. The nodes of kept ways that lie farther still are looked
// up in a second reading of the nodes alone, which ends as soon as it has
// them all. A way none of whose nodes
// comes within the margin (max(5 km, the map's own size) around the picture)
// is not seen: only a segment longer than that margin twice over could cross
// the map without a node near it.
#pragma once

#include <cstdint>
#include <string>

#include "map/map_info.h"
#include "tools/common/one_bit_image.h"
#include "tools/mkmap/map_maker.h"

namespace osm_drawing {

// What the extract says it covers: the bounds in its header, or failing
// those the box around its nodes (a reading of its nodes). False with error
// (the library's reason) for a file that cannot be read as OSM data.
struct Bounds {
  map_maker::Area area{};
  bool fromHeader = false;
  bool empty = true;  // no bounds and no node
};
bool ReadBounds(const std::string& path, Bounds& bounds, std::string& error);

// The ways drawn, by kind; a way is counted when some of it lies on the
// visible map.
struct Counts {
  long majorRoads = 0;  // motorway, trunk, primary, secondary
  long streets = 0;     // tertiary, residential, service and the like
  long paths = 0;       // footway, path, cycleway, steps, track
  long railways = 0;
  long water = 0;  // rivers, streams, canals, lakes, reservoirs, riverbanks
  long coastlines = 0;
  long Ways() const { return majorRoads + streets + paths + railways + water + coastlines; }
};
// "412 ways: 37 major roads, 298 streets, ..." (kinds with none left out).
std::string Describe(const Counts& counts);

// What the reading found besides the ways.
struct Reading {
  uint64_t nodes = 0;        // in the whole file
  uint64_t nodesNear = 0;    // within the margin
  uint64_t nodesOnMap = 0;   // on the map's area (the cover)
  uint64_t missingNodes = 0; // referred to by a kept way, found nowhere
  bool secondPass = false;
};

// Reads the extract and draws it, through georef (as naviko reads the map
// info file), onto image. cover is the area the picture covers (the plan's
// cover). False with error (where and why the file could not be read) and
// nothing drawn for a file that is cut, is no OSM data or is not sorted
// (nodes, then ways, then relations).
bool DrawExtract(const std::string& path, const map_maker::Area& cover, one_bit_image::Image& image,
                 const MapGeorefType& georef, Counts& counts, Reading& reading, std::string& error);

}  // namespace osm_drawing
