"""Comets: the chain from the elements to the geocentric place, for the
sample comets of quelmkit's data file."""

import math

import ephem
import erfa
import numpy as np
import quelm3 as q
from quelmkit.sky import elements
from support import twobody
from support.units import ARCSEC_PER_RAD

from .common import J2000, rot_x, separation, year


def ephem_body(c):
    """PyEphem's body for a comet of quelmkit.sky.elements."""
    if c.e < 1:
        b = ephem.EllipticalBody()
        a = c.q / (1 - c.e)
        b._a, b._e, b._M = a, c.e, 0.0
        b._epoch_M = ephem.Date(c.tp - 2415020)
    elif c.e == 1:
        b = ephem.ParabolicBody()
        b._q = c.q
        b._epoch_p = ephem.Date(c.tp - 2415020)
    else:
        b = ephem.HyperbolicBody()
        b._q, b._e = c.q, c.e
        b._epoch_p = ephem.Date(c.tp - 2415020)
    b._inc, b._Om, b._om = c.incl, c.node, c.peri
    b._epoch = ephem.Date("2000/1/1 12:00")
    return b


def comets(rows):
    rows.section(
        "Comets: the geocentric place",
        "The chain `sunpos` → `suncoords` → `truear` → `objradec` for the sample comets of "
        "`quelmkit` (`python/quelmkit/data/comets.txt`: MPC one-line format, ecliptic and "
        "equinox J2000.0), "
        "at 21 dates from 200 days before to 200 days after perihelion, against the geometric "
        "place from the exact two-body orbit and the Earth of `erfa.epv00` (J2000.0 mean "
        "equator; time TT, no light time). Two ways of "
        "running the chain are measured. *As the routines stand*: the Sun's `lon` and `ecl` of "
        "`sunpos` go to `suncoords` and `objradec` unchanged; they refer to the equinox of date "
        "while the elements refer to J2000.0, which shifts the Earth by the precession since 2000 "
        "(50″ a year seen from the Sun) and the comet by that much times (1 AU / Δ). *Sun in "
        "J2000.0*: the script subtracts the general precession in longitude (5029.0966″ T + "
        "1.11113″ T², T in centuries from J2000.0) from `lon` and passes the obliquity of "
        "J2000.0 (23.4392911°), so that the whole chain is in J2000.0; `appradec` then carries "
        "the place to the date. The last row compares the same J2000.0 chain with PyEphem's "
        "astrometric place, which includes the light time (up to a few arcminutes for a comet "
        "close to the Earth). 1I/ʻOumuamua has a row of its own: its error is that of the "
        "chain on a hyperbolic orbit close to the Earth.",
        key="comets",
    )
    _, els, problems = elements.read_elements()
    assert els and not problems, problems
    eps0 = math.radians(23.4392911)
    e_asis, e_j2k, e_dist, e_eph, names = [], [], [], [], []
    for c in els:
        body = ephem_body(c)
        for k in range(21):
            jd = c.tp - 200 + 20 * k
            dd = (jd - J2000) + 1.5
            _, lon, rs, ecl = q.sunpos(dd)
            r, lonecl, latecl = q.truear(c.q, c.e, jd - c.tp, c.peri, c.node, c.incl)
            xs, ys = q.suncoords(lon, rs)
            ra1, de1, d1 = q.objradec(r, lonecl, latecl, xs, ys, ecl)
            t = (jd - J2000) / 36525
            lon0 = lon - math.radians((5029.0966 * t + 1.11113 * t * t) / 3600)
            xs0, ys0 = q.suncoords(lon0, rs)
            ra2, de2, d2 = q.objradec(r, lonecl, latecl, xs0, ys0, eps0)
            # reference
            _, ecliptic = twobody.position(c.q, c.e, jd - c.tp, c.peri, c.node, c.incl)
            helio = rot_x(np.array([float(x) for x in ecliptic]), -erfa.obl80(J2000, 0.0))
            pvh, _ = erfa.epv00(jd, 0.0)
            geo = helio - pvh["p"]
            ra_ref = math.atan2(geo[1], geo[0])
            de_ref = math.atan2(geo[2], math.hypot(geo[0], geo[1]))
            e_asis.append(
                separation(math.radians(ra1 * 15), math.radians(de1), ra_ref, de_ref)
                * ARCSEC_PER_RAD
            )
            e_j2k.append(
                separation(math.radians(ra2 * 15), math.radians(de2), ra_ref, de_ref)
                * ARCSEC_PER_RAD
            )
            e_dist.append(d2 - float(np.linalg.norm(geo)))
            ut = jd - ephem.delta_t(ephem.Date(jd - 2415020)) / 86400
            body.compute(ephem.Date(ut - 2415020), epoch=ephem.J2000)
            e_eph.append(
                separation(
                    math.radians(ra2 * 15), math.radians(de2), float(body.a_ra), float(body.a_dec)
                )
                * ARCSEC_PER_RAD
            )
            names.append(c.label)
    span = "%.0f–%.0f" % (
        year(min(c.tp for c in els) - 200),
        year(max(c.tp for c in els) + 200),
    )
    bound = np.array([nm.startswith("1I/") for nm in names])
    keep = ~bound
    n = int(keep.sum())
    e_asis, e_j2k, e_dist, e_eph = (np.asarray(x) for x in (e_asis, e_j2k, e_dist, e_eph))
    rows.add(
        "chain-asis", "chain, as the routines stand", "RA/Dec, angle", span, n, e_asis[keep], "″"
    )
    rows.add("chain-j2000", "chain, Sun in J2000.0", "RA/Dec, angle", span, n, e_j2k[keep], "″")
    rows.add("chain-dist", "chain, Sun in J2000.0", "`dist`", span, n, e_dist[keep], "AU")
    rows.add(
        "chain-ephem",
        "chain, Sun in J2000.0",
        "RA/Dec − PyEphem astrometric",
        span,
        n,
        e_eph[keep],
        "″",
    )
    rows.add(
        "chain-1i",
        "chain, Sun in J2000.0, 1I only",
        "RA/Dec, angle",
        "2017–2018",
        int(bound.sum()),
        e_j2k[bound],
        "″",
    )
    per_comet = {}
    for nm, a, b in zip(names, e_asis, e_j2k):
        m = per_comet.setdefault(nm, [0.0, 0.0])
        m[0], m[1] = max(m[0], a), max(m[1], b)
    return per_comet
