"""Known-good and edge arguments of every routine, in one table.

The host-boundary, memory, parity and ufunc tests, the legacy checks under
Python 2.7, the leak check, the fuzz corpus and the ufunc and binding
benchmarks all read their arguments from here, so that a routine's cases
are written once.
Valid Python 2.7 and 3.8+, standard library only.

Per routine (ROUTINE_CASES[name]):
  spread    per argument, a sampler of the values it takes in use, for the
            ufunc tests' columns (the draws are seeded: keep the order)
  bench_spread  the same for the ufunc benchmark's columns
  good      a known-good call: the boundary and memory tests and the leak
            check make it, and compare the result of each hostile call with it
  ordinary  the call whose arguments the parity table replaces one at a time
            by each of EDGE_VALUES (the good call where not given)
  typical   an evening's values, as the binding benchmark times them (the
            good call where not given)
  edges     (id, arguments, where) calls at a branch, a guard or a limit of
            the routine.  The ufunc tests and the leak check make every one;
            `where` names the written tables that carry it as well: "p" the
            parity table (replayed against other builds, so it grows only on
            purpose), "f" the fuzz corpus (the seed <name>-<id>).
"""

import math
import os
import re
import struct
from collections import namedtuple

from support.routines import ARITY, NAMES, ROUTINES

NAN = float("nan")
INF = float("inf")
J2000 = 2451545.0
SIDEREAL = 15.04107  # degrees of hour angle per hour, as the routines use it
TAU = 2 * math.pi

# Put in each argument of an ordinary call in turn (parity table, leak check):
# IEEE specials, the ends of the double range, the 32-bit truncations.
EDGE_VALUES = [
    NAN, INF, -INF, 0.0, -0.0, 5e-324, -2.2250738585072014e-308,
    1.7976931348623157e308, 2147483648.0, -2147483649.0, 2147483647.5, 1e300, -1e15,
]  # fmt: skip

# Spliced into the ufunc tests' columns: values that every argument of every
# routine meets somewhere (NaN, the infinities, signed zeros and subnormals,
# the int32 edges of the truncations and values far beyond them).
SPLICED_VALUES = [
    NAN, INF, -INF, 0.0, -0.0, 5e-324, -5e-324, 0.5, -0.5, 1.0, -1.0,
    2147483647.0, 2147483647.5, 2147483648.0, -2147483648.0, -2147483648.5,
    -2147483649.0, 2.0**31 + 0.5, 2.0**53, 3e12, -3e12, 1e300, -1e300,
    -5.11, -20.0, 90.0, 180.0, 360.0,
]  # fmt: skip

# The fuzz decoder's own table of edge values: fuzz_core.cpp includes it.
EDGE_VALUES_INC = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "fuzz", "edge_values.inc"
)


def decoder_edge_values(path=EDGE_VALUES_INC):
    """The fuzz decoder's edge values, in the order of its table."""
    values = []
    with open(path) as f:
        for line in f:
            m = re.match(r"\s*V\((-?)([^)]*)\)", line)
            if not m:
                continue
            sign, body = m.groups()
            if body == "NAN":
                v = NAN
            elif body == "INFINITY":
                v = INF
            elif body.startswith("0x"):
                v = float.fromhex(body)
            else:
                v = float(body)
            values.append(-v if sign else v)
    return values


def nudge(x, ulps):
    """x moved by ulps neighbouring doubles (x finite and not zero)."""
    if x == 0 or math.isnan(x) or math.isinf(x):
        raise ValueError("nudge needs a finite nonzero double, not %r" % x)
    bits = struct.unpack("<q", struct.pack("<d", abs(x)))[0] + ulps
    moved = struct.unpack("<d", struct.pack("<q", bits))[0]
    return moved if x > 0 else -moved


class FromTable(float):
    """An entry of the fuzz decoder's edge table moved by ulps (0: the entry).

    The corpus writes it as an index into that table, as the fuzzer would
    reach it; every other reader takes it as the double it decodes to.
    """

    def __new__(cls, entry, ulps=0):
        self = float.__new__(cls, nudge(entry, ulps) if ulps else entry)
        self.entry, self.ulps = entry, ulps
        return self


Cases = namedtuple("Cases", "spread bench_spread good ordinary typical edges")


def cases(spread, bench_spread, good, ordinary=None, typical=None, edges=()):
    return Cases(spread, bench_spread, good, ordinary or good, typical or good, list(edges))


# Samplers of an argument's values, drawn by sample() below.
def uniform(lo, hi):
    return ("uniform", lo, hi)


def whole(lo, hi):
    """Whole numbers from lo to hi - 1, as doubles (pixels that often tie)."""
    return ("whole", lo, hi)


def pick(*values):
    return ("pick", [float(v) for v in values])


def sample(sampler, rng, n):
    """n values of a sampler, drawn from rng (a NumPy Generator)."""
    kind, args = sampler[0], sampler[1:]
    if kind == "uniform":
        return rng.uniform(args[0], args[1], n)
    if kind == "whole":
        return rng.integers(args[0], args[1], n).astype("float64")
    if kind == "pick":
        return rng.choice(args[0], n)
    raise ValueError("no sampler %r" % kind)


ROUTINE_CASES = {
    "jday": cases(
        spread=[uniform(-4000, 4000), whole(1, 13), uniform(1, 32), uniform(0, 24)],
        bench_spread=[whole(1800, 2200), whole(1, 13), whole(1, 29), uniform(0, 24)],
        good=(2000.0, 1.0, 1.0, 12.0),
        ordinary=(2024, 3, 15.25, 6.5),
        typical=(2024.0, 3.0, 14.0, 21.5),
        edges=[
            ("j2000", (2000, 1, 1, 12), "pf"),
            ("last-julian-day", (1582, 10, 4, 0), "p"),
            ("year-minus-4712", (-4712, 1, 1, 12), "p"),
            ("february-shift", (2000, 2.5, 1, 0), "pf"),
            ("year-6e6", (6e6, 1, 1, 0), "p"),
            ("nan-year", (NAN, 1, 1, 0), "f"),
            ("year-past-int32-days", (FromTable(5879489.796030116, 1), 3, 1, 0), "f"),
            ("month-inf", (2000, -INF, 1, 0), "f"),
            ("year-2^31", (2.0**31 * 100, 3, 1, 0), ""),
        ],
    ),
    "gdate": cases(
        spread=[uniform(-1e6, 5e6)],
        bench_spread=[uniform(2.3e6, 2.6e6)],
        good=(2451545.0,),
        ordinary=(2460385.0,),
        typical=(2460384.395833,),
        edges=[
            ("reform", (2299160.5,), "pf"),
            ("before-reform", (2299159.5,), "p"),
            ("negative", (-1.0,), "pf"),
            ("zero", (0.0,), "p"),
            ("j2000-midnight", (2451544.5,), "p"),
            ("minus-half", (-0.5,), "p"),
            ("j2000", (J2000,), "f"),
            ("far-negative", (-1e6,), "f"),
            ("2p31", (2.0**31 - 0.5,), "f"),
            ("nan", (NAN,), "f"),
            ("jd-2^31", (2.0**31,), ""),
        ],
    ),
    "lst": cases(
        spread=[uniform(-180, 180), uniform(2.3e6, 2.6e6)],
        bench_spread=[uniform(-180, 180), uniform(2.4e6, 2.5e6)],
        good=(15.0, 2451545.25),
        ordinary=(13.4, 2460385.3),
        typical=(16.37, 2460384.395833),
        edges=[
            ("j2000-0h", (0.0, J2000 - 0.5), "pf"),
            ("j2000-late", (0.0, 2451545.45), "p"),
            ("west-j2000", (-120.0, 2451544.51), "p"),
            ("day-0.3", (0.0, 0.3), "p"),
            ("west-early", (-75, 0.25), "f"),
            ("2p31", (0, 2.0**31 + 0.5), "f"),
        ],
    ),
    "truear": cases(
        spread=[
            uniform(0.1, 5),
            uniform(0, 0.9999),
            uniform(-2e4, 2e4),
            uniform(0, 360),
            uniform(0, 360),
            uniform(0, 180),
        ],
        bench_spread=[
            uniform(0.3, 5),
            uniform(0, 0.99),
            uniform(-1e4, 1e4),
            uniform(0, 360),
            uniform(0, 360),
            uniform(0, 180),
        ],
        good=(1.0, 0.5, 100.0, 10.0, 20.0, 30.0),
        ordinary=(0.5, 0.7, 120.0, 30.0, 60.0, 10.0),
        typical=(0.5, 0.97, -42.25, 102.3, 41.7, 12.9),
        edges=[
            # The elliptic iterations that overshoot near perihelion, and one far out.
            ("guard-q0.3", (0.3, 0.9998999999986204, 23705.12119188162, 0, 0, 0), "pf"),
            ("guard-q0.1-a", (0.1, 0.9998984693992103, 1881.4550066427648, 0, 0, 0), "pf"),
            ("guard-q0.1-b", (0.1, 0.9995076850786073, -618.6522144739146, 0, 0, 0), "pf"),
            ("guard-q1", (1, 0.9997827826746163, 20157.361595725157, 0, 0, 0), "pf"),
            ("e0.5-dt2e12", (1, 0.5, 2e12, 0, 0, 0), "pf"),
            ("at-0.9999", (1, FromTable(0.9999), 100, 10, 20, 30), "pf"),
            ("e-0.99989999", (1, 0.99989999, 100, 10, 20, 30), "p"),
            ("parabola", (1, 1.0, 100, 10, 20, 30), "p"),
            ("hyperbola-before", (1, 1.5, -300, 10, 20, 30), "p"),
            ("dt0", (0.5, 0.6, 0, 0, 0, 0), "p"),
            # The conic where the series is off: 1I, a 3I-like line, a
            # near-parabolic ellipse over decades, a hyperbola far out in
            # logarithms; and 1I where the series is kept.
            ("1I", (0.25524, 1.199252, 100, 241.6845, 24.5997, 122.6778), "p"),
            ("3I-like", (1.3565, 6.1396, -60, 128.01, 322.16, 175.11), "p"),
            ("near-parabolic-decades", (0.05, 0.99995, -20000, 10, 20, 30), "p"),
            ("hyperbola-far-out", (1e-250, 6.1396, 1e12, 0, 0, 0), "p"),
            ("1I-half-day", (0.25524, 1.199252, 0.5, 0, 0, 0), "p"),
            ("below-0.9999", (1, FromTable(0.9999, -1), 100, 10, 20, 30), "f"),
            ("parabola-dt0", (1, 1, 0, 0, 0, 0), "f"),
            ("just-hyperbolic", (1, 1 + 1e-12, 500, 0, 0, 0), "f"),
            ("hyperbolic", (0.5, 3, 1e4, 0, 0, 0), "f"),
            ("nan-e", (1, NAN, 10, 0, 0, 0), "f"),
            ("negative-e", (-1, -0.5, 10, 0, 0, 0), "f"),
            # Never settles: the whole pass budget, then NaN (e < 0 has no fallback).
            ("unphysical-budget", (1, -1e6, 10, 0, 0, 0), "f"),
        ],
    ),
    "finddt": cases(
        spread=[uniform(0.1, 10), uniform(0.1, 5), uniform(0, 2)],
        bench_spread=[uniform(1, 5), uniform(0.3, 1), uniform(0.2, 0.95)],
        good=(1.5, 1.0, 1.1),
        ordinary=(1.5, 0.9, 0.8),
        typical=(2.0, 0.5, 0.97),
        edges=[
            ("parabola-q", (1, 1, 1), "pf"),
            ("e-1.5-at-q", (1.0, 1.0, 1.5), "p"),
            ("hyperbolic", (1.5, 1, 1.1), "pf"),
            ("hyperbolic-far", (6.0, 2.0, 1.5), "p"),
            ("near-parabolic", (2.0, 1.0, 0.99995), "p"),
            ("1I-at-q", (0.25524, 0.25524, 1.199252), "p"),
            ("3I-like-far", (40.0, 1.3565, 6.1396), "p"),
            ("nan-e", (2, 1, NAN), "f"),
            ("e0", (2, 1, 0), "f"),
        ],
    ),
    "sunpos": cases(
        spread=[uniform(-2e5, 2e5)],
        bench_spread=[uniform(-4e4, 4e4)],
        good=(0.0,),
        ordinary=(9000.5,),
        typical=(8841.9,),
        edges=[
            ("0", (0,), "f"),
            ("e-past-1", (8.9e8,), "f"),
            ("nan", (NAN,), "f"),
        ],
    ),
    "suncoords": cases(
        spread=[uniform(-20, 20), uniform(0.98, 1.02)],
        bench_spread=[uniform(0, TAU), uniform(0.98, 1.02)],
        good=(4.87, 0.983),
        ordinary=(4.9, 0.99),
        typical=(-0.2834, 0.9943),
        edges=[("inf", (INF, 1), "f")],
    ),
    "sunrade": cases(
        spread=[uniform(-1.1, 1.1), uniform(-1.1, 1.1), uniform(0.40, 0.41)],
        bench_spread=[uniform(-1, 1), uniform(-1, 1), uniform(0.40, 0.41)],
        good=(0.151, -0.972, 0.409),
        ordinary=(0.2, -0.97, 0.409),
        typical=(0.9545, -0.2780, 0.4090),
        edges=[("negative-zero", (1, -0.0, 0), "f")],
    ),
    "objradec": cases(
        spread=[
            uniform(0.1, 10),
            uniform(-math.pi, math.pi),
            uniform(-1.5, 1.5),
            uniform(-1, 1),
            uniform(-1, 1),
            uniform(0.40, 0.41),
        ],
        bench_spread=[
            uniform(0.3, 5),
            uniform(-math.pi, math.pi),
            uniform(-1, 1),
            uniform(-1, 1),
            uniform(-1, 1),
            uniform(0.40, 0.41),
        ],
        good=(1.5, 1.0, 0.1, 0.15, -0.97, 0.409),
        ordinary=(1.3, 2.0, 0.1, 0.2, -0.97, 0.409),
        typical=(0.63, 1.29, -0.21, 0.9545, -0.2780, 0.4090),
        edges=[("sun-place", (0, 0, 0, 0.15, -0.97, 0.409), "f")],
    ),
    "transit": cases(
        spread=[
            uniform(0, 360),
            uniform(-180, 180),
            uniform(0, 24),
            uniform(0, 24),
            uniform(0, 24),
        ],
        bench_spread=[
            uniform(0, 360),
            uniform(-180, 180),
            uniform(0, 24),
            uniform(17, 23),
            uniform(3, 7),
        ],
        good=(100.0, 15.0, 5.0, 20.0, 4.0),
        ordinary=(100.0, 15.0, 5.5, 20.0, 4.0),
        typical=(174.2, 16.37, 11.2, 18.5, 4.25),
        edges=(
            # The hour angle around the clock, a window across midnight and one within a day.
            [("window-20-4-at-%dh" % h, (-SIDEREAL * h, 0, 0, 20, 4), "p") for h in (21, 3, 13, 11)]
            + [("across-midnight", (-SIDEREAL * 12, 0, 0, 20, 4), "pf")]
            + [
                ("window-2-10-at-%dh" % h, (-SIDEREAL * h, 0, 0, 2, 10), "p")
                for h in (5, 1, 23, 18, 2, 10)
            ]
            + [
                ("window-2-10-at-minus-24h", (SIDEREAL * 24, 0, 0, 2, 10), "p"),
                ("no-window", (0, 0, 0, 3, 3), "pf"),
                ("count-past-int32", (0, 0, 1e12, 2, 10), "f"),
            ]
        ),
    ),
    "riseset": cases(
        spread=[
            uniform(0, 2 * math.pi),
            uniform(0, 24),
            uniform(-23.5, 23.5),
            uniform(-180, 180),
            uniform(-90, 90),
            uniform(-1, 18),
        ],
        bench_spread=[
            uniform(0, TAU),
            uniform(0, 24),
            uniform(-23, 23),
            uniform(-180, 180),
            uniform(-60, 60),
            uniform(0, 18),
        ],
        good=(0.0, 0.0, 0.0, 15.0, 50.0, 0.833),
        ordinary=(0.3, 1.2, 5.0, 15.0, 50.0, 18.0),
        typical=(6.0, 23.6, -2.5, 16.37, 48.2, 12.0),
        edges=[
            ("equinox", (0, 0, 0, 15, 50, 0.833), "pf"),
            ("no-night", (1.5707963267948966, 6, 23.4, 15, 50, 18), "pf"),
            ("depression-90", (0, 0, 0, 0, 0, 90), "p"),
            ("depression-minus-90", (0, 0, 0, 0, 0, -90), "p"),
            ("pole", (0, 0, 0, 0, FromTable(90.0), 0), "f"),
        ],
    ),
    "objaltaaz": cases(
        spread=[uniform(-48, 48), uniform(0, 24), uniform(-90, 90), uniform(-90, 90)],
        bench_spread=[uniform(0, 24), uniform(0, 24), uniform(-90, 90), uniform(-60, 60)],
        good=(0.0, 0.0, 0.0, 50.0),
        ordinary=(10.0, 5.0, 20.0, 50.0),
        typical=(9.82, 11.2, 34.5, 48.2),
        edges=[
            ("transit", (0, 0, 0, 50), "p"),
            ("hour-angle-6h", (6, 0, 0, 50), "p"),
            ("hour-angle-12h", (12, 0, 0, 50), "p"),
            ("below-horizon", (0, 13, 30, 50), "pf"),
            ("pole", (3, 0, 20, 90), "p"),
            ("zenith", (0, 0, 50, 50), "p"),
            ("south", (0, 0, -45, 50), "p"),
            ("azimuth-360", (-1e-15, 0, 0, 90), "f"),
            ("v-int32-edge", (FromTable(51539607540.0, -1), 0, 0, 50), "f"),
            ("v-past-int32", (FromTable(51539607540.0), 0, 0, 50), "f"),
            # Geometric altitude exactly -5.11 (the refraction divides by zero) and
            # exactly -20 (no refraction applied), found by a search over the ulps.
            ("alt-minus-5.11", (0.0, 0.0, 7.641293956628848, -87.46870604337114), ""),
            ("alt-minus-20", (0.0, 0.0, -31.574835148100856, 78.42516485189913), ""),
        ],
    ),
    "moonpos": cases(
        spread=[uniform(-2e5, 2e5), uniform(0.40, 0.41)],
        bench_spread=[uniform(-4e4, 4e4), uniform(0.40, 0.41)],
        good=(0.0, 0.409),
        ordinary=(9000.5, 0.409),
        typical=(8841.9, 0.4090),
        edges=[
            ("j2000-obliquity", (0, 0.40909280402840346), "p"),
            ("minus-900", (-900, 0.409), "p"),
            ("3e12", (3e12, 0.409), "pf"),  # past the cap of Kepler's equation
            ("1e15", (1e15, 0.409), "p"),
            ("0", (0, 0.409), "f"),
            ("2.41e12", (2.41e12, 0.409), "f"),
            # Alternates between two neighbouring doubles until the pass cap.
            ("alternating", (2507577366462.282, 0.409), "f"),
            ("1e300", (1e300, 0.409), "f"),
            ("nan-ecl", (0, NAN), "f"),
            ("kepler-cap-negative", (-3e12, 0.409), ""),
        ],
    ),
    "sunradec": cases(
        spread=[uniform(0.98, 1.02), uniform(-200, 200), uniform(0.40, 0.41)],
        bench_spread=[uniform(0.98, 1.02), uniform(0, TAU), uniform(0.40, 0.41)],
        good=(0.983, 4.87, 0.409),
        ordinary=(0.99, 4.9, 0.409),
        typical=(0.9943, 6.0, 0.4090),
        edges=[("unreduced", (-1, 7.5, 0.409), "f")],
    ),
    "appradec": cases(
        spread=[uniform(0, 24), uniform(-90, 90), uniform(2.3e6, 2.6e6)],
        bench_spread=[uniform(0, 24), uniform(-89, 89), uniform(2.4e6, 2.5e6)],
        good=(2.74, 49.2, 2462000.5),
        ordinary=(5.5, 20.0, 2460385.0),
        typical=(11.2, 34.5, 2460384.395833),
        edges=[("pole", (0, 90, J2000 + 36525), "f")],
    ),
    "normradec": cases(
        spread=[uniform(0, 24), uniform(-90, 90), uniform(2.3e6, 2.6e6)],
        bench_spread=[uniform(0, 24), uniform(-89, 89), uniform(2.4e6, 2.5e6)],
        good=(2.74, 49.2, 2462000.5),
        ordinary=(5.5, 20.0, 2460385.0),
        typical=(11.2, 34.5, 2460384.395833),
        edges=[("far", (12, -45, 1e100), "f")],
    ),
    "phasec": cases(
        spread=[uniform(0.98, 1.02), uniform(0.1, 5), uniform(0.05, 6)],
        bench_spread=[uniform(0.98, 1.02), uniform(1, 3), uniform(0.5, 2.5)],
        good=(1.0, 1.0, 1.0),
        ordinary=(1.0, 1.5, 0.8),
        typical=(0.9943, 0.63, 1.21),
        edges=[
            ("opposition", (1, 2, 1), "p"),
            ("equilateral", (1, 1, 1), "p"),
            ("right-angle", (2**0.5, 1, 1), "p"),
            ("no-triangle", (3, 1, 1), "pf"),
            ("zero-dist", (1, 1, 0), "f"),
        ],
    ),
    "extcalc": cases(
        spread=[uniform(0, 0.5), uniform(-5, 90), uniform(0, 5000)],
        bench_spread=[uniform(0, 0.3), uniform(5, 90), uniform(0, 3000)],
        good=(0.05, 30.0, 0.0),
        ordinary=(0.05, 30.0, 2000.0),
        typical=(0.1, 34.5, 360.0),
        edges=[
            ("zenith", (0.05, 90, 0), "p"),
            ("horizon", (0.05, 0, 0), "p"),
            ("below-horizon", (0.05, -3, 0), "p"),
            ("near-air-mass-pole", (0.05, -2.18, 0), "p"),
            ("airmass-pole", (0.05, -2.175107482330482, 0), "f"),
            ("alt-minus-5.11", (0.2, -5.11, 100.0), ""),
            ("alt-minus-20", (0.2, -20.0, 100.0), ""),
        ],
    ),
    "phasemag": cases(
        spread=[uniform(0, 180)],
        bench_spread=[uniform(0, 120)],
        good=(30.0,),
        ordinary=(40.0,),
        typical=(52.0,),
        edges=[("180", (180,), "f")],
    ),
    "fwscmag": cases(
        spread=[uniform(0, 180), uniform(0.1, 10), uniform(0, 1), uniform(-1, 0), uniform(0, 1)],
        bench_spread=[
            uniform(0, 120),
            uniform(0.5, 5),
            uniform(0.8, 0.95),
            uniform(-0.7, -0.5),
            uniform(0.9, 0.99),
        ],
        good=(30.0, 1.0, 0.9, -0.6, 0.95),
        ordinary=(40.0, 1.0, 0.9, -0.6, 0.95),
        typical=(52.0, 1.0, 0.9, -0.6, 0.95),
        edges=[
            ("quadrature", (90, 2, 0.5, -0.3, 0.7), "p"),
            ("pole", (180, 1, 1, -0.6, 0.95), "pf"),
            ("opposition", (0, 1, 0.9, -1, 0.95), "p"),
            ("d2g-0", (30, 0, 0.9, -0.6, 0.95), "pf"),
        ],
    ),
    "centr": cases(
        spread=[whole(0, 4), whole(0, 4), whole(0, 4), whole(0, 4)],
        bench_spread=[whole(0, 512), uniform(200, 300), whole(0, 512), uniform(200, 300)],
        good=(3.0, 1.0, 5.0, 5.0),
        typical=(250.0, 251.37, 12.0, 9.62),
        edges=(
            [
                ("grid-%g-%g" % (x, y), (x, 1.0, y, 1.0), "p")
                for x in (0.0, 1.0, 2.0)
                for y in (0.0, 1.0, 2.0)
            ]
            + [("nan", (3, 1, NAN, 5), "f")]
        ),
    ),
    "centrin": cases(
        spread=[
            whole(0, 4),
            whole(0, 4),
            pick(-0.5, 0, 0.5),
            whole(0, 4),
            whole(0, 4),
            pick(-0.5, 0, 0.5),
        ],
        bench_spread=[
            whole(0, 512),
            uniform(200, 300),
            pick(-0.5, 0.5),
            whole(0, 512),
            uniform(200, 300),
            pick(-0.5, 0.5),
        ],
        good=(3.0, 1.0, 0.5, 5.0, 5.0, 0.0),
        typical=(250.0, 251.37, -0.5, 12.0, 9.62, 0.5),
        edges=[("half", (3, 1, 0.5, 5, 5, 0), "f")],
    ),
    "centrout": cases(
        spread=[uniform(0, 100), uniform(0, 100), uniform(0, 1000), uniform(0, 1000)],
        bench_spread=[uniform(200, 300), uniform(200, 300), whole(0, 5120), whole(0, 5120)],
        good=(1.5, 2.0, 10.0, 20.0),
        typical=(251.37, 9.62, 2500.0, 120.0),
        edges=[("grid", (1.5, 2, 10, 20), "f")],
    ),
    "pythc": cases(
        spread=[uniform(-10, 10), uniform(-10, 10)],
        bench_spread=[uniform(-100, 100), uniform(-100, 100)],
        good=(3.0, 4.0),
        edges=[("overflow", (1e200, 1e200), "f")],
    ),
    "pytha": cases(
        spread=[uniform(-10, 10), uniform(-10, 10)],
        bench_spread=[uniform(0, 50), uniform(50, 100)],
        good=(3.0, 5.0),
        edges=[("underflow", (1e-200, 1e-201), "f")],
    ),
}


def _check():
    """Every routine has its cases, each of the routine's arity, ids unique."""
    assert sorted(ROUTINE_CASES) == sorted(NAMES)
    for name, c in ROUTINE_CASES.items():
        for args in [c.spread, c.bench_spread, c.good, c.ordinary, c.typical] + [
            e[1] for e in c.edges
        ]:
            assert len(args) == ARITY[name], (name, args)
        assert len({e[0] for e in c.edges}) == len(c.edges), name


_check()

# (name, number of arguments, result format, arguments of the known-good call)
GOOD_CALLS = [(name, n, fmt, ROUTINE_CASES[name].good) for name, n, fmt in ROUTINES]


def edge_calls(where=None):
    """(name, id, arguments) of every edge call in table order; with where
    ("p" or "f"), only those the named written table carries."""
    return [
        (name, ident, args)
        for name in NAMES
        for ident, args, tables in ROUTINE_CASES[name].edges
        if where is None or where in tables
    ]


# ---- comparing the results of the calls -------------------------------------


def bits(result):
    """A result as comparable bits: float.hex per float (NaN included)."""
    if isinstance(result, tuple):
        return tuple(bits(x) for x in result)
    if isinstance(result, float):
        return float.hex(result)
    return repr(result)


def shape_ok(result, fmt):
    """The result format's shape: a bare float for "d", else a tuple."""
    kinds = {"d": float, "i": int}
    if fmt == "d":
        return type(result) is float
    return (
        type(result) is tuple
        and len(result) == len(fmt)
        and all(type(x) is kinds[c] for x, c in zip(result, fmt))
    )
