// Minor-body orbits: position in orbit from the elements and the time from
// perihelion, its inverse in distance, and the geocentric place.
// Distances in AU, times in days, orbital angles in degrees on input and
// ecliptic angles in radians on output.
#pragma once

#include "helpers.hpp"

namespace quelm {

struct OrbitPosition {
    double r;       // AU, heliocentric distance
    double lonecl;  // radians, heliocentric ecliptic longitude, [-pi, pi]
    double latecl;  // radians, heliocentric ecliptic latitude
};

// Pass budget of the elliptic Newton iteration.  A run that converges within
// it keeps its result bit for bit.  One that would run on (a cycle, found by
// comparing with a saved iterate, or the budget spent), or that ends in NaN
// while q > 0 and 0 <= e, is solved again by a bracketed Newton method on the
// mean anomaly reduced to one turn.  A pass costs some 20-100 ns, so the
// budget bounds a call at roughly 0.1 s.
inline constexpr long truear_newton_passes = 1000000;

// Where truear's near-parabolic series is within both of these of the exact
// conic it is returned as it is; elsewhere the conic is solved.
inline constexpr double truear_series_direction_tol = 4.84813681109536e-08;  // radians, 0.01"
inline constexpr double truear_series_r_tol = 1e-9;  // relative

// Where finddt's hyperbolic calibration is within this of the two-body time
// it is returned as it is; elsewhere the two-body time is.
inline constexpr double finddt_calibration_tol = 1e-4;  // days

// truear: heliocentric position from the elements and the time from
// perihelion.  Regime by e: e < 0.9999 elliptic (Newton iteration),
// e == 1 parabolic (Barker's equation), e >= 0.9999 otherwise near-
// parabolic series in (1 - e)/(1 + e), hyperbolic orbits included.
//   Given:  q     AU, perihelion distance
//           e     eccentricity
//           dt    days since perihelion (negative before)
//           peri  degrees, argument of perihelion
//           node  degrees, longitude of the ascending node
//           incl  degrees, inclination
//   Returned: (r, lonecl, latecl); a NaN e gives r = 0.
// Notes:
//   1. Elliptic: the 1e-6 stop leaves r within 2e-9 relative and the
//      direction within 1e-3 arcsec of the two-body solution (2e-10 and
//      5e-5 arcsec for e <= 0.999), worst within weeks of perihelion.  An
//      orbit with e < 0 or q <= 0 whose iteration does not settle gives NaN.
//   2. The series degrades with mm = 0.75 k dt sqrt((1 + e) / q^3) and with
//      |1 - e|.  At |1 - e| = 1e-4 the direction is good to 1e-3 arcsec up
//      to mm ~ 1000 (dt ~ 5.5e4 q^1.5 days: 600 days for q = 0.05); at
//      |1 - e| = 1.8e-4 that becomes 5e-3 arcsec; at e = 1.004 it is 0.1
//      arcsec by mm ~ 30; at e = 1.2 it is 1 arcsec by mm ~ 0.5, and from
//      mm ~ 125 it places the body past the asymptote (r < 0).
OrbitPosition truear(double q, double e, double dt, double peri, double node, double incl);

// finddt: time from perihelion at which the body is at distance r.
// Regime by e: e < 1 elliptic, e == 1 parabolic, e > 1 hyperbolic (an
// empirical cubic calibration of the scaled time).
//   Given:  r  AU;  q  AU, perihelion distance;  e  eccentricity
//   Returned: days, without sign; NaN where r lies outside the orbit's
//             range, 0 for a NaN e.
double finddt(double r, double q, double e);

struct GeocentricPlace {
    double ra;    // hours, [0, 24)
    double de;    // degrees
    double dist;  // AU, geocentric distance
};

// objradec: geometric geocentric place of a body (no light time,
// aberration, nutation or parallax).
//   Given:  r       AU, heliocentric distance
//           lonecl  radians, heliocentric ecliptic longitude
//           latecl  radians, heliocentric ecliptic latitude
//           xs, ys  AU, the Sun's geocentric ecliptic coordinates
//           ecl     radians, obliquity of the ecliptic
//   Returned: (ra, de, dist)
GeocentricPlace objradec(double r, double lonecl, double latecl, double xs, double ys,
                         double ecl);

}  // namespace quelm
