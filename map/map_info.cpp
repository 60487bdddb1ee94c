#include "map/map_info.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/fatal_error.h"
#include "map/graphics_screen.h"
#include "platform/pc.h"
#include "receiver/record_line.h"

static_assert(kPcxNameSize == kMapImageNameSize, "ShowMap is handed MapImageName");

char MapImageName[kMapImageNameSize];
MapGeorefType MapGeoref;
int MapAvailable = 0;
int MapShown = 0;

namespace {

bool IsSpace(int ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// The file as formatted input reads it: a character read past the end of an
// item is pushed back for the next read, as ungetc does.
struct InfoReader {
  DosFile* file;
  int back = -1;
  int Get() {
    if (back < 0) return DosGetc(file);
    int ch = back;
    back = -1;
    return ch;
  }
  void PushBack(int ch) { back = ch; }
};

// The next character after white space, or -1 at the end of the file.
int SkipSpace(InfoReader& in) {
  int ch;
  do ch = in.Get(); while (ch >= 0 && IsSpace(ch));
  return ch;
}

// "%s": one token of at most size - 1 characters. False for a token that does
// not fit (with ".pcx" still to come) or when the file has ended.
bool ReadToken(InfoReader& in, char* out, size_t size) {
  int ch = SkipSpace(in);
  if (ch < 0) return false;
  size_t n = 0;
  while (ch >= 0 && !IsSpace(ch)) {
    if (n + 1 >= size) return false;
    out[n++] = static_cast<char>(ch);
    ch = in.Get();
  }
  out[n] = '\0';
  return true;
}

// "%lf": a decimal number in ordinary notation, which ends where its
// characters end (the next character is left for the next read). False when
// the next item is no number (the read then has no value to give).
bool ReadNumber(InfoReader& in, double& value) {
  char text[64];
  size_t n = 0;
  int ch = SkipSpace(in);
  auto take = [&] {
    if (n + 1 < sizeof text) text[n++] = static_cast<char>(ch);
    ch = in.Get();
  };
  if (ch == '+' || ch == '-') take();
  bool digits = false;
  while (ch >= '0' && ch <= '9') {
    take();
    digits = true;
  }
  if (ch == '.') {
    take();
    while (ch >= '0' && ch <= '9') {
      take();
      digits = true;
    }
  }
  if (digits && (ch == 'e' || ch == 'E')) {
    take();
    if (ch == '+' || ch == '-') take();
    while (ch >= '0' && ch <= '9') take();
  }
  text[n] = '\0';
  if (ch >= 0) in.PushBack(ch);
  if (!digits) return false;
  value = std::strtod(text, nullptr);
  return std::isfinite(value);
}

[[noreturn]] void MapInfoError(const char* format, const char* name) {
  DosPrintf(DOS_STDERR, format, name);
  ExitAfterKeyPress();
}

}  // namespace

void ReadMapInfo(const char* name) {
  DosFile* file = DosOpen(name, "rt");
  if (!file) MapInfoError("Connot open Map info file %s\n\a", name);
  // The image name must leave room for the ".pcx" the loader may add; a file
  // that ends early or holds a non-number is as unusable as coinciding points.
  double lon[3], lat[3];
  InfoReader in{file};
  bool complete = ReadToken(in, MapImageName, kMapImageNameSize - 4);
  for (int i = 0; complete && i < 3; ++i) complete = ReadNumber(in, lon[i]) && ReadNumber(in, lat[i]);
  DosClose(file);
  if (!complete) MapInfoError("Map data error\n\a", name);
  CutAtLineEnd(MapImageName);

  MapGeoref.P1 = ToPlaneCoords(lat[0], lon[0]);
  MapGeoref.P2 = ToPlaneCoords(lat[1], lon[1]);
  MapGeoref.P3 = ToPlaneCoords(lat[2], lon[2]);
  SetMapScreen();
  double dX3 = MapGeoref.P3.X - MapGeoref.P2.X, dY3 = MapGeoref.P3.Y - MapGeoref.P2.Y;
  double dX1 = MapGeoref.P1.X - MapGeoref.P2.X, dY1 = MapGeoref.P1.Y - MapGeoref.P2.Y;
  double d3 = std::sqrt(dY3 * dY3 + dX3 * dX3);
  double d1 = std::sqrt(dY1 * dY1 + dX1 * dX1);
  if (d3 == 0 || d1 == 0) MapInfoError("Map data error\n\a", name);
  MapGeoref.horizontalScale = MapScreenWidth / d3;
  MapGeoref.verticalScale = (MapScreenHeight + 8) / d1;
  MapGeoref.rotation = std::atan2(dX3, dY3);
  MapGeoref.cosRotation = std::cos(MapGeoref.rotation);
  MapGeoref.sinRotation = std::sin(MapGeoref.rotation);
  MapShown = 1;
  MapAvailable = 1;
}
