// Shared constants and helpers of the quelm core: the 32-bit truncation, the
// ecliptic-to-equator rotation and the rectangular-to-RA/Dec conversion.
// Internal to the core: the sources include it, the public headers do not.
// Plain C++ on doubles; nothing here knows about Python.
#pragma once

#include <cmath>
#include <cstdint>

#include "radec.hpp"

namespace quelm {

// The value of pi every routine uses; degrees -> radians is x / 180 * pi.
inline constexpr double pi = 3.141592653589793;

// Gaussian gravitational constant, radians per day for a = 1 AU.
inline constexpr double k_gauss = 0.01720209895;

// trunc32(x): x truncated toward zero into a 32-bit signed integer and back
// to a double.  Inside the int32 range this is exactly the C conversion
// (so -0.5 gives +0, not -0).  Outside it (NaN, +-inf, |trunc(x)| >= 2^31),
// where the C conversion is undefined, it returns NaN, so an out-of-range
// argument carries into the float results as NaN.
inline double trunc32(double x) {
    if (x > -2147483649.0 && x < 2147483648.0) {
        return static_cast<double>(static_cast<std::int32_t>(x));
    }
    return std::nan("");
}

// The same truncation where an integer is handed back to the caller (the
// year and month of gdate).  Out of range, where trunc32 gives NaN, this
// gives 0: month 0 never occurs for a valid date.
inline std::int32_t trunc32_int(double x) {
    if (x > -2147483649.0 && x < 2147483648.0) {
        return static_cast<std::int32_t>(x);
    }
    return 0;
}

struct Vec3 {
    double x, y, z;
};

// Rotate rectangular ecliptic coordinates into equatorial ones by the
// obliquity ecl (radians).
inline Vec3 eclequ(double x, double y, double z, double ecl) {
    const double c = std::cos(ecl);
    const double s = std::sin(ecl);
    return Vec3{x, y * c - z * s, y * s + z * c};
}

// The same rotation for a point in the ecliptic plane (z = 0).  The z terms
// are left out rather than multiplied by zero, which keeps the sign of a
// zero coordinate.
inline Vec3 eclequ(double x, double y, double ecl) {
    return Vec3{x, std::cos(ecl) * y, y * std::sin(ecl)};
}

// Rectangular equatorial coordinates to RA in hours, [0, 24) (exactly 24
// for a negative angle within about 4.4e-16 of zero, -0 for a negative-zero
// angle, NaN stays NaN), and Dec in degrees.
inline RaDec rectradec(double xe, double ye, double ze) {
    const double a = std::atan2(ye, xe);
    double ra;
    if (a < 0) {
        ra = (2 * pi + a) / pi * 180 / 15;
    } else {
        ra = a / pi * 180 / 15;
    }
    const double de = std::atan2(ze, std::sqrt(xe * xe + ye * ye)) / pi * 180;
    return RaDec{ra, de};
}

}  // namespace quelm
