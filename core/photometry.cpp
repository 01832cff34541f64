#include "photometry.hpp"

#include <cmath>

#include "helpers.hpp"

namespace quelm {

PhaseCorrections phasec(double rs, double r, double dist) {
    // The angle at the comet, by the law of cosines.
    const double c = ((r * r + dist * dist) - rs * rs) / ((r + r) * dist);
    const double t = std::acos(c) / pi * 180;
    // The phase polynomial, square and cube grouped as products of t.
    const double p = (((((1.05 - 0.06 * t) + (0.00289 * t) * t) - ((7.81e-5 * t) * t) * t) +
                       1.12e-6 * std::pow(t, 4)) -
                      7.77e-9 * std::pow(t, 5)) +
                     2.11e-11 * std::pow(t, 6);
    // The scattering function with its constants stored as computed:
    // 1 + 0.9^2, 2 * 0.9, 1 + 0.6^2, 2 * -0.6, 1 - 0.95, 1 / 1, 1 / (1 + 1).
    const double cs = std::cos((180 - t) / 180 * pi);
    const double A = std::pow(1.81 / (1.81 - cs * 1.8), 1.5);
    const double B = std::pow(1.3599999999999999 / (1.3599999999999999 - cs * (-1.2)), 1.5);
    const double scafc = ((0.95 * A + 0.050000000000000044 * B) + 1) * 0.5;
    return PhaseCorrections{2.5 * std::log10(p), 2.5 * std::log10(scafc)};
}

double phasemag(double phasea) {
    const double t = phasea;
    // The same polynomial as phasec, square and cube formed as powers.
    const double p = (((((1.05 - 0.06 * t) + (t * t) * 0.00289) - std::pow(t, 3) * 7.81e-5) +
                       1.12e-6 * std::pow(t, 4)) -
                      7.77e-9 * std::pow(t, 5)) +
                     2.11e-11 * std::pow(t, 6);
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
    const double rayleigh = 0.1451 * std::exp(h / 7.996);
    // 2.3997100540493026 is 0.51^-1.3: the aerosol term carried from 1 um to 0.51 um.
    const double aerosol = (2.3997100540493026 * extinct) * std::exp(h / 1.5);
    const double ext0 = (rayleigh + aerosol) + 0.016;  // + ozone
    const double cz = std::cos((90 - alth) / 180 * pi);
    const double X = 1 / (cz + 0.025 * std::exp(cz * (-11)));
    return ext0 * X;
}

}  // namespace quelm
