#include "geodesy/plane_coords.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {
// Zone IX's constants are used as they stand; they are not derived again from the
// ellipsoid, so that positions agree with every earlier computation to the
// last digit.
constexpr double a = 6377397.155;
constexpr double e2 = 0.006674372227347433;
constexpr double ep2 = 0.006719218798677;
constexpr double A = 1.005037306048555;
constexpr double B = 0.0050478492403;
constexpr double C = 1.0563786831e-05;
constexpr double D = 2.0633322e-08;
constexpr double m0 = 0.9999;
constexpr double phi0 = 0.6283185307179586;
constexpr double lambda0 = 2.4405520707054036;
constexpr double k = 0.017453292519943295;

// What the coordinates take from the latitude alone. A receiver standing
// still or walking along a parallel sends the same latitude again and
// again: its terms are kept, and each is the very number the whole formula
// gives (the same operations in the same order).
struct LatitudeTerms {
  bool known = false;
  uint64_t latitudeBits = 0;  // bit for bit, so that -0 is not taken for 0
  double sinPhi, cosPhi, cos2, N, S;
  double q;  // 5 - t^2 + 9 eta^2 + 4 eta^4
  double r;  // 1 - t^2 + eta^2
};
LatitudeTerms latitudeTerms;

// The last point asked for and its coordinates: the screens ask again for
// the point of a record that gave no new fix.
struct LastPoint {
  bool known = false;
  uint64_t latitudeBits = 0, longitudeBits = 0;
  PlaneCoord coords{};
};
LastPoint lastPoint;

inline uint64_t Bits(double value) { return std::bit_cast<uint64_t>(value); }

// The terms that follow from the latitude's sine and cosine, on an
// ellipsoid of the given second eccentricity.
inline void TangentTerms(LatitudeTerms& l, double ep2Of) {
  double eta2 = ep2Of * l.cos2;
  double eta4 = eta2 * eta2;
  double t = l.sinPhi / l.cosPhi;
  double t2 = t * t;
  l.q = 5 - t2 + 9 * eta2 + 4 * eta4;
  l.r = 1 - t2 + eta2;
}

// Zone IX, the plane of Japan.
void ZoneIXLatitudeTerms(double latitude, LatitudeTerms& l) {
  double phi = latitude * k;
  double sinPhi = std::sin(phi);
  double cosPhi = std::cos(phi);
  l.sinPhi = sinPhi;
  l.cosPhi = cosPhi;
  l.cos2 = cosPhi * cosPhi;
  l.N = a / std::sqrt(1 - e2 * sinPhi * sinPhi);
  // The sines of 2, 4 and 6 times the latitude and its tangent come from its
  // sine and cosine by the multiple-angle identities: one library call for
  // all of them instead of five, agreeing with the library's to within 1e-9 m.
  double sin2Phi = 2 * sinPhi * cosPhi;
  double cos2Phi = (cosPhi - sinPhi) * (cosPhi + sinPhi);
  double sin4Phi = 2 * sin2Phi * cos2Phi;
  double cos4Phi = (cos2Phi - sin2Phi) * (cos2Phi + sin2Phi);
  double sin6Phi = sin4Phi * cos2Phi + cos4Phi * sin2Phi;
  l.S = a * (1 - e2) *
        (A * (phi - phi0) - (B / 2) * (sin2Phi - std::sin(2 * phi0)) + (C / 4) * (sin4Phi - std::sin(4 * phi0)) -
         (D / 6) * (sin6Phi - std::sin(6 * phi0)));
  TangentTerms(l, ep2);
}

PlaneCoord ZoneIXCoords(double latitude, double longitude) {
  LatitudeTerms& l = latitudeTerms;
  if (!l.known || l.latitudeBits != Bits(latitude)) {
    ZoneIXLatitudeTerms(latitude, l);
    l.known = true;
    l.latitudeBits = Bits(latitude);
  }
  double lambda = longitude * k;
  double dl = lambda - lambda0;
  double dl2 = dl * dl;
  double Q = dl2 * l.sinPhi * l.cosPhi * (0.5 + (dl2 / 24) * l.cos2 * l.q);
  double R = dl * l.cosPhi * (1 + (dl2 / 6) * l.cos2 * l.r);
  return {m0 * (l.S + l.N * Q), m0 * l.N * R};
}

// Elsewhere: the same series on the WGS 84 ellipsoid, which receivers
// outside Japan report in, with its origin where the run is. The meridian
// arc coefficients come from the eccentricity as zone IX's did from
// Bessel's.
constexpr double kA = 6378137.0;
constexpr double kE2 = 0.0066943799901413165;
constexpr double kEp2 = kE2 / (1 - kE2);
constexpr double kE4 = kE2 * kE2, kE6 = kE4 * kE2, kE8 = kE6 * kE2, kE10 = kE8 * kE2;
constexpr double kArcA = 1 + 3.0 / 4 * kE2 + 45.0 / 64 * kE4 + 175.0 / 256 * kE6 + 11025.0 / 16384 * kE8 +
                         43659.0 / 65536 * kE10;
constexpr double kArcB = 3.0 / 4 * kE2 + 15.0 / 16 * kE4 + 525.0 / 512 * kE6 + 2205.0 / 2048 * kE8 +
                         72765.0 / 65536 * kE10;
constexpr double kArcC = 15.0 / 64 * kE4 + 105.0 / 256 * kE6 + 2205.0 / 4096 * kE8 + 10395.0 / 16384 * kE10;
constexpr double kArcD = 35.0 / 512 * kE6 + 315.0 / 2048 * kE8 + 31185.0 / 131072 * kE10;
constexpr double kLocalScale = 1.0;
constexpr double kPi = 3.14159265358979323846;

struct RunPlaneState {
  bool chosen = false;
  Plane plane{true, 36, 139 + 50 / 60.0};
  // The local plane's origin in radians, and its meridian arc's terms.
  double phi0 = 0, lambda0 = 0;
  double sin2Phi0 = 0, sin4Phi0 = 0, sin6Phi0 = 0;
};
RunPlaneState run;

void LocalLatitudeTerms(double latitude, LatitudeTerms& l) {
  double phi = latitude * k;
  double sinPhi = std::sin(phi);
  double cosPhi = std::cos(phi);
  l.sinPhi = sinPhi;
  l.cosPhi = cosPhi;
  l.cos2 = cosPhi * cosPhi;
  l.N = kA / std::sqrt(1 - kE2 * sinPhi * sinPhi);
  l.S = kA * (1 - kE2) *
        (kArcA * (phi - run.phi0) - (kArcB / 2) * (std::sin(2 * phi) - run.sin2Phi0) +
         (kArcC / 4) * (std::sin(4 * phi) - run.sin4Phi0) - (kArcD / 6) * (std::sin(6 * phi) - run.sin6Phi0));
  TangentTerms(l, kEp2);
}

PlaneCoord LocalCoords(double latitude, double longitude) {
  LatitudeTerms& l = latitudeTerms;
  if (!l.known || l.latitudeBits != Bits(latitude)) {
    LocalLatitudeTerms(latitude, l);
    l.known = true;
    l.latitudeBits = Bits(latitude);
  }
  // The side of the date line nearer the origin.
  double dl = std::remainder(longitude * k - run.lambda0, 2 * kPi);
  double dl2 = dl * dl;
  double Q = dl2 * l.sinPhi * l.cosPhi * (0.5 + (dl2 / 24) * l.cos2 * l.q);
  double R = dl * l.cosPhi * (1 + (dl2 / 6) * l.cos2 * l.r);
  return {kLocalScale * (l.S + l.N * Q), kLocalScale * l.N * R};
}

// A new plane: what was kept belongs to the old one.
void ForgetKeptTerms() {
  latitudeTerms.known = false;
  lastPoint.known = false;
}

}  // namespace

void SetRunPlane(const Plane& plane) {
  run.chosen = true;
  run.plane = plane;
  run.phi0 = plane.latitude * k;
  run.lambda0 = plane.longitude * k;
  run.sin2Phi0 = std::sin(2 * run.phi0);
  run.sin4Phi0 = std::sin(4 * run.phi0);
  run.sin6Phi0 = std::sin(6 * run.phi0);
  ForgetKeptTerms();
}

void ForgetRunPlane() {
  run = RunPlaneState{};
  ForgetKeptTerms();
}

bool RunPlaneChosen() { return run.chosen; }

Plane RunPlane() { return run.plane; }

double RunPlaneScale() { return run.plane.zoneIX ? m0 : kLocalScale; }

double LongitudeNearRunPlane(double longitude) {
  if (run.plane.zoneIX) return longitude;
  return run.plane.longitude + std::remainder(longitude - run.plane.longitude, 360.0);
}

PlaneCoord ToPlaneCoords(double latitude, double longitude) {
  if (!run.chosen) [[unlikely]] SetRunPlane(ChoosePlane(latitude, longitude));
  uint64_t latitudeBits = Bits(latitude), longitudeBits = Bits(longitude);
  if (lastPoint.known && lastPoint.latitudeBits == latitudeBits && lastPoint.longitudeBits == longitudeBits) {
    return lastPoint.coords;
  }
  PlaneCoord coords = run.plane.zoneIX ? ZoneIXCoords(latitude, longitude) : LocalCoords(latitude, longitude);
  lastPoint = {true, latitudeBits, longitudeBits, coords};
  return coords;
}
