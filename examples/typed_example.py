"""Where is a comet tonight?  A typed walk through the quelm3 chain.

    python examples/typed_example.py

Checked with `mypy --strict` against the stubs of quelm3 and quelmkit.vec
(see tools/check_types.sh).  The comet is C/2023 A3 (Tsuchinshan-ATLAS),
the site Vienna, the night 2024 October 14/15.
"""

from math import floor, pi
from typing import NamedTuple, Tuple

import numpy as np
import quelm3
from numpy.typing import NDArray


class Elements(NamedTuple):
    t_peri: float  # Julian day of perihelion passage (TT)
    q: float  # AU
    e: float
    peri: float  # degrees, J2000.0
    node: float
    incl: float


class Site(NamedTuple):
    lon: float  # degrees, east positive
    lat: float  # degrees, north positive
    elevation: float  # metres


A3 = Elements(quelm3.jday(2024, 9, 27.8264, 0), 0.391333, 1.000178, 308.5800, 21.6698, 139.1001)
VIENNA = Site(16.37, 48.21, 200.0)


def day_number(jd: float) -> float:
    return (jd - 2451545) + 1.5


def sun_j2000(jd: float) -> Tuple[float, float, float, float]:
    """The Sun's (xs, ys) referred to the ecliptic of J2000.0, its distance and
    the obliquity of J2000.0, so that the comet's J2000.0 elements fit."""
    _, lon, rs, _ = quelm3.sunpos(day_number(jd))
    t = (jd - 2451545) / 36525
    lon -= (5029.0966 * t + 1.11113 * t * t) / 3600 / 180 * pi
    xs, ys = quelm3.suncoords(lon, rs)
    return xs, ys, rs, 23.4392911 / 180 * pi


def place(el: Elements, site: Site, jd: float) -> Tuple[float, float, float, float]:
    """Azimuth and altitude (degrees), extinction (mag) and distance (AU)."""
    xs, ys, _, ecl = sun_j2000(jd)
    r, lonecl, latecl = quelm3.truear(el.q, el.e, jd - el.t_peri, el.peri, el.node, el.incl)
    ra, de, dist = quelm3.objradec(r, lonecl, latecl, xs, ys, ecl)
    ra, de = quelm3.appradec(ra, de, jd)
    local, _ = quelm3.lst(site.lon, jd)
    az, alt = quelm3.objaltaaz(local, ra, de, site.lat)
    return az, alt, quelm3.extcalc(0.05, alt, site.elevation), dist


def altitudes(el: Elements, site: Site, jds: NDArray[np.float64]) -> NDArray[np.float64]:
    """The same altitudes for many instants at once, with quelmkit.vec."""
    from quelmkit import vec

    _, lon, rs, _ = vec.sunpos((jds - 2451545) + 1.5)
    t = (jds - 2451545) / 36525
    xs, ys = vec.suncoords(lon - (5029.0966 * t + 1.11113 * t * t) / 3600 / 180 * pi, rs)
    r, lonecl, latecl = vec.truear(el.q, el.e, jds - el.t_peri, el.peri, el.node, el.incl)
    ra, de, _ = vec.objradec(r, lonecl, latecl, xs, ys, 23.4392911 / 180 * pi)
    ra, de = vec.appradec(ra, de, jds)
    local, _ = vec.lst(site.lon, jds)
    _, alt = vec.objaltaaz(local, ra, de, site.lat)
    return alt


def main() -> None:
    jd = quelm3.jday(2024, 10, 14, 17.5)
    year, month, day = quelm3.gdate(jd)
    hours = (day - floor(day)) * 24
    az, alt, ext, dist = place(A3, VIENNA, jd)
    print(
        "%d-%02d-%02d %05.2f h UT: azimuth %.1f°, altitude %.1f°, extinction %.2f mag, "
        "%.3f AU away" % (year, month, floor(day), hours, az, alt, ext, dist)
    )
    try:
        jds = jd + np.arange(0.0, 3.01, 0.5) / 24
        alts = altitudes(A3, VIENNA, jds)
    except ImportError:  # quelmkit built without its ufunc module
        return
    for j, a in zip(jds, alts):
        print("  +%.1f h  altitude %5.1f°" % ((j - jd) * 24, a))


if __name__ == "__main__":
    main()
