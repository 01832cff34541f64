// libFuzzer target over the quelm core, without Python.  The first byte of an
// input picks one of the 25 routines, the rest decodes into its arguments.
// Besides crashes and sanitizer reports (and hangs, through -timeout), it
// fails when a result loses a property that the routine's contract states:
// ranges of angles, finiteness for ordinary finite arguments, the results
// for NaN arguments, and purity (the same arguments give the same bits).
//
// Set QUELM_FUZZ_TRACE=1 to print each decoded call (hex floats) to stdout;
// tools/slowest.py uses that to replay the corpus.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "../binding/table.hpp"
#include "../core/helpers.hpp"

namespace {

using quelm::pi;

#define V(x) x,
constexpr double edge[] = {
#include "edge_values.inc"
};
#undef V
constexpr std::size_t n_edge = sizeof edge / sizeof edge[0];

// Each argument starts with a tag byte; bytes past the end read as 0.
//   0..63     the next 8 bytes as a little-endian IEEE double
//   64..127   edge[next byte]
//   128..191  edge[next byte] moved by (int8) next byte ulps
//   192..255  an ordinary number: the next 2 bytes as int16 * 2^((tag & 31) - 12)
class Input {
   public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }

    double next() {
        const std::uint8_t tag = byte();
        switch (tag >> 6) {
            case 0: {
                std::uint64_t bits = 0;
                for (int i = 0; i < 8; ++i) {
                    bits |= std::uint64_t{byte()} << (8 * i);
                }
                double v;
                std::memcpy(&v, &bits, sizeof v);
                return v;
            }
            case 1:
                return edge[byte() % n_edge];
            case 2: {
                double v = edge[byte() % n_edge];
                const int steps = static_cast<std::int8_t>(byte());
                const double toward = steps < 0 ? -INFINITY : INFINITY;
                for (int i = 0; i < std::abs(steps); ++i) {
                    v = std::nextafter(v, toward);
                }
                return v;
            }
            default: {
                const unsigned lo = byte();
                const unsigned hi = byte();
                const auto k = static_cast<std::int16_t>(lo | (hi << 8));
                return std::ldexp(static_cast<double>(k), (tag & 31) - 12);
            }
        }
    }

   private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// The call under test, for the report.
const char* current_name = "";
int current_arity = 0;
double current_args[6];
bool trace = false;

void print_call(std::FILE* out) {
    std::fprintf(out, "%s", current_name);
    for (int i = 0; i < current_arity; ++i) {
        std::fprintf(out, " %a", current_args[i]);
    }
    std::fprintf(out, "\n");
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "quelm fuzz: %s: ", what);
    print_call(stderr);
    std::fprintf(stderr, "  (arguments as decimals:");
    for (int i = 0; i < current_arity; ++i) {
        std::fprintf(stderr, " %.17g", current_args[i]);
    }
    std::fprintf(stderr, ")\n");
    std::abort();
}

void expect(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

bool in(double x, double lo, double hi) { return x >= lo && x <= hi; }
bool nan_or_in(double x, double lo, double hi) { return std::isnan(x) || in(x, lo, hi); }
// Finite and no larger than lim in magnitude: far from overflow.
bool ordinary(double x, double lim) { return std::fabs(x) <= lim; }
bool all_ordinary(const double* a, int n, double lim) {
    for (int i = 0; i < n; ++i) {
        if (!ordinary(a[i], lim)) {
            return false;
        }
    }
    return true;
}
bool all_finite(const double* a, int n) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(a[i])) {
            return false;
        }
    }
    return true;
}
bool any_nan(const double* a, int n) {
    for (int i = 0; i < n; ++i) {
        if (std::isnan(a[i])) {
            return true;
        }
    }
    return false;
}
// The domain of the 32-bit truncation: trunc(x) fits an int32.
bool truncates(double x) { return x > -2147483649.0 && x < 2147483648.0; }
bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// Call f on the decoded arguments twice: a pure routine gives the same bits.
template <class R, class... A, std::size_t... I>
R call_indexed(R (*f)(A...), const double* a, std::index_sequence<I...>) {
    const R first = f(a[I]...);
    const R again = f(a[I]...);
    expect(std::memcmp(&first, &again, sizeof(R)) == 0, "the same arguments gave other bits");
    return first;
}
template <class R, class... A>
R call(R (*f)(A...), const double* a) {
    return call_indexed(f, a, std::index_sequence_for<A...>{});
}

template <class R, class... A>
constexpr int arity(R (*)(A...)) {
    return sizeof...(A);
}

// RA in hours and Dec in degrees from the shared conversion.
void expect_radec(double ra, double de) {
    expect(nan_or_in(ra, 0, 24), "ra in [0, 24]");
    expect(nan_or_in(de, -90, 90), "de in [-90, 90]");
}

void run_jday(const double* a) {
    const double jd = call(quelm::jday, a);
    // Beyond these the year's or the month's 32-bit part has no value.
    if (!ordinary(a[0], 6e6) || !ordinary(a[1], 7.1e7)) {
        expect(std::isnan(jd), "NaN where a 32-bit part of the date has no value");
    }
    if (ordinary(a[0], 1e6) && ordinary(a[1], 1e6) && ordinary(a[2], 1e12) &&
        ordinary(a[3], 1e12)) {
        expect(std::isfinite(jd), "finite for an ordinary date");
    }
}

void run_gdate(const double* a) {
    const quelm::CalendarDate g = call(quelm::gdate, a);
    double I;
    std::modf(a[0] + 0.5, &I);
    if (!truncates(I)) {
        expect(g.year == 0 && g.month == 0 && std::isnan(g.day),
               "(0, 0, NaN) where the day count has no 32-bit value");
        return;
    }
    expect(std::isfinite(g.day), "a finite day where the day count is in range");
    if (a[0] + 0.5 >= 0) {
        expect(g.month >= 1 && g.month <= 12, "month 1..12 from Julian day 0 on");
        expect(in(g.day, 1, 32), "day of the month in [1, 32]");
    }
}

void run_lst(const double* a) {
    const quelm::SiderealTime s = call(quelm::lst, a);
    if (!truncates(a[1] - 0.5)) {
        expect(std::isnan(s.lst) && std::isnan(s.mst0),
               "NaN where the day of jday has no 32-bit value");
        return;
    }
    expect(s.mst0 >= 0 && s.mst0 < 24, "mst0 in [0, 24)");
    if (std::isfinite(a[0])) {
        expect(std::isfinite(s.lst), "lst finite for a finite longitude");
    }
}

void run_truear(const double* a) {
    const double q = a[0], e = a[1], dt = a[2];
    const quelm::OrbitPosition o = call(quelm::truear, a);
    expect(nan_or_in(o.lonecl, -pi, pi), "lonecl in [-pi, pi]");
    expect(nan_or_in(o.latecl, -pi / 2, pi / 2), "latecl in [-pi/2, pi/2]");
    if (std::isnan(e)) {
        expect(o.r == 0 && !std::signbit(o.r), "a NaN e gives r = +0");
        if (std::isfinite(a[3]) && std::isfinite(a[4]) && std::isfinite(a[5])) {
            expect(o.latecl == 0, "a NaN e gives a zero latitude");
            expect(o.lonecl == 0 || std::fabs(o.lonecl) == pi,
                   "a NaN e gives a longitude of 0 or +-pi");
        }
        return;
    }
    const bool q_ordinary = q >= 1e-10 && q <= 1e10;
    const bool dt_ordinary = ordinary(dt, 1e15);
    if (e >= 0 && e < 0.9999 && q_ordinary && dt_ordinary) {
        // The converged root: r between perihelion and aphelion.
        const double Q = q * (1 + e) / (1 - e);
        expect(std::isfinite(o.r) && o.r >= q * (1 - 1e-9) && o.r <= Q * (1 + 1e-9),
               "elliptic r between q and the aphelion distance");
    }
    if (e == 1 && q_ordinary && dt_ordinary) {
        expect(std::isfinite(o.r) && o.r >= q, "parabolic r finite and not below q");
    }
    if (e >= 0.9999 && e != 1 && e <= 1e100 && q_ordinary && dt_ordinary) {
        // The series where it is kept, the conic elsewhere: on the orbit.
        const double Q = e < 1 ? q * (1 + e) / (1 - e) : HUGE_VAL;
        expect(std::isfinite(o.r) && o.r >= q * (1 - 1e-15) && o.r <= Q * (1 + 1e-9),
               "near-parabolic and hyperbolic r finite, between q and any aphelion");
    }
    if (dt == 0 && e >= 0.9999 && e <= 1e6 && q_ordinary) {
        expect(o.r == q, "r = q exactly at perihelion (closed form and series)");
    }
}

void run_finddt(const double* a) {
    const double r = a[0], q = a[1], e = a[2];
    const double dt = call(quelm::finddt, a);
    if (std::isnan(e)) {
        expect(dt == 0 && !std::signbit(dt), "a NaN e gives +0");
    }
    if (e <= 1) {
        expect(!(dt < 0), "no negative time in the elliptic and parabolic regimes");
    }
    if (e > 1 && q > 0) {
        expect(!(dt < 0), "no negative time in the hyperbolic regime");
    }
    if (e == 1 && r == q && q > 0 && q <= 1e100) {
        expect(dt == 0, "r = q on a parabola gives 0");
    }
}

void run_sunpos(const double* a) {
    const quelm::SunPosition s = call(quelm::sunpos, a);
    if (std::isnan(a[0])) {
        expect(std::isnan(s.M) && std::isnan(s.lon) && std::isnan(s.r) && std::isnan(s.ecl),
               "a NaN day number gives four NaN");
    }
    if (ordinary(a[0], 1e300)) {
        expect(std::isfinite(s.M) && std::isfinite(s.ecl), "M and ecl finite");
    }
    if (ordinary(a[0], 8e8)) {
        expect(std::isfinite(s.lon) && std::isfinite(s.r) && s.r > 0,
               "lon and r finite while the eccentricity is in [0, 1)");
    }
}

void run_suncoords(const double* a) {
    const quelm::SunRect s = call(quelm::suncoords, a);
    if (std::isfinite(a[0]) && std::isfinite(a[1])) {
        expect(std::isfinite(s.xs) && std::isfinite(s.ys), "finite for finite arguments");
    }
}

void run_sunrade(const double* a) {
    const quelm::RaDec s = call(quelm::sunrade, a);
    expect_radec(s.ra, s.de);
    if (all_finite(a, 3)) {
        expect(std::isfinite(s.ra) && std::isfinite(s.de), "finite for finite arguments");
    }
}

void run_objradec(const double* a) {
    const quelm::GeocentricPlace g = call(quelm::objradec, a);
    expect_radec(g.ra, g.de);
    expect(!(g.dist < 0), "dist not negative");
    if (all_ordinary(a, 6, 1e100)) {
        expect(std::isfinite(g.ra) && std::isfinite(g.de) && std::isfinite(g.dist),
               "finite for ordinary arguments");
    }
}

void run_transit(const double* a) {
    const double tz = a[3], tv = a[4];
    const double t = call(quelm::transit, a);
    if (!(tz < tv) && !(tz > tv)) {
        expect(t == 0 && !std::signbit(t), "+0 without a window");
        return;
    }
    expect(t == tz || t == tv || in(t, 0, 24), "the crossing time or an edge of the window");
    // A crossing count with no 32-bit value leaves no crossing time.
    const double days = ((15 * a[2] - a[0]) - a[1]) / 15.04107 / 24;
    if (!truncates(days)) {
        expect(tz < tv ? t == 0 : t == tv, "no crossing time: 0, or tv across midnight");
    }
}

void run_riseset(const double* a) {
    const quelm::TwilightTimes s = call(quelm::riseset, a);
    expect(std::isnan(s.tz) == std::isnan(s.tv), "tz and tv NaN together");
    // The transit in [0, 24] plus or minus at most 180 / 15.04107 hours, or
    // plus 12 for both when the Sun never reaches the depression.
    if (!std::isnan(s.tz)) {
        expect(in(s.tz, 0, 36) && in(s.tv, -12, 36) && s.tv <= s.tz,
               "tz in [0, 36], tv in [-12, 36], tv <= tz");
    }
    const double gmst0 = a[0] / pi * 180 + 180;
    const double days = ((a[1] * 15 - gmst0) - a[3]) / 15 / 24;
    if (!truncates(days)) {
        expect(std::isnan(s.tz), "NaN where the Sun's transit has no 32-bit day count");
    }
}

void run_objaltaaz(const double* a) {
    const quelm::Horizontal h = call(quelm::objaltaaz, a);
    // 360 itself comes back for a negative angle within rounding of zero.
    expect(nan_or_in(h.az, 0, 360), "azimuth in [0, 360]");
    const double v = ((a[0] - a[1]) + 12) / 24;
    if (!truncates(v)) {
        expect(std::isnan(h.az) && std::isnan(h.alt),
               "NaN where the hour angle's day count has no 32-bit value");
    } else if (all_finite(a, 4)) {
        expect(std::isfinite(h.az), "finite azimuth for finite arguments");
    }
}

void run_moonpos(const double* a) {
    const quelm::MoonPosition m = call(quelm::moonpos, a);
    expect_radec(m.ra, m.de);
    if (std::isnan(a[0])) {
        expect(std::isnan(m.lonecl) && std::isnan(m.latecl) && std::isnan(m.ra) &&
                   std::isnan(m.de) && std::isnan(m.r),
               "a NaN day number gives five NaN");
        return;
    }
    if (!ordinary(a[0], 1e300)) {
        return;
    }
    expect(std::isfinite(m.lonecl) && std::isfinite(m.latecl) && std::isfinite(m.r),
           "lonecl, latecl and r finite for a finite day number");
    // The perturbations add at most 2.466 and 0.324 degrees, 1.04 Earth radii.
    expect(in(m.lonecl, -pi - 0.0431, pi + 0.0431), "lonecl within 0.043 of [-pi, pi]");
    expect(in(m.latecl, -0.0955, 0.0955), "latecl within the inclination and perturbation");
    if (ordinary(a[0], 1e12)) {
        expect(in(m.r, 55.9, 63.7), "r between 55.9 and 63.7 Earth radii");
    } else {
        // Far out the eccentric anomaly no longer follows M to a radian,
        // so the orbit's distance and the perturbation combine freely.
        expect(in(m.r, 55.9, 64.7), "r within the orbit and the perturbation");
    }
    if (std::isnan(a[1])) {
        expect(std::isnan(m.ra) && std::isnan(m.de), "a NaN obliquity gives NaN ra and de");
    } else if (std::isfinite(a[1])) {
        expect(std::isfinite(m.ra) && std::isfinite(m.de), "ra and de finite");
    }
}

void run_sunradec(const double* a) {
    const quelm::RaDec s = call(quelm::sunradec, a);
    expect_radec(s.ra, s.de);
    if (all_finite(a, 3)) {
        expect(std::isfinite(s.ra) && std::isfinite(s.de), "finite for finite arguments");
    }
    // The same bits as sunrade of suncoords.
    const quelm::SunRect xy = quelm::suncoords(a[1], a[0]);
    const quelm::RaDec t = quelm::sunrade(xy.xs, xy.ys, a[2]);
    expect(same(s.ra, t.ra) && same(s.de, t.de), "sunradec == sunrade(suncoords(lon, r))");
}

void run_precession(quelm::RaDec (*f)(double, double, double), const double* a) {
    const quelm::RaDec p = call(f, a);
    expect_radec(p.ra, p.de);
    if (all_ordinary(a, 3, 1e100)) {
        expect(std::isfinite(p.ra) && std::isfinite(p.de), "finite for ordinary arguments");
    }
    if (any_nan(a, 3)) {
        expect(std::isnan(p.ra) && std::isnan(p.de), "NaN arguments give NaN");
    }
}
void run_appradec(const double* a) { run_precession(quelm::appradec, a); }
void run_normradec(const double* a) { run_precession(quelm::normradec, a); }

void run_phasec(const double* a) {
    const quelm::PhaseCorrections p = call(quelm::phasec, a);
    // The phase angle is in [0, 180] or NaN; both corrections are finite there.
    expect(std::isnan(p.phasec) == std::isnan(p.forwscac), "both results NaN together");
    expect(std::isnan(p.phasec) || (std::isfinite(p.phasec) && std::isfinite(p.forwscac)),
           "finite where there is a phase angle");
}

void run_extcalc(const double* a) {
    const double x = call(quelm::extcalc, a);
    if (any_nan(a, 3)) {
        expect(std::isnan(x), "a NaN argument gives NaN");
    }
}

void run_phasemag(const double* a) {
    const double m = call(quelm::phasemag, a);
    // The polynomial is positive for every real angle.
    if (ordinary(a[0], 1e6)) {
        expect(std::isfinite(m), "finite for an ordinary angle");
    }
}

void run_fwscmag(const double* a) {
    const double m = call(quelm::fwscmag, a);
    if (a[1] == 0) {
        expect(std::isnan(m), "d2g = 0 gives NaN");
    }
}

double offset(double p, double p0) { return p < p0 ? -0.5 : (p > p0 ? 0.5 : 0); }

void run_centr(const double* a) {
    const quelm::CornerDistance c = call(quelm::centr, a);
    if (any_nan(a, 4)) {
        expect(c.xs == 0 && c.ys == 0 && std::isnan(c.c), "NaN anywhere: offsets 0, c NaN");
        return;
    }
    expect(same(c.xs, offset(a[0], a[1])) && same(c.ys, offset(a[2], a[3])),
           "offsets -0.5, 0, +0.5 by the comparisons");
    expect(!(c.c < 0), "c not negative");
}

void run_centrin(const double* a) {
    const double c = call(quelm::centrin, a);
    expect(!(c < 0), "c not negative");
    if (all_ordinary(a, 6, 1e100)) {
        expect(std::isfinite(c), "finite for ordinary arguments");
    }
}

void run_centrout(const double* a) {
    const double c = call(quelm::centrout, a);
    expect(!(c < 0), "c not negative");
    if (all_ordinary(a, 4, 1e100)) {
        expect(std::isfinite(c), "finite for ordinary arguments");
    }
}

void run_pythc(const double* a) {
    const double c = call(quelm::pythc, a);
    expect(!(c < 0), "c not negative");
    if (all_ordinary(a, 2, 1e150)) {
        expect(std::isfinite(c), "finite for ordinary arguments");
    }
}

void run_pytha(const double* a) {
    const double b = a[0], c = a[1];
    const double r = call(quelm::pytha, a);
    expect(!(r < 0), "a not negative");
    // Below 1e-150 the squares underflow and a leg longer than the
    // hypotenuse can give 0 instead.
    if (std::fabs(b) > std::fabs(c) && std::fabs(c) >= 1e-150) {
        expect(std::isnan(r), "NaN for |b| > |c|");
    }
}

struct Routine {
    const char* name;
    int arity;
    void (*run)(const double*);
};

// In the order of the module's method table, from the routine table: a
// routine added there without its run_ function here stops the build.
constexpr Routine routines[] = {
#define QUELM_ROUTINE(name, summary, args, results) {#name, arity(quelm::name), run_##name},
#include "../core/routines.def"
};
constexpr std::size_t n_routines = sizeof routines / sizeof routines[0];
static_assert(n_routines == 25, "one entry per routine of the method table");

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const char* t = std::getenv("QUELM_FUZZ_TRACE");
    trace = t != nullptr && *t != '\0' && *t != '0';
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const Routine& r = routines[in.byte() % n_routines];
    current_name = r.name;
    current_arity = r.arity;
    for (int i = 0; i < r.arity; ++i) {
        current_args[i] = in.next();
    }
    if (trace) {
        print_call(stdout);
        std::fflush(stdout);
    }
    r.run(current_args);
    return 0;
}
