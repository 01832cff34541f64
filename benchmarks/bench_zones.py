"""Cost of a time zone's offsets over long arrays of instants.

Not a test: it prints a table and asserts nothing.

times.offsets_minutes is timed on arrays of instants every 61 s from
2025 January 1 in St John's (two changes a year, on half hours), cold (the
memo of hourly offsets emptied first) and warm (a second call), and
times.offset_changes over spans of one to fifty years.

    python benchmarks/bench_zones.py [--repeats 3]
"""

from __future__ import annotations

import argparse
import time

import numpy as np
from quelmkit.sky import times
from zoneinfo import ZoneInfo

START = 2460676.5  # 2025 January 1, 0h UT
ZONE = ZoneInfo("America/St_Johns")


def best_of(repeats: int, fn, before=lambda: None) -> float:
    best = np.inf
    for _ in range(repeats):
        before()
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()

    clear = times._HOUR_OFFSETS.clear
    print("offsets_minutes, America/St_Johns, an instant every 61 s")
    print(f"{'instants':>9} {'days':>7} {'cold ms':>8} {'warm ms':>8} {'warm ns/instant':>16}")
    for n in (1_000, 100_000, 1_000_000):
        jd = START + np.arange(n) * (61 / 86400)
        cold = best_of(args.repeats, lambda jd=jd: times.offsets_minutes(jd, ZONE), clear)
        times.offsets_minutes(jd, ZONE)
        warm = best_of(args.repeats, lambda jd=jd: times.offsets_minutes(jd, ZONE))
        print(
            f"{n:9d} {n * 61 / 86400:7.1f} {cold * 1e3:8.1f} {warm * 1e3:8.1f} "
            f"{warm / n * 1e9:16.1f}"
        )

    print()
    print("offset_changes, America/St_Johns, sampled daily")
    print(f"{'years':>6} {'changes':>8} {'cold ms':>8}")
    for years in (1, 10, 50):
        end = START + years * 365.25
        cold = best_of(
            args.repeats, lambda end=end: times.offset_changes(START, end, ZONE, 1.0), clear
        )
        changes = len(times.offset_changes(START, end, ZONE, 1.0)) - 1
        print(f"{years:6d} {changes:8d} {cold * 1e3:8.1f}")


if __name__ == "__main__":
    main()
