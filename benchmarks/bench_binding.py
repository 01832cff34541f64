"""Nanoseconds per call of every quelm3 routine from Python.

Each routine is timed with typical arguments, against the same call into
_bench_null, which parses and builds exactly the same formats (quelm3's own
marshalling, derived from the same signatures) but computes nothing: the
ratio shows how much of a call is the binding and how much the routine.
Then the nearest equivalents in pyerfa and PyEphem, called the same way.

Build the helpers first (see benchmarks/README.md), then:
    PYTHONPATH=tests python benchmarks/bench_binding.py [--build-dir build/bench]
"""

import argparse
import os
import platform
import sys
import timeit
import warnings

import quelm3
from helpers import load_helper
from support.cases import ROUTINE_CASES
from support.routines import NAMES

HERE = os.path.dirname(os.path.abspath(__file__))

# Typical arguments per routine, in table order.
ARGS = {name: ROUTINE_CASES[name].typical for name in NAMES}


def per_call_ns(stmt, env, number, repeats, calls=1):
    t = timeit.Timer(stmt, globals=env).repeat(repeats, number)
    return min(t) / number / calls * 1e9


def paired_ns(stmt, f, g, number, repeats):
    """stmt with f and with g, timed in turn so that both see the same load."""
    tf = timeit.Timer(stmt, globals={"f": f})
    tg = timeit.Timer(stmt, globals={"f": g})
    best_f = best_g = float("inf")
    for _ in range(repeats):
        best_f = min(best_f, tf.timeit(number))
        best_g = min(best_g, tg.timeit(number))
    return best_f / number * 1e9, best_g / number * 1e9


def call_stmt(args):
    return "f(" + ", ".join(repr(a) for a in args) + ")"


def equivalents():
    """(label, routine it stands beside, statement, globals, calls per statement)."""
    out = []
    try:
        import erfa
    except ImportError:
        erfa = None
    if erfa is not None:
        env = {"erfa": erfa}
        out += [
            ("erfa.cal2jd", "jday", "erfa.cal2jd(2024, 3, 14)", env, 1),
            ("erfa.jd2cal", "gdate", "erfa.jd2cal(2460384.395833, 0.0)", env, 1),
            ("erfa.gmst82", "lst", "erfa.gmst82(2460384.395833, 0.0)", env, 1),
            (
                "erfa.pmat76 + rxp + c2s",
                "appradec",
                "erfa.c2s(erfa.rxp(erfa.pmat76(2460384.395833, 0.0), erfa.s2c(2.93, 0.60)))",
                env,
                1,
            ),
            ("erfa.hd2ae", "objaltaaz", "erfa.hd2ae(-0.36, 0.60, 0.84)", env, 1),
        ]
        if hasattr(erfa, "moon98"):
            out.append(("erfa.moon98", "moonpos", "erfa.moon98(2460384.395833, 0.0)", env, 1))
    try:
        import ephem
    except ImportError:
        ephem = None
    if ephem is not None:
        # compute() only records the date: the work is done when a result is
        # first read, so each statement reads ra.  PyEphem also keeps the last
        # date's Sun and precession; two dates in turn make every call
        # compute afresh.
        d1, d2 = ephem.Date("2024/3/14 21:30"), ephem.Date("2024/3/15 21:30")
        comet = ephem.EllipticalBody()
        comet._inc, comet._Om, comet._om = 12.9, 41.7, 102.3
        comet._a, comet._e = 0.5 / (1 - 0.97), 0.97
        comet._M, comet._epoch_M, comet._epoch = 359.5, d1, ephem.Date("2000/1/1.5")
        env = {"ephem": ephem, "sun": ephem.Sun(), "comet": comet, "d1": d1, "d2": d2}
        new_sun = "s = ephem.Sun(); s.compute({0}); s.ra"
        out += [
            ("ephem.Sun().compute(d); .ra", "sunpos",
             new_sun.format("d1") + "; " + new_sun.format("d2"), env, 2),
            ("sun.compute(d); .ra", "sunpos", "sun.compute(d1); sun.ra; sun.compute(d2); sun.ra",
             env, 2),
            ("comet.compute(d); .ra", "truear",
             "comet.compute(d1); comet.ra; comet.compute(d2); comet.ra", env, 2),
        ]  # fmt: skip
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build-dir", default=os.path.join(HERE, "..", "build", "bench"))
    p.add_argument("--number", type=int, default=50_000, help="calls per timing")
    p.add_argument("--repeats", type=int, default=21)
    args = p.parse_args()

    try:
        _bench_null = load_helper("_bench_null", args.build_dir)
    except ImportError:
        sys.exit(
            f"no _bench_null in {args.build_dir}/benchmarks: build it as benchmarks/README.md says"
        )

    loop = per_call_ns("pass", {}, args.number, args.repeats)
    print(
        f"quelm3 per call, best of {args.repeats} x {args.number} calls; "
        f"Python {platform.python_version()}, {platform.machine()}"
    )
    print(f"null: the same parse and build with no computation.  timeit's loop: {loop:.1f} ns\n")
    header = f"{'routine':<10} {'quelm3 ns':>9} {'null ns':>8} {'quelm3/null':>11}"
    print(header)
    print("-" * len(header))
    q3 = {}
    for name, a in ARGS.items():
        q3[name], t_null = paired_ns(
            call_stmt(a), getattr(quelm3, name), getattr(_bench_null, name), args.number,
            args.repeats,
        )  # fmt: skip
        print(f"{name:<10} {q3[name]:9.1f} {t_null:8.1f} {q3[name] / t_null:11.2f}")

    print()
    header = f"{'nearest equivalent':<28} {'ns/call':>9}  {'beside':<10} {'its time / quelm3':>17}"
    print(header)
    print("-" * len(header))
    warnings.simplefilter("ignore")
    for label, beside, stmt, env, calls in equivalents():
        number = (
            max(1000, args.number // 20) if "ephem" in stmt or "compute" in stmt else args.number
        )
        t = per_call_ns(stmt, env, number, args.repeats, calls)
        print(f"{label:<28} {t:9.1f}  {beside:<10} {t / q3[beside]:17.2f}")


if __name__ == "__main__":
    main()
