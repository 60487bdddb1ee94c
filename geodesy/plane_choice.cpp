#include "geodesy/plane_choice.h"

namespace {

struct Box {
  double south, west, north, east;
};

constexpr Box kJapan = {20, 122, 46, 154};
// Inside that box, but not Japan.
constexpr Box kNotJapan[] = {
    {34.8, 122, 46, 130},   // the Korean peninsula north of Busan's coast, and the mainland
    {34.3, 122, 46, 129.1}, // Geoje and Korea's southern coast, west of Tsushima
    {33, 122, 46, 128.3},   // Jeju and Korea's south-western coast
    {42, 122, 46, 139.3},   // the mainland coast towards Vladivostok
};

bool Inside(const Box& box, double latitude, double longitude) {
  return latitude >= box.south && latitude <= box.north && longitude >= box.west && longitude <= box.east;
}

}  // namespace

bool InJapan(double latitude, double longitude) {
  if (!Inside(kJapan, latitude, longitude)) return false;
  for (const Box& box : kNotJapan) {
    if (Inside(box, latitude, longitude)) return false;
  }
  return true;
}

Plane ChoosePlane(double latitude, double longitude) {
  if (InJapan(latitude, longitude)) return {true, 36, 139 + 50 / 60.0};
  return {false, latitude, longitude};
}
