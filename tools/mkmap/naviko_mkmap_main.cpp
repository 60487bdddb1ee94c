// naviko-mkmap: a 640 x 200 map of an area, with the coastlines and rivers
// of GSHHG (through GMT), the ways of an OpenStreetMap extract or a picture
// resampled into it, and the map info file that places it for naviko.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "map/map_info.h"
#include "tools/mkmap/map_maker.h"
#include "tools/mkmap/osm_drawing.h"
#include "tools/mkmap/raster_image.h"
#include "tools/common/one_bit_image.h"
#include "tools/common/output_file.h"
#include "platform/host/shown_text.h"
#include "tools/common/tool_machine.h"
#include "tools/common/tool_options.h"

namespace {

// Goes to stderr after a command line error (UsageError) and to stdout ahead of kHelp for --help,
// so it has to read well both alone and as the head of the help.
constexpr const char* kUsage =
    "usage: naviko-mkmap --area SOUTH,WEST,NORTH,EAST [--out NAME] [--resolution f|h|i|l|c]\n"
    "                    [--borders] [--lines FILE]...\n"
    "       naviko-mkmap --osm FILE [--area S,W,N,E] [--out NAME] [--lines FILE]...\n"
    "       naviko-mkmap --image FILE [--point X,Y,LAT,LON (three times)] [--area S,W,N,E]\n"
    "                    [--one-bit adaptive|threshold|diffuse] [--out NAME] [--lines FILE]...\n";

// Holds bare percent signs ("over 0.1 %"), so it is written with fputs and must not be handed to
// printf as the format.
constexpr const char* kHelp =
    "Makes NAME.pcx, a 640 x 200 one-bit map of the area, and NAME.ini, the map info\n"
    "file that places it (naviko /m NAME.ini). The area (degrees, north and east\n"
    "positive) is centred on the map at the finest scale that shows all of it, the\n"
    "same metres a pixel across and down, grid north up.\n"
    "\n"
    "  --area S,W,N,E         the area to show\n"
    "  --out NAME             the files' name without extension (default: map;\n"
    "                         NAME.pcx or NAME.ini stand for NAME); NAME.ini names\n"
    "                         the image as NAME.pcx. Both are made under temporary\n"
    "                         names and renamed when complete\n"
    "  --resolution LETTER    the GSHHG resolution: f full (default), h high,\n"
    "                         i intermediate, l low, c crude; one that is not\n"
    "                         installed gives way to the next coarser\n"
    "  -N, --borders          national and state borders too, dotted\n"
    "  --lines FILE           draw the lines of FILE (\"lon lat\" a line, \">\" between\n"
    "                         lines, as GMT writes them) instead of GSHHG's (over\n"
    "                         the extract or the picture with --osm and --image)\n"
    "  --osm FILE             draw an OpenStreetMap extract (.osm, .osm.pbf, also\n"
    "                         .osm.bz2, .osm.gz): major roads doubled, streets\n"
    "                         solid, paths dotted, railways ticked, rivers and\n"
    "                         water areas (hatched), coastlines; without --area\n"
    "                         the map shows the extract's bounds\n"
    "  --image FILE           resample a picture into the map: a GeoTIFF, or a\n"
    "                         picture with a world file, or any picture placed by\n"
    "                         --point; without --area the map shows all of it\n"
    "  --point X,Y,LAT,LON    a pixel of the picture (column, row; 0,0 the upper\n"
    "                         left) and where it is; three of them place the\n"
    "                         picture by an affine map in the map's plane\n"
    "  --one-bit METHOD       how the picture becomes one bit: adaptive (default;\n"
    "                         darker than its surroundings, for lines and text on\n"
    "                         paper), threshold (one for all, for clean drawings)\n"
    "                         or diffuse (error diffusion, for photographs)\n"
    "  --help                 this text\n"
    "  --version              the name and version\n"
    "\n"
    "The coastlines and rivers come from \"gmt coast\" (Debian: gmt, gmt-gshhg-high or\n"
    "gmt-gshhg-full). The map is laid out in the plane naviko uses for it: zone IX\n"
    "in Japan, elsewhere a plane centred on its upper-left corner. Where the plane\n"
    "stretches the map by a noticeable amount (over 0.1 %), the map still works but\n"
    "a warning says by how much; an area with nothing to draw in it is said too.\n"
    "An extract or picture that cannot be read or does not cover the area is said,\n"
    "with the file and why, and nothing is written. Exit status: 0 done,\n"
    "1 the map could not be made or written, 2 bad usage.\n";

// The message is printed as it stands, so input quoted in it must already be escaped, as
// ParseMakerOptions does. The exit status comes back as the result, which lets main report and
// leave in one return statement.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "naviko-mkmap: %s\n%s", message.c_str(), kUsage);
  return tool_options::kExitUsage;
}

// For everything that goes wrong after the command line was accepted, so the usage text is left
// out. Callers put file names through shown_text::Shown first, because nothing is escaped here.
int Failure(const std::string& message) {
  std::fprintf(stderr, "naviko-mkmap: %s\n", message.c_str());
  return tool_options::kExitBadInput;
}

}  // namespace

namespace {

// Two ranges overlap when each begins no later than the other ends, tested for latitude and
// longitude separately. Touching edges count: 35 to 36 and 36 to 37 overlap at 36. Both areas must
// have south <= north and west <= east, and longitudes are compared as plain numbers.
bool Overlap(const map_maker::Area& a, const map_maker::Area& b) {
  return a.south <= b.north && b.south <= a.north && a.west <= b.east && b.west <= a.east;
}

// The order is that of --area, so an area quoted in a message can be given back on the command
// line. Six decimals of a degree are about 0.1 m of latitude. This overload takes areas; file
// names go through shown_text::Shown.
std::string Shown(const map_maker::Area& a) {
  char text[120];
  std::snprintf(text, sizeof text, "%.6f,%.6f,%.6f,%.6f", a.south, a.west, a.north, a.east);
  return text;
}

// An area of no size (one node, one row of nodes) given some, a few metres.
void GiveSize(map_maker::Area& a) {
  // Each direction is tested on its own, and the middle stays where it was: a single node at
  // latitude 35 becomes 34.99995 to 35.00005, about 11 m. The comma keeps both assignments under
  // the one if.
  if (a.north - a.south < 1e-4) a.south -= 5e-5, a.north += 5e-5;
  if (a.east - a.west < 1e-4) a.west -= 5e-5, a.east += 5e-5;
}

}  // namespace

// The steps depend on each other: the inputs settle the area, the area gives the plan, the plan is
// written as the map info file, and that file read back sets MapGeoref, through which everything
// is drawn. Only a finished drawing is written as the image, and the two files are then committed,
// image first.
int main(int argc, char** argv) {
  map_maker::MakerOptions options;
  std::string error;
  if (!map_maker::ParseMakerOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    return UsageError(error);
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (options.version) return tool_options::PrintVersion("naviko-mkmap");
  // ParseMakerOptions has already taken an extension off the name, so "--out tokyo.ini" gives
  // tokyo.pcx and tokyo.ini. The raw names are for opening files, the shown ones below for
  // messages.
  const std::string imageName = options.name + ".pcx", infoName = options.name + ".ini";
  const std::string shownImage = shown_text::Shown(imageName), shownInfo = shown_text::Shown(infoName);
  // The lines files must come first: the message below tells them from the extract or picture by
  // their position in this list.
  std::vector<std::string> inputs = options.lineFiles;
  if (!options.osmFile.empty()) inputs.push_back(options.osmFile);
  if (!options.imageFile.empty()) inputs.push_back(options.imageFile);
  // Checked for both names before any output is opened, so that a map cannot replace a file it is
  // to be made from.
  for (const std::string* output : {&imageName, &infoName}) {
    if (const std::string* input = output_file::OverwrittenInput(*output, inputs)) {
      // The returned pointer points into inputs, so the difference is an index. With two lines
      // files and an extract, 0 and 1 are lines files and 2 is the extract. The list must not
      // change while the pointer is in use.
      const bool lines = input - inputs.data() < static_cast<long>(options.lineFiles.size());
      return Failure(shown_text::Shown(*output) + ": is the " + (lines ? "lines file " : "input ") +
                     shown_text::Shown(*input) + "; not written over");
    }
  }

  // What the extract or the picture covers, which is the area when none is
  // given.
  const bool osm = !options.osmFile.empty(), picture = !options.imageFile.empty();
  osm_drawing::Bounds bounds;
  raster_image::Source source;
  map_maker::Area area = options.area;
  if (osm) {
    if (!osm_drawing::ReadBounds(options.osmFile, bounds, error)) return Failure(error);
    if (!options.haveArea) {
      if (bounds.empty) return Failure(shown_text::Shown(options.osmFile) + ": holds no node, so no area to show");
      area = bounds.area;
      GiveSize(area);
    } else if (bounds.fromHeader && !Overlap(area, bounds.area)) {
      return Failure(shown_text::Shown(options.osmFile) + ": covers " + Shown(bounds.area) +
                     " (its bounds), not the area " + Shown(area));
    }
  }
  map_maker::Area pictureArea{};
  if (picture) {
    // Extent is asked only once Open has succeeded; whichever of the two fails leaves its reason
    // in error.
    if (!source.Open(options.imageFile, options.points, error) || !source.Extent(pictureArea, error)) {
      return Failure(error);
    }
    if (!options.haveArea) {
      area = pictureArea;
    } else if (!Overlap(area, pictureArea)) {
      return Failure(shown_text::Shown(options.imageFile) + ": covers " + Shown(pictureArea) + ", not the area " +
                     Shown(area));
    }
  }

  map_maker::Plan plan;
  if (!map_maker::PlanMap(area, plan, error)) return Failure(error);
  if (map_maker::NoticeablyDistorted(plan)) {
    // Has to be asked while the plane used for planning is still in force, so before
    // ForgetRunPlane below. The scale error is a fraction: 0.002 is shown as 0.20 %, and times the
    // 640 pixels of width it is 1.28, shown as about 1 pixel.
    if (RunPlane().zoneIX) {
      std::fprintf(stderr,
                   "naviko-mkmap: warning: the area reaches %.0f km from the central meridian of plane coordinate "
                   "zone IX (139 50' E), where the plane coordinates stretch distances by up to %.2f %% (about %.0f "
                   "pixels over the width of the map), so this map and naviko's distances are distorted\n",
                   plan.farthestEast / 1000, plan.scaleError * 100, plan.scaleError * one_bit_image::Image::kWidth);
    } else {
      std::fprintf(stderr,
                   "naviko-mkmap: warning: the area reaches %.0f km from the central meridian of its plane (that of "
                   "its upper-left corner), where the plane coordinates stretch distances by up to %.2f %% (about "
                   "%.0f pixels over the width of the map), so this map and naviko's distances are distorted\n",
                   plan.farthestEast / 1000, plan.scaleError * 100, plan.scaleError * one_bit_image::Image::kWidth);
    }
  }

  // Both files are made under temporary names and renamed at the end. The
  // corners as naviko will read them back decide where everything is drawn.
  output_file::Output info, image;
  if (!info.Open(infoName, error)) return Failure("cannot write " + shownInfo + ": " + error);
  // The file names the image by its final name, not a temporary one, since that is what naviko
  // will look for beside it.
  if (!map_maker::WriteMapInfo(info.File(), imageName, plan)) return Failure("cannot write " + shownInfo);
  StartToolMachine();
  // As naviko reads it: the first corner chooses the plane.
  ForgetRunPlane();
  try {
    // The temporary path is read because the file does not have its final name yet. Failure
    // arrives as a MachineExit exception rather than a result, and is turned into this tool's own
    // message and status.
    ReadMapInfo(info.TemporaryPath().c_str());
  } catch (const MachineExit&) {
    return Failure("the map info file written cannot be read back");
  }
  // Layers go on in order: extract, picture or coastline first, then the lines files, then frame
  // and scale, and the north arrow last, on a patch it clears for itself.
  one_bit_image::Image drawing;
  std::string drawn;  // what the summary says was drawn
  osm_drawing::Counts counts;
  if (osm) {
    osm_drawing::Reading reading;
    // Drawn for plan.cover rather than area: the picture has a fixed shape, so it usually shows
    // more than the area asked for, and that surrounding part is to be filled too.
    if (!osm_drawing::DrawExtract(options.osmFile, plan.cover, drawing, MapGeoref, counts, reading, error)) {
      return Failure(error);
    }
    // No node on the map is an error unless the header's bounds overlap the area. In that case the
    // extract does claim to cover the place, which may simply be empty, and the map is still made,
    // with a warning at the end if nothing was drawn.
    if (reading.nodesOnMap == 0 && !(bounds.fromHeader && Overlap(area, bounds.area))) {
      return Failure(shown_text::Shown(options.osmFile) + ": none of its " + std::to_string(reading.nodes) +
                     " nodes lies on the area " + Shown(area) +
                     (bounds.empty ? "" : " (its nodes cover " + Shown(bounds.area) + ")"));
    }
    if (reading.missingNodes > 0) {
      std::fprintf(stderr,
                   "naviko-mkmap: warning: %s: %llu nodes of ways near the map are not in the extract; those ways "
                   "end where their nodes are missing\n",
                   shown_text::Shown(options.osmFile).c_str(), static_cast<unsigned long long>(reading.missingNodes));
    }
    drawn = osm_drawing::Describe(counts);
  } else if (picture) {
    if (!source.Draw(drawing, MapGeoref, options.oneBit, error)) return Failure(error);
    char text[300];
    std::snprintf(text, sizeof text, "%s: %d x %d pixels, %.2f m a pixel, placed by %s, one bit by %s",
                  shown_text::Shown(options.imageFile).c_str(), source.Width(), source.Height(),
                  source.MetresPerPixel(), source.ByTiePoints() ? "three points" : "its georeferencing",
                  raster_image::OneBitName(options.oneBit));
    drawn = text;
  }
  // Keeps references to drawing and MapGeoref, so no other map info may be read while it is in
  // use.
  map_maker::LineDrawer drawer(drawing, MapGeoref);
  // GMT is run only when no other source was given, so maps from an extract, a picture or lines
  // files do not need it installed.
  if (options.lineFiles.empty() && !osm && !picture) {
    if (!map_maker::DrawGmtCoast(plan.cover, options.resolution, options.borders, drawer, error)) return Failure(error);
  }
  for (const std::string& file : options.lineFiles) {
    std::FILE* in = std::fopen(file.c_str(), "r");
    // The host's reason when it cannot be opened.
    if (!in) return Failure(shown_text::Shown(file) + ": " + std::strerror(errno));
    bool read = map_maker::DrawPolylines(in, drawer, map_maker::Stroke::kSolid, error);
    // Closed before the result is looked at, so the failing path does not leave it open.
    std::fclose(in);
    if (!read) return Failure(shown_text::Shown(file) + ": " + error);
  }
  map_maker::DrawFrameAndScale(drawing, plan.metresPerPixel);
  if (osm || picture) {
    // The middle of the area stands for the middle of the map, because PlanMap centres the area on
    // it.
    map_maker::DrawNorthArrow(drawing, MapGeoref, (area.south + area.north) / 2, (area.west + area.east) / 2);
  }
  if (!image.Open(imageName, error)) return Failure("cannot write " + shownImage + ": " + error);
  if (!drawing.WritePcx(image.File())) return Failure("cannot write " + shownImage);
  // The image is put in place before the info file that names it, so a new info file does not
  // appear without its image.
  if (!image.Commit(error)) return Failure("cannot write " + shownImage + ": " + error);
  if (!info.Commit(error)) {
    // A map without its info file is taken away again, unless it went into
    // something that is not a file of its own (a device, a FIFO).
    if (!image.InPlace()) std::remove(imageName.c_str());
    return Failure("cannot write " + shownInfo + ": " + error);
  }
  std::string lines;
  // A coastline or lines map always states its count, even 0. With an extract or picture the count
  // is added only if lines files drew something, as in "...; 12 lines drawn".
  if (!(osm || picture) || drawer.Lines() > 0) lines = std::to_string(drawer.Lines()) + " lines drawn";
  std::string said = drawn;
  if (!lines.empty()) said += (said.empty() ? "" : "; ") + lines;
  // 192 is the number of rows in the visible map, without the 8 of the status line. At 50 m a
  // pixel this reports 32.000 x 9.600 km.
  std::printf("%s, %s: %.2f m a pixel across and down, %.3f x %.3f km shown; %s\n", shownImage.c_str(),
              shownInfo.c_str(), plan.metresPerPixel, 640 * plan.metresPerPixel / 1000,
              192 * plan.metresPerPixel / 1000, said.c_str());
  // An empty map is still a valid one, so both cases below only warn and the exit status stays 0.
  // A picture gets no such warning, since its own pixels fill the map.
  if (osm && counts.Ways() == 0 && drawer.Lines() == 0) {
    std::fprintf(stderr,
                 "naviko-mkmap: warning: nothing was drawn: no road, railway, river, water or coastline of %s "
                 "crosses the area, so the map shows only its frame, scale and north arrow\n",
                 shown_text::Shown(options.osmFile).c_str());
  } else if (!osm && !picture && drawer.Lines() == 0) {
    std::fprintf(stderr,
                 "naviko-mkmap: warning: nothing was drawn: no %s crosses the area, so the map shows only its frame "
                 "and scale; give --lines FILE to draw lines of your own%s\n",
                 options.lineFiles.empty() ? "coastline, lake shore or river" : "line of the files given",
                 options.lineFiles.empty() && !options.borders ? ", or --borders for national and state borders" : "");
  }
  return 0;
}
