// Sun and Moon: the Sun's Keplerian position for a day number, its
// rectangular and equatorial coordinates, and the Moon with its main
// periodic perturbations.  The day number ddays counts days from
// 1999 December 31, 0h: ddays = (JD - 2451545) + 1.5.
// Against modern theory over 1900-2100 the Sun is good to 35" in longitude
// and RA/Dec (RMS 11") and 8e-5 AU in distance, and to 50" over 1600-2400;
// the Moon to 6.5' in position (RMS 2') and 0.21 Earth radii in distance.
#pragma once

#include "helpers.hpp"

namespace quelm {

struct SunPosition {
    double M;    // radians, mean anomaly, not reduced
    double lon;  // radians, geocentric ecliptic longitude v + w, not reduced
    double r;    // AU, Sun-Earth distance
    double ecl;  // radians, obliquity of the ecliptic
};

// sunpos: the Sun's orbital position for a day number.
//   Given:  ddays  days, day number
//   Returned: (M, lon, r, ecl)
// Below about -8.54e8 or above 8.83e8 days |e| exceeds 1: lon and r are
// NaN, M and ecl stay finite.
SunPosition sunpos(double ddays);

struct SunRect {
    double xs;  // AU, geocentric ecliptic x of the Sun
    double ys;  // AU, geocentric ecliptic y of the Sun
};

// suncoords: rectangular ecliptic coordinates of the Sun.
//   Given:  lonsun  radians, ecliptic longitude;  rs  AU, distance
//   Returned: (xs, ys)
SunRect suncoords(double lonsun, double rs);

// sunrade: the Sun's RA and Dec from its rectangular ecliptic coordinates.
//   Given:  xs, ys  AU;  ecl  radians, obliquity
//   Returned: (ra hours [0, 24), de degrees)
RaDec sunrade(double xs, double ys, double ecl);

// sunradec: the Sun's RA and Dec from its distance and longitude; the same
// bits as sunrade(suncoords(lon, r), ecl).
//   Given:  r  AU;  lon  radians (any number of turns);  ecl  radians
//   Returned: (ra hours [0, 24), de degrees)
RaDec sunradec(double r, double lon, double ecl);

struct MoonPosition {
    double lonecl;  // radians, ecliptic longitude, within 0.043 of (-pi, pi]
    double latecl;  // radians, ecliptic latitude
    double ra;      // hours, [0, 24)
    double de;      // degrees
    double r;       // Earth radii, distance from the Earth's centre
};

// moonpos: the Moon's geocentric position.
//   Given:  ddays  days, day number;  ecl  radians, obliquity (sunpos)
//   Returned: (lonecl, latecl, ra, de, r)
MoonPosition moonpos(double ddays, double ecl);

}  // namespace quelm
