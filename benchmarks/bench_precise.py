"""The cost of the precise Earth, Moon and Alt/Az against the library's own
chain, at the shapes of the tool's benchmark runs.  Prints a table; asserts
nothing.

For each run: the library chain (places.comet_place with the library's
Sun series, then apparent.topocentric_place: mean place of date, the
library's sea-level refraction) and the precise one (sky.topocentric.
comet_pointing and moon_pointing from one Observer: the DE421 Earth and
Moon, the apparent place, refraction for the site's air), with the Moon
(moon.moon_topocentric for the library) at the same times, for the same
comets and times; then the tool's own runs of those shapes, the precise
chain (its default) against --library-chain (the tool before DE421).

    python benchmarks/bench_precise.py [--repeats 5] [--no-tool]
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time
from typing import Any, Callable

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

SITE = (51.48, 0.0, 50.0)  # lat, lon deg, elevation m
JD0 = 2461041.5 + 0.9  # 2026-01-01 21:36 UT


def best_of(fn: Callable[[], Any], repeats: int) -> float:
    best = float("inf")
    for _ in range(repeats):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def orbits_of(count: int) -> Any:
    from bench_tool import element_file
    from quelmkit.sky.elements import read_elements
    from quelmkit.sky.places import Orbits

    with tempfile.TemporaryDirectory() as folder:
        _, comets, _ = read_elements(element_file(folder, count))
    return Orbits.of(comets).column()


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--no-tool", action="store_true", help="leave out the tool's wall times")
    args = ap.parse_args()

    from quelmkit.sky import apparent, moon, places
    from quelmkit.sky import topocentric as tp
    from quelmkit.sky.times import terrestrial_time

    lat, lon, h = SITE
    nights = JD0 + np.arange(3653.0)
    nightly = JD0 + np.arange(0, 0.4, 1 / 144)  # a night every 10 minutes
    cases = [
        ("13 comets, one time", orbits_of(13), np.array([JD0]), []),
        ("13 comets, a night every 10 min", orbits_of(13), nightly, None),
        ("5,000 comets, one time", orbits_of(5000), np.array([JD0]), ["-e", "BIG"]),
        ("5,000 comets, a night every 10 min", orbits_of(5000), nightly, None),
        ("one comet, 10 years at 1-day steps", orbits_of(1), nights,
         ["12P", "--start", "2020-01-01T00:00", "--end", "2030-01-01T00:00", "--step", "1d"]),
    ]  # fmt: skip

    def library(o: Any, jd: Any) -> Any:
        return apparent.topocentric_place(places.comet_place(o, jd), lat, lon, h)

    def precise(o: Any, jd: Any) -> Any:
        observer = tp.Observer.at(jd, terrestrial_time(jd), lat, lon, h)
        air = tp.Air.of_site(h)
        # The Moon as the wired tool will take it: the same observer.
        return tp.comet_pointing(o, observer, air), tp.moon_pointing(observer, air)

    print(f"comet places from the site, best of {args.repeats}")
    print("(library: comet and Moon by the library's chain; precise: comet and Moon from one")
    print(" Observer; us/place: the precise chain's microseconds per comet place)")
    print(f"{'run':<38} {'places':>9} {'library ms':>11} {'precise ms':>11} {'us/place':>9}")
    extra: dict[str, float] = {}
    for label, o, jd, _ in cases:
        n = len(o.q) * len(jd)
        t_lib = best_of(lambda o=o, jd=jd: library(o, jd), args.repeats)
        t_pre = best_of(lambda o=o, jd=jd: precise(o, jd), args.repeats)
        m_lib = best_of(lambda jd=jd: moon.moon_topocentric(jd, lat, lon, h), args.repeats)
        extra[label] = t_pre - (t_lib + m_lib)
        print(f"{label:<38} {n:9d} {(t_lib + m_lib) * 1e3:11.2f} {t_pre * 1e3:11.2f} "
              f"{t_pre / n * 1e6:9.2f}")  # fmt: skip

    # The one-off cost in a fresh process: importing jplephem and
    # skyfield-data and mapping the DE421 kernel.
    import subprocess

    code = ("import time; from quelmkit.sky import bodies; t = time.perf_counter(); "
            "bodies.earth(2461041.5); print((time.perf_counter() - t) * 1e3)")  # fmt: skip
    first = min(
        float(
            subprocess.run(
                [sys.executable, "-c", code], capture_output=True, text=True, check=True
            ).stdout
        )  # fmt: skip
        for _ in range(args.repeats)
    )
    print(f"\nfirst precise Earth in a fresh process (opens DE421): {first:.1f} ms")

    if args.no_tool:
        return
    from bench_tool import element_file, timed

    env = dict(os.environ)
    env.setdefault("QUELM_CONFIG", os.devnull)
    with tempfile.TemporaryDirectory() as folder:
        env["QUELM_CACHE_DIR"] = folder
        big = element_file(folder, 5000)
        print("\nthe tool itself: the precise chain (default) against --library-chain, the")
        print("library's Sun, Moon and refraction alone (the tool before DE421), best of")
        print(f"{args.repeats}, start-up included")
        print(f"{'run':<38} {'library s':>10} {'precise s':>10} {'extra %':>8}")
        for label, _, _, argv in cases:
            if argv is None:
                continue
            argv = [big if a == "BIG" else a for a in argv]
            old, _ = timed(argv + ["--library-chain"], args.repeats, env)
            new, _ = timed(argv, args.repeats, env)
            print(f"{label:<38} {old:10.3f} {new:10.3f} {(new / old - 1) * 100:8.1f}")


if __name__ == "__main__":
    main()
