"""Times and time scales: Julian days of datetimes and back, and TT - UT.

Observations are timed in UT (as the sidereal time routine wants); the
perihelion times of the elements are TT, so the orbit and the Sun are
computed at the TT of each UT instant.
"""

from __future__ import annotations

from datetime import datetime, timezone, tzinfo
from typing import TYPE_CHECKING, Any, Callable

import numpy as np
import quelm3

from ..vec._arrays import unique
from . import search
from .constants import DAY_S, JD_J2000

if TYPE_CHECKING:
    from numpy.typing import ArrayLike, NDArray

_UTC = timezone.utc


def julian_day(when: datetime) -> float:
    """Julian day (UT) of a naive (UT) or aware datetime."""
    if when.tzinfo is not None and when.utcoffset() is not None:
        when = when.astimezone(_UTC).replace(tzinfo=None)
    hours = when.hour + (when.minute + (when.second + when.microsecond / 1e6) / 60) / 60
    return quelm3.jday(when.year, when.month, when.day, hours)


def delta_t(jd_ut: ArrayLike) -> NDArray[np.float64]:
    """TT - UT in seconds: the polynomials of Espenak and Meeus (2006).
    A few seconds off in the present decade, which moves even a fast comet
    by well under an arcsecond."""
    y = 2000 + (np.asarray(jd_ut, dtype=float) - JD_J2000) / 365.25
    u = (y - 1820) / 100
    t16, t17, t18, t186 = y - 1600, y - 1700, y - 1800, y - 1860
    t19, t192, t195, t1975, t20 = y - 1900, y - 1920, y - 1950, y - 1975, y - 2000
    pieces: list[tuple[Any, Callable[[], Any]]] = [
        (y < 1600, lambda: -20 + 32 * u**2),
        (y < 1700, lambda: 120 - 0.9808 * t16 - 0.01532 * t16**2 + t16**3 / 7129),
        (
            y < 1800,
            lambda: 8.83 + 0.1603 * t17 - 0.0059285 * t17**2 + 0.00013336 * t17**3
            - t17**4 / 1174000,
        ),
        (
            y < 1860,
            lambda: 13.72 - 0.332447 * t18 + 0.0068612 * t18**2 + 0.0041116 * t18**3
            - 0.00037436 * t18**4 + 0.0000121272 * t18**5 - 0.0000001699 * t18**6
            + 0.000000000875 * t18**7,
        ),
        (
            y < 1900,
            lambda: 7.62 + 0.5737 * t186 - 0.251754 * t186**2 + 0.01680668 * t186**3
            - 0.0004473624 * t186**4 + t186**5 / 233174,
        ),
        (
            y < 1920,
            lambda: -2.79 + 1.494119 * t19 - 0.0598939 * t19**2 + 0.0061966 * t19**3
            - 0.000197 * t19**4,
        ),
        (y < 1941, lambda: 21.20 + 0.84493 * t192 - 0.076100 * t192**2 + 0.0020936 * t192**3),
        (y < 1961, lambda: 29.07 + 0.407 * t195 - t195**2 / 233 + t195**3 / 2547),
        (y < 1986, lambda: 45.45 + 1.067 * t1975 - t1975**2 / 260 - t1975**3 / 718),
        (
            y < 2005,
            lambda: 63.86 + 0.3345 * t20 - 0.060374 * t20**2 + 0.0017275 * t20**3
            + 0.000651814 * t20**4 + 0.00002373599 * t20**5,
        ),
        (y < 2050, lambda: 62.92 + 0.32217 * t20 + 0.005589 * t20**2),
        (y < 2150, lambda: -20 + 32 * u**2 - 0.5628 * (2150 - y)),
    ]  # fmt: skip
    # Only the pieces that some date falls in are evaluated.
    out: NDArray[np.float64] = -20 + 32 * u**2
    taken = np.zeros(np.shape(y), dtype=bool)
    for cond, piece in pieces:
        here = cond & ~taken
        if np.any(here):
            out = np.where(here, piece(), out)
        taken |= cond
    return out


def terrestrial_time(jd_ut: ArrayLike) -> NDArray[np.float64]:
    """TT Julian days of UT Julian days."""
    jd = np.asarray(jd_ut, dtype=float)
    tt: NDArray[np.float64] = jd + delta_t(jd) / DAY_S
    return tt


def calendar_jd(year: int, month: int, day: float, hours: float = 0.0) -> float:
    """Julian day of a calendar date and hours, with the library's jday."""
    return quelm3.jday(year, month, day, hours)


UNIX_EPOCH_JD = 2440587.5  # 1970 January 1, 0h UT


def to_datetime64(jd: ArrayLike, unit: str = "s") -> NDArray[np.datetime64]:
    """UT Julian days as numpy datetime64, rounded to the unit ("s" or "m");
    NaT where the day is not finite."""
    days = np.asarray(jd, dtype=float)
    scale = {"s": DAY_S, "m": 1440.0}[unit]
    count = np.round((days - UNIX_EPOCH_JD) * scale)
    ok = np.isfinite(count)
    out: NDArray[np.datetime64] = (
        np.where(ok, count, 0).astype("int64").astype(f"datetime64[{unit}]")
    )
    out[~ok] = np.datetime64("NaT")
    return out


# Offsets of the hours looked up so far, by (zone, hour from the Unix epoch):
# a run asks for the same hours for its rows, their nights and its header.
_HOUR_OFFSETS: dict[tuple[tzinfo, float], int] = {}
_HOUR_OFFSETS_MAX = 1 << 17


def _hour_offset(zone: tzinfo, hour: float) -> int:
    key = (zone, hour)
    try:
        minutes = _HOUR_OFFSETS.get(key)
    except TypeError:  # a caller's tzinfo that cannot be hashed: no memo
        return _offset_at(zone, hour * 3600)
    if minutes is None:
        if len(_HOUR_OFFSETS) >= _HOUR_OFFSETS_MAX:
            _HOUR_OFFSETS.clear()
        minutes = _HOUR_OFFSETS[key] = _offset_at(zone, hour * 3600)
    return minutes


def _offset_at(zone: tzinfo, seconds: float) -> int:
    """The zone's UTC offset, whole minutes, at seconds from the Unix epoch."""
    off = datetime.fromtimestamp(seconds, _UTC).astimezone(zone).utcoffset()
    return 0 if off is None else round(off.total_seconds() / 60)


def _offsets_at(zone: tzinfo, seconds: NDArray[np.int64]) -> NDArray[np.int64]:
    """_offset_at of many whole seconds from the Unix epoch."""
    return np.array([_offset_at(zone, s) for s in seconds.tolist()], dtype="int64")


def offsets_minutes(jd: ArrayLike, zone: tzinfo | None) -> NDArray[np.int64]:
    """UTC offsets of a time zone, whole minutes, at UT Julian days (0 for
    no zone), each instant taken to the second as the times are printed.
    Zones change their offset rarely, so each distinct hour is looked up at
    its start and its end: an hour whose ends agree holds no change (no
    zone changes twice within an hour); in one whose ends differ the change
    is found to the second and each instant put on its side of it."""
    days = np.asarray(jd, dtype=float)
    if zone is None:
        return np.zeros(days.shape, dtype="int64")
    finite = np.where(np.isfinite(days), days, UNIX_EPOCH_JD)
    hours = np.floor((finite - UNIX_EPOCH_JD) * 24)
    keys, inverse = unique(hours, return_inverse=True)
    inverse = inverse.reshape(days.shape)
    start = np.array([_hour_offset(zone, h) for h in keys.tolist()], dtype="int64")
    end = np.array([_hour_offset(zone, h + 1) for h in keys.tolist()], dtype="int64")
    out: NDArray[np.int64] = start[inverse]
    changing = np.flatnonzero(start != end)
    if changing.size:
        # The first second (from the Unix epoch) of each changing hour's new offset.
        lo = keys[changing].astype("int64") * 3600
        first = np.zeros(keys.shape, dtype="int64")
        first[changing] = search.bisect_steps(
            lambda s: _offsets_at(zone, s), lo, lo + 3600, start[changing]
        )
        inside = (start != end)[inverse]
        seconds = np.round((finite[inside] - UNIX_EPOCH_JD) * DAY_S)
        k = inverse[inside]
        out[inside] = np.where(seconds >= first[k], end[k], start[k])
    return out


def offset_changes(
    t0: float, t1: float, zone: tzinfo | None, step: float = 0.25
) -> list[tuple[float, int]]:
    """The zone's UTC offsets from UT Julian day t0 to t1: [(t0, minutes),
    (instant of a change, minutes after it), ...].  The span is sampled
    every `step` days (zones change their offset months apart) and each
    change found to the second."""
    if zone is None:
        return [(t0, 0)]
    count = max(1, int(np.ceil((t1 - t0) / step)))
    grid = np.append(t0 + np.arange(count) * step, t1)
    found = offsets_minutes(grid, zone)
    out = [(float(t0), int(found[0]))]
    i = np.flatnonzero(np.diff(found) != 0)
    if i.size:
        # Seconds from the Unix epoch: the offset is found[i] at lo, not at hi.
        lo = np.floor((grid[i] - UNIX_EPOCH_JD) * DAY_S).astype("int64")
        hi = np.ceil((grid[i + 1] - UNIX_EPOCH_JD) * DAY_S).astype("int64")
        first = search.bisect_steps(lambda s: _offsets_at(zone, s), lo, hi, found[i])
        out += [
            (UNIX_EPOCH_JD + h / DAY_S, m) for h, m in zip(first.tolist(), found[i + 1].tolist())
        ]
    return out


def iso_strings(
    jd: ArrayLike, offsets: ArrayLike | None = None, unit: str = "s"
) -> list[str | None]:
    """ISO 8601 texts of UT Julian days, in the zone of the given offsets
    (minutes; None for UT, written with +00:00); None where not finite."""
    days = np.asarray(jd, dtype=float).ravel()
    off = np.zeros(days.shape, dtype="int64") if offsets is None else np.asarray(offsets).ravel()
    local = to_datetime64(days + off / 1440.0, unit)
    texts: list[str] = np.datetime_as_string(local, unit=unit).tolist()  # type: ignore[call-overload]
    minutes = off.tolist()
    # A run holds few distinct offsets: each suffix is written once.
    suffix: dict[int, str] = {}
    for m in set(minutes):
        hh, mm = divmod(abs(m), 60)
        suffix[m] = f"{'+' if m >= 0 else '-'}{hh:02d}:{mm:02d}"
    return [
        text + suffix[m] if ok else None
        for text, m, ok in zip(texts, minutes, np.isfinite(days).tolist())
    ]


def clock_strings(jd: ArrayLike, offsets: ArrayLike | None = None) -> list[str]:
    """HH:MM of UT Julian days in the zone of the offsets (minutes), "-"
    where not finite."""
    days = np.asarray(jd, dtype=float).ravel()
    off = np.zeros(days.shape) if offsets is None else np.asarray(offsets, dtype=float).ravel()
    texts = np.datetime_as_string(to_datetime64(days + off / 1440.0, "m"), unit="m").tolist()
    return [t[11:16] if ok else "-" for t, ok in zip(texts, np.isfinite(days).tolist())]


def zone_label(minutes: int) -> str:
    """UT+1, UT-7, UT+5:30, UT."""
    if minutes == 0:
        return "UT"
    sign = "+" if minutes > 0 else "-"
    hh, mm = divmod(abs(int(minutes)), 60)
    return f"UT{sign}{hh}" + (f":{mm:02d}" if mm else "")
