"""Where in the sky a comet counts as seen: above the minimum altitude, the
air mass limit and the site's own horizon, for long enough in the dark;
and why a comet that is not seen is left out."""

from __future__ import annotations

import math
from typing import Any, Mapping

import numpy as np

from ..sky.constants import RAD2DEG
from .request import Settings


def airmass_altitude(max_airmass: float) -> float:
    """The refracted altitude (deg) at which the tool's air mass (the
    Rozenberg formula of the Airmass column) reaches max_airmass (>= 1)."""
    from ..sky.photometry import airmass

    lo, hi = 1e-6, 90.0  # the air mass falls as the altitude climbs
    if float(airmass(hi)) >= max_airmass:
        return hi
    for _ in range(60):  # 90 deg / 2^60: far under a microarcsecond
        mid = 0.5 * (lo + hi)
        if float(airmass(mid)) > max_airmass:
            lo = mid
        else:
            hi = mid
    return hi


def floor_altitude(settings: Settings) -> float:
    """The lowest refracted altitude (deg) that counts, before the horizon
    profile: --min-alt, raised by --max-airmass."""
    floor = settings.min_alt
    if settings.max_airmass is not None:
        floor = max(floor, airmass_altitude(settings.max_airmass))
    return floor


def azimuth(x: Any, y: Any, z: Any, theta: Any, sin_lat: Any, cos_lat: Any) -> np.ndarray:
    """Azimuth, degrees from north through east in [0, 360), of a direction
    (x, y, z) of the equator of date seen at local sidereal angle theta."""
    east = y * np.cos(theta) - x * np.sin(theta)
    north = cos_lat * z - sin_lat * (x * np.cos(theta) + y * np.sin(theta))
    az: np.ndarray = np.remainder(np.arctan2(east, north) * RAD2DEG, 360.0)
    return np.where(az >= 360.0, 0.0, az)


def unseen_reasons(survey: Mapping[str, Any], settings: Settings) -> list[str]:
    """Per comet of the survey, why it does not count as seen in the dark
    ("" when it does): no dark window (with --twilight, no sunset), never
    above the altitude limits or the horizon profile, or not for
    --min-hours."""
    observable = np.asarray(survey["observable"], dtype=bool)
    max_alt = np.asarray(survey["max_alt"], dtype=float)
    hours = np.asarray(survey["hours_above"], dtype=float)
    floor = floor_altitude(settings)
    # --twilight judges from sunset to sunrise: a night without has no sunset.
    no_window = "no sunset" if settings.twilight else "no dark window"
    out = []
    for ok, top, h in zip(observable.tolist(), max_alt.tolist(), hours.tolist()):
        if ok:
            out.append("")
        elif not np.isfinite(top):
            out.append(no_window)
        elif h > 0:
            out.append(f"up {_short_of(h, settings.min_hours)} h, under {settings.min_hours:g} h")
        elif top <= settings.min_alt:
            out.append(f"not above {settings.min_alt:g} deg")
        elif top <= floor:
            out.append(f"not within air mass {settings.max_airmass:g}")
        else:
            out.append("behind the horizon")
    return out


def _short_of(hours: float, limit: float) -> str:
    """Hours under the limit as a reason prints them: to 0.1 h, or to 0.01 h
    rounded down where 0.1 h would round up to the limit ("up 0.5 h, under
    0.5 h" reads as a contradiction)."""
    text = f"{hours:.1f}"
    if float(text) < limit:
        return text
    return f"{math.floor(hours * 100) / 100:.2f}"


def limits_phrase(settings: Settings) -> str:
    """The limits in words, for the list's summary: "above 10 deg for 0.5 h"."""
    words = f"above {settings.min_alt:g} deg"
    if settings.max_airmass is not None:
        words += f", air mass {settings.max_airmass:g}"
    if settings.horizon is not None:
        words += " and the horizon profile"
    if settings.min_hours > 0:
        words += f" for {settings.min_hours:g} h"
    return words
