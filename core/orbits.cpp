#include "orbits.hpp"

#include <cmath>

#include "helpers.hpp"

namespace quelm {

namespace {

// Pass budget of the elliptic Newton iteration.  A run that converges within
// it keeps its result bit for bit.  One that would run on (a cycle, found by
// comparing with a saved iterate, or the budget spent), or that ends in NaN
// while q > 0 and 0 <= e, is solved again by a bracketed Newton method on the
// mean anomaly reduced to one turn.  A pass costs some 20-100 ns, so the
// budget bounds a call at roughly 0.1 s.
constexpr long truear_newton_passes = 1000000;

// Stop tolerance of the elliptic Newton iteration, radians.
constexpr double kepler_tol = 1e-06;

// Where truear's near-parabolic series is within both of these of the exact
// conic it is returned as it is; elsewhere the conic is solved.
constexpr double truear_series_direction_tol = 4.84813681109536e-08;  // radians, 0.01"
constexpr double truear_series_r_tol = 1e-9;                          // relative

// Where finddt's hyperbolic calibration is within this of the two-body time
// it is returned as it is; elsewhere the two-body time is.
constexpr double finddt_calibration_tol = 1e-4;  // days

// truear's regimes: Newton's method on the ellipse below this eccentricity,
// the near-parabolic series from it up (e = 1 apart).
constexpr double near_parabolic_e = 0.9999;

// k / sqrt(2), of Barker's equation, and 3k / sqrt(2) to ten digits, of the
// parabolic time, each stored as the definition gives it.
constexpr double k_over_sqrt2 = 0.01216372081818699;
constexpr double three_k_over_sqrt2 = 0.0364911624;

// The exponent of the cube roots, the double nearest 1/3.
constexpr double one_third = 0.3333333333333333;

// finddt's empirical calibration of the hyperbolic scaled time ts to days:
// calib_1 ts - calib_0 + calib_2 ts^2 + calib_3 ts^3.
constexpr double calib_0 = 1.01279229;
constexpr double calib_1 = 7.62856729;
constexpr double calib_2 = -0.000302014611;
constexpr double calib_3 = 2.13485966e-07;

constexpr double ln2 = 0.6931471805599453;

// 2 pi split into the double nearest to it and the remainder, for reducing
// large mean anomalies without losing the turns' rounding.
constexpr double twopi_hi = 6.283185307179586;
constexpr double twopi_lo = 2.4492935982947064e-16;

// A mean anomaly (radians) reduced to [-pi, pi]; the remainder is exact.
double reduce_turn(double mm) {
    const double m = std::remainder(mm, twopi_hi);
    const double turns = std::nearbyint((mm - m) / twopi_hi);
    return m - turns * twopi_lo;
}

// Kepler's equation E - e sin E = mm for 0 <= e < 1, by Newton steps kept
// inside a bracket of the root (bisection where a step would leave it).
// E is returned for mm reduced to [-pi, pi]; only its sine and cosine are
// used, so the turn does not matter.
double kepler_bracketed(double mm, double e) {
    const double m = reduce_turn(mm);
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
        if (!(dee > kepler_tol)) {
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

// sinh h - h and x - sin x without the cancellation of the direct forms near
// zero: below 1 in magnitude by their Taylor series (ten terms, to h^21,
// below an ulp at 1), where the direct difference would lose up to all its
// digits; above it directly, losing at most 3 bits.  Successive terms differ
// by the factor h^2 / ((2n + 4)(2n + 5)), n = 8 down to 0 here.
constexpr double taylor_steps[] = {420.0, 342.0, 272.0, 210.0, 156.0, 110.0, 72.0, 42.0, 20.0};

// The real root of c x + x^3 / 6 = m for c > 0 (Cardano; the second cube
// root is 2c / the first, which avoids its cancellation).
double cubic_start(double c, double m) {
    const double a3 = std::cbrt(3 * m + std::sqrt(9 * m * m + 8 * (c * c) * c));
    return (6 * m) / ((a3 * a3 + 2 * c) + (4 * c * c) / (a3 * a3));
}

double sinh_minus(double h) {
    if (!(std::fabs(h) < 1)) {
        return std::sinh(h) - h;
    }
    const double h2 = h * h;
    double s = 1;
    for (const double d : taylor_steps) {
        s = 1 + (h2 / d) * s;
    }
    return (h * h2 / 6) * s;
}

double minus_sin(double x) {
    if (!(std::fabs(x) < 1)) {
        return x - std::sin(x);
    }
    const double x2 = x * x;
    double s = 1;
    for (const double d : taylor_steps) {
        s = 1 - (x2 / d) * s;
    }
    return (x * x2 / 6) * s;
}

// The exact conic for e >= 0.9999, e != 1.  Times are handled as the mean
// anomaly M = k dt (|1 - e| / q)^1.5 (radians), which stays finite as e -> 1
// where the semi-major axis does not.  Kepler's equation is written
//   ellipse:   (E - sin E) + (1 - e) sin E = M
//   hyperbola: (sinh H - H) + (1 - 1/e) H = M / e
// so that no two large terms cancel near perihelion of a near-parabolic
// orbit.  Both left sides are convex on the half-line of the root, which
// lets the safeguarded Newton steps below approach the root from above.

// The mean anomaly of the conic for finite q > 0 and dt, or NaN where it
// exceeds the double range (q below about 1e-200 AU).
double conic_mean_anomaly(double q, double u, double dt) {
    const double uq = u / q;
    double mm = (k_gauss * dt) * (uq * std::sqrt(uq));
    if (!std::isfinite(mm)) {
        // An overflow or an underflow meeting one: redo it in logarithms.
        const double lm =
            (std::log(k_gauss) + std::log(std::fabs(dt))) + 1.5 * (std::log(u) - std::log(q));
        mm = lm < 709 ? std::copysign(std::exp(lm), dt) : std::nan("");
    }
    return mm;
}

struct Conic {
    double r;      // AU
    double truea;  // radians, (-pi, pi]
};

// Elliptic orbit, 0.9999 <= e < 1 (u = 1 - e).  The mean anomaly is reduced
// to one turn; where it is beyond the double range its phase is lost and the
// body is put at aphelion.
Conic ellipse_exact(double q, double e, double dt) {
    const double u = 1 - e;
    double m = reduce_turn(conic_mean_anomaly(q, u, dt));
    if (!(std::fabs(m) <= pi)) {
        // Beyond 1e15 or so the turns' correction itself leaves [-pi, pi].
        m = std::remainder(m, twopi_hi);
    }
    double E = pi;
    if (std::isfinite(m)) {
        const bool before = m < 0;
        m = std::fabs(m);
        // Start at the root of u E + E^3 / 6 = m (below the root); a Newton
        // step from anywhere in [0, pi] lands above it (convexity), and the
        // steps from there decrease to it.
        E = std::fmin(cubic_start(u, m), pi);
        if (!(E > 0)) {
            E = 0;
        }
        for (int i = 0; i < 100; ++i) {
            const double s2 = std::sin(0.5 * E);
            const double fE = (minus_sin(E) + u * std::sin(E)) - m;
            const double next = std::fmin(E - fE / (u + (2 * e) * (s2 * s2)), pi);
            if (i > 0 && !(next < E)) {
                break;
            }
            E = next;
        }
        if (before) {
            E = -E;
        }
    }
    const double s2 = std::sin(0.5 * E);
    const double c2 = std::cos(0.5 * E);
    return Conic{q * (1 + (2 * (s2 * s2)) * (e / u)),
                 2 * std::atan2(std::sqrt(1 + e) * s2, std::sqrt(u) * c2)};
}

// Hyperbolic orbit, e > 1 (u = e - 1, g = u / e).  Beyond mu = M / e ~ 1e30
// (H ~ 70) sinh H = cosh H = e^H / 2 to the last bit, and H = ln(2 mu)
// closes the equation; r then comes from logarithms as well.
Conic hyperbola_exact(double q, double e, double dt) {
    const double u = e - 1;
    const double g = u / e;
    double mu = std::fabs(conic_mean_anomaly(q, u, dt)) / e;
    if (!(mu <= 1e30)) {
        const double ln_mu = (std::log(k_gauss) + std::log(std::fabs(dt))) +
                             1.5 * (std::log(u) - std::log(q)) - std::log(e);
        if (ln_mu > 69) {
            // r = q (e cosh H - 1) / u = (q / g) e^H / 2 = (q / g) mu.
            const double r = std::exp((std::log(q) - std::log(g)) + ln_mu);
            const double v = 2 * std::atan(std::sqrt(1 + 2 / u));  // the asymptote
            return Conic{r, std::copysign(v, dt)};
        }
        mu = std::exp(ln_mu);
    }
    // Start above the root: at the root of g H + H^3 / 6 = mu, or at an upper
    // bound from sinh H >= (e^H - 1) / 2, whichever is lower.
    double hi = std::asinh(mu / g);
    for (int i = 0; i < 2; ++i) {
        hi = std::fmin(hi, std::log((2 * mu + 1) + 2 * hi));
    }
    double H = std::fmin(cubic_start(g, mu), hi);
    if (!(H > 0)) {
        H = 0;
    }
    for (int i = 0; i < 100; ++i) {
        // sinh H = 2 sinh(H/2) cosh(H/2): one call to sinh a step.
        const double s2 = std::sinh(0.5 * H);
        const double shm = H < 1 ? sinh_minus(H) : (2 * s2) * std::sqrt(1 + s2 * s2) - H;
        const double fH = (shm + g * H) - mu;
        if (!(fH > 0)) {
            break;
        }
        const double next = H - fH / (2 * (s2 * s2) + g);
        if (!(next < H)) {
            break;
        }
        H = next;
    }
    // r = q (e cosh H - 1) / u and tan(v/2) = sqrt((e + 1) / (e - 1)) tanh(H/2),
    // in forms that neither cancel near perihelion nor overflow for huge e.
    const double s2 = std::sinh(0.5 * H);
    const double r = q * (1 + (2 * (s2 * s2)) * (e / u));
    const double v = 2 * std::atan(std::sqrt(1 + 2 / u) * std::tanh(0.5 * H));
    return Conic{r, std::copysign(v, dt)};
}

// Two-body time (days, without sign) at distance r on a hyperbola, NaN for
// r < q.  With cosh H = 1 + d, d = (r - q)(e - 1) / (q e), sinh H is
// sqrt(d (d + 2)): no cancellation at r = q, no overflow for huge r.
double hyperbola_time(double r, double q, double e) {
    if (!(r >= q)) {
        return std::nan("");
    }
    const double u = e - 1;
    const double d = ((r - q) * u) / (q * e);
    // q / u, e q / u and sqrt(q / u) each formed so that none under- or
    // overflows where the result does not.
    const double qu = q / u;
    const double equ = q * (e / u);
    const double sq = std::sqrt(q) / std::sqrt(u);
    if (!(d <= 1e150)) {
        // So far out (r / q beyond 1e150 or so, a subnormal q) that
        // sinh H = cosh H = 1 + d to the last bit: e sinh H (q / u) is
        // e q / u + (r - q), and H comes from logarithms.
        const double H = (std::log(r - q) + std::log(u)) - (std::log(q) + std::log(e)) + ln2;
        return ((equ + (r - q)) * sq - H * (qu * sq)) / k_gauss;
    }
    const double sh = std::sqrt(d) * std::sqrt(d + 2);
    const double H = std::log1p(d + sh);
    const double mq = H < 1 ? sh * q + sinh_minus(H) * qu : sh * equ - H * qu;  // M q / u
    return (mq * sq) / k_gauss;
}

// Whether the series' point (www = tan(v/2), r) is within 0.01 arcsec in
// direction and 1e-9 relative in r of the conic at dt.  The conic passes
// through that point at a time known in closed form; the difference dtau
// from dt (in units of q^1.5 / k) times the rates of v and ln r there, with
// their second-order terms, bounds the two errors.  r's own rounding, which
// grows where 1 + f w^2 nears 0 by the asymptote, is added to its error.
bool series_within(double q, double e, double dt, double www, double r) {
    const double w = std::fabs(www);
    if (!(w < 1e100 && r > 0 && std::isfinite(r))) {
        return false;
    }
    const double f = (1 - e) / (1 + e);
    const double u = std::fabs(1 - e);
    const double x = std::sqrt(std::fabs(f)) * w;
    const double mm = conic_mean_anomaly(q, u, dt);
    double dm;  // mean anomaly of the series' point minus that of dt
    // x = tanh(H/2) or tan(E/2), so sinh H and sin E are rational in x and
    // only the anomaly itself needs a transcendental call.
    if (e > 1) {
        if (!(x < 1)) {
            return false;  // at or past the asymptote
        }
        const double sh = (2 * x) / ((1 - x) * (1 + x));
        const double H = std::log1p((2 * x) / (1 - x));  // 2 atanh x
        const double shm = H < 1 ? sinh_minus(H) : sh - H;
        dm = std::copysign(u * sh + shm, www) - mm;
    } else {
        const double sE = (2 * x) / (1 + x * x);
        const double E = 2 * std::atan(x);
        const double msE = E < 1 ? minus_sin(E) : E - sE;
        dm = std::remainder(std::copysign(u * sE + msE, www) - reduce_turn(mm), twopi_hi);
    }
    const double dtau = std::fabs(dm) / (u * std::sqrt(u));
    const double fw2 = f * (w * w);
    const double rho = (1 + w * w) / (1 + fw2);
    const double rate_v = std::sqrt(1 + e) / (rho * rho);
    const double rate_r = (e * (2 * w / (1 + w * w))) / (std::sqrt(1 + e) * rho);
    const double accel_r = std::fabs((1 + e) / rho - 1) / (rho * rho * rho);
    const double err_v = (rate_v + (rate_v * rate_r) * dtau) * dtau;
    const double err_r =
        (rate_r + (0.5 * accel_r) * dtau) * dtau + 1e-15 * (1 + std::fabs(fw2) / (1 + fw2));
    return err_v <= truear_series_direction_tol && err_r <= truear_series_r_tol;
}

}  // namespace

OrbitPosition truear(double q, double e, double dt, double peri, double node, double incl) {
    peri = peri / 180 * pi;
    node = node / 180 * pi;
    incl = incl / 180 * pi;
    double r = 0;
    double truea = 0;

    if (e < near_parabolic_e) {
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
        truea = std::atan2(yv, xv) + twopi_hi;  // 2 pi, added whatever the angle
        r = std::sqrt(xv * xv + yv * yv);
    } else if (e == 1) {
        // Barker's equation.
        const double mm = ((k_over_sqrt2 * dt) / std::pow(q, 1.5)) * 1.5;
        const double b = std::sqrt(mm * mm + 1);
        const double s = std::pow(mm + b, one_third) - std::pow(b - mm, one_third);
        truea = 2 * std::atan(s);
        r = (s * s + 1) * q;
    } else if (e >= near_parabolic_e) {
        const double mm = ((0.75 * dt) * k_gauss) * std::sqrt((1 + e) / std::pow(q, 3));
        const double b = std::sqrt(mm * mm + 1);
        const double ww = std::pow(mm + b, one_third) - std::pow(b - mm, one_third);
        const double f = (1 - e) / (1 + e);
        const double ww2 = ww * ww;
        const double ww4 = std::pow(ww, 4);
        const double cc = ww2 / (1 + ww2);
        // Series coefficients 2/5, 2/3; 33/35, 7/5, 37/175; 956/1125, 432/175, 84/1575.
        const double aa1 = (0.4 * ww) * ww + 0.6666666666666666;
        const double aa2 = ((0.9428571428571428 * ww) * ww + 1.4) + 0.21142857142857144 * ww4;
        const double aa3 =
            (((0.8497777777777777 * ww) * ww + 2.4685714285714284) + 0.05333333333333334 * ww4) *
            ww2;
        const double gg = cc * (f * cc);
        const double www = (((aa2 * gg + aa1) + (aa3 * gg) * gg) * (f * cc) + 1) * ww;
        truea = 2 * std::atan(www);
        r = ((1 + www * www) * q) / (www * www * f + 1);
        // Far from perihelion the series leaves the orbit (and runs past the
        // asymptote of a hyperbola); there the conic itself is solved.
        const bool solvable = q > 0 && std::isfinite(q) && std::isfinite(e) && std::isfinite(dt);
        if (solvable && !series_within(q, e, dt, www, r)) {
            const Conic c = e > 1 ? hyperbola_exact(q, e, dt) : ellipse_exact(q, e, dt);
            r = c.r;
            truea = c.truea;
        }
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
        dt = ((mm * q) * std::sqrt(q)) / three_k_over_sqrt2;
    } else if (e > 1) {
        const double a = q / (1 - e);  // negative
        const double eanom = std::acosh(((a - r) * (1 - e)) / (q * e));
        const double mm = e * std::sinh(eanom) - eanom;
        const double ts = mm * std::sqrt(std::pow(-a, 3) / k_gauss);
        // Empirical calibration of the scaled time to days.
        dt = ((calib_1 * ts - calib_0) + calib_2 * (ts * ts)) + ((ts * ts) * ts) * calib_3;
        // The calibration runs a day short near perihelion and tens of days
        // short later, and meets the two-body time only about 10700 d; where
        // it is off, the two-body time is returned (NaN for r < q, where the
        // calibration too is NaN but for the rounding of a subnormal q).  For
        // q <= 0 there is no orbit and the calibration's result stands.
        const double exact = hyperbola_time(r, q, e);
        if (q > 0 && !(std::fabs(dt - exact) <= finddt_calibration_tol)) {
            dt = exact;
        }
    }
    return dt;
}

GeocentricPlace objradec(double r, double lonecl, double latecl, double xs, double ys, double ecl) {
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
