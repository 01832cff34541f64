// Coordinate transformations: IAU 1976 precession between J2000.0 and a
// date, and horizontal coordinates with Saemundsson's refraction.
//
// Right ascensions and sidereal times in hours, declinations, altitudes,
// azimuths and latitudes in degrees.
#pragma once

#include "radec.hpp"

namespace quelm {

// appradec: precession from the mean equator and equinox of J2000.0 to those
// of the date, by the rigorous rotation with the IAU 1976 angles zeta_A, z_A
// and theta_A.
//   Given:
//     ra     hours, right ascension, J2000.0
//     de     degrees, declination, J2000.0
//     jday   days, Julian day of the date (TT; UT serves: a minute of
//            difference changes the precession by under 1e-4")
//   Returned:
//     ra     hours, right ascension of the date, [0, 24)
//     de     degrees, declination of the date
//   Notes:
//     1. Only precession: no nutation, aberration, proper motion or
//        parallax.
//     2. Any jday is accepted, far from J2000.0 too; a declination beyond
//        +-90 degrees is used through its sine and cosine.  NaN arguments
//        give NaN.
//     3. A right ascension of 0 may come back just below 24, or as 24 itself
//        when 2 pi plus a tiny negative angle rounds to 2 pi; a negative-zero
//        angle gives -0.
//   Accuracy: within 3.68e-4" of erfa.pmat76 over 1900-2100 and 0.195" over
//     1000-3000 (the angles' coefficients rounded to degrees).  The IAU 1976
//     model itself departs from IAU 2006 by 0.306" over 1900-2100 and 3.89"
//     over 1000-3000.
//   References: Lieske et al. 1977, A&A 58, 1 (IAU 1976 precession).
RaDec appradec(double ra, double de, double jday);

// normradec: precession from the mean equator and equinox of the date back
// to those of J2000.0, the transposed rotation of appradec.
//   Given:
//     ra     hours, right ascension of the date
//     de     degrees, declination of the date
//     jday   days, Julian day of the date (TT, as appradec)
//   Returned:
//     ra     hours, right ascension, J2000.0, [0, 24)
//     de     degrees, declination, J2000.0
//   Notes:
//     1. normradec(appradec(ra, de, jday), jday) returns (ra, de) to about
//        1e-12, and so does the reverse order.
//     2. The edges of ra and the handling of NaN are those of appradec.
//   Accuracy: as appradec.
//   References: Lieske et al. 1977, A&A 58, 1 (IAU 1976 precession).
RaDec normradec(double ra, double de, double jday);

struct Horizontal {
    double az;   // degrees from the south through the west, [0, 360) up to
                 // rounding: a tiny negative angle gives 360, a -0 angle -0
    double alt;  // degrees, refracted above a geometric -20 degrees
};

// objaltaaz: azimuth and altitude for a sidereal time and a site, with
// Saemundsson's refraction added to the altitude.
//   Given:
//     lst   hours, local sidereal time (lst of lst), any value
//     ra    hours, right ascension of date
//     de    degrees, declination of date
//     lat   degrees, site latitude, positive north
//   Returned:
//     az    degrees, azimuth from the south point through the west (0 south,
//           90 west, 180 north, 270 east), [0, 360)
//     alt   degrees, altitude, refracted where the geometric altitude exceeds
//           -20 degrees
//   Notes:
//     1. The hour angle is congruent to lst - ra modulo 24 h; its integer
//        number of days is 32-bit.  For |lst - ra| beyond about 5.15e10 h it
//        cannot be formed and both results are NaN.
//     2. Refraction R = 1.02 / tan(h + 10.3 / (h + 5.11)) arcmin for the
//        geometric altitude h, with no pressure or temperature factor; it
//        is applied down to -20 degrees, below the horizon too (-2 gains
//        0.742 degree, -10 loses 0.079).  At exactly -5.11 degrees it
//        divides by zero and alt is NaN.  At the zenith it is slightly
//        negative (3.2e-5 degree).
//     3. A negative azimuth angle within rounding of zero gives exactly
//        360, a negative-zero one -0.  NaN arguments give NaN.
//   Accuracy: the geometric part within 6.90e-10" in azimuth (on the sky)
//     and 4.80e-10" in altitude of erfa.hd2ae; the refraction formula
//     within 7.49" of erfa.refco (1010 hPa, 10 C, dry air, 0.574 um)
//     between 15 and 90 degrees of altitude.
//   References: Saemundsson, Sky and Telescope 72, 70 (1986), for the
//     refraction.
Horizontal objaltaaz(double lst, double ra, double de, double lat);

}  // namespace quelm
