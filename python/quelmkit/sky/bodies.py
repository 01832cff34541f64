"""The Earth, the Sun seen from it, and the Moon, from a chosen source.

Two families sit behind one interface so that the tool can compare them:

- "precise": the Earth from ERFA's epv00 (3 km median, 11 km worst from
  DE421 over 1900-2053, i.e. 0.3" at 0.05 AU) and the Moon from JPL DE421
  (the kernel the skyfield-data package ships) within its span
  1899-07-29..2053-10-09, else ERFA's moon98 (2" median, 18" worst);
- "library": the library's own Sun and Moon series (sunpos, moonpos): the
  Earth 6.4e-5 AU off on a typical day of 2026, the Moon up to 6.5'.

Vectors are (..., 3) arrays in the ICRS / J2000 mean equator, AU and AU per
day; times are Julian days TT (the tool's TDB: 1.7 ms apart at most).
"""

from __future__ import annotations

import warnings
from dataclasses import dataclass
from typing import Any

import numpy as np

from .._arrays import Floats
from ..constants import AU_KM, C_AU_PER_DAY, EPS_J2000

PRECISE = "precise"
LIBRARY = "library"
SOURCES = (PRECISE, LIBRARY)

# DE421's span, Julian days TDB (its segments run 1899-07-29 .. 2053-10-09).
DE421_SPAN = (2414864.5, 2471184.5)

# Step of the central difference that gives the library Earth a velocity:
# its error (the acceleration's third derivative) stays under 1e-12 AU/day.
_LIBRARY_VELOCITY_STEP = 0.05  # days


@dataclass(frozen=True)
class Earth:
    """The Earth at an array of times: p, v its heliocentric position and
    velocity, vb its barycentric velocity (what the aberration takes), vs the
    Sun's barycentric velocity (the Sun moves while the light of a comet is
    on its way)."""

    p: np.ndarray  # AU, heliocentric, ICRS
    v: np.ndarray  # AU/day
    vb: np.ndarray  # AU/day, barycentric
    vs: np.ndarray  # AU/day, the Sun's barycentric velocity
    source: str


def _ecliptic_to_equatorial(x: Floats, y: Floats, z: Floats) -> np.ndarray:
    ce, se = np.cos(EPS_J2000), np.sin(EPS_J2000)
    return np.stack(np.broadcast_arrays(x, y * ce - z * se, y * se + z * ce), axis=-1)


def _library_earth_p(jd_tt: np.ndarray) -> np.ndarray:
    from ..places import sun_j2000

    sun = sun_j2000(jd_tt)
    return -_ecliptic_to_equatorial(sun.xs, sun.ys, sun.zs)


def earth(jd_tt: Floats, source: str = PRECISE) -> Earth:
    """The Earth at the times jd_tt (TT) from source ("precise": ERFA
    epv00; "library": the library's Sun series, its velocity by a central
    difference and no barycentre, as the library knows none)."""
    jd_tt = np.asarray(jd_tt, dtype=float)
    if source == PRECISE:
        import erfa

        # epv00 warns outside 1900-2100; it stays within tens of km to 1600
        # and 2400, far inside what a place needs.
        with warnings.catch_warnings(), np.errstate(invalid="ignore"):
            warnings.simplefilter("ignore", erfa.ErfaWarning)
            pvh, pvb = erfa.epv00(jd_tt, 0.0)
        return Earth(pvh["p"], pvh["v"], pvb["v"], pvb["v"] - pvh["v"], source)
    if source == LIBRARY:
        h = _LIBRARY_VELOCITY_STEP
        p = _library_earth_p(jd_tt)
        v = (_library_earth_p(jd_tt + h) - _library_earth_p(jd_tt - h)) / (2 * h)
        return Earth(p, v, v, np.zeros_like(v), source)
    raise ValueError("unknown source %r: one of %s" % (source, ", ".join(SOURCES)))


def _de421_path() -> str | None:
    import os

    with warnings.catch_warnings():
        # skyfield-data warns on every look-up once its Earth-orientation
        # file is past its date; only the kernel is read here.
        warnings.simplefilter("ignore", RuntimeWarning)
        try:
            from skyfield_data import get_skyfield_data_path
        except ImportError:
            return None
        path = os.path.join(get_skyfield_data_path(), "de421.bsp")
    return path if os.path.exists(path) else None


_KERNEL: list[Any] = []


def _de421() -> Any:
    """The DE421 kernel, opened once (memory-mapped), or None where
    jplephem or skyfield-data is not installed."""
    if not _KERNEL:
        path = _de421_path()
        kernel = None
        if path is not None:
            try:
                from jplephem.spk import SPK
            except ImportError:
                pass
            else:
                kernel = SPK.open(path)
        _KERNEL.append(kernel)
    return _KERNEL[0]


def moon_source(source: str = PRECISE) -> str:
    """The name the header gives the Moon of source."""
    if source == LIBRARY:
        return "library moonpos"
    return "JPL DE421 (ERFA moon98 outside 1899-2053)" if _de421() else "ERFA moon98"


def earth_source(source: str = PRECISE) -> str:
    """The name the header gives the Earth of source."""
    return "ERFA epv00" if source == PRECISE else "library sunpos"


def moon_geometric(jd_tt: Floats, source: str = PRECISE) -> np.ndarray:
    """Geocentric geometric Moon (..., 3), AU, ICRS, at jd_tt (TT)."""
    jd_tt = np.asarray(jd_tt, dtype=float)
    if source == LIBRARY:
        import erfa

        from ..moon import moon_geocentric
        from ..places import rect
        from ..times import delta_t

        jd_ut = jd_tt - delta_t(jd_tt) / 86400
        ra, de, r = moon_geocentric(jd_ut)
        p = np.stack(np.broadcast_arrays(*rect(ra, de, r)), axis=-1)
        # moonpos is of the mean equator of date: carried back with the IAU
        # 2006 precession (the series' own error, arcminutes, dwarfs the model's).
        return np.asarray(np.einsum("...ji,...j->...i", erfa.pmat06(jd_tt, 0.0), p))
    if source != PRECISE:
        raise ValueError("unknown source %r: one of %s" % (source, ", ".join(SOURCES)))
    import erfa

    with warnings.catch_warnings(), np.errstate(invalid="ignore"):
        warnings.simplefilter("ignore", erfa.ErfaWarning)
        p = np.array(erfa.moon98(jd_tt, 0.0)["p"], dtype=float)
    kernel = _de421()
    if kernel is not None:
        inside = (jd_tt >= DE421_SPAN[0]) & (jd_tt <= DE421_SPAN[1])
        if np.any(inside):
            t = np.broadcast_to(jd_tt, inside.shape)[inside]
            # Moon and Earth about the Earth-Moon barycentre, km.
            m = kernel[3, 301].compute(t) - kernel[3, 399].compute(t)
            p[inside] = np.asarray(m).T / AU_KM
    return p


def moon_astrometric(jd_tt: Floats, source: str = PRECISE) -> tuple[np.ndarray, Floats]:
    """(geocentric astrometric Moon (..., 3) AU ICRS, its light time in
    days) at jd_tt: the Moon when its light left (1.3 s earlier, 1.3 km of
    its path), less the Earth's barycentric motion in that time (38 km)."""
    jd_tt = np.asarray(jd_tt, dtype=float)
    p = moon_geometric(jd_tt, source)
    tau = np.sqrt(np.sum(p * p, axis=-1)) / C_AU_PER_DAY
    p = moon_geometric(jd_tt - tau, source) - earth(jd_tt, source).vb * tau[..., None]
    return p, tau


def sun_astrometric(jd_tt: Floats, source: str = PRECISE) -> tuple[np.ndarray, Floats]:
    """(geocentric astrometric Sun (..., 3) AU ICRS, light time in days)."""
    jd_tt = np.asarray(jd_tt, dtype=float)
    e = earth(jd_tt, source)
    tau = np.sqrt(np.sum(e.p * e.p, axis=-1)) / C_AU_PER_DAY
    # The Sun's barycentre-relative place 8.3 minutes earlier.
    return -e.p - e.vs * tau[..., None], tau
