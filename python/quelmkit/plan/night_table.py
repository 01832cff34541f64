"""The nights of a run at a site: local mean noon, the dark window,
sunset and sunrise, and the Moon through each night."""

from __future__ import annotations

from dataclasses import dataclass
from datetime import date
from typing import TYPE_CHECKING, Any, Sequence

import numpy as np

from ..data.sites import Site
from ..sky.times import calendar_jd
from ..vec._arrays import Floats, unique
from . import nights
from .request import Settings
from .sky_model import LIBRARY_SUNSET_DEPRESSION, air_of, sunset_depression

if TYPE_CHECKING:
    from ..sky.topocentric import Air


@dataclass
class NightTable:
    """The nights of a run at a site, one entry per night (evening date).
    Instants are UT Julian days, NaN where the event does not happen."""

    dates: list[date]
    noon: np.ndarray  # local mean noon that starts the night
    dark_start: np.ndarray  # the Sun's centre passes -depression
    dark_end: np.ndarray
    kind: list[str]  # "dark", "none" (never dark), "all" (dark noon to noon)
    site: Site
    # Sunset and sunrise (the Sun's refracted upper limb at the horizon,
    # -0.833 deg) and the Moon's rise, set, illuminated fraction and
    # moonless dark hours per night, found when first asked for: an
    # ephemeris over years needs none of them.
    _sun: tuple[Any, ...] | None = None
    _moon: dict[str, Any] | None = None
    air: Air | None = None  # the site's air in the precise chain; None: the library's chain

    def __len__(self) -> int:
        return len(self.dates)

    @property
    def evenings(self) -> np.ndarray:
        """0h UT Julian day of each night's evening date."""
        return np.array([calendar_jd(d.year, d.month, d.day) for d in self.dates], dtype=float)

    @property
    def sunset(self) -> Floats:
        return self._sunset_sunrise()[0]

    @property
    def sunrise(self) -> Floats:
        return self._sunset_sunrise()[1]

    def _sunset_sunrise(self) -> tuple[Any, ...]:
        if self._sun is None:
            site = self.site
            self._sun = nights.dark_windows(
                self.noon, site.lat, site.lon, sunset_depression(self.air), self.air is not None
            )[:2]
        return self._sun

    @property
    def moon(self) -> dict[str, Any]:
        if self._moon is None:
            self._moon = moon_nights(self.noon, self.dark_start, self.dark_end, self.site, self.air)
        return self._moon

    @property
    def sun_events(self) -> tuple[np.ndarray, np.ndarray]:
        """(sunset, sunrise) that happen within each night, NaN where none
        does: `sunset` and `sunrise` are the window from sunset to sunrise,
        cut at the noons where the Sun is already down at the first or still
        down at the next (polar night)."""
        sunset = np.where(self.sunset > self.noon, self.sunset, np.nan)
        sunrise = np.where(self.sunrise < self.noon + 1, self.sunrise, np.nan)
        return sunset, sunrise

    @property
    def dark_hours(self) -> np.ndarray:
        hours = (self.dark_end - self.dark_start) * 24
        return np.where(np.isfinite(hours), hours, 0.0)

    def take(self, index: Any) -> NightTable:
        idx = np.atleast_1d(np.asarray(index))

        def pick(a: Any) -> Any:
            return np.asarray(a)[idx]

        return NightTable(
            [self.dates[i] for i in idx.tolist()], pick(self.noon), pick(self.dark_start),
            pick(self.dark_end), [self.kind[i] for i in idx.tolist()], self.site,
            None if self._sun is None else tuple(pick(v) for v in self._sun),
            None if self._moon is None else {k: pick(v) for k, v in self._moon.items()}, self.air,
        )  # fmt: skip


def night_table(dates: Sequence[date], site: Site, settings: Settings) -> NightTable:
    dates = list(dates)
    jd0 = np.array([calendar_jd(d.year, d.month, d.day) for d in dates], dtype=float)
    noon = nights.local_mean_noon(jd0, site.lon)
    air = air_of(site, settings)
    start, end, kind = nights.dark_windows(
        noon, site.lat, site.lon, settings.depression, air is not None
    )
    return NightTable(dates, noon, start, end, [str(k) for k in kind], site, air=air)


# The library chain's Sun at sunset and sunrise (the precise chain's
# follows the site's air: sky_model.sunset_depression).
SUNSET_DEPRESSION = LIBRARY_SUNSET_DEPRESSION


def sunset_to_sunrise(noon: Floats, site: Site, air: Air | None = None) -> tuple[Floats, Floats]:
    """(sunset, sunrise) of the nights opened by the noons: NaN where the
    Sun does not set, noon to noon where it does not rise.  Each distinct
    night is computed once (a list's rows share theirs)."""
    noon = np.asarray(noon, dtype=float)
    days, inverse = unique(noon, return_inverse=True)
    start, end, _ = nights.dark_windows(
        days, site.lat, site.lon, sunset_depression(air), air is not None
    )
    inverse = inverse.reshape(noon.shape)
    return start[inverse], end[inverse]


def moon_nights(
    noon: Floats, dark_start: Floats, dark_end: Floats, site: Site, air: Air | None = None
) -> dict[str, Any]:
    """The Moon through each night: rise and set within the night (its
    upper limb at the refracted horizon), the illuminated fraction at the
    middle of the dark window (or at local midnight), and the dark hours
    without the Moon above the horizon.  air: the site's in the precise
    chain (DE421 Moon), None for the library's."""
    from ..sky import moon, observing

    has_dark = np.isfinite(dark_start)
    mid = np.where(has_dark, (dark_start + dark_end) / 2, noon + 0.5)

    noon = np.asarray(noon, dtype=float)
    finite = noon[np.isfinite(noon)]
    first, last = (float(finite.min()), float(finite.max())) if finite.size else (0.0, 0.0)
    if air is None:
        track = moon.MoonTrack(first, last + 1, site.lat, site.lon, site.elevation)
        limb = track.altitude_of_limb
        illuminated, _ = moon.phase(mid)
    else:
        sampled = observing.moon_track(first, last + 1)

        def limb(t: np.ndarray) -> np.ndarray:
            h = observing.limb_altitude(sampled, t, site.lat, site.lon, site.elevation, air)
            return np.asarray(h)

        illuminated, _ = observing.moon_phase(mid)
    # Samples every 30 minutes: hourly ones lose grazing passes at 66 deg.
    ev = nights.rise_set_transit(
        limb, noon, noon + 1, 0.0, within=(dark_start, dark_end), step=1 / 48
    )
    up_start, up_end = nights.up_spans(ev, noon, noon + 1)
    dark_h = np.where(has_dark, (dark_end - dark_start) * 24, 0.0)
    above = np.where(np.isfinite(ev.hours_above), ev.hours_above, 0.0)
    return {
        "rise": ev.rising,
        "set": ev.setting,
        "illuminated": illuminated,
        "moonless_hours": np.maximum(dark_h - above, 0.0),
        "always_up": ev.always_above,
        # The spans above the horizon in the night, (nights, q), NaN padded.
        "up_start": up_start,
        "up_end": up_end,
        "never_up": ev.never_above,
    }
