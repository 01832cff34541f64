"""Cost and accuracy of the perturbed motion (quelmkit.sky.perturbed).

Not a test: it prints figures and asserts nothing.

- the night's list over a whole MPC file: two-body, and with the elements
  first carried to the night's midpoint (one integration for the file);
- one comet over 10 years at 1-day steps;
- the cost per comet-year: the whole file carried one year;
- how far the library's two-body motion from elements osculating at the
  night's midpoint strays from the integrated positions over +-12 h;
- through quelm-ephem: the night's list over the whole file with
  --two-body, carried afresh (an empty cache) and from the cache, and one
  comet's ephemerides over 10 years of nights, carried and two-body.

    python benchmarks/bench_perturbed.py [--elements FILE] [--date YYYY-MM-DD]
        [--repeats 3]

The element file defaults to ../shared/data/CometEls-2026-01-03.txt beside
the repository, the date to 2027-01-02.
"""

from __future__ import annotations

import argparse
import io
import os
import tempfile
import time
from pathlib import Path

import numpy as np
from quelmkit import api
from quelmkit.sky import carried_cache, conics, perturbed
from quelmkit.sky.elements import read_elements
from quelmkit.sky.times import calendar_jd

DEFAULT_FILE = Path(__file__).resolve().parents[2] / "shared" / "data" / "CometEls-2026-01-03.txt"
SITE = (48.58, 7.75)  # a mid-northern site, deg


def best_of(repeats: int, fn):
    best = np.inf
    for _ in range(repeats):
        t = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t)
    return best, out


def arcsec_between(u, v):
    cross = np.linalg.norm(np.cross(u, v), axis=-1)
    return np.degrees(np.arctan2(cross, np.einsum("...i,...i->...", u, v))) * 3600


def midnight_of_epoch(comets) -> float:
    """30 days after the file's commonest epoch, JD TT."""
    epochs, counts = np.unique([perturbed.reference_epoch(c) for c in comets], return_counts=True)
    return float(epochs[np.argmax(counts)]) + 30.0


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--elements", type=Path, default=DEFAULT_FILE)
    ap.add_argument("--date", default="2027-01-02", help="the evening, YYYY-MM-DD")
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()
    _, comets, _ = read_elements(args.elements)
    where = api.site(*SITE)
    y, m, d = map(int, args.date.split("-"))
    midnight = calendar_jd(y, m, d) + 1.0 - SITE[1] / 360  # local midnight, JD (TT ~ UT + 69 s)
    print(f"{args.elements.name}: {len(comets)} comets; evening {args.date}")
    start = time.perf_counter()
    print(f"rebound: {perturbed.unavailable() or 'available'}", end="")
    print(f" (imported in {time.perf_counter() - start:.3f} s)")

    two_body, _ = best_of(args.repeats, lambda: api.night(comets, args.date, where))
    carried_s, carried = best_of(args.repeats, lambda: perturbed.carry(comets, midnight))
    kinds = {k: sum(c.how == k for c in carried) for k in ("perturbed", "osculating", "two-body")}
    night_s, _ = best_of(
        args.repeats, lambda: api.night([c.comet for c in carried], args.date, where)
    )
    fresh_s, _ = best_of(args.repeats, lambda: perturbed.carry(comets, midnight_of_epoch(comets)))
    with tempfile.TemporaryDirectory() as cache:
        carried_cache.carry(comets, midnight, Path(cache))
        cached_s, _ = best_of(
            args.repeats, lambda: carried_cache.carry(comets, midnight, Path(cache))
        )
    print("\nthe night's list over the whole file")
    print(f"  two-body                      {two_body:7.3f} s")
    print(f"  carrying to the midpoint      {carried_s:7.3f} s  {kinds}")
    print(f"  carried, then the list        {carried_s + night_s:7.3f} s"
          f"  ({(carried_s + night_s) / two_body:.2f} x two-body)")  # fmt: skip
    print(f"  carrying, 30 days from epoch  {fresh_s:7.3f} s")
    print(f"  carrying, from the cache      {cached_s:7.3f} s")

    comet = api.select(comets, "67P")[0]
    t0 = perturbed.reference_epoch(comet)
    days = t0 + np.arange(0.0, 3653.0)
    one_s, got = best_of(args.repeats, lambda: perturbed.integrate([comet], days))
    print(f"\none comet (67P) 10 years at 1-day steps: {one_s:.3f} s ({got.failure[0] or 'ok'})")

    epoch = np.median([perturbed.reference_epoch(c) for c in comets])
    year_s, got = best_of(1, lambda: perturbed.integrate(comets, [epoch + 365.25]))
    ok = sum(f is None for f in got.failure)
    print(f"whole file, one year: {year_s:.3f} s, {1e3 * year_s / len(comets):.3f} ms "
          f"per comet-year ({ok} of {len(comets)} carried)")  # fmt: skip

    # Elements osculating at the midpoint, moved by two-body motion over the
    # night, against the integration itself at the same instants.
    hours = np.array([-12.0, -6.0, -1.0, 1.0, 6.0, 12.0])
    states = perturbed.integrate(comets, midnight + hours / 24)
    moved = [c for c in carried if c.how == "perturbed"]
    index = [i for i, c in enumerate(carried) if c.how == "perturbed"]
    el = [
        np.array([getattr(c.comet, f) for c in moved])
        for f in ("q", "e", "tp", "peri", "node", "incl")
    ]
    worst_as, worst_km = 0.0, 0.0
    for j, h in enumerate(hours):
        pos, _ = conics.state(*el, np.full(len(moved), midnight + h / 24))
        exact = states.position[index, j]
        worst_as = max(worst_as, float(np.nanmax(arcsec_between(pos, exact))))
        worst_km = max(
            worst_km, float(np.nanmax(np.linalg.norm(pos - exact, axis=1))) * 1.495978707e8
        )
    print(f"\nosculating at the midpoint + two-body over +-12 h vs integrated, "
          f"{len(moved)} comets: worst {worst_as:.2e}\" in heliocentric direction, "
          f"{worst_km:.3g} km")  # fmt: skip

    tool_runs(args.elements, args.date, args.repeats)


def tool_runs(elements: Path, evening: str, repeats: int) -> None:
    """quelm-ephem itself, in this process, with a cache of its own."""
    from datetime import datetime

    from quelmkit.cli import command

    def run(argv: list[str]) -> None:
        out, err = io.StringIO(), io.StringIO()
        assert command.run(argv, out, err, now=datetime(2026, 12, 22)) == 0, err.getvalue()

    with tempfile.TemporaryDirectory() as scratch:
        os.environ["QUELM_CONFIG"] = str(Path(scratch) / "no-config.toml")
        lst = ["-e", str(elements), "--start", evening, "--lat", str(SITE[0]), "--lon",
               str(SITE[1])]  # fmt: skip
        os.environ["QUELM_CACHE_DIR"] = str(Path(scratch) / "cache")
        two, _ = best_of(repeats, lambda: run([*lst, "--two-body"]))
        fresh = np.inf
        for k in range(repeats):
            os.environ["QUELM_CACHE_DIR"] = str(Path(scratch) / f"fresh{k}")
            fresh = min(fresh, best_of(1, lambda: run(lst))[0])
        cached, _ = best_of(repeats, lambda: run(lst))
        print(f"\nquelm-ephem, the night's list over {elements.name} on {evening}")
        print(f"  --two-body                    {two:7.3f} s")
        print(f"  carried, an empty cache       {fresh:7.3f} s  ({fresh / two:.2f} x two-body)")
        print(f"  carried, from the cache       {cached:7.3f} s  ({cached / two:.2f} x two-body)")
        eph = ["67P", "-e", str(elements), "--start", "2027-01-01", "--nights", "3653",
               "--format", "csv", "--lat", str(SITE[0]), "--lon", str(SITE[1])]  # fmt: skip
        two, _ = best_of(repeats, lambda: run([*eph, "--two-body"]))
        carried, _ = best_of(repeats, lambda: run(eph))
        print("quelm-ephem 67P, a row a night for 10 years (3653 rows)")
        print(f"  --two-body {two:.3f} s, carried {carried:.3f} s: the carrying adds "
              f"{carried - two:.3f} s")  # fmt: skip


if __name__ == "__main__":
    main()
