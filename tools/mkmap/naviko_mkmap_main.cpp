// naviko-mkmap: a 640 x 200 map of an area, with the coastlines and rivers
// of GSHHG (through GMT), and the map info file that places it for naviko.
#include <cstdio>
#include <string>
#include <vector>

#include "map/map_info.h"
#include "tools/mkmap/map_maker.h"
#include "tools/common/one_bit_image.h"
#include "tools/common/output_file.h"
#include "platform/host/shown_text.h"
#include "tools/common/tool_machine.h"
#include "tools/common/tool_options.h"

namespace {

constexpr const char* kUsage =
    "usage: naviko-mkmap --area SOUTH,WEST,NORTH,EAST [--out NAME] [--resolution f|h|i|l|c]\n"
    "                    [--borders] [--lines FILE]...\n";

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
    "                         lines, as GMT writes them) instead of GSHHG's\n"
    "  --help                 this text\n"
    "  --version              the name and version\n"
    "\n"
    "The coastlines and rivers come from \"gmt coast\" (Debian: gmt, gmt-gshhg-high or\n"
    "gmt-gshhg-full). The map is laid out in the plane naviko uses for it: zone IX\n"
    "in Japan, elsewhere a plane centred on its upper-left corner. Where the plane\n"
    "stretches the map by a noticeable amount (over 0.1 %), the map still works but\n"
    "a warning says by how much; an area with nothing to draw in it is said too. Exit status: 0 done,\n"
    "1 the map could not be made or written, 2 bad usage.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "naviko-mkmap: %s\n%s", message.c_str(), kUsage);
  return tool_options::kExitUsage;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "naviko-mkmap: %s\n", message.c_str());
  return tool_options::kExitBadInput;
}

}  // namespace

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
  const std::string imageName = options.name + ".pcx", infoName = options.name + ".ini";
  const std::string shownImage = shown_text::Shown(imageName), shownInfo = shown_text::Shown(infoName);
  for (const std::string* output : {&imageName, &infoName}) {
    if (const std::string* input = output_file::OverwrittenInput(*output, options.lineFiles)) {
      return Failure(shown_text::Shown(*output) + ": is the lines file " + shown_text::Shown(*input) +
                     "; not written over");
    }
  }

  map_maker::Plan plan;
  if (!map_maker::PlanMap(options.area, plan, error)) return Failure(error);
  if (map_maker::NoticeablyDistorted(plan)) {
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
  if (!map_maker::WriteMapInfo(info.File(), imageName, plan)) return Failure("cannot write " + shownInfo);
  StartToolMachine();
  // As naviko reads it: the first corner chooses the plane.
  ForgetRunPlane();
  try {
    ReadMapInfo(info.TemporaryPath().c_str());
  } catch (const MachineExit&) {
    return Failure("the map info file written cannot be read back");
  }
  one_bit_image::Image picture;
  map_maker::LineDrawer drawer(picture, MapGeoref);
  if (options.lineFiles.empty()) {
    if (!map_maker::DrawGmtCoast(plan.cover, options.resolution, options.borders, drawer, error)) return Failure(error);
  }
  for (const std::string& file : options.lineFiles) {
    std::FILE* in = std::fopen(file.c_str(), "r");
    bool drawn = in && map_maker::DrawPolylines(in, drawer, map_maker::Stroke::kSolid, error);
    if (in) std::fclose(in);
    if (!drawn) return Failure(shown_text::Shown(file) + ": " + (in ? error : "cannot open"));
  }
  map_maker::DrawFrameAndScale(picture, plan.metresPerPixel);
  if (!image.Open(imageName, error)) return Failure("cannot write " + shownImage + ": " + error);
  if (!picture.WritePcx(image.File())) return Failure("cannot write " + shownImage);
  if (!image.Commit(error)) return Failure("cannot write " + shownImage + ": " + error);
  if (!info.Commit(error)) {
    // A map without its info file is taken away again, unless it went into
    // something that is not a file of its own (a device, a FIFO).
    if (!image.InPlace()) std::remove(imageName.c_str());
    return Failure("cannot write " + shownInfo + ": " + error);
  }
  std::printf("%s, %s: %.2f m a pixel across and down, %.3f x %.3f km shown; %ld lines drawn\n", shownImage.c_str(),
              shownInfo.c_str(), plan.metresPerPixel, 640 * plan.metresPerPixel / 1000,
              192 * plan.metresPerPixel / 1000, drawer.Lines());
  if (drawer.Lines() == 0) {
    std::fprintf(stderr,
                 "naviko-mkmap: warning: nothing was drawn: no %s crosses the area, so the map shows only its frame "
                 "and scale; give --lines FILE to draw lines of your own%s\n",
                 options.lineFiles.empty() ? "coastline, lake shore or river" : "line of the files given",
                 options.lineFiles.empty() && !options.borders ? ", or --borders for national and state borders" : "");
  }
  return 0;
}
