"""Position in orbit and time from perihelion: truear and finddt against the
exact two-body solution, and how far truear keeps its near-parabolic series."""

import numpy as np
import quelm3 as q
from support import twobody
from support.nearparabolic import series
from support.units import ARCSEC_PER_RAD

from .common import call
from .plots import panel

K_GAUSS = twobody.GAUSS_K


def exact(qq, e, dt):
    """(r, true anomaly) of the exact solution as arrays of doubles: AU, radians."""
    out = [twobody.in_plane(*args)[:2] for args in zip(*np.broadcast_arrays(qq, e, dt))]
    return np.array(out, dtype=float).reshape(-1, 2).T


def truear_error(qq, e, dt):
    """|position error| / r of truear, in arcsec, for peri = node = incl = 0."""
    r, nu = exact(qq, e, dt)
    out = call(lambda a, b, c: q.truear(a, b, c, 0.0, 0.0, 0.0), qq, e, dt)
    rq, lq = out[:, 0], out[:, 1]
    dx = rq * np.cos(lq) - r * np.cos(nu)
    dy = rq * np.sin(lq) - r * np.sin(nu)
    return np.hypot(dx, dy) / r * ARCSEC_PER_RAD


def orbits(rows, plots):
    rows.section(
        "Position in orbit and time from perihelion",
        "`truear` against the exact two-body solution (universal variable with Stumpff "
        "functions, solved to the last bit), as the length of the position error divided by the "
        "heliocentric distance, in arcseconds: that is the angle the error subtends at the Sun, "
        "and also the relative distance error expressed as an angle. The orientation angles are "
        "zero here (they enter only a rotation; see the comet rows). Times are spread "
        "log-uniformly in |dt| from 0.1 day to the bound stated, with either sign. `finddt` "
        "against the time of the exact solution at the same distance, for |dt| of at least one "
        "day (nearer perihelion the distance hardly changes and no routine can do much better "
        "than the rounding of `r` allows).",
        key="orbits",
        figure=("orbits.png", "truear against the exact solution"),
    )
    rng = np.random.default_rng(6)

    def log_dt(n, lo, hi):
        return np.exp(rng.uniform(np.log(lo), np.log(hi), n)) * rng.choice([-1.0, 1.0], n)

    n = 4000
    qq = rng.uniform(0.1, 5, n)
    e = rng.uniform(0, 0.99, n)
    per = 2 * np.pi * (qq / (1 - e)) ** 1.5 / K_GAUSS
    dt = rng.uniform(-0.5, 0.5, n) * per
    rows.add(
        "truear-ell",
        "`truear`",
        "elliptic, e < 0.99, q 0.1–5 AU, dt within ±P/2",
        "any",
        n,
        truear_error(qq, e, dt),
        "″",
    )
    n = 2000
    qq = rng.uniform(0.1, 3, n)
    e = rng.uniform(0.99, 0.9999, n)
    dt = log_dt(n, 0.1, 30000)
    rows.add(
        "truear-ell-high",
        "`truear`",
        "elliptic, 0.99 ≤ e < 0.9999, q 0.1–3 AU, dt within ±30000 d",
        "any",
        n,
        truear_error(qq, e, dt),
        "″",
    )
    n = 2000
    qq = rng.uniform(0.05, 10, n)
    dt = log_dt(n, 0.1, 30000)
    rows.add(
        "truear-par",
        "`truear`",
        "parabolic, e = 1, q 0.05–10 AU, dt within ±30000 d",
        "any",
        n,
        truear_error(qq, np.ones(n), dt),
        "″",
    )
    n = 2000
    qq = rng.uniform(0.1, 10, n)
    e = rng.uniform(0.9999, 1.0001, n)
    dt = log_dt(n, 0.1, 3000)
    rows.add(
        "truear-near",
        "`truear`",
        "near-parabolic, 0.9999 ≤ e ≤ 1.0001, q 0.1–10 AU, dt within ±3000 d",
        "any",
        n,
        truear_error(qq, e, dt),
        "″",
    )
    n = 2000
    qq = rng.uniform(1, 10, n)
    e = rng.uniform(1.0001, 1.001, n)
    dt = log_dt(n, 0.1, 1000)
    rows.add(
        "truear-near-wide",
        "`truear`",
        "near-parabolic, 1.0001 < e ≤ 1.001, q 1–10 AU, dt within ±1000 d",
        "any",
        n,
        truear_error(qq, e, dt),
        "″",
    )
    n = 2000
    hyp = np.random.default_rng(61)  # a generator of its own leaves the other rows' samples
    qq = hyp.uniform(0.05, 5, n)
    e = 1 + 10 ** hyp.uniform(-3, 1, n)
    dt = np.exp(hyp.uniform(np.log(0.1), np.log(3000), n)) * hyp.choice([-1.0, 1.0], n)
    rows.add(
        "truear-hyp",
        "`truear`",
        "hyperbolic, 1.001 < e ≤ 11, q 0.05–5 AU, dt within ±3000 d",
        "any",
        n,
        truear_error(qq, e, dt),
        "″",
    )

    # finddt: the time of the exact solution at the distance it gives
    n = 3000
    qq = rng.uniform(0.1, 5, n)
    e = rng.uniform(0.05, 0.9999, n)
    per = 2 * np.pi * (qq / (1 - e)) ** 1.5 / K_GAUSS
    dt = np.exp(rng.uniform(0, 1, n) * np.log(np.minimum(per / 2, 30000)))
    r = exact(qq, e, dt)[0]
    rows.add(
        "finddt-ell",
        "`finddt`",
        "elliptic, 0.05 ≤ e < 0.9999, q 0.1–5 AU, 1 d ≤ dt ≤ min(P/2, 30000 d)",
        "any",
        n,
        call(q.finddt, r, qq, e) - dt,
        "d",
    )
    n = 2000
    qq = rng.uniform(0.05, 10, n)
    dt = np.exp(rng.uniform(0, np.log(30000), n))
    r = exact(qq, 1.0, dt)[0]
    rows.add(
        "finddt-par",
        "`finddt`",
        "parabolic, q 0.05–10 AU, 1 d ≤ dt ≤ 30000 d",
        "any",
        n,
        call(q.finddt, r, qq, np.ones(n)) - dt,
        "d",
    )
    n = 2000
    qq = rng.uniform(0.1, 5, n)
    e = rng.uniform(1.0001, 1.5, n)
    dt = np.exp(rng.uniform(0, np.log(3000), n))
    r = exact(qq, e, dt)[0]
    got = call(q.finddt, r, qq, e)
    rows.add(
        "finddt-hyp",
        "`finddt`",
        "hyperbolic, 1.0001 ≤ e ≤ 1.5, q 0.1–5 AU, 1 d ≤ dt ≤ 3000 d",
        "any",
        n,
        got - dt,
        "d",
    )
    rows.add(
        "finddt-hyp-rel", "`finddt`", "the same, relative to dt", "any", n, (got - dt) / dt, ""
    )

    if plots is not None:
        dts = np.exp(np.linspace(np.log(0.1), np.log(1e5), 400))
        curves_a = []
        for qq in (0.05, 0.1, 0.3, 1.0, 3.0):
            curves_a.append(
                (
                    dts,
                    np.maximum(
                        truear_error(np.full_like(dts, qq), np.full_like(dts, 1.0001), dts), 1e-9
                    ),
                    "e = 1.0001, q = %g AU" % qq,
                )
            )
        curves_a.append(
            (
                dts,
                np.maximum(
                    truear_error(np.full_like(dts, 0.1), np.full_like(dts, 0.9998), dts), 1e-9
                ),
                "e = 0.9998 (Newton), q = 0.1 AU",
            )
        )
        curves_b = []
        for e in (1.001, 1.01, 1.05, 1.2):
            curves_b.append(
                (
                    dts,
                    np.maximum(truear_error(np.ones_like(dts), np.full_like(dts, e), dts), 1e-9),
                    "q = 1 AU, e = %g" % e,
                )
            )
        for e in (1.01, 1.2):
            curves_b.append(
                (
                    dts,
                    np.maximum(
                        truear_error(np.full_like(dts, 0.25), np.full_like(dts, e), dts), 1e-9
                    ),
                    "q = 0.25 AU, e = %g" % e,
                )
            )
        plots.append(
            (
                "orbits.png",
                "truear against the exact two-body solution",
                [
                    panel(
                        curves_a,
                        "position error / r (arcsec)",
                        "|time from perihelion| (days)",
                        log=True,
                        title="Near-parabolic series, and Newton near e = 1",
                    ),
                    panel(
                        curves_b,
                        "position error / r (arcsec)",
                        "|time from perihelion| (days)",
                        log=True,
                        title="Hyperbolic orbits (series, then the conic)",
                    ),
                ],
                2,
            )
        )


def series_reach():
    """|dt| (days) up to which truear keeps its series, for a table."""
    dts = np.exp(np.linspace(np.log(0.1), np.log(1e5), 601))
    table = []
    for e in (0.9999, 1.0001, 1.001, 1.01, 1.1, 1.2, 6.1396):
        row = []
        for qq in (0.05, 0.1, 0.3, 1.0, 3.0, 10.0):
            left = [q.truear(qq, e, t, 0.0, 0.0, 0.0)[0] != series(qq, e, t)[0] for t in dts]
            bad = np.nonzero(left)[0]
            row.append(
                dts[bad[0] - 1] if bad.size and bad[0] > 0 else (0.0 if bad.size else np.inf)
            )
        table.append((e, row))
    return table
