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

// truear: heliocentric position from the elements and the time from
// perihelion.  Regime by e: e < 0.9999 elliptic (Newton iteration),
// e == 1 parabolic (Barker's equation), e >= 0.9999 otherwise a near-
// parabolic series in (1 - e)/(1 + e), hyperbolic orbits included, where
// it is within truear_series_* of the exact conic, and the conic itself
// (Kepler's equation, elliptic or hyperbolic) elsewhere.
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
//      |1 - e| (at e = 1.2 it is 1 arcsec off by mm ~ 0.5 and passes the
//      asymptote, r < 0, from mm ~ 125).  Its error is estimated from the
//      time at which the conic passes through the series' point, in closed
//      form, times the rates of v and ln r there; where that exceeds 0.01
//      arcsec or 1e-9 in r the conic is solved by Newton steps from above
//      the root (at most a few dozen).  Either way the result is within
//      0.01 arcsec and 1e-9 of the two-body solution for finite q > 0 and
//      dt, and r >= q > 0; r overflows to inf only where the distance
//      itself leaves the double range.  An elliptic mean anomaly beyond
//      about 1e15 radians has lost its phase to rounding.
OrbitPosition truear(double q, double e, double dt, double peri, double node, double incl);

// finddt: time from perihelion at which the body is at distance r.
// Regime by e: e < 1 elliptic, e == 1 parabolic, e > 1 hyperbolic (the
// two-body time, except where an empirical cubic calibration of the scaled
// time is within finddt_calibration_tol of it, where that is kept: only
// for 0.004 d about 10700.11 d).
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
