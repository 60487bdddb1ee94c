// naviko-mkmap: a 640 x 200 map of an area, with the coastlines and rivers
// of GSHHG (through GMT), and the map info file that places it for naviko.
#include <cstdio>
#include <string>
#include <vector>

#include "map/map_info.h"
#include "tools/mkmap/map_maker.h"
#include "tools/common/one_bit_image.h"
#include "tools/common/tool_machine.h"
#include "tools/common/tool_options.h"

namespace {

constexpr const char* kUsage =
    "usage: naviko-mkmap --area SOUTH,WEST,NORTH,EAST [--out NAME] [--resolution f|h|i|l|c]\n"
    "                    [--lines FILE]...\n";

constexpr const char* kHelp =
    "Makes NAME.pcx, a 640 x 200 one-bit map of the area, and NAME.ini, the map info\n"
    "file that places it (naviko /m NAME.ini). The area (degrees, north and east\n"
    "positive) is centred on the map at the finest scale that shows all of it, the\n"
    "same metres a pixel across and down, grid north up.\n"
    "\n"
    "  --area S,W,N,E         the area to show\n"
    "  --out NAME             the files' name without extension (default: map);\n"
    "                         NAME.ini names the image as NAME.pcx\n"
    "  --resolution LETTER    the GSHHG resolution: f full (default), h high,\n"
    "                         i intermediate, l low, c crude; one that is not\n"
    "                         installed gives way to the next coarser\n"
    "  --lines FILE           draw the lines of FILE (\"lon lat\" a line, \">\" between\n"
    "                         lines, as GMT writes them) instead of GSHHG's\n"
    "  --help                 this text\n"
    "\n"
    "The coastlines and rivers come from \"gmt coast\" (Debian: gmt, gmt-gshhg-high or\n"
    "gmt-gshhg-full). Outside plane coordinate zone IX the map still works, but\n"
    "distances there are distorted and a warning says by how much. Exit status:\n"
    "0 done, 1 the map could not be made or written, 2 bad usage.\n";

constexpr size_t kLongestImageName = 123;  // what the map info file can name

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
  map_maker::Area area{};
  bool haveArea = false;
  std::string name = "map";
  char resolution = 'f';
  std::vector<std::string> lineFiles;

  tool_options::Walk walk(argc, argv);
  while (walk.Next()) {
    std::string value, error;
    if (!walk.IsOption()) {
      return UsageError("unexpected word " + walk.Word());
    } else if (walk.Is("--help") || walk.Is("-h")) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    } else if (walk.Is("--area")) {
      if (!walk.Value(value)) return UsageError("--area takes SOUTH,WEST,NORTH,EAST");
      if (!map_maker::ParseArea(value, area, error)) return UsageError(error);
      haveArea = true;
    } else if (walk.Is("--out") || walk.Is("-o")) {
      if (!walk.Value(name) || name.empty()) return UsageError("--out takes a name");
    } else if (walk.Is("--resolution")) {
      if (!walk.Value(value) || value.size() != 1 || std::string("fhilc").find(value[0]) == std::string::npos) {
        return UsageError("--resolution takes f, h, i, l or c");
      }
      resolution = value[0];
    } else if (walk.Is("--lines")) {
      if (!walk.Value(value) || value.empty()) return UsageError("--lines takes a file name");
      lineFiles.push_back(value);
    } else {
      return UsageError("unknown option " + walk.Word());
    }
  }
  if (!haveArea) return UsageError("--area is needed");
  const std::string imageName = name + ".pcx", infoName = name + ".ini";
  if (imageName.size() > kLongestImageName) {
    return UsageError("the name " + imageName + " is longer than a map info file can hold (123 characters)");
  }
  if (imageName.find_first_of(" \t\r\n\v\f") != std::string::npos) {
    return UsageError("the name " + imageName + " has white space, which a map info file cannot hold");
  }

  map_maker::Plan plan;
  std::string error;
  if (!map_maker::PlanMap(area, plan, error)) return Failure(error);
  if (map_maker::OutsideZone(plan)) {
    std::fprintf(stderr,
                 "naviko-mkmap: warning: the area reaches %.0f km from the central meridian of plane coordinate "
                 "zone IX (139 50' E); beyond about %.0f km the plane coordinates stretch distances, here by up to "
                 "%.2f %%, so this map and naviko's distances are distorted\n",
                 plan.farthestEast / 1000, map_maker::kZoneHalfWidth / 1000, plan.scaleError * 100);
  }

  // The corners as naviko will read them decide where everything is drawn.
  if (!map_maker::WriteMapInfo(infoName, imageName, plan)) return Failure("cannot write " + infoName);
  StartToolMachine();
  try {
    ReadMapInfo(infoName.c_str());
  } catch (const MachineExit&) {
    std::remove(infoName.c_str());
    return Failure("the map info file written cannot be read back");
  }
  one_bit_image::Image image;
  map_maker::LineDrawer drawer(image, MapGeoref);
  if (lineFiles.empty()) {
    if (!map_maker::DrawGmtCoast(plan.cover, resolution, drawer, error)) {
      std::remove(infoName.c_str());
      return Failure(error);
    }
  }
  for (const std::string& file : lineFiles) {
    std::FILE* in = std::fopen(file.c_str(), "r");
    bool drawn = in && map_maker::DrawPolylines(in, drawer, false, error);
    if (in) std::fclose(in);
    if (!drawn) {
      std::remove(infoName.c_str());
      return Failure(file + ": " + (in ? error : "cannot open"));
    }
  }
  map_maker::DrawFrameAndScale(image, plan.metresPerPixel);
  if (!image.WritePcx(imageName.c_str())) {
    std::remove(infoName.c_str());
    return Failure("cannot write " + imageName);
  }
  std::printf("%s, %s: %.2f m a pixel across and down, %.3f x %.3f km shown; %ld lines drawn\n", imageName.c_str(),
              infoName.c_str(), plan.metresPerPixel, 640 * plan.metresPerPixel / 1000,
              192 * plan.metresPerPixel / 1000, drawer.Lines());
  return 0;
}
