// Sun and Moon: the Sun's Keplerian position for a day number, its
// rectangular and equatorial coordinates, and the Moon with its main
// periodic perturbations.
//
// The day number ddays counts days from 1999 December 31, 0h (TT):
// ddays = (JD - 2451545) + 1.5.  No routine computes it; the caller forms it
// from a Julian day.  Longitudes and latitudes refer to the mean ecliptic and
// equinox of the date; angles are not reduced to one turn unless stated.
#pragma once

#include "radec.hpp"

namespace quelm {

struct SunPosition {
    double M;    // radians, mean anomaly, not reduced
    double lon;  // radians, geocentric ecliptic longitude v + w, not reduced
    double r;    // AU, Sun-Earth distance
    double ecl;  // radians, obliquity of the ecliptic
};

// sunpos: the Sun's orbital position and the obliquity for a day number,
// from a Keplerian ellipse whose elements are linear in ddays.
//   Given:
//     ddays   days, day number (TT)
//   Returned:
//     M       radians, mean anomaly; not reduced (negative for ddays below
//             about -361)
//     lon     radians, geocentric ecliptic longitude of date, v + w; not
//             reduced: between w - pi and w + pi (w about 4.94), so above
//             2 pi for a true anomaly beyond about 1.35
//     r       AU, Sun-Earth distance
//     ecl     radians, mean obliquity of the ecliptic of date
//   Notes:
//     1. The eccentric anomaly is taken in one closed step,
//        E = (e sin M)(1 + e cos M) + M, without iteration.
//     2. Below about -8.54e8 or above 8.83e8 days |e| exceeds 1: lon and r
//        are NaN, M and ecl stay finite.  A NaN ddays gives four NaN.
//   Accuracy: against erfa.epv00 (ddays as TT; passing UT moves the Sun by
//     0.04" per second of Delta T), lon within 34.1" (RMS 10.8"), r within
//     7.68e-5 AU and ecl within 0.0674" of erfa.obl80 over 1900-2100; lon
//     within 149", r within 8.57e-5 AU and ecl within 2.25" over 1000-3000.
SunPosition sunpos(double ddays);

struct SunRect {
    double xs;  // AU, geocentric ecliptic x of the Sun
    double ys;  // AU, geocentric ecliptic y of the Sun
};

// suncoords: the Sun's geocentric rectangular ecliptic coordinates (the
// third is zero and not returned).
//   Given:
//     lonsun   radians, the Sun's ecliptic longitude (lon of sunpos)
//     rs       AU, the Sun's distance (r of sunpos)
//   Returned:
//     xs       AU, cos(lonsun) * rs
//     ys       AU, rs * sin(lonsun)
//   Notes:
//     1. Any angle and any sign of rs are taken as they are.
//   Accuracy: exact to rounding.
SunRect suncoords(double lonsun, double rs);

// sunrade: the Sun's right ascension and declination from its rectangular
// ecliptic coordinates (ecliptic latitude zero).
//   Given:
//     xs    AU, the Sun's geocentric ecliptic x (suncoords)
//     ys    AU, the Sun's geocentric ecliptic y
//     ecl   radians, obliquity of the ecliptic
//   Returned:
//     ra    hours, right ascension, [0, 24)
//     de    degrees, declination
//   Notes:
//     1. The z terms of the rotation are left out rather than multiplied by
//        zero, which keeps the sign of a zero coordinate.
//     2. A negative angle closer to zero than about 4.4e-16 radian gives ra
//        exactly 24 after rounding, and a negative-zero RA angle (the atan2
//        of the equatorial y and x) gives -0; a NaN argument gives NaN (the
//        branch without 2 pi).
//   Accuracy: with sunpos and suncoords, as sunradec.
RaDec sunrade(double xs, double ys, double ecl);

// sunradec: the Sun's right ascension and declination from its distance
// and ecliptic longitude.
//   Given:
//     r     AU, the Sun's distance (r of sunpos)
//     lon   radians, the Sun's ecliptic longitude, any number of turns
//     ecl   radians, obliquity of the ecliptic
//   Returned:
//     ra    hours, right ascension, [0, 24)
//     de    degrees, declination
//   Notes:
//     1. The same bits as sunrade(suncoords(lon, r), ecl).
//     2. A negative r gives the opposite direction.  The edges of ra are
//        those of sunrade (note 2).
//   Accuracy: with sunpos, the place of date within 34.1" (RMS 10.8") of
//     erfa.epv00 over 1900-2100 and 149" over 1000-3000.
RaDec sunradec(double r, double lon, double ecl);

struct MoonPosition {
    double lonecl;  // radians, ecliptic longitude, within 0.043 of (-pi, pi]
    double latecl;  // radians, ecliptic latitude
    double ra;      // hours, [0, 24)
    double de;      // degrees
    double r;       // Earth radii, distance from the Earth's centre
};

// moonpos: the Moon's geocentric position from a Keplerian orbit with moving
// node and perigee and its main periodic perturbations (twelve terms in
// longitude, five in latitude, two in distance).
//   Given:
//     ddays    days, day number (TT)
//     ecl      radians, obliquity of the ecliptic (ecl of sunpos)
//   Returned:
//     lonecl   radians, ecliptic longitude of date; not reduced, within
//              0.043 of (-pi, pi]
//     latecl   radians, ecliptic latitude
//     ra       hours, right ascension of date, [0, 24)
//     de       degrees, declination of date
//     r        Earth radii, distance from the Earth's centre (about 55.9 to
//              63.7)
//   Notes:
//     1. Geocentric: no parallax for the observer's place (up to 1 degree
//        on the Earth's surface).
//     2. Kepler's equation is iterated to a step of 1e-4 radian; below
//        |ddays| of about 2.4e12 one or two passes suffice.  Beyond, the
//        spacing of doubles near the mean anomaly exceeds that step and the
//        iterate may alternate forever, so the iteration stops after 1000
//        passes and uses its last value.
//     3. A NaN ddays gives five NaN; a NaN ecl leaves lonecl, latecl and r
//        and makes ra and de NaN.
//   Accuracy: against erfa.moon98 (ddays as TT; a second of Delta T moves
//     the Moon by 0.55"), over 1900-2100 lonecl within 332" (RMS 95.4"),
//     latecl within 190", r within 0.2 Earth radii and the place of date
//     within 369"; over 1000-3000 lonecl within 1100", the place within
//     1100" and r within 0.226 Earth radii.
MoonPosition moonpos(double ddays, double ecl);

}  // namespace quelm
