#include "orbits.hpp"

#include <cmath>

namespace quelm {

namespace {

// 2 pi split into the double nearest to it and the remainder, for reducing
// large mean anomalies without losing the turns' rounding.
constexpr double twopi_hi = 6.283185307179586;
constexpr double twopi_lo = 2.4492935982947064e-16;

// Kepler's equation E - e sin E = mm for 0 <= e < 1, by Newton steps kept
// inside a bracket of the root (bisection where a step would leave it).
// E is returned for mm reduced to [-pi, pi]; only its sine and cosine are
// used, so the turn does not matter.
double kepler_bracketed(double mm, double e) {
    double m = std::remainder(mm, twopi_hi);  // exact
    const double turns = std::nearbyint((mm - m) / twopi_hi);
    m = m - turns * twopi_lo;
    // |E - m| = e |sin E| <= e, and f(E) = E - e sin E - m is increasing.
    double lo = m - e;
    double hi = m + e;
    double E = m;
    for (int i = 0; i < 200; ++i) {
        const double f = (E - e * std::sin(E)) - m;
        if (f == 0) {
            break;
        }
        if (f < 0) {
            lo = E;
        } else {
            hi = E;
        }
        double next = E - f / (1 - e * std::cos(E));
        if (!(next > lo && next < hi)) {
            next = 0.5 * (lo + hi);
        }
        if (next == E || !(lo < hi)) {
            break;
        }
        E = next;
    }
    return E;
}

// The elliptic Newton iteration, with its defined start value and stop
// test.  Returns false where it would not end: a repeated iterate (Brent's
// cycle check) or the pass budget spent.
bool kepler_newton(double mm, double e, double& e1) {
    e1 = (1 + e * std::cos(mm)) * (e * std::sin(mm)) + mm;
    double saved = e1;
    long power = 1;
    long lambda = 0;
    for (long pass = 1;; ++pass) {
        const double e2 = e1 - ((e1 - e * std::sin(e1)) - mm) / (1 - e * std::cos(e1));
        const double dee = std::fabs(e2 - e1);
        e1 = e2;
        if (!(dee > 1e-06)) {
            return true;  // converged, or a NaN difference
        }
        if (pass == truear_newton_passes) {
            return false;
        }
        if (e1 == saved) {
            return false;  // the iteration has entered a cycle
        }
        if (++lambda == power) {
            saved = e1;
            power *= 2;
            lambda = 0;
        }
    }
}

}  // namespace

OrbitPosition truear(double q, double e, double dt, double peri, double node, double incl) {
    peri = peri / 180 * pi;
    node = node / 180 * pi;
    incl = incl / 180 * pi;
    double r = 0;
    double truea = 0;

    if (e < 0.9999) {
        const double a = q / (1 - e);
        const double mm = (dt * k_gauss) / std::pow(a, 1.5);
        double e1;
        const bool ended = kepler_newton(mm, e, e1);
        if (!ended || !std::isfinite(e1)) {
            // Within the physical range the root exists and is found another
            // way; outside it (e < 0, q <= 0) NaN is the answer.
            const bool physical = q > 0 && e >= 0 && std::isfinite(mm);
            e1 = physical ? kepler_bracketed(mm, e) : std::nan("");
        }
        const double xv = (std::cos(e1) - e) * a;
        const double yv = (a * std::sqrt(1 - e * e)) * std::sin(e1);
        truea = std::atan2(yv, xv) + 6.283185307179586;
        r = std::sqrt(xv * xv + yv * yv);
    } else if (e == 1) {
        // Barker's equation; 0.01216372081818699 is k / sqrt(2).
        const double mm = ((0.01216372081818699 * dt) / std::pow(q, 1.5)) * 1.5;
        const double b = std::sqrt(mm * mm + 1);
        const double s =
            std::pow(mm + b, 0.3333333333333333) - std::pow(b - mm, 0.3333333333333333);
        truea = 2 * std::atan(s);
        r = (s * s + 1) * q;
    } else if (e >= 0.9999) {
        const double mm = ((0.75 * dt) * k_gauss) * std::sqrt((1 + e) / std::pow(q, 3));
        const double b = std::sqrt(mm * mm + 1);
        const double ww =
            std::pow(mm + b, 0.3333333333333333) - std::pow(b - mm, 0.3333333333333333);
        const double f = (1 - e) / (1 + e);
        const double ww2 = ww * ww;
        const double ww4 = std::pow(ww, 4);
        const double cc = ww2 / (1 + ww2);
        // Series coefficients 2/5, 2/3; 33/35, 7/5, 37/175; 956/1125, 432/175, 84/1575.
        const double aa1 = (0.4 * ww) * ww + 0.6666666666666666;
        const double aa2 =
            ((0.9428571428571428 * ww) * ww + 1.4) + 0.21142857142857144 * ww4;
        const double aa3 =
            (((0.8497777777777777 * ww) * ww + 2.4685714285714284) + 0.05333333333333334 * ww4) *
            ww2;
        const double gg = cc * (f * cc);
        const double www = (((aa2 * gg + aa1) + (aa3 * gg) * gg) * (f * cc) + 1) * ww;
        truea = 2 * std::atan(www);
        r = ((1 + www * www) * q) / (www * www * f + 1);
    }
    // A NaN e reaches here with r = truea = 0.

    const double u = peri + truea;
    const double cu = std::cos(u);
    const double su = std::sin(u);
    const double xh = (std::cos(node) * cu - (std::sin(node) * su) * std::cos(incl)) * r;
    const double yh = (cu * std::sin(node) + (std::cos(node) * su) * std::cos(incl)) * r;
    const double zh = (std::sin(incl) * su) * r;
    const double lonecl = std::atan2(yh, xh);
    const double latecl = std::atan2(zh, std::sqrt(xh * xh + yh * yh));
    return OrbitPosition{r, lonecl, latecl};
}

double finddt(double r, double q, double e) {
    double dt = 0;
    if (e < 1) {
        const double a = q / (1 - e);
        const double eanom = std::acos((1 - r / a) / e);
        const double mm = eanom - std::sin(eanom) * e;
        dt = (mm * std::pow(a, 1.5)) / k_gauss;
    } else if (e == 1) {
        const double s = std::sqrt(r / q - 1);
        const double mm = (s * s) * s + s * 3;
        // 0.0364911624 is 3k / sqrt(2) to ten digits.
        dt = ((mm * q) * std::sqrt(q)) / 0.0364911624;
    } else if (e > 1) {
        const double a = q / (1 - e);  // negative
        const double eanom = std::acosh(((a - r) * (1 - e)) / (q * e));
        const double mm = e * std::sinh(eanom) - eanom;
        const double ts = mm * std::sqrt(std::pow(-a, 3) / k_gauss);
        // Empirical calibration of the scaled time to days.
        dt = ((7.62856729 * ts - 1.01279229) + (-0.000302014611) * (ts * ts)) +
             ((ts * ts) * ts) * 2.13485966e-07;
    }
    return dt;
}

GeocentricPlace objradec(double r, double lonecl, double latecl, double xs, double ys,
                         double ecl) {
    const double xhc = (std::cos(lonecl) * r) * std::cos(latecl);
    const double yhc = (std::sin(lonecl) * r) * std::cos(latecl);
    const double xg = xhc + xs;
    const double yg = yhc + ys;
    const double zg = std::sin(latecl) * r;
    const Vec3 eq = eclequ(xg, yg, zg, ecl);
    const RaDec rd = rectradec(eq.x, eq.y, eq.z);
    const double dist = std::sqrt((xg * xg + yg * yg) + zg * zg);
    return GeocentricPlace{rd.ra, rd.de, dist};
}

}  // namespace quelm
