"""Precession: appradec and normradec against the IAU 1976 matrix of pyerfa."""

import erfa
import numpy as np
import quelm3 as q
from support.units import ARCSEC_PER_RAD

from .common import J2000, call, jd_grid, unit_from_radec, vec_angle, year
from .plots import panel


def precession_errors(rng, jd):
    n = jd.size
    ra = rng.uniform(0, 24, n)
    de = np.degrees(np.arcsin(rng.uniform(-1, 1, n)))
    v = unit_from_radec(ra, de)
    rp = erfa.pmat76(jd, 0.0)
    ref_date = np.einsum("...ij,...j->...i", rp, v)
    ref_back = np.einsum("...ji,...j->...i", rp, v)
    out_a = call(q.appradec, ra, de, jd)
    out_n = call(q.normradec, ra, de, jd)
    ea = vec_angle(unit_from_radec(out_a[:, 0], out_a[:, 1]), ref_date) * ARCSEC_PER_RAD
    en = vec_angle(unit_from_radec(out_n[:, 0], out_n[:, 1]), ref_back) * ARCSEC_PER_RAD
    rp06 = erfa.bp06(jd, 0.0)[1]
    e06 = vec_angle(np.einsum("...ij,...j->...i", rp06, v), ref_date) * ARCSEC_PER_RAD
    return ea, en, e06


def precession(rows, plots):
    rows.section(
        "Precession",
        "`appradec` and `normradec` against the IAU 1976 precession matrix of `erfa.pmat76` "
        "(and its transpose), for directions spread evenly over the sphere. These figures measure "
        "the implementation: the angles' coefficients rounded to degrees and the arithmetic. The "
        "last row of each range compares the IAU 1976 model itself with the IAU 2006 precession "
        "(`erfa.bp06`), which is what the coordinates of date lose far from J2000.0.",
        key="precession",
        figure=("precession.png", "Precession errors"),
    )
    rng = np.random.default_rng(4)
    for y0, y1, tag in ((1900, 2100, "1900"), (1000, 3000, "1000")):
        n = 10000
        jd = rng.uniform(*(J2000 + (np.array([y0, y1]) - 2000) * 365.25), n)
        ea, en, e06 = precession_errors(rng, jd)
        span = "%d–%d" % (y0, y1)
        rows.add("appradec-" + tag, "`appradec`", "J2000.0 → date, angle", span, n, ea, "″")
        rows.add("normradec-" + tag, "`normradec`", "date → J2000.0, angle", span, n, en, "″")
        rows.add(
            "iau76-iau06-" + tag, "(model)", "IAU 1976 − IAU 2006 precession", span, n, e06, "″"
        )
    if plots is not None:
        rng = np.random.default_rng(40)
        jd = jd_grid(1000, 3000, 4000)
        ea, _, e06 = precession_errors(rng, jd)
        plots.append(
            (
                "precession.png",
                "Precession of random directions from J2000.0 to the date",
                [
                    panel(
                        [(year(jd), ea * 1000, "")],
                        "angle (milliarcsec)",
                        title="appradec − erfa.pmat76",
                    ),
                    panel(
                        [(year(jd), e06 * 1000, "")],
                        "angle (milliarcsec)",
                        title="IAU 1976 − IAU 2006 (erfa.bp06), the model",
                    ),
                ],
                2,
            )
        )
