#include "photometry.hpp"

#include <cmath>

#include "helpers.hpp"

namespace quelm {

namespace {

// The phase polynomial P(t) = p0 - p1 t + p2 t^2 - p3 t^3 + p4 t^4 - p5 t^5
// + p6 t^6, t the phase angle in degrees.
constexpr double p0 = 1.05;
constexpr double p1 = 0.06;
constexpr double p2 = 0.00289;
constexpr double p3 = 7.81e-5;
constexpr double p4 = 1.12e-6;
constexpr double p5 = 7.77e-9;
constexpr double p6 = 2.11e-11;

// phasec's built-in scattering parameters gf = 0.9, gb = -0.6, kk = 0.95 and
// d2g = 1, as the terms of fwscmag's formula that they make, stored as
// computed in doubles (so 1.3599999999999999, not 1.36).
constexpr double hg_nf = 1.81;                    // 1 + gf^2
constexpr double hg_2gf = 1.8;                    // 2 gf
constexpr double hg_nb = 1.3599999999999999;      // 1 + gb^2
constexpr double hg_2gb = -1.2;                   // 2 gb
constexpr double hg_kk = 0.95;                    // kk
constexpr double hg_1mkk = 0.050000000000000044;  // 1 - kk
constexpr double hg_gas = 1;                      // 1 / d2g
constexpr double hg_dust = 0.5;                   // d2g / (1 + d2g)

// Extinction at the zenith: Rayleigh scattering at sea level (mag) and its
// scale height (km), the aerosol scale height (km), and ozone (mag).
constexpr double rayleigh = 0.1451;
constexpr double rayleigh_scale_km = 7.996;
constexpr double aerosol_scale_km = 1.5;
constexpr double ozone = 0.016;

// 0.51^-1.3 as computed: the Angstrom law that carries the aerosol
// coefficient from 1 um to 0.51 um.
constexpr double aerosol_to_051um = 2.3997100540493026;

// Rozenberg's air mass X = 1 / (cos z + rozenberg_a exp(rozenberg_b cos z)).
constexpr double rozenberg_a = 0.025;
constexpr double rozenberg_b = -11;

}  // namespace

PhaseCorrections phasec(double rs, double r, double dist) {
    // The angle at the comet, by the law of cosines.
    const double c = ((r * r + dist * dist) - rs * rs) / ((r + r) * dist);
    const double t = std::acos(c) / pi * 180;
    // The phase polynomial, square and cube grouped as products of t.
    const double p =
        (((((p0 - p1 * t) + (p2 * t) * t) - ((p3 * t) * t) * t) + p4 * std::pow(t, 4)) -
         p5 * std::pow(t, 5)) +
        p6 * std::pow(t, 6);
    // The scattering function with the built-in parameters.
    const double cs = std::cos((180 - t) / 180 * pi);
    const double A = std::pow(hg_nf / (hg_nf - cs * hg_2gf), 1.5);
    const double B = std::pow(hg_nb / (hg_nb - cs * hg_2gb), 1.5);
    const double scafc = ((hg_kk * A + hg_1mkk * B) + hg_gas) * hg_dust;
    return PhaseCorrections{2.5 * std::log10(p), 2.5 * std::log10(scafc)};
}

double phasemag(double phasea) {
    const double t = phasea;
    // The same polynomial as phasec, square and cube formed as powers.
    const double p =
        (((((p0 - p1 * t) + (t * t) * p2) - std::pow(t, 3) * p3) + p4 * std::pow(t, 4)) -
         p5 * std::pow(t, 5)) +
        p6 * std::pow(t, 6);
    return 2.5 * std::log10(p);
}

double fwscmag(double phasea, double d2g, double gf, double gb, double kk) {
    const double c = std::cos((180 - phasea) / 180 * pi);
    const double nf = gf * gf + 1;
    const double A = std::pow(nf / (nf - (gf + gf) * c), 1.5);
    const double nb = 1 + gb * gb;
    const double B = std::pow(nb / (nb - (gb + gb) * c), 1.5);
    const double scafc = (((1 - kk) * B + A * kk) + 1 / d2g) * (d2g / (1 + d2g));
    return -2.5 * std::log10(scafc);
}

double extcalc(double extinct, double alth, double elevation) {
    const double h = elevation / -1000;  // km, negated
    const double rayleigh_term = rayleigh * std::exp(h / rayleigh_scale_km);
    const double aerosol_term = (aerosol_to_051um * extinct) * std::exp(h / aerosol_scale_km);
    const double ext0 = (rayleigh_term + aerosol_term) + ozone;
    const double cz = std::cos((90 - alth) / 180 * pi);
    const double X = 1 / (cz + rozenberg_a * std::exp(cz * rozenberg_b));
    return ext0 * X;
}

}  // namespace quelm
