// Coordinate transformations: IAU 1976 precession between J2000.0 and a
// date, and horizontal coordinates with Saemundsson's refraction.
#pragma once

#include "helpers.hpp"

namespace quelm {

// appradec: precess from J2000.0 to the date.
//   Given:  ra  hours;  de  degrees (J2000.0);  jday  Julian day of the date
//   Returned: (ra hours [0, 24), de degrees) of the date
RaDec appradec(double ra, double de, double jday);

// normradec: precess from the date back to J2000.0.
//   Given:  ra  hours;  de  degrees (of the date);  jday  Julian day
//   Returned: (ra hours [0, 24), de degrees) of J2000.0
RaDec normradec(double ra, double de, double jday);

struct Horizontal {
    double az;   // degrees from the south through the west, [0, 360) up to
                 // rounding: a tiny negative angle gives 360, a -0 angle -0
    double alt;  // degrees, refracted above a geometric -20 degrees
};

// objaltaaz: azimuth and refracted altitude.
//   Given:  lst  hours, local sidereal time (any value)
//           ra   hours;  de  degrees
//           lat  degrees, site latitude, positive north
//   Returned: (az, alt).  The refraction has no pressure or temperature
//   factor; at a geometric altitude of exactly -5.11 degrees it divides by
//   zero and alt is NaN.  For |lst - ra| beyond about 5.15e10 h the hour
//   angle's 32-bit integer part cannot be formed and both results are NaN.
Horizontal objaltaaz(double lst, double ra, double de, double lat);

}  // namespace quelm
