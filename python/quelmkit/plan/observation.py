"""The columns of an ephemeris for many comets at once: the place from
the site, brightness, air mass, position angle of the Sun, motion on the
sky, and the Moon and constellation at one instant per comet."""

from __future__ import annotations

from typing import Any

import numpy as np

from ..data.sites import Site
from ..sky import apparent, observing, photometry, places
from ..sky.constants import DEG2RAD, RAD2DEG
from ..sky.places import Orbits, separation
from ..sky.times import terrestrial_time
from ..sky.topocentric import Air
from ..vec._arrays import Floats
from .request import Settings
from .sky_model import air_of

# Motion on the sky from places this far either side of the row's time.
MOTION_HALF_STEP = 5 / 1440  # days


def observe(orbits: Orbits, jd_ut: Floats, site: Site, settings: Settings) -> dict[str, Any]:
    """Every column of an ephemeris for the comets of `orbits` (arrays that
    broadcast against jd_ut) at the UT Julian days jd_ut."""
    jd_ut = np.asarray(jd_ut, dtype=float)
    air = air_of(site, settings)
    if air is not None:
        return _observe_precise(orbits, jd_ut, site, settings, air)[0]
    place = places.comet_place(orbits, jd_ut)
    if settings.topocentric:
        topo = apparent.topocentric_place(place, site.lat, site.lon, site.elevation)
        ra, de, ra_date, de_date = topo.ra, topo.de, topo.ra_date, topo.de_date
        delta, az, alt = topo.delta, topo.az, topo.alt
    else:
        ra, de, ra_date, de_date, delta = (
            place.ra,
            place.de,
            place.ra_date,
            place.de_date,
            place.delta,
        )
        az, alt = places.horizontal(jd_ut, ra_date, de_date, site.lat, site.lon)
    mag = photometry.magnitude(
        orbits.H, orbits.n, delta, place.r, place.phase, settings.phase, settings.scattering
    )
    ext = photometry.extinction(alt, settings.extinction, site.elevation)
    if settings.add_extinction:
        mag = mag + ext
    shape = np.shape(ra)
    columns = {
        "jd": np.broadcast_to(jd_ut, shape), "ra": ra, "de": de, "ra_date": ra_date,
        "de_date": de_date, "delta": delta, "r": np.broadcast_to(place.r, shape),
        "elong": place.elong, "phase": place.phase, "mag": mag, "alt": alt, "az": az,
        "airmass": photometry.airmass(alt), "extinction": ext,
    }  # fmt: skip
    sun_ra, sun_de, _ = places.radec(*_sun_equatorial(place.sun))
    columns["psang"] = places.degrees_360(position_angle(ra, de, sun_ra, sun_de) + 180.0)
    if settings.apparent:
        columns["ra_app"], columns["de_app"] = apparent.apparent_of_date(jd_ut, ra, de, delta)
    return columns


def _observe_precise(
    orbits: Orbits, jd_ut: np.ndarray, site: Site, settings: Settings, air: Air
) -> tuple[dict[str, Any], observing.CometSky]:
    """observe() in the precise chain, and the sky it came from."""
    sky = observing.comet_sky(
        orbits, jd_ut, site.lat, site.lon, site.elevation, air, settings.topocentric
    )
    c = sky.columns
    alt = c["alt"]
    mag = photometry.magnitude(
        orbits.H, orbits.n, c["delta"], c["r"], c["phase"], settings.phase, settings.scattering
    )
    ext = photometry.extinction(alt, settings.extinction, site.elevation)
    if settings.add_extinction:
        mag = mag + ext
    shape = np.shape(c["ra"])
    columns = {k: c[k] for k in ("ra", "de", "ra_date", "de_date", "delta", "r", "elong",
                                 "phase", "alt", "az")}  # fmt: skip
    columns.update(
        jd=np.broadcast_to(jd_ut, shape), mag=mag, airmass=photometry.airmass(alt), extinction=ext
    )
    pa = position_angle(c["ra"], c["de"], c["sun_ra"], c["sun_de"])
    columns["psang"] = places.degrees_360(pa + 180.0)
    if settings.apparent:
        columns["ra_app"], columns["de_app"] = c["ra_app"], c["de_app"]
    return columns, sky


def _sun_equatorial(sun: places.Sun) -> tuple[Floats, Floats, Floats]:
    """The Sun's geocentric J2000 equatorial vector, AU."""
    from ..sky.constants import EPS_J2000

    c, s = np.cos(EPS_J2000), np.sin(EPS_J2000)
    return sun.xs, sun.ys * c - sun.zs * s, sun.ys * s + sun.zs * c


def position_angle(ra1: Floats, de1: Floats, ra2: Floats, de2: Floats) -> Floats:
    """Position angle (degrees, north through east, [0, 360)) of the
    direction from place 1 to place 2 (hours, degrees)."""
    a1, d1 = np.asarray(ra1) * 15 * DEG2RAD, np.asarray(de1) * DEG2RAD
    a2, d2 = np.asarray(ra2) * 15 * DEG2RAD, np.asarray(de2) * DEG2RAD
    da = a2 - a1
    y = np.sin(da) * np.cos(d2)
    x = np.cos(d1) * np.sin(d2) - np.sin(d1) * np.cos(d2) * np.cos(da)
    return places.degrees_360(np.arctan2(y, x) * RAD2DEG)


def motion(
    orbits: Orbits, jd_ut: Floats, site: Site, settings: Settings, observer: Any = None
) -> tuple[Floats, Floats]:
    """(rate in arcsec per minute, position angle in degrees) of the
    comet's motion on the sky at jd_ut, in the frame of the RA/Dec J2000
    column (from the site: the diurnal parallax is part of what a telescope
    tracks).  observer: the precise chain's of jd_ut, if made already."""
    jd_ut = np.asarray(jd_ut, dtype=float)
    h = MOTION_HALF_STEP
    if settings.library_chain:
        before = _astrometric(orbits, jd_ut - h, site, settings)
        after = _astrometric(orbits, jd_ut + h, site, settings)
    else:
        before, after = observing.comet_radec_pair(
            orbits, jd_ut, h, site.lat, site.lon, site.elevation, settings.topocentric, observer
        )
    rate = separation(*before, *after) * 3600 / (2 * h * 1440)
    pa = position_angle(*before, *after)
    return rate, np.where(rate > 0, pa, np.nan)


def _astrometric(
    orbits: Orbits, jd_ut: Floats, site: Site, settings: Settings
) -> tuple[Floats, Floats]:
    place = places.comet_place(orbits, jd_ut)
    if not settings.topocentric:
        return place.ra, place.de
    ra, de, _ = apparent.topocentric_j2000(
        jd_ut, place.ra, place.de, place.delta, site.lat, site.lon, site.elevation
    )
    return ra, de


def describe_at(
    orbits: Orbits, jd_ut: Floats, site: Site, settings: Settings, motion_too: bool
) -> dict[str, Any]:
    """observe() at one instant per comet, with the Moon's separation and
    the constellation (and the sky motion for an ephemeris)."""
    from ..sky import constellations

    air = air_of(site, settings)
    observer = None
    if air is not None:
        cols, sky = _observe_precise(orbits, np.asarray(jd_ut, dtype=float), site, settings, air)
        cols["moon_sep"] = observing.moon_separation(sky)
        cols["sun_alt"] = sky.columns["sun_alt"]
        observer = sky.observer
    else:
        cols = observe(orbits, jd_ut, site, settings)
        cols["moon_sep"] = _library_moon_separation(cols, jd_ut, site, settings)
    cols["constellation"] = constellations.constellation(
        cols["ra"], cols["de"], terrestrial_time(jd_ut)
    )
    if motion_too:
        cols["motion"], cols["motion_pa"] = motion(orbits, jd_ut, site, settings, observer)
    return cols


def _library_moon_separation(
    cols: dict[str, Any], jd_ut: Floats, site: Site, settings: Settings
) -> Floats:
    from ..sky import moon

    if settings.topocentric:
        moon_sep = moon.moon_separation(
            jd_ut, cols["ra_date"], cols["de_date"], site.lat, site.lon, site.elevation
        )
    else:
        mra, mde, _ = moon.moon_geocentric(jd_ut)
        moon_sep = separation(cols["ra_date"], cols["de_date"], mra, mde)
    return moon_sep
