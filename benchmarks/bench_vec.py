"""Nanoseconds per element of the quelmkit.vec ufuncs over 10^6 elements.

For each routine: the ufunc (into preallocated out= arrays); the plain C++
loop over the same core function on the same arrays (_bench_floor, the
compute floor) and the ufunc's ratio to it; the scalar quelm3 routine called
in a Python loop (timed on fewer elements and scaled) and the ufunc's
speed-up over it; and the nearest pyerfa ufunc or NumPy expression, where
one exists, timed on equivalent inputs.

Build the helpers first (see benchmarks/README.md), then:
    PYTHONPATH=tests python benchmarks/bench_vec.py [--build-dir build/bench] [-n 1000000]
"""

import argparse
import functools
import math
import os
import platform
import sys
import time
import warnings

import numpy as np
import quelm3
from helpers import load_helper
from quelmkit import vec
from support.cases import ROUTINE_CASES, sample

HERE = os.path.dirname(os.path.abspath(__file__))

RESULT_TYPES = {"gdate": [np.int32, np.int32, np.float64]}


def nearest(name, cols):
    """(label, callable) of the nearest pyerfa ufunc or NumPy expression,
    with its inputs converted beforehand so that only the call is timed."""
    out = []
    try:
        import erfa
    except ImportError:
        erfa = None
    d2r = math.pi / 180
    h2r = math.pi / 12
    if erfa is not None:
        if name == "jday":
            iy, im, iday = (c.astype(np.int32) for c in cols[:3])
            out.append(("erfa.cal2jd", lambda: erfa.cal2jd(iy, im, iday)))
        elif name == "gdate":
            (jd,) = cols
            out.append(("erfa.jd2cal", lambda: erfa.jd2cal(jd, 0.0)))
        elif name == "lst":
            jd = cols[1]
            out.append(("erfa.gmst82", lambda: erfa.gmst82(jd, 0.0)))
        elif name == "sunpos":
            jd = cols[0] + (2451545 - 1.5)
            out.append(("erfa.epv00 (Earth, full series)", lambda: erfa.epv00(jd, 0.0)))
        elif name == "moonpos":
            jd = cols[0] + (2451545 - 1.5)
            if hasattr(erfa, "moon98"):
                out.append(("erfa.moon98", lambda: erfa.moon98(jd, 0.0)))
        elif name == "objaltaaz":
            ha, dec, phi = (cols[0] - cols[1]) * h2r, cols[2] * d2r, cols[3] * d2r
            out.append(("erfa.hd2ae (no refraction)", lambda: erfa.hd2ae(ha, dec, phi)))
        elif name in ("appradec", "normradec"):
            ra, de, jd = cols[0] * h2r, cols[1] * d2r, cols[2]
            rot = erfa.rxp if name == "appradec" else erfa.trxp
            out.append(
                (
                    "erfa.pmat76 + " + rot.__name__ + " + c2s",
                    lambda: erfa.c2s(rot(erfa.pmat76(jd, 0.0), erfa.s2c(ra, de))),
                )
            )
    if name == "pythc":
        a, b = cols
        out.append(("np.hypot", lambda: np.hypot(a, b)))
        out.append(("np.sqrt(a*a + b*b)", lambda: np.sqrt(a * a + b * b)))
    elif name == "pytha":
        b, c = cols
        out.append(("np.sqrt(c*c - b*b)", lambda: np.sqrt(c * c - b * b)))
    elif name == "centrout":
        x0, y0, i, j = cols
        out.append(("np.hypot(x0*10 - i, y0*10 - j)", lambda: np.hypot(x0 * 10 - i, y0 * 10 - j)))
    elif name == "suncoords":
        lon, r = cols
        out.append(("np.cos(lon)*r, r*np.sin(lon)", lambda: (np.cos(lon) * r, r * np.sin(lon))))
    elif name == "sunradec":
        r, lon, ecl = cols

        def sunradec_numpy():
            x, y = np.cos(lon) * r, np.sin(lon) * r
            ye, ze = np.cos(ecl) * y, y * np.sin(ecl)
            ra = np.arctan2(ye, x) % (2 * math.pi) / math.pi * 12
            return ra, np.arctan2(ze, np.hypot(x, ye)) / math.pi * 180

        out.append(("NumPy, same closed form", sunradec_numpy))
    return out


def best_ns(fn, n, repeats):
    best = math.inf
    for _ in range(repeats):
        t0 = time.perf_counter_ns()
        fn()
        best = min(best, time.perf_counter_ns() - t0)
    return best / n


def time_nearest(name, cols, repeats, budget_ns=3e8):
    """Each equivalent on as many elements as fit in about budget_ns a run
    (some pyerfa series take microseconds an element)."""
    probe = [c[:1000] for c in cols]
    timed = []
    for k, (label, fn) in enumerate(nearest(name, probe)):
        m = int(min(len(cols[0]), max(1000, budget_ns / best_ns(fn, 1000, 1))))
        fn = nearest(name, [c[:m] for c in cols])[k][1]
        timed.append((label, best_ns(fn, m, repeats)))
    return timed


def python_loop_ns(f, cols, n):
    rows = list(zip(*(c[:n].tolist() for c in cols)))

    def run():
        for row in rows:
            f(*row)

    return best_ns(run, n, 3)


def same_bits(a, b):
    if a.dtype != np.float64:
        return np.array_equal(a, b)
    an, bn = np.isnan(a), np.isnan(b)
    return np.array_equal(an, bn) and np.array_equal(a.view(np.int64)[~an], b.view(np.int64)[~bn])


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build-dir", default=os.path.join(HERE, "..", "build", "bench"))
    p.add_argument("-n", type=int, default=1_000_000, help="elements per array")
    p.add_argument("--python-n", type=int, default=20_000, help="elements for the Python loop")
    p.add_argument("--repeats", type=int, default=5)
    p.add_argument("routines", nargs="*", help="only these routines")
    args = p.parse_args()

    try:
        _bench_floor = load_helper("_bench_floor", args.build_dir)
    except ImportError:
        sys.exit(
            f"no _bench_floor in {args.build_dir}/benchmarks: build it as benchmarks/README.md says"
        )

    names = args.routines or vec.__all__
    n = args.n
    print(
        f"quelmkit.vec, {n} float64 elements per argument, best of {args.repeats}; "
        f"NumPy {np.__version__}, Python {platform.python_version()}, {platform.machine()}"
    )
    print("ns/el: nanoseconds per element.  C++ loop: the core function in a plain loop.")
    print("py loop: quelm3 called per element from Python, on the first "
          f"{args.python_n} elements.\n")  # fmt: skip
    header = (
        f"{'routine':<10} {'vec ns/el':>9} {'C++ ns/el':>9} {'vec/C++':>7} "
        f"{'py ns/el':>8} {'speed-up':>8}   nearest equivalent: ns/el (its time / vec's)"
    )
    print(header)
    print("-" * len(header))
    warnings.simplefilter("ignore")  # pyerfa warns of dubious years; not timed separately
    rng = np.random.default_rng(2024)
    misses = []
    for name in names:
        f = getattr(vec, name)
        cols = [sample(s, rng, n) for s in ROUTINE_CASES[name].bench_spread]
        types = RESULT_TYPES.get(name, [np.float64] * f.nout)
        outs = tuple(np.empty(n, t) for t in types)
        floor_outs = tuple(np.empty(n, t) for t in types)
        kw = {"out": outs if f.nout > 1 else outs[0]}
        t_vec = best_ns(functools.partial(f, *cols, **kw), n, args.repeats)
        t_cpp = _bench_floor.run(name, tuple(cols), floor_outs, args.repeats)
        if not all(same_bits(a, b) for a, b in zip(outs, floor_outs)):
            print(f"!! {name}: the ufunc and the C++ loop disagree")
        t_py = python_loop_ns(getattr(quelm3, name), cols, min(n, args.python_n))
        ratio = t_vec / t_cpp
        if ratio > 1.2:
            misses.append(name)
        others = time_nearest(name, cols, args.repeats)
        first = ", ".join(f"{lab}: {t:.1f} ({t / t_vec:.2f}x)" for lab, t in others[:1])
        print(
            f"{name:<10} {t_vec:9.2f} {t_cpp:9.2f} {ratio:7.3f} {t_py:8.0f} "
            f"{t_py / t_vec:7.1f}x   {first}"
        )
        for lab, t in others[1:]:
            print(f"{'':<58}   {lab}: {t:.1f} ({t / t_vec:.2f}x)")
    print()
    if misses:
        print("above 1.2x the C++ loop: " + ", ".join(misses))
    else:
        print("every ufunc within 1.2x the C++ loop")


if __name__ == "__main__":
    main()
