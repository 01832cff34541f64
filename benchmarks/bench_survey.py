"""Cost of a night's survey of many comets (quelmkit.plan.night_survey), in
this process: the altitude kernel of the track, and survey_night whole.

Not a test: it prints figures and asserts nothing.

- Track.altitude and Track.hour_angle on one block's samples (2,048
  comets x 145 times through the night), best of 10;
- survey_night over N comets (bench_tool.element_file) on one thread and
  on the default threads: wall seconds, and the memory it keeps (bytes a
  comet) and at its peak (traced by tracemalloc, MB).

    python benchmarks/bench_survey.py [--counts 1000,20000,100000]
        [--date YYYY-MM-DD]
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
import time
import tracemalloc
from datetime import date

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def _best(fn, repeats: int) -> float:
    best = float("inf")
    for _ in range(repeats):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def main(argv: list[str]) -> None:
    from bench_tool import element_file
    from quelmkit.data.sites import find_site
    from quelmkit.plan import night_survey, night_table
    from quelmkit.plan.comet_track import Track
    from quelmkit.plan.request import Settings
    from quelmkit.sky.elements import read_elements
    from quelmkit.sky.places import Orbits

    ap = argparse.ArgumentParser(prog="bench_survey.py")
    ap.add_argument("--counts", default="1000,20000,100000")
    ap.add_argument("--date", default="2026-01-05", help="the night, YYYY-MM-DD")
    opts = ap.parse_args(argv)
    site, settings = find_site("kitt-peak"), Settings()
    nights = night_table.night_table([date.fromisoformat(opts.date)], site, settings)
    noon = float(nights.noon[0])
    folder = tempfile.mkdtemp(prefix="bench-survey-")
    try:
        counts = [int(c) for c in opts.counts.split(",") if c]
        _, comets, _ = read_elements(element_file(folder, max(counts + [2048])))
        block = Orbits.of(comets[:2048])
        t0 = np.full(len(block), noon)
        track = Track(block.column(), t0, 1.0, site, settings)
        grid = t0[:, None] + np.linspace(0.0, 1.0, 145)
        alt = _best(lambda: track.altitude(grid), 10)
        ha = _best(lambda: track.hour_angle(grid), 10)
        print(f"Kitt Peak, night of {opts.date}; precise chain, topocentric")
        print(f"Track on 2,048 x 145: altitude {alt * 1e3:.2f} ms, hour angle {ha * 1e3:.2f} ms")
        heads = f"{'1 thread s':>11} {'threads s':>10} {'kept B/comet':>13} {'peak MB':>8}"
        print(f"{'comets':>8} {heads}")
        threads = night_survey.MAX_THREADS
        with np.errstate(invalid="ignore", divide="ignore"):
            for count in counts:
                orbits = Orbits.of(comets[:count])

                def survey(orbits: Orbits = orbits) -> object:
                    return night_survey.survey_night(orbits, nights, 0, site, settings)

                night_survey.MAX_THREADS = 1
                one = _best(survey, 2)
                night_survey.MAX_THREADS = threads
                many = _best(survey, 2)
                tracemalloc.start()
                kept = survey()
                now, peak = tracemalloc.get_traced_memory()
                tracemalloc.stop()
                del kept
                print(f"{count:8,d} {one:11.3f} {many:10.3f} {now / count:13.0f} {peak / 1e6:8.1f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
