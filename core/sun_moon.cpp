#include "sun_moon.hpp"

#include <cmath>

#include "helpers.hpp"

namespace quelm {

namespace {

// The Sun's elements, linear in the day number: value at ddays = 0 and rate
// per day, in degrees (the eccentricity a pure number).
constexpr double sun_w0 = 282.9404;  // argument of perihelion
constexpr double sun_w1 = 4.70935e-5;
constexpr double sun_e0 = 0.016709;  // eccentricity
constexpr double sun_e1 = 1.151e-9;
constexpr double sun_M0 = 356.047;  // mean anomaly
constexpr double sun_M1 = 0.9856002585;
constexpr double ecl0 = 23.4393;  // obliquity of the ecliptic
constexpr double ecl1 = 3.563e-7;

// The Moon's elements: node, argument of perigee and mean anomaly in degrees
// (value at ddays = 0 and rate per day), the eccentricity, and the semi-axes
// in Earth radii (b = a sqrt(1 - e^2), stored as computed).
constexpr double moon_N0 = 125.1228;
constexpr double moon_N1 = 0.0529538083;
constexpr double moon_w0 = 318.0634;
constexpr double moon_w1 = 0.1643573223;
constexpr double moon_M0 = 115.3654;
constexpr double moon_M1 = 13.0649929509;
constexpr double moon_e = 0.0549;
constexpr double moon_a = 60.2666;
constexpr double moon_b = 60.175709394486006;

// cos and sin of the inclination i = 5.1454 degrees, stored as computed.
constexpr double moon_cos_i = 0.995970314711613;
constexpr double moon_sin_i = 0.08968351137890643;

// Stop tolerance of the Moon's Kepler iteration, radians, and the passes
// allowed to it.  Below |ddays| of about 2.4e12 it ends after one or two
// passes; beyond, the spacing of doubles near the mean anomaly exceeds the
// tolerance and the iterate may alternate forever, so it stops at the cap
// and uses its last value.
constexpr double moon_kepler_tol = 0.0001;
constexpr int moon_kepler_passes = 1000;

}  // namespace

SunPosition sunpos(double ddays) {
    const double w = (sun_w0 + sun_w1 * ddays) / 180 * pi;
    const double e = sun_e0 - sun_e1 * ddays;
    const double M = (sun_M0 + sun_M1 * ddays) / 180 * pi;
    const double ecl = (ecl0 - ecl1 * ddays) / 180 * pi;
    // One closed step for the eccentric anomaly; e is small enough.
    const double E = (e * std::sin(M)) * (1 + e * std::cos(M)) + M;
    const double x = std::cos(E) - e;
    const double y = std::sin(E) * std::sqrt(1 - e * e);
    const double v = std::atan2(y, x);
    const double r = std::sqrt(x * x + y * y);
    return SunPosition{M, v + w, r, ecl};
}

SunRect suncoords(double lonsun, double rs) {
    return SunRect{std::cos(lonsun) * rs, rs * std::sin(lonsun)};
}

RaDec sunrade(double xs, double ys, double ecl) {
    const Vec3 eq = eclequ(xs, ys, ecl);
    return rectradec(eq.x, eq.y, eq.z);
}

RaDec sunradec(double r, double lon, double ecl) {
    const Vec3 eq = eclequ(std::cos(lon) * r, std::sin(lon) * r, ecl);
    return rectradec(eq.x, eq.y, eq.z);
}

MoonPosition moonpos(double ddays, double ecl) {
    const double N = (moon_N0 - moon_N1 * ddays) / 180 * pi;
    const double w = (moon_w0 + moon_w1 * ddays) / 180 * pi;
    const double M = (moon_M0 + moon_M1 * ddays) / 180 * pi;

    // Kepler's equation by fixed-point iteration; a NaN difference ends it.
    const double e = moon_e;
    double e1 = e * std::sin(M) + M;
    for (int pass = 1;; ++pass) {
        const double e2 = M + e * std::sin(e1);
        const double dee = std::fabs(e2 - e1);
        e1 = e2;
        if (!(dee > moon_kepler_tol) || pass == moon_kepler_passes) {
            break;
        }
    }
    const double E = e1;

    // Orbit plane.
    const double x = (std::cos(E) - moon_e) * moon_a;
    const double y = moon_b * std::sin(E);
    double r = std::sqrt(x * x + y * y);
    const double v = std::atan2(y, x);

    // To the ecliptic.
    const double c = moon_cos_i;
    const double s = moon_sin_i;
    const double cvw = std::cos(v + w);
    const double svw = std::sin(v + w);
    const double xh = (std::cos(N) * cvw - (std::sin(N) * svw) * c) * r;
    const double yh = (std::sin(N) * cvw + (std::cos(N) * svw) * c) * r;
    const double zh = (r * svw) * s;
    double lonecl = std::atan2(yh, xh);
    double latecl = std::atan2(zh, std::sqrt(xh * xh + yh * yh));

    // Fundamental arguments, radians, unreduced.
    // The Sun's mean anomaly and mean longitude from the elements of sunpos.
    const double Ms = (sun_M0 + sun_M1 * ddays) / 180 * pi;
    const double Ls = (sun_w0 + sun_w1 * ddays) / 180 * pi + Ms;
    const double Lm = (N + w) + M;
    const double D = Lm - Ls;
    const double F = Lm - N;
    const double D2 = D + D;
    const double M2 = M + M;
    const double F2 = F + F;

    // Perturbations in degrees, summed from the first row to the last.
    double lo1 = -1.274 * std::sin(M - D2);  // evection
    lo1 = lo1 + 0.658 * std::sin(D2);        // variation
    lo1 = lo1 - 0.186 * std::sin(Ms);        // annual equation
    lo1 = lo1 - 0.059 * std::sin(M2 - D2);
    lo1 = lo1 - 0.057 * std::sin((M - D2) + Ms);
    lo1 = lo1 + 0.053 * std::sin(M + D2);
    lo1 = lo1 + 0.046 * std::sin(D2 - Ms);
    lo1 = lo1 + 0.041 * std::sin(M - Ms);
    lo1 = lo1 - 0.035 * std::sin(D);  // parallactic inequality
    lo1 = lo1 - 0.031 * std::sin(M + Ms);
    lo1 = lo1 - 0.015 * std::sin(F2 - D2);
    lo1 = lo1 + 0.011 * std::sin(M - 4 * D);

    double la1 = -0.173 * std::sin(F - D2);
    la1 = la1 - 0.055 * std::sin((M - F) - D2);
    la1 = la1 - 0.046 * std::sin((M + F) - D2);
    la1 = la1 + 0.033 * std::sin(F + D2);
    la1 = la1 + 0.017 * std::sin(M2 + F);

    const double di1 = -0.58 * std::cos(M - D2) - 0.46 * std::cos(D2);  // Earth radii

    lonecl = lonecl + lo1 / 180 * pi;
    latecl = latecl + la1 / 180 * pi;
    r = r + di1;

    const double xhc = std::cos(lonecl) * std::cos(latecl);
    const double yhc = std::sin(lonecl) * std::cos(latecl);
    const double zhc = std::sin(latecl);
    const Vec3 eq = eclequ(xhc, yhc, zhc, ecl);
    const RaDec rd = rectradec(eq.x, eq.y, eq.z);
    return MoonPosition{lonecl, latecl, rd.ra, rd.de, r};
}

}  // namespace quelm
