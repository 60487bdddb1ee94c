#include "geodesy/plane_coords.h"

#include <cmath>

namespace {
// The constants are used as they stand; they are not derived again from the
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
}  // namespace

PlaneCoord ToPlaneCoords(double latitude, double longitude) {
  double phi = latitude * k;
  double lambda = longitude * k;
  double sinPhi = std::sin(phi);
  double cosPhi = std::cos(phi);
  double cos2 = cosPhi * cosPhi;
  double N = a / std::sqrt(1 - e2 * sinPhi * sinPhi);
  // The sines of 2, 4 and 6 times the latitude and its tangent come from its
  // sine and cosine by the multiple-angle identities: one library call for
  // all of them instead of five, agreeing with the library's to within 1e-9 m.
  double sin2Phi = 2 * sinPhi * cosPhi;
  double cos2Phi = (cosPhi - sinPhi) * (cosPhi + sinPhi);
  double sin4Phi = 2 * sin2Phi * cos2Phi;
  double cos4Phi = (cos2Phi - sin2Phi) * (cos2Phi + sin2Phi);
  double sin6Phi = sin4Phi * cos2Phi + cos4Phi * sin2Phi;
  double S = a * (1 - e2) *
             (A * (phi - phi0) - (B / 2) * (sin2Phi - std::sin(2 * phi0)) + (C / 4) * (sin4Phi - std::sin(4 * phi0)) -
              (D / 6) * (sin6Phi - std::sin(6 * phi0)));
  double dl = lambda - lambda0;
  double dl2 = dl * dl;
  double eta2 = ep2 * cos2;
  double eta4 = eta2 * eta2;
  double t = sinPhi / cosPhi;
  double t2 = t * t;
  double Q = dl2 * sinPhi * cosPhi * (0.5 + (dl2 / 24) * cos2 * (5 - t2 + 9 * eta2 + 4 * eta4));
  double R = dl * cosPhi * (1 + (dl2 / 6) * cos2 * (1 - t2 + eta2));
  return {m0 * (S + N * Q), m0 * N * R};
}
