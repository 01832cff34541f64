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

from dataclasses import dataclass, fields
from typing import Any, Iterator, Mapping

import numpy as np

from .. import workers
from ..data.sites import Site
from ..sky.places import Orbits
from ..sky.search import sample_grid
from ..vec._arrays import Floats
from . import nights
from .comet_track import SCAN_STEP, Track, geometric_level, meridian_transits, refracted
from .limits import floor_altitude
from .night_table import NightTable, sunset_to_sunrise
from .observation import describe_at
from .request import Settings
from .sky_model import air_of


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
    # bool: above the limits (--min-alt, --max-airmass, the horizon profile)
    # in the dark for at least --min-hours, in the row's window
    observable: np.ndarray
    best: np.ndarray  # the highest point of the window when observable, else NaN
    hours_above: np.ndarray  # h above the limits in the dark
    moonless_hours: np.ndarray  # h of those with the Moon down; NaN: not asked
    # "" when the dark holds one window; "evening" or "morning" when the
    # comet goes below the limits at its lowest between two: this row's
    # (the higher one), with the other in other_*
    window: np.ndarray
    window_hours: np.ndarray  # hours_above and moonless_hours of the window
    window_moonless_hours: np.ndarray
    other_best: np.ndarray  # the other window's best time when it is observable, else NaN
    other_hours: np.ndarray  # h, 0 without another window
    other_moonless_hours: np.ndarray
    noon: np.ndarray  # the local mean noon that opens the night
    rows: np.ndarray  # the comet's index among the orbits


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


# The survey's columns: the events of a night, and the place and brightness
# at the reference time.
EVENTS = tuple(f.name for f in fields(NightRows))
AT_BEST = tuple(f.name for f in fields(Survey) if f.name not in EVENTS)


def survey_rows(
    orbits: Orbits,
    noon: Floats,
    dark_start: Floats,
    dark_end: Floats,
    site: Site,
    settings: Settings,
    moon_up: tuple[Floats, Floats] | None = None,
) -> NightRows:
    """What each row's comet does in its night (noon to noon): rise, upper
    meridian transit and set, its highest point in the dark window, the
    hours above the limits in it (--min-alt, --max-airmass, the horizon
    profile) and the best time to observe, in the evening and the morning
    apart when the comet goes below the limits between them.  orbits hold
    one comet per row; the night arrays are per row too.  moon_up: (start,
    end) (n, q) of the Moon's spans above the horizon, NaN padded, for the
    moonless hours.  With settings.twilight the window is each night's
    sunset to sunrise instead of the dark window given.  Instants are UT
    Julian days, NaN where there is none."""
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
    floor = floor_altitude(settings)
    dark = nights.rise_set_transit(
        track.altitude, s0, s1, geometric_level(floor, air), step=SCAN_STEP
    )
    max_time = np.where(has_dark, dark.culmination, np.nan)
    max_alt = np.where(has_dark, refracted(dark.culmination_alt, air), np.nan)
    clear = dark
    if settings.horizon is not None:
        clear = _above_skyline(track, s0, s1, floor, settings.horizon, air)
    start, end = nights.up_spans(clear, s0, s1)
    start = np.where(has_dark[:, None], start, np.nan)
    end = np.where(has_dark[:, None], end, np.nan)
    w = _windows(track, start, end, max_time, s0, s1, moon_up, settings.min_hours)
    return NightRows(
        rise=whole.rising,
        set=whole.setting,
        up_all_night=whole.always_above,
        never_rises=whole.never_above,
        transit=meridian_transits(track, noon),
        max_time=max_time,
        max_alt=max_alt,
        observable=w["observable"],
        best=w["best"],
        hours_above=w["hours"] + w["other_hours"],
        moonless_hours=w["moonless"]
        + np.where(np.isfinite(w["other_moonless"]), w["other_moonless"], 0.0),
        window=w["window"],
        window_hours=w["hours"],
        window_moonless_hours=w["moonless"],
        other_best=w["other_best"],
        other_hours=w["other_hours"],
        other_moonless_hours=w["other_moonless"],
        noon=noon,
        rows=np.arange(n),
    )


def _above_skyline(
    track: Track, s0: Floats, s1: Floats, floor: float, horizon: Any, air: Any
) -> nights.Passes:
    """The passes of each row's comet above the altitude floor and the site's
    skyline at once: the refracted altitude less the higher of the two at
    the comet's azimuth, against 0."""

    def clearance(t: np.ndarray) -> np.ndarray:
        h, az = track.altitude_azimuth(t)
        out: np.ndarray = refracted(h, air) - np.fmax(floor, horizon.altitude_at(az))
        return out

    return nights.rise_set_transit(clearance, s0, s1, 0.0, step=SCAN_STEP)


def _overlap_days(start: np.ndarray, end: np.ndarray, other: tuple[Floats, Floats]) -> np.ndarray:
    """Per span (n, m), the days it shares with the spans of `other` (n, q)."""
    o0 = np.asarray(other[0], dtype=float)[:, None, :]
    o1 = np.asarray(other[1], dtype=float)[:, None, :]
    with np.errstate(invalid="ignore"):
        # NaN padding shares nothing: minimum and maximum carry it through.
        shared = np.minimum(end[:, :, None], o1) - np.maximum(start[:, :, None], o0)
    out: np.ndarray = np.where(shared > 0, shared, 0.0).sum(axis=2)
    return out


def _windows(
    track: Track,
    start: np.ndarray,
    end: np.ndarray,
    max_time: np.ndarray,
    s0: Floats,
    s1: Floats,
    moon_up: tuple[Floats, Floats] | None,
    min_hours: float,
) -> dict[str, np.ndarray]:
    """The windows of each row's dark: one, or the evening's and the
    morning's when the comet is below the limits at its lowest point between
    two spans; their hours (moonless too), best times, and which is shown.
    start, end: up_spans', which always have a column."""
    n, m = start.shape
    rows = np.arange(n)
    span = np.isfinite(start)
    split = np.zeros(n, dtype=bool)
    late = np.zeros((n, m), dtype=bool)
    multi = span.sum(axis=1) >= 2
    if multi.any():
        # The comet's lowest point in the dark, to the scan's step: what
        # parts its evening from its morning.
        grid = sample_grid(np.asarray(s0, dtype=float), np.asarray(s1, dtype=float), SCAN_STEP)
        h = track.altitude(grid)
        low = grid[rows, np.argmin(np.where(np.isnan(h), np.inf, h), axis=1)][:, None]
        with np.errstate(invalid="ignore"):
            seen_low = (span & (start < low) & (end > low)).any(axis=1)
            late = span & (start >= low)
            early = span & (end <= low)
        split = multi & ~seen_low & early.any(axis=1) & late.any(axis=1)
        late = late & split[:, None]
    days = np.where(span, end - start, 0.0)
    moonlit = np.zeros((n, m)) if moon_up is None else _overlap_days(start, end, moon_up)
    # Candidates for the best time: the span ends; the highest point of the
    # dark where a window holds it.
    ends = np.concatenate(
        [np.where(span, start, s0[:, None]), np.where(span, end, s0[:, None])], axis=1
    )
    h_ends = track.altitude(ends)
    with np.errstate(invalid="ignore"):
        holds_top = span & (start <= max_time[:, None]) & (end >= max_time[:, None])
    out: dict[str, list[np.ndarray]] = {k: [] for k in ("hours", "moonless", "best", "alt")}
    for group in (~late & span, late):
        hours = days.sum(axis=1, where=group) * 24
        moonless = hours - moonlit.sum(axis=1, where=group) * 24
        score = np.where(np.concatenate([group, group], axis=1), h_ends, -np.inf)
        score = np.where(np.isnan(score), -np.inf, score)
        j = np.argmax(score, axis=1)
        top = (holds_top & group).any(axis=1)
        best = np.where(top, max_time, ends[rows, j])
        alt = np.where(top, np.inf, score[rows, j])
        out["hours"].append(hours)
        out["moonless"].append(
            np.maximum(moonless, 0.0) if moon_up is not None else np.full(n, np.nan)
        )
        out["best"].append(np.where(group.any(axis=1), best, np.nan))
        out["alt"].append(alt)
    ok = [(hours > 0) & (hours >= min_hours) for hours in out["hours"]]
    # The window shown: the one that holds the dark's highest point, else
    # the higher one; an observable one before one that is not.
    second = split & ((ok[1] & ~ok[0]) | ((ok[1] == ok[0]) & (out["alt"][1] > out["alt"][0])))
    first = ~second

    def pick(key: str, which: np.ndarray) -> np.ndarray:
        return np.where(which, out[key][0], out[key][1])

    shown_ok = np.where(first, ok[0], ok[1])
    other_ok = split & np.where(first, ok[1], ok[0])
    label = np.where(split, np.where(first, "evening", "morning"), "")
    return {
        "observable": shown_ok,
        "best": np.where(shown_ok, pick("best", first), np.nan),
        "hours": pick("hours", first),
        "moonless": pick("moonless", first),
        "window": label,
        "other_best": np.where(other_ok, pick("best", second), np.nan),
        "other_hours": np.where(split, pick("hours", second), 0.0),
        "other_moonless": np.where(split, pick("moonless", second), np.nan),
    }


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
    return max(1, min(workers.cores(), blocks, MAX_THREADS))


# Blocks from which a command's survey forks processes instead (some 8,000
# comets): 100,000 comets take 0.6 s in 8 processes, 2.2 s on 4 threads.
PROCESS_BLOCKS = 4


def survey_night(
    orbits: Orbits,
    table: NightTable,
    k: int,
    site: Site,
    settings: Settings,
    block: int = SURVEY_BLOCK,
    processes: bool = False,
) -> Survey:
    """Every comet of `orbits` on night k of the table: survey_rows and the
    columns at the reference time of each, at most `block` comets at a time
    (a memory bound; the blocks are also cut to SURVEY_BLOCK).  processes:
    many blocks may run in forked processes (for a command, which knows it
    has no threads of its own to fork with)."""
    block = max(1, min(block, SURVEY_BLOCK))

    def one(a: int) -> Survey:
        part = orbits.take(slice(a, a + block))
        n = len(part)
        noon = np.full(n, table.noon[k])
        ds = np.full(n, table.dark_start[k])
        de = np.full(n, table.dark_end[k])
        up = (table.moon["up_start"][k], table.moon["up_end"][k])
        moon_up = (np.broadcast_to(up[0], (n, up[0].size)), np.broadcast_to(up[1], (n, up[1].size)))
        events = survey_rows(part, noon, ds, de, site, settings, moon_up)
        events.rows = events.rows + a
        at = reference_times(events)
        cols = describe_at(part, at, site, settings, motion_too=False)
        return Survey(**dict(events), **_at_best(cols, events))

    starts = range(0, len(orbits), block)
    if not starts:
        empty = np.zeros(0)
        return Survey(**{key: empty for key in EVENTS + AT_BEST})
    items = list(starts)
    if processes and len(items) >= PROCESS_BLOCKS:
        parts = workers.on_processes(one, items, workers.processes_for(len(items)))
    else:
        parts = workers.on_threads(one, items, _threads(len(items)))
    return Survey(**{key: np.concatenate([p[key] for p in parts]) for key in EVENTS + AT_BEST})


def _at_best(cols: dict[str, Any], survey: NightRows) -> dict[str, Any]:
    """The columns a list shows for the reference time, and the altitude
    and azimuth at the best time (NaN for a comet not observable)."""
    ok = survey.observable
    out = {k: cols[k] for k in AT_BEST[:-2]}
    out["best_alt"] = np.where(ok, cols["alt"], np.nan)
    out["best_az"] = np.where(ok, cols["az"], np.nan)
    return out


def window_entries(
    survey: Survey, orbits: Orbits, site: Site, settings: Settings
) -> tuple[Survey, np.ndarray]:
    """The night's list entries: one per comet, its window's hours in place
    of the night's, and a second for each comet seen both in the evening
    and in the morning, described at that window's best time.  Returns the
    entries and the comet (row of the survey) of each."""
    n = len(survey.rows)
    each = {key: np.asarray(survey[key]) for key in EVENTS + AT_BEST}
    each["hours_above"] = each["window_hours"]
    each["moonless_hours"] = each["window_moonless_hours"]
    two = np.flatnonzero(np.isfinite(each["other_best"]))
    if two.size == 0:
        return Survey(**each), np.arange(n)
    cols = describe_at(orbits.take(two), each["other_best"][two], site, settings, motion_too=False)
    second = {key: value[two] for key, value in each.items()}
    second.update({key: cols[key] for key in AT_BEST[:-2]})
    second["best_alt"], second["best_az"] = cols["alt"], cols["az"]
    second["observable"] = np.ones(two.size, dtype=bool)
    second["best"] = each["other_best"][two]
    second["window"] = np.where(each["window"][two] == "evening", "morning", "evening")
    for mine, other in (("hours_above", "other_hours"), ("moonless_hours", "other_moonless_hours")):
        second[mine] = each[other][two]
    entries = {key: np.concatenate([each[key], second[key]]) for key in each}
    # Each comet's windows side by side, the evening's first.
    comet = np.concatenate([np.arange(n), two])
    late = entries["window"] == "morning"
    by = np.lexsort((late, comet))
    return Survey(**{key: value[by] for key, value in entries.items()}), comet[by]
