// Minor-body orbits: position in orbit from the elements and the time from
// perihelion, its inverse in distance, and the geocentric place.
//
// Distances in AU, times in days (TT, as perihelion times are given),
// orbital angles in degrees on input and ecliptic angles in radians on
// output.  The ecliptic is the one the elements refer to (J2000.0 for the
// Minor Planet Center's).  The Gaussian gravitational constant is
// k = 0.01720209895 radians per day.
#pragma once

namespace quelm {

struct OrbitPosition {
    double r;       // AU, heliocentric distance
    double lonecl;  // radians, heliocentric ecliptic longitude, [-pi, pi]
    double latecl;  // radians, heliocentric ecliptic latitude
};

// truear: heliocentric position of a comet or minor planet from its
// elements and the time from perihelion.
//   Given:
//     q        AU, perihelion distance
//     e        eccentricity
//     dt       days since perihelion (TT), negative before
//     peri     degrees, argument of perihelion
//     node     degrees, longitude of the ascending node
//     incl     degrees, inclination
//   Returned:
//     r        AU, heliocentric distance
//     lonecl   radians, heliocentric ecliptic longitude, [-pi, pi] (not
//              brought into [0, 2 pi))
//     latecl   radians, heliocentric ecliptic latitude, [-pi/2, pi/2]
//   Notes:
//     1. Regime by e: e < 0.9999 elliptic, Kepler's equation by Newton's
//        method to a step of 1e-6 radian, the mean anomaly unreduced;
//        e == 1 parabolic, Barker's equation in closed form; every other
//        e >= 0.9999 (hyperbolic orbits included) a series about the
//        parabola in (1 - e)/(1 + e) where it is within 0.01" in direction
//        and 1e-9 relative in r of the exact conic, and elsewhere the conic
//        itself (Kepler's equation of the ellipse or the hyperbola, by
//        Newton steps from above the root, never more than 100).
//     2. The elliptic iteration keeps its result bit for bit whenever it
//        converges within 1,000,000 passes.  Where it would not end (a
//        cycle, found by Brent's method, or the budget spent), or ends in
//        NaN although q > 0, 0 <= e and the mean anomaly is finite,
//        Kepler's equation is solved instead by a Newton method kept inside
//        a bracket of the root, on the mean anomaly reduced to one turn.
//        With e < 0 or q <= 0 such an input gives NaN.  The worst case costs
//        about 0.1 s.
//     3. The series' error, estimated per call from the time at which the
//        conic passes through the series' point (closed form) times the
//        rates of v and ln r there, decides between series and conic.  It
//        grows with mm = 0.75 k dt sqrt((1 + e) / q^3) and with |1 - e| (at
//        e = 1.2 the series is 1" off by mm ~ 0.5 and passes the asymptote,
//        r < 0, from mm ~ 125).  Either way the result is within 0.01" and
//        1e-9 of the two-body solution for finite q > 0 and dt, with
//        r >= q; r overflows to inf only where the distance itself leaves
//        the double range.  On a near-parabolic ellipse a mean anomaly
//        beyond about 1e15 radians has lost its phase to rounding.
//     4. dt = 0 gives r = q; on the ellipse the true anomaly is then 2 pi,
//        so lonecl carries the rounding of sin 2 pi (-2.45e-16 for zero
//        angles).  Replacing dt by -dt mirrors the position in the plane.
//     5. q <= 0 in the elliptic case, and an infinite dt, give NaN.  For
//        e >= 0.9999 with q <= 0, or an infinite q, e or dt, the series'
//        arithmetic is returned as it stands.
//     6. A NaN e takes no regime: r = 0, and lonecl and latecl are the
//        angles of a zero vector.
//   Accuracy: against the exact two-body solution, as |position error| / r
//     in arcseconds: 1.65e-7" for e < 0.99 (dt within half a period),
//     2.01e-4" for 0.99 <= e < 0.9999, 3.70e-6" for e = 1, 9.00e-5" for
//     0.9999 <= e <= 1.0001, 5.27e-4" for 1.0001 < e <= 1.001 and 0.00363"
//     for 1.001 < e <= 11.
//   References: Meeus, Astronomical Algorithms (Kepler's equation,
//     parabolic motion).
OrbitPosition truear(double q, double e, double dt, double peri, double node, double incl);

// finddt: time from perihelion at which the body is at distance r from the
// Sun, without sign (the same before and after perihelion).
//   Given:
//     r    AU, heliocentric distance
//     q    AU, perihelion distance
//     e    eccentricity
//   Returned:
//     dt   days, time between perihelion passage and the moment at r
//   Notes:
//     1. Regime by e: e < 1 the exact elliptic time (also for
//        0.9999 <= e < 1, where truear uses its series or the conic);
//        e == 1 the exact parabolic time, with 3k / sqrt(2) rounded to ten
//        digits; e > 1 the two-body time from cosh H = 1 + (r - q)(e - 1) /
//        (q e), in forms that neither cancel near perihelion nor overflow
//        far out.
//     2. For e > 1 an empirical cubic calibration of the scaled time (a day
//        short near perihelion, its constant term -1.01279229 d, and tens
//        of days short later) is kept where it is within 1e-4 d of the
//        two-body time: only within about 0.002 d of 10700.11 d, for every
//        q and e.  For q <= 0 the calibration's result stands (NaN unless
//        r <= q < 0).
//     3. r < q, r beyond aphelion on an ellipse, and e = 0 give NaN.  For
//        r = q the result is 0, a tiny time or NaN as rounding falls (0 on
//        a hyperbola).  A NaN e gives 0.
//   Accuracy: against the time of the exact two-body solution for
//     1 d <= dt: 5.98e-10 d for 0.05 <= e < 0.9999, 4.42e-5 d for e = 1
//     (the rounded constant), 1.56e-11 d (1.28e-11 relative) for
//     1.0001 <= e <= 1.5; for e > 1 within 1.7e-15 relative of the two-body
//     formula evaluated exactly.
double finddt(double r, double q, double e);

struct GeocentricPlace {
    double ra;    // hours, [0, 24)
    double de;    // degrees
    double dist;  // AU, geocentric distance
};

// objradec: geometric geocentric place of a body from its heliocentric
// position and the Sun's geocentric coordinates (no light time, aberration,
// nutation or parallax).
//   Given:
//     r        AU, heliocentric distance (truear)
//     lonecl   radians, heliocentric ecliptic longitude, any range
//     latecl   radians, heliocentric ecliptic latitude
//     xs       AU, the Sun's geocentric ecliptic x (suncoords)
//     ys       AU, the Sun's geocentric ecliptic y
//     ecl      radians, obliquity of the ecliptic
//   Returned:
//     ra       hours, geocentric right ascension, [0, 24)
//     de       degrees, geocentric declination
//     dist     AU, geocentric distance
//   Notes:
//     1. The result refers to the frame that all the inputs share: truear
//        gives the elements' frame (J2000.0), sunpos the equinox of date.
//        Passed on unchanged, the Earth is displaced by the precession
//        since 2000 (50" a year seen from the Sun) and the body by that
//        times 1 AU / dist.
//     2. xs = ys = 0 gives the heliocentric direction and dist = r; r = 0
//        the Sun's place (sunrade); ecl = 0 the ecliptic longitude (in
//        hours) and latitude.
//     3. A negative angle closer to zero than about 4.4e-16 radian gives ra
//        exactly 24 after rounding, and a negative-zero RA angle (the atan2
//        of the geocentric equatorial y and x) gives -0; a NaN in any
//        coordinate gives NaN.
//   Accuracy: exact to rounding (seen from the Sun's centre 4.4e-16 h and
//     7.1e-15 degrees from the spherical formulas); the chain from sunpos
//     is measured in docs/accuracy.md.
GeocentricPlace objradec(double r, double lonecl, double latecl, double xs, double ys, double ecl);

}  // namespace quelm
