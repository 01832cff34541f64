"""The rows of an ephemeris: their times through the nights or from an
instant, the sky's state at each, and the rows in blocks."""

from __future__ import annotations

from datetime import tzinfo
from typing import TYPE_CHECKING, Any, Callable, Iterator

import numpy as np

from ..data.sites import Site
from ..sky.places import Orbits
from ..vec._arrays import Floats
from . import nights
from .night_survey import reference_times, survey_rows
from .night_table import NightTable
from .observation import describe_at, observe
from .request import Settings
from .sky_model import air_of, sunset_depression

if TYPE_CHECKING:
    from .request import Plan


def row_times(
    plan: Plan, table: NightTable, settings: Settings, zone: tzinfo | None = None
) -> tuple[Floats, np.ndarray]:
    """(times, night index) of the rows of an ephemeris through the nights:
    the instants of the plan, or rows on round times of the step (in the
    zone's clock, else UT) through each night's dark window, or from sunset
    to sunrise with --twilight.  A night with no dark window takes the
    sunset-to-sunrise window, and one with no sunset either the whole night,
    local mean noon to noon."""
    from ..sky.times import offsets_minutes

    if plan.instants is not None:
        t = np.asarray(plan.instants, dtype=float)
        k = np.clip(np.floor(t - table.noon[0]).astype(int), 0, len(table) - 1)
        return t, k
    step_min = max(1, int(round(plan.step * 1440)))
    dark = np.isfinite(table.dark_start)
    night = np.isfinite(table.sunset)
    if settings.twilight:
        first = np.where(night, table.sunset, table.dark_start)
        last = np.where(night, table.sunrise, table.dark_end)
    else:
        first = np.where(dark, table.dark_start, table.sunset)
        last = np.where(dark, table.dark_end, table.sunrise)
    none = ~np.isfinite(first)
    first = np.where(none, table.noon, first)
    last = np.where(none, table.noon + 1, last)
    offsets = offsets_minutes(table.noon + 0.5, zone).astype(float)
    times, which = [], []
    for k in range(len(table)):
        off = offsets[k]
        m0 = np.ceil((first[k] * 1440 + off) / step_min - 1e-9) * step_min
        # A window that runs to the next noon leaves that instant to the next
        # night, which starts there: no row twice.
        ends_at_noon = last[k] >= table.noon[k] + 1
        # (1e-6 of a step: minutes of a Julian day, ~3.5e9, keep some 1e-7.)
        m1 = np.floor((last[k] * 1440 + off) / step_min + (-1e-6 if ends_at_noon else 1e-9))
        m1 *= step_min
        count = int(round((m1 - m0) / step_min)) + 1 if m1 >= m0 else 0
        times.append((m0 + np.arange(count) * step_min - off) / 1440)
        which.append(np.full(count, k))
    if not times:
        return np.zeros(0), np.zeros(0, dtype=int)
    return np.concatenate(times), np.concatenate(which).astype(int)


def nightly_rows(plan: Plan, nights: int) -> np.ndarray:
    """The nights (indices) of an ephemeris with a row per night: every
    step-th from the first."""
    return np.arange(0, nights, max(1, int(round(plan.step))))


def sky_state(
    jd_ut: Floats,
    site: Site,
    depression: float,
    settings: Settings | None = None,
    sun_alt: Floats | None = None,
) -> list[str]:
    """The sky at each time: "dark" (the Sun below --depression), "astro",
    "naut" or "civil" twilight, or "day"; the Sun of the settings' chain
    (the library's without settings), or its geometric altitude sun_alt
    (deg) at the times if the caller has it."""
    air = None if settings is None else air_of(site, settings)
    if sun_alt is not None:
        h = np.asarray(sun_alt, dtype=float)
    elif air is None:
        h = nights.sun_altitude(np.asarray(jd_ut, dtype=float), site.lat, site.lon)
    else:
        h = nights.precise_sun_altitude(jd_ut, site.lat, site.lon)
    labels = np.select(
        [h < -depression, h < -12, h < -6, h < -sunset_depression(air)],
        ["dark", "astro", "naut", "civil"],
        "day",
    )
    texts: list[str] = labels.tolist()
    return texts


def _at_hhmm(noon: Floats, at: str) -> Floats:
    """The instant of a time of day UT within each night (noon to noon)."""
    hh, mm = at.split(":")
    hours = int(hh) + int(mm) / 60
    t = np.floor(noon - 0.5) + 0.5 + hours / 24
    return np.where(t < noon, t + 1, t)


def block_starts(
    table: NightTable, rows: tuple[Floats, np.ndarray] | None, plan: Plan, block: int = 4096
) -> list[int]:
    """The first row of each block of an ephemeris (ephemeris_block's a)."""
    count = len(nightly_rows(plan, len(table))) if rows is None else len(rows[0])
    return list(range(0, count, block))


def ephemeris_blocks(
    one: Orbits,
    table: NightTable,
    rows: tuple[Floats, np.ndarray] | None,
    plan: Plan,
    site: Site,
    settings: Settings,
    block: int = 4096,
    carried: Callable[[np.ndarray], Orbits] | None = None,
) -> Iterator[dict[str, Any]]:
    """The rows of one comet's ephemeris, a block at a time (dicts of column
    arrays).  rows: (times, night index) from row_times, or None for a row
    per night (every step-th night) at plan.at.  carried: the comet's
    elements for each row, from the evenings of the rows' nights (0h UT
    JD); else `one`'s throughout."""
    for a in block_starts(table, rows, plan, block):
        yield ephemeris_block(a, one, table, rows, plan, site, settings, block, carried)


def ephemeris_block(
    a: int,
    one: Orbits,
    table: NightTable,
    rows: tuple[Floats, np.ndarray] | None,
    plan: Plan,
    site: Site,
    settings: Settings,
    block: int = 4096,
    carried: Callable[[np.ndarray], Orbits] | None = None,
) -> dict[str, Any]:
    """The block of rows from row a of ephemeris_blocks: each block is
    computed on its own, so blocks can be made apart and in any order."""
    from .motion import evenings

    if rows is None:
        k = nightly_rows(plan, len(table))[a : a + block]
        n = len(k)
        if carried is None:
            orbits = one.take(np.zeros(n, dtype=int))
        else:
            orbits = carried(table.evenings[k])
        survey = survey_rows(
            orbits, table.noon[k], table.dark_start[k], table.dark_end[k], site, settings
        )
        if plan.at == "best":
            t = reference_times(survey)
        elif plan.at == "midnight":
            t = table.noon[k] + 0.5
        else:
            t = _at_hhmm(table.noon[k], plan.at)
        cols = describe_at(orbits, t, site, settings, motion_too=True)
        if plan.at == "best":
            best_alt = cols["alt"]
        else:
            best_alt = observe(orbits, np.where(survey["observable"], survey["best"],
                                                t), site, settings)["alt"]  # fmt: skip
        cols["best"] = survey["best"]
        cols["best_alt"] = np.where(survey["observable"], best_alt, np.nan)
        cols["observable"] = survey["observable"]
        cols["night_index"] = k
        return cols
    times, which = rows
    t = times[a : a + block]
    orbits = one if carried is None else carried(evenings(t, site.lon))
    cols = describe_at(orbits, t, site, settings, motion_too=True)
    cols["sky"] = sky_state(t, site, settings.depression, settings, cols.get("sun_alt"))
    cols["night_index"] = which[a : a + block]
    return cols
