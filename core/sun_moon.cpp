#include "sun_moon.hpp"

#include <cmath>

namespace quelm {

SunPosition sunpos(double ddays) {
    const double w = (282.9404 + 4.70935e-5 * ddays) / 180 * pi;
    const double e = 0.016709 - 1.151e-9 * ddays;
    const double M = (356.047 + 0.9856002585 * ddays) / 180 * pi;
    const double ecl = (23.4393 - 3.563e-7 * ddays) / 180 * pi;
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
    const double N = (125.1228 - 0.0529538083 * ddays) / 180 * pi;
    const double w = (318.0634 + 0.1643573223 * ddays) / 180 * pi;
    const double M = (115.3654 + 13.0649929509 * ddays) / 180 * pi;

    // Kepler's equation by fixed-point iteration; a NaN difference ends it.
    const double e = 0.0549;
    double e1 = e * std::sin(M) + M;
    for (int pass = 1;; ++pass) {
        const double e2 = M + e * std::sin(e1);
        const double dee = std::fabs(e2 - e1);
        e1 = e2;
        if (!(dee > 0.0001) || pass == moon_kepler_passes) {
            break;
        }
    }
    const double E = e1;

    // Orbit plane; 60.175709394486006 is a * sqrt(1 - e * e).
    const double x = (std::cos(E) - 0.0549) * 60.2666;
    const double y = 60.175709394486006 * std::sin(E);
    double r = std::sqrt(x * x + y * y);
    const double v = std::atan2(y, x);

    // To the ecliptic; c and s are cos and sin of i = 5.1454 degrees.
    const double c = 0.995970314711613;
    const double s = 0.08968351137890643;
    const double cvw = std::cos(v + w);
    const double svw = std::sin(v + w);
    const double xh = (std::cos(N) * cvw - (std::sin(N) * svw) * c) * r;
    const double yh = (std::sin(N) * cvw + (std::cos(N) * svw) * c) * r;
    const double zh = (r * svw) * s;
    double lonecl = std::atan2(yh, xh);
    double latecl = std::atan2(zh, std::sqrt(xh * xh + yh * yh));

    // Fundamental arguments, radians, unreduced.
    const double Ms = (356.047 + 0.9856002585 * ddays) / 180 * pi;
    const double Ls = (282.9404 + 4.70935e-5 * ddays) / 180 * pi + Ms;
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
