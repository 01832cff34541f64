#include "transformations.hpp"

#include <cmath>

#include "helpers.hpp"

namespace quelm {

namespace {

// J2000.0 as a Julian day, and days per Julian century.
constexpr double j2000 = 2451545;
constexpr double days_per_century = 36525;

// Saemundsson's refraction R = ref_a / tan(h + ref_b / (h + ref_c)) arcmin
// for the geometric altitude h in degrees, applied above ref_floor degrees.
constexpr double ref_a = 1.02;
constexpr double ref_b = 10.3;
constexpr double ref_c = 5.11;
constexpr double ref_floor = -20;

// Rows a, b, c of the rotation from the mean equator and equinox of J2000.0
// to those of the date; its transpose rotates back.
struct PrecessionMatrix {
    double a1, a2, a3;
    double b1, b2, b3;
    double c1, c2, c3;
};

// The IAU 1976 angles zeta_A, z_A, theta_A at jday, as a matrix.
PrecessionMatrix precession_matrix(double jday) {
    const double t3 = (jday - j2000) / days_per_century;
    const double t3c = std::pow(t3, 3);
    // The IAU 1976 expressions, in degrees.
    const double lin = 0.6406161 * t3;
    const double zeta = ((lin + (8.39e-5 * t3) * t3) + 5e-6 * t3c) / 180 * pi;
    const double z = ((lin + (0.0003041 * t3) * t3) + 5.1e-6 * t3c) / 180 * pi;
    const double theta = ((0.556753 * t3 - (0.0001185 * t3) * t3) - 1.16e-5 * t3c) / 180 * pi;
    const double cze = std::cos(zeta), sze = std::sin(zeta);
    const double czz = std::cos(z), szz = std::sin(z);
    const double cth = std::cos(theta), sth = std::sin(theta);
    return PrecessionMatrix{
        (cze * cth) * czz - sze * szz,
        czz * (-sze * cth) - cze * szz,
        czz * (-sth),
        (cze * cth) * szz + sze * czz,
        (-sze * cth) * szz + cze * czz,
        szz * (-sth),
        cze * sth,
        (-sze) * sth,
        cth,
    };
}

Vec3 unit_vector(double ra, double de) {
    const double rar = 15 * ra / 180 * pi;
    const double der = de / 180 * pi;
    return Vec3{std::cos(rar) * std::cos(der), std::sin(rar) * std::cos(der), std::sin(der)};
}

}  // namespace

RaDec appradec(double ra, double de, double jday) {
    const PrecessionMatrix p = precession_matrix(jday);
    const Vec3 v = unit_vector(ra, de);
    return rectradec((p.a1 * v.x + p.a2 * v.y) + p.a3 * v.z, (p.b1 * v.x + p.b2 * v.y) + p.b3 * v.z,
                     (p.c1 * v.x + p.c2 * v.y) + p.c3 * v.z);
}

RaDec normradec(double ra, double de, double jday) {
    const PrecessionMatrix p = precession_matrix(jday);
    const Vec3 v = unit_vector(ra, de);
    return rectradec((p.a1 * v.x + p.b1 * v.y) + p.c1 * v.z, (p.a2 * v.x + p.b2 * v.y) + p.c2 * v.z,
                     (p.a3 * v.x + p.b3 * v.y) + p.c3 * v.z);
}

Horizontal objaltaaz(double lst, double ra, double de, double lat) {
    // Hour angle, congruent to lst - ra modulo 24 h.
    const double v = ((lst - ra) + 12) / 24;
    const double ha = ((v - trunc32(v)) * 24 - 12) * 15 / 180 * pi;
    const double der = de / 180 * pi;
    const double latr = lat / 180 * pi;
    const double ax = std::cos(ha) * std::cos(der);
    const double ay = std::sin(ha) * std::cos(der);
    const double az = std::sin(der);
    // Hour-angle frame to horizon frame: x south, y west, z zenith.
    const double xhor = ax * std::sin(latr) - az * std::cos(latr);
    const double yhor = ay;
    const double zhor = ax * std::cos(latr) + az * std::sin(latr);
    const double a = std::atan2(yhor, xhor);
    const double azimuth = (a < 0) ? a / pi * 180 + 360 : a / pi * 180;
    double alt = std::atan2(zhor, std::sqrt(xhor * xhor + yhor * yhor)) / pi * 180;
    if (alt > ref_floor) {
        const double ref = ref_a / std::tan((alt + ref_b / (alt + ref_c)) / 180 * pi);  // arcmin
        alt = alt + ref / 60;
    }
    return Horizontal{azimuth, alt};
}

}  // namespace quelm
