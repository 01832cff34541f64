"""The survey of a night for many comets at once: when each rises,
culminates and sets, how high it climbs in the dark, when to look at it,
and its place and brightness then; the comets in blocks on threads.

Everything is computed on arrays.  A "row" of a night's survey is one
comet on one night; the comets' elements come as places.Orbits taken per
row, so 5,000 comets on one night and one comet on 3,650 nights are the
same computation.  The altitude curve of each row comes from its place
computed hourly through the night and interpolated; the times it yields
(rise, set, culmination, the best time) are then computed exactly.
"""

from __future__ import annotations

import os
from typing import Any, Callable

import numpy as np

from ..data.sites import Site
from ..sky.places import Orbits
from ..vec._arrays import Floats
from . import nights
from .comet_track import SCAN_STEP, Track, geometric_level, meridian_transits, refracted
from .night_table import NightTable, sunset_to_sunrise
from .observation import describe_at
from .request import Settings


def survey_rows(
    orbits: Orbits,
    noon: Floats,
    dark_start: Floats,
    dark_end: Floats,
    site: Site,
    settings: Settings,
) -> dict[str, Any]:
    """What each row's comet does in its night (noon to noon): rise, upper
    meridian transit and set, its highest point in the dark window, the hours above
    --min-alt in it, and the best time to observe.  orbits hold one comet
    per row; the night arrays are per row too.  With settings.twilight the
    window is each night's sunset to sunrise instead of the dark window
    given.  Instants are UT Julian days, NaN where there is none."""
    noon = np.asarray(noon, dtype=float)
    if settings.twilight:
        dark_start, dark_end = sunset_to_sunrise(noon, site)
    dark_start = np.asarray(dark_start, dtype=float)
    dark_end = np.asarray(dark_end, dtype=float)
    n = noon.shape[0]
    track = Track(orbits.column(), noon, 1.0, site, settings)
    # Levels are refracted altitudes, as the Alt column gives them.
    whole = nights.rise_set_transit(
        track.altitude, noon, noon + 1, geometric_level(0.0), step=SCAN_STEP
    )
    has_dark = np.isfinite(dark_start)
    s0 = np.where(has_dark, dark_start, noon)
    s1 = np.where(has_dark, dark_end, noon + 1)
    dark = nights.rise_set_transit(
        track.altitude, s0, s1, geometric_level(settings.min_alt), step=SCAN_STEP
    )
    max_time = np.where(has_dark, dark.culmination, np.nan)
    max_alt = np.where(has_dark, refracted(dark.culmination_alt), np.nan)
    observable = has_dark & (max_alt > settings.min_alt)
    best = np.where(observable, max_time, np.nan)
    hours = np.where(has_dark, dark.hours_above, 0.0)
    return {
        "rise": whole.rising,
        "set": whole.setting,
        "up_all_night": whole.always_above,
        "never_rises": whole.never_above,
        "transit": meridian_transits(track, noon),
        "max_time": max_time,
        "max_alt": max_alt,
        "observable": observable,
        "best": best,
        "hours_above": np.where(np.isfinite(hours), hours, 0.0),
        "noon": noon,
        "rows": np.arange(n),
    }


def reference_times(survey: dict[str, Any]) -> Floats:
    """The instant a row describes: the best time, else the comet's highest
    point in the dark window, else local midnight."""
    t = np.where(np.isfinite(survey["best"]), survey["best"], survey["max_time"])
    return np.where(np.isfinite(t), t, survey["noon"] + 0.5)


# Comets per block of a night's survey: a fixed size, so that the results
# (whose root finders stop on the block's widest bracket) do not depend on
# the machine.  Blocks run on threads, since the ufuncs release the GIL;
# smaller blocks or more threads lose more to the GIL than they gain (5,000
# comets: 0.41 s on one thread, 0.32 s on three).
SURVEY_BLOCK = 2048
MAX_THREADS = 4


def _threads(blocks: int) -> int:
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    return max(1, min(cores, blocks, MAX_THREADS))


def survey_night(
    orbits: Orbits,
    table: NightTable,
    k: int,
    site: Site,
    settings: Settings,
    block: int = SURVEY_BLOCK,
) -> dict[str, Any]:
    """Every comet of `orbits` on night k of the table: survey_rows and the
    columns at the reference time of each, at most `block` comets at a time
    (a memory bound; the blocks are also cut to SURVEY_BLOCK)."""
    block = max(1, min(block, SURVEY_BLOCK))

    def one(a: int) -> dict[str, Any]:
        part = orbits.take(slice(a, a + block))
        n = len(part)
        noon = np.full(n, table.noon[k])
        ds = np.full(n, table.dark_start[k])
        de = np.full(n, table.dark_end[k])
        survey = survey_rows(part, noon, ds, de, site, settings)
        at = reference_times(survey)
        cols = describe_at(part, at, site, settings, motion_too=False)
        survey.update(_at_best(cols, survey))
        return survey

    starts = range(0, len(orbits), block)
    if not starts:
        return {}
    parts = _on_threads(one, list(starts), _threads(len(starts)))
    return {key: np.concatenate([p[key] for p in parts]) for key in parts[0]}


def _on_threads(fn: Callable[..., Any], items: list[Any], workers: int) -> list[Any]:
    """[fn(item) for item in items] on `workers` threads, item k on thread
    k % workers; the failure of the first failing item is raised once all
    have stopped.  Plain
    threads: concurrent.futures imports logging, a fortieth of a second."""
    if workers <= 1:
        return [fn(item) for item in items]
    import threading

    out: list[Any] = [None] * len(items)
    errors: list[Any] = []

    def work(first: int) -> None:
        for k in range(first, len(items), workers):
            try:
                out[k] = fn(items[k])
            except BaseException as exc:  # noqa: BLE001 - re-raised in the caller
                errors.append((k, exc))
                return

    threads = [threading.Thread(target=work, args=(w,), daemon=True) for w in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        # The first item's failure, as a loop over the items would raise.
        raise min(errors, key=lambda e: e[0])[1]
    return out


def _at_best(cols: dict[str, Any], survey: dict[str, Any]) -> dict[str, Any]:
    """The columns a list shows for the reference time, and the altitude
    and azimuth at the best time (NaN for a comet not observable)."""
    ok = survey["observable"]
    out = {k: cols[k] for k in ("mag", "elong", "moon_sep", "constellation", "ra", "de",
                                "delta", "r", "alt", "az")}  # fmt: skip
    out["best_alt"] = np.where(ok, cols["alt"], np.nan)
    out["best_az"] = np.where(ok, cols["az"], np.nan)
    return out
