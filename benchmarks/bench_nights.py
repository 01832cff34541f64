"""Cost of the night finders: calls to the altitude function, elements, wall time.

Not a test: it prints a table and asserts nothing.

The rise/set finder is timed on rows of fixed stars at a mid-northern site,
each row's altitude a linear interpolation in a half-hourly table (as the tool
interpolates comet places), over one day from local noon, with a minimum
altitude and a dark sub-span.  dark_windows is timed over 1 to 36,600 nights.

    python benchmarks/bench_nights.py [--repeats 5]
"""

from __future__ import annotations

import argparse
import time

import numpy as np
from quelmkit.plan import nights
from quelmkit.sky.places import Q

T0 = 2460850.0  # 2025 June 24, 12h UT


def interpolating_rows(n: int, rng):
    """f(t) for n stars: linear interpolation of a half-hourly table of
    altitudes, row i for star i."""
    ra, de = rng.uniform(0, 24, n), rng.uniform(-60, 85, n)
    step = 1 / 48
    knots = T0 - 0.5 + np.arange(0, 3, step)
    lst, _ = Q.lst(7.75, knots)
    h = np.radians(15 * (lst[None, :] - ra[:, None]))
    d, p = np.radians(de)[:, None], np.radians(48.58)
    table = np.degrees(np.arcsin(np.sin(p) * np.sin(d) + np.cos(p) * np.cos(d) * np.cos(h)))
    rows = np.arange(n)[:, None]

    def f(t):
        x = (t - knots[0]) / step
        i = np.clip(x.astype(np.intp), 0, len(knots) - 2)
        w = x - i
        a = table[rows, i]
        return a + w * (table[rows, i + 1] - a)

    return f


def best_of(repeats: int, fn):
    best = np.inf
    for _ in range(repeats):
        t = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t)
    return best, out


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--repeats", type=int, default=5)
    args = ap.parse_args()
    rng = np.random.default_rng(1)

    print("rise_set_transit: one day, 10-minute samples, level 20 deg, dark sub-span")
    print(f"{'rows':>6} {'calls':>6} {'elem/row':>9} {'f ns/elem':>10} {'f ms':>7} {'total ms':>9}")
    for n in (500, 5000, 20000):
        f = interpolating_rows(n, rng)
        probe = T0 + rng.random((n, 145))
        t_f, _ = best_of(args.repeats, lambda f=f, probe=probe: f(probe))
        ns = t_f / probe.size * 1e9
        t0 = np.full(n, T0)
        dark = (t0 + 0.38, t0 + 0.62)
        wall, p = best_of(
            args.repeats,
            lambda f=f, t0=t0, dark=dark: nights.rise_set_transit(f, t0, t0 + 1, 20.0, within=dark),
        )
        print(
            f"{n:6d} {p.calls:6d} {p.elements / n:9.1f} {ns:10.1f} "
            f"{p.elements * ns / 1e6:7.1f} {wall * 1e3:9.1f}"
        )

    print()
    print("dark_windows at 48.58 N 7.75 E, 18 deg")
    print(f"{'nights':>7} {'total ms':>9} {'us/night':>9}")
    for count in (1, 366, 36600):
        noon = nights.local_mean_noon(2460676.5 + np.arange(count), 7.75)
        wall, _ = best_of(args.repeats, lambda noon=noon: nights.dark_windows(noon, 48.58, 7.75))
        print(f"{count:7d} {wall * 1e3:9.1f} {wall / count * 1e6:9.1f}")


if __name__ == "__main__":
    main()
