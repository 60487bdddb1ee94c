// Any bytes as naviko-mkmap's command line and the lines it draws, without
// GMT: the words come first, NUL-separated, up to a byte 0x01; what follows
// is a lines file. A command line taken holds an area the right way round
// and a name a map info file can hold; an area planned has finite corners
// that naviko reads back from the map info file written for it, a scale no
// finer than the finest, and the area inside the picture; the lines are
// drawn inside the picture whatever they are.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "map/map_info.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tools/common/one_bit_image.h"
#include "tools/mkmap/map_maker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  const char* text = reinterpret_cast<const char*>(data);
  size_t wordsEnd = 0;
  std::vector<std::string> words = FuzzWords(data, size, 32, wordsEnd);
  const bool mark = wordsEnd < size;

  map_maker::MakerOptions options;
  std::string error;
  if (!map_maker::ParseMakerOptions(words, options, error)) {
    if (error.empty()) __builtin_trap();
    for (unsigned char c : error) {
      if (c < 0x20 || c >= 0x7f) __builtin_trap();  // input is shown escaped
    }
    return 0;
  }
  if (options.help || options.version) return 0;
  const map_maker::Area& a = options.area;
  if (!(a.south < a.north && a.west < a.east && a.south >= -90 && a.north <= 90 && a.west >= -180 && a.east <= 180)) {
    __builtin_trap();
  }
  if (options.name.empty() || options.name.size() + 4 > map_maker::kLongestImageName) __builtin_trap();

  map_maker::Plan plan;
  if (!map_maker::PlanMap(a, plan, error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  if (!(plan.metresPerPixel >= map_maker::kFinestMetresPerPixel) || !std::isfinite(plan.metresPerPixel)) __builtin_trap();
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(plan.lat[i]) || !std::isfinite(plan.lon[i])) __builtin_trap();
  }
  if (!(plan.scaleError >= 0) || !std::isfinite(plan.scaleError)) __builtin_trap();

  std::string info = FuzzFolder() + "/map.ini";
  std::FILE* f = std::fopen(info.c_str(), "wb");
  if (!f) std::abort();
  if (!map_maker::WriteMapInfo(f, "map.pcx", plan)) std::abort();
  std::fclose(f);
  try {
    ReadMapInfo(info.c_str());
  } catch (const MachineExit&) {
    return 0;  // a corner naviko cannot take (an area at the zone's far edge)
  }
  // The area's middle falls inside the visible map, as it was planned.
  double x, y;
  map_maker::PicturePoint(MapGeoref, (a.south + a.north) / 2, (a.west + a.east) / 2, x, y);
  if (std::isfinite(x) && std::isfinite(y) && plan.farthestEast < 1e6 &&
      (x < -1 || x > one_bit_image::Image::kWidth + 1 || y < -1 || y > one_bit_image::Image::kHeight + 1)) {
    __builtin_trap();
  }

  one_bit_image::Image image;
  map_maker::LineDrawer drawer(image, MapGeoref);
  if (mark) {
    std::FILE* in = fmemopen(const_cast<char*>(text + wordsEnd + 1), size - wordsEnd - 1, "r");
    if (in) {
      map_maker::DrawPolylines(in, drawer, static_cast<map_maker::Stroke>(size % 3), error);
      std::fclose(in);
    }
  }
  map_maker::DrawFrameAndScale(image, plan.metresPerPixel);
  return 0;
}
