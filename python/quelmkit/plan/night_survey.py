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
from dataclasses import dataclass, fields
from typing import Any, Callable, Iterator, Mapping

import numpy as np

from ..data.sites import Site
from ..sky.places import Orbits
from ..vec._arrays import Floats
from . import nights
from .comet_track import SCAN_STEP, Track, geometric_level, meridian_transits, refracted
from .night_table import NightTable, sunset_to_sunrise
from .observation import describe_at
from .request import Settings
from .sky_model import air_of

EVENTS = ("rise", "set", "up_all_night", "never_rises", "transit", "max_time", "max_alt",
          "observable", "best", "hours_above", "noon", "rows")  # fmt: skip
AT_BEST = ("mag", "elong", "moon_sep", "constellation", "ra", "de", "delta", "r", "alt", "az",
           "best_alt", "best_az")  # fmt: skip


class _Columns(Mapping[str, np.ndarray]):
    """Read by name too, in field order: the columns of the API's Table and
    of the list's rows."""

    def __getitem__(self, key: str) -> np.ndarray:
        if key not in self._names():
            raise KeyError(key)
        value: np.ndarray = getattr(self, key)
        return value

    def __iter__(self) -> Iterator[str]:
        return iter(self._names())

    def __len__(self) -> int:
        return len(self._names())

    def _names(self) -> tuple[str, ...]:
        return tuple(f.name for f in fields(self))  # type: ignore[arg-type]


@dataclass(eq=False)
class NightRows(_Columns):
    """What each row's comet does in its night: instants are UT Julian
    days, NaN where there is none; altitudes refracted, degrees."""

    rise: np.ndarray  # the first rising in the night (noon to noon)
    set: np.ndarray  # the first setting
    up_all_night: np.ndarray  # bool: above the horizon noon to noon
    never_rises: np.ndarray  # bool: below it noon to noon
    transit: np.ndarray  # the upper meridian passage
    max_time: np.ndarray  # the highest point in the dark window
    max_alt: np.ndarray  # deg, then
    observable: np.ndarray  # bool: max_alt above min_alt in the dark
    best: np.ndarray  # max_time when observable, else NaN
    hours_above: np.ndarray  # h above min_alt in the dark window
    noon: np.ndarray  # the local mean noon that opens the night
    rows: np.ndarray  # the row's index


@dataclass(eq=False)
class Survey(NightRows):
    """A night's comets: their events, and their place and brightness at
    the reference time (the best time, else max_time, else midnight)."""

    mag: np.ndarray  # mag
    elong: np.ndarray  # deg from the Sun
    moon_sep: np.ndarray  # deg from the Moon
    constellation: np.ndarray  # IAU abbreviations
    ra: np.ndarray  # h, astrometric J2000
    de: np.ndarray  # deg
    delta: np.ndarray  # AU from the observer
    r: np.ndarray  # AU from the Sun
    alt: np.ndarray  # deg, refracted
    az: np.ndarray  # deg from north through east
    best_alt: np.ndarray  # deg at the best time, NaN when not observable
    best_az: np.ndarray


def survey_rows(
    orbits: Orbits,
    noon: Floats,
    dark_start: Floats,
    dark_end: Floats,
    site: Site,
    settings: Settings,
) -> NightRows:
    """What each row's comet does in its night (noon to noon): rise, upper
    meridian transit and set, its highest point in the dark window, the hours above
    --min-alt in it, and the best time to observe.  orbits hold one comet
    per row; the night arrays are per row too.  With settings.twilight the
    window is each night's sunset to sunrise instead of the dark window
    given.  Instants are UT Julian days, NaN where there is none."""
    noon = np.asarray(noon, dtype=float)
    air = air_of(site, settings)
    if settings.twilight:
        dark_start, dark_end = sunset_to_sunrise(noon, site, air)
    dark_start = np.asarray(dark_start, dtype=float)
    dark_end = np.asarray(dark_end, dtype=float)
    n = noon.shape[0]
    track = Track(orbits.column(), noon, 1.0, site, settings)
    # Levels are refracted altitudes, as the Alt column gives them.
    whole = nights.rise_set_transit(
        track.altitude, noon, noon + 1, geometric_level(0.0, air), step=SCAN_STEP
    )
    has_dark = np.isfinite(dark_start)
    s0 = np.where(has_dark, dark_start, noon)
    s1 = np.where(has_dark, dark_end, noon + 1)
    dark = nights.rise_set_transit(
        track.altitude, s0, s1, geometric_level(settings.min_alt, air), step=SCAN_STEP
    )
    max_time = np.where(has_dark, dark.culmination, np.nan)
    max_alt = np.where(has_dark, refracted(dark.culmination_alt, air), np.nan)
    observable = has_dark & (max_alt > settings.min_alt)
    best = np.where(observable, max_time, np.nan)
    hours = np.where(has_dark, dark.hours_above, 0.0)
    return NightRows(
        rise=whole.rising,
        set=whole.setting,
        up_all_night=whole.always_above,
        never_rises=whole.never_above,
        transit=meridian_transits(track, noon),
        max_time=max_time,
        max_alt=max_alt,
        observable=observable,
        best=best,
        hours_above=np.where(np.isfinite(hours), hours, 0.0),
        noon=noon,
        rows=np.arange(n),
    )


def reference_times(survey: NightRows) -> Floats:
    """The instant a row describes: the best time, else the comet's highest
    point in the dark window, else local midnight."""
    t = np.where(np.isfinite(survey.best), survey.best, survey.max_time)
    return np.where(np.isfinite(t), t, survey.noon + 0.5)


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
) -> Survey:
    """Every comet of `orbits` on night k of the table: survey_rows and the
    columns at the reference time of each, at most `block` comets at a time
    (a memory bound; the blocks are also cut to SURVEY_BLOCK)."""
    block = max(1, min(block, SURVEY_BLOCK))

    def one(a: int) -> Survey:
        part = orbits.take(slice(a, a + block))
        n = len(part)
        noon = np.full(n, table.noon[k])
        ds = np.full(n, table.dark_start[k])
        de = np.full(n, table.dark_end[k])
        events = survey_rows(part, noon, ds, de, site, settings)
        at = reference_times(events)
        cols = describe_at(part, at, site, settings, motion_too=False)
        return Survey(**dict(events), **_at_best(cols, events))

    starts = range(0, len(orbits), block)
    if not starts:
        empty = np.zeros(0)
        return Survey(**{key: empty for key in EVENTS + AT_BEST})
    parts = _on_threads(one, list(starts), _threads(len(starts)))
    return Survey(**{key: np.concatenate([p[key] for p in parts]) for key in EVENTS + AT_BEST})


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


def _at_best(cols: dict[str, Any], survey: NightRows) -> dict[str, Any]:
    """The columns a list shows for the reference time, and the altitude
    and azimuth at the best time (NaN for a comet not observable)."""
    ok = survey.observable
    out = {k: cols[k] for k in AT_BEST[:-2]}
    out["best_alt"] = np.where(ok, cols["alt"], np.nan)
    out["best_az"] = np.where(ok, cols["az"], np.nan)
    return out
