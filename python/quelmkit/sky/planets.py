"""The Sun and the planets as massive bodies of the perturbed motion.

States come from JPL's DE421 (through jplephem and skyfield-data's copy of
the file, 1900 to 2053) where those packages are installed and the date is
covered, else from pyerfa's plan94 (Simon et al. 1994, A&A 282, 663): the
planets heliocentric, in the mean equator and equinox of J2000.0, AU and
AU/day; rotated here into the J2000 ecliptic of the comet elements with the
obliquity the library uses.  plan94's planet 3 is the Earth-Moon barycentre,
which is carried as one body.  Its positions are good to a few arcseconds
between 1800 and 2050 (worse, but still far better than omitting the planet,
out to 1000 and 3000); measured on 631 periodic comets carried 483 days, the
difference moves the median carried place by 0.12" (1.6" at the 90th
percentile, 140" for the closest pass by Jupiter), so DE421 is preferred.

Masses are the ratios of the Sun's mass to each planet's (its system with
its satellites) of the IAU 2009 System of Astronomical Constants (Luzum et
al. 2011, Celest. Mech. Dyn. Astron. 110, 293, Table 1; close to
DE421's own, Jupiter's within 2e-8), so that with G = k^2 the Sun's GM is the Gaussian one of the
library's two-body motion.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from . import kernel
from .constants import AU_KM, EPS_J2000
from .kernel import de421 as _de421

# Sun's mass over the planet's, IAU 2009 (Luzum et al. 2011, Table 1).
SUN_OVER_PLANET = (
    ("Mercury", 6.0236e6),
    ("Venus", 4.08523719e5),
    ("Earth-Moon", 3.28900560e5),
    ("Mars", 3.09870359e6),
    ("Jupiter", 1.047348644e3),
    ("Saturn", 3.4979018e3),
    ("Uranus", 2.290298e4),
    ("Neptune", 1.941226e4),
)

# Equatorial radii, km (IAU WG on cartographic coordinates, 2015; the
# Sun's nominal IAU 2015 radius; the Earth's for the Earth-Moon body).
SUN_RADIUS_KM = 695700.0
RADII_KM = (2440.5, 6051.8, 6378.1, 3396.2, 71492.0, 60268.0, 25559.0, 24764.0)

NAMES: tuple[str, ...] = tuple(name for name, _ in SUN_OVER_PLANET)
MASSES: tuple[float, ...] = tuple(1.0 / ratio for _, ratio in SUN_OVER_PLANET)  # solar masses

# plan94's outer limits of use, Julian days TT (1000 and 3000 January 1).
PLAN94_FIRST = 2086308.5
PLAN94_LAST = 2816787.5


# DE421's span, Julian days TDB.
DE421_FIRST = kernel.FIRST
DE421_LAST = kernel.LAST
DE421 = "DE421"
PLAN94 = "plan94"


@dataclass(frozen=True)
class PlanetStates:
    """Heliocentric states of the eight planets at one date: (8, 3) arrays
    in the J2000 ecliptic, AU and AU/day; masses in solar masses; source
    names the ephemeris."""

    jd_tt: float
    position: np.ndarray
    velocity: np.ndarray
    source: str
    masses: tuple[float, ...] = MASSES


def equatorial_to_ecliptic(v: np.ndarray) -> np.ndarray:
    """(..., 3) vectors of the J2000 equator in the J2000 ecliptic."""
    c, s = np.cos(EPS_J2000), np.sin(EPS_J2000)
    x, y, z = v[..., 0], v[..., 1], v[..., 2]
    return np.stack([x, c * y + s * z, c * z - s * y], axis=-1)


def ecliptic_to_equatorial(v: np.ndarray) -> np.ndarray:
    """(..., 3) vectors of the J2000 ecliptic in the J2000 equator."""
    c, s = np.cos(EPS_J2000), np.sin(EPS_J2000)
    x, y, z = v[..., 0], v[..., 1], v[..., 2]
    return np.stack([x, c * y - s * z, c * z + s * y], axis=-1)


class OutOfRange(ValueError):
    """A date outside the planetary theory's span."""


def ephemeris(jd_tt: float) -> str:
    """Which ephemeris planet_states uses at jd_tt."""
    if DE421_FIRST <= jd_tt <= DE421_LAST and _de421() is not None:
        return DE421
    return PLAN94


def planet_states(jd_tt: float, source: str | None = None) -> PlanetStates:
    """The planets at jd_tt (TT, standing in for TDB: they differ by 2 ms),
    from `source` (DE421 or plan94; by default the first that covers it)."""
    source = source or ephemeris(jd_tt)
    if source == DE421:
        return _de421_states(jd_tt)
    if not PLAN94_FIRST <= jd_tt <= PLAN94_LAST:
        raise OutOfRange(f"the planets' theory holds from 1000 to 3000 (asked JD {jd_tt:.1f})")
    import erfa

    pos = np.empty((8, 3))
    vel = np.empty((8, 3))
    # Split the date for plan94's precision: the whole day and its fraction.
    d1 = float(np.floor(jd_tt)) + 0.5
    d2 = jd_tt - d1
    for k in range(8):
        pv = erfa.plan94(d1, d2, k + 1)
        pos[k] = pv["p"]
        vel[k] = pv["v"]
    return PlanetStates(jd_tt, equatorial_to_ecliptic(pos), equatorial_to_ecliptic(vel), PLAN94)


def _de421_states(jd_tt: float) -> PlanetStates:
    kernel = _de421()
    if kernel is None or not DE421_FIRST <= jd_tt <= DE421_LAST:
        raise OutOfRange(f"DE421 is not at hand for JD {jd_tt:.1f}")
    sun_p, sun_v = kernel[0, 10].compute_and_differentiate(jd_tt)
    pos = np.empty((8, 3))
    vel = np.empty((8, 3))
    for k in range(8):
        # The planets' system barycentres (3: the Earth-Moon's), km and km/day.
        p, v = kernel[0, k + 1].compute_and_differentiate(jd_tt)
        pos[k] = (p - sun_p) / AU_KM
        vel[k] = (v - sun_v) / AU_KM
    return PlanetStates(jd_tt, equatorial_to_ecliptic(pos), equatorial_to_ecliptic(vel), DE421)
