"""Heliocentric conics in universal variables: the state (position and
velocity) of perihelion elements at a date, and the osculating elements of a
state.  One formulation serves ellipses, the parabola (e = 1 exactly) and
hyperbolas, without the cancellation of the separate forms near e = 1.

Units as the element file's: AU, days (TT), degrees; vectors in the J2000
ecliptic, shape (n, 3).  GM of the Sun is k^2, the library's, so that the
two-body motion of carried elements is the library's own.

The universal anomaly x counts from perihelion; with alpha = 1/a =
(1 - e) / q and z = alpha x^2 (Stumpff functions C, S):
    sqrt(GM) (t - T) = e x^3 S(z) + q x,   r = q + e x^2 C(z).
"""

from __future__ import annotations

import numpy as np

from .constants import DEG2RAD, K_GAUSS, PI, RAD2DEG

SQRT_GM = K_GAUSS  # sqrt(GM of the Sun), AU^1.5 / day
GM = K_GAUSS * K_GAUSS

Vectors = np.ndarray  # (n, 3)

# Below this |z| the Stumpff functions come from their series (terms to
# z^8 leave under an ulp at 0.1).
_SERIES_Z = 0.1
_KEPLER_PASSES = 60


def stumpff(z: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """C(z) and S(z), by series near 0 and closed forms elsewhere."""
    z = np.asarray(z, dtype=float)
    c = np.empty_like(z)
    s = np.empty_like(z)
    small = np.abs(z) < _SERIES_Z
    zs = z[small]
    # C = sum (-z)^k / (2k+2)!,  S = sum (-z)^k / (2k+3)!
    cs = np.zeros_like(zs)
    ss = np.zeros_like(zs)
    term_c = np.full_like(zs, 0.5)
    term_s = np.full_like(zs, 1.0 / 6.0)
    for k in range(9):
        cs += term_c
        ss += term_s
        term_c = term_c * -zs / ((2 * k + 3) * (2 * k + 4))
        term_s = term_s * -zs / ((2 * k + 4) * (2 * k + 5))
    c[small], s[small] = cs, ss
    pos = (~small) & (z > 0)
    w = np.sqrt(z[pos])
    c[pos] = (1 - np.cos(w)) / z[pos]
    s[pos] = (w - np.sin(w)) / (w * w * w)
    neg = (~small) & (z < 0)
    w = np.sqrt(-z[neg])
    c[neg] = (np.cosh(w) - 1) / -z[neg]
    s[neg] = (np.sinh(w) - w) / (w * w * w)
    return c, s


def _rotation(peri: np.ndarray, node: np.ndarray, incl: np.ndarray) -> np.ndarray:
    """(n, 3, 3) matrices from the orbit's plane (x to perihelion) to the
    ecliptic: Rz(node) Rx(incl) Rz(peri); angles in degrees."""
    w, o, i = peri * DEG2RAD, node * DEG2RAD, incl * DEG2RAD
    cw, sw, co, so, ci, si = np.cos(w), np.sin(w), np.cos(o), np.sin(o), np.cos(i), np.sin(i)
    return np.stack(
        [
            np.stack([co * cw - so * sw * ci, -co * sw - so * cw * ci, so * si], axis=-1),
            np.stack([so * cw + co * sw * ci, -so * sw + co * cw * ci, -co * si], axis=-1),
            np.stack([sw * si, cw * si, ci], axis=-1),
        ],
        axis=-2,
    )


def _universal_anomaly(q: np.ndarray, e: np.ndarray, dt: np.ndarray) -> np.ndarray:
    """x solving sqrt(GM) dt = e x^3 S(alpha x^2) + q x (Laguerre's method,
    which converges from the parabolic start for every conic)."""
    alpha = (1 - e) / q
    # An ellipse repeats: keep dt within half a period of perihelion.
    ell = alpha > 0
    period = np.zeros_like(q)  # days; 0 marks no period
    period[ell] = 2 * PI / (SQRT_GM * alpha[ell] ** 1.5)
    turns = np.round(dt / np.where(ell, period, 1.0))
    dt = dt - np.where(ell, turns, 0.0) * period
    m = SQRT_GM * dt
    # Start: the root of (q / e) x + x^3 / 6 = m / e, the parabola's cubic
    # (Cardano, in the form without cancellation; odd in m).
    ee = np.maximum(e, 1e-12)
    cq = q / ee
    am = np.abs(m) / ee
    a3 = np.cbrt(3 * am + np.sqrt(9 * am * am + 8 * (cq * cq) * cq))
    x = np.sign(m) * (6 * am) / ((a3 * a3 + 2 * cq) + (4 * cq * cq) / (a3 * a3))
    if np.any(ell):
        # Never beyond the half period: x = E / sqrt(alpha), |E| <= pi.
        lim = np.where(ell, PI / np.sqrt(np.where(ell, alpha, 1.0)), np.inf)
        x = np.clip(x, -lim, lim)
    n = 5.0
    for _ in range(_KEPLER_PASSES):
        z = alpha * x * x
        c, s = stumpff(z)
        f = e * x * x * x * s + q * x - m
        f1 = q + e * x * x * c  # r
        f2 = e * x * (1 - z * s)  # sigma
        root = np.sqrt(np.abs((n - 1) ** 2 * f1 * f1 - n * (n - 1) * f * f2))
        den = f1 + np.where(f1 >= 0, root, -root)
        step = n * f / den
        x = x - step
        if not np.any(np.abs(step) > 1e-15 * (np.abs(x) + 1e-300)):
            break
    root_x: np.ndarray = x
    return root_x


def state(
    q: np.ndarray,
    e: np.ndarray,
    tp: np.ndarray,
    peri: np.ndarray,
    node: np.ndarray,
    incl: np.ndarray,
    jd_tt: np.ndarray,
) -> tuple[Vectors, Vectors]:
    """Heliocentric position (AU) and velocity (AU/day), J2000 ecliptic,
    of the conics at jd_tt (all arrays of shape (n,))."""
    q, e, tp, jd_tt = (np.asarray(a, dtype=float) for a in (q, e, tp, jd_tt))
    dt = jd_tt - tp
    x = _universal_anomaly(q, e, dt)
    alpha = (1 - e) / q
    z = alpha * x * x
    c, s = stumpff(z)
    r = q + e * x * x * c
    vp = SQRT_GM * np.sqrt((1 + e) / q)  # speed at perihelion
    # f and g from the perihelion state (q, 0, 0), (0, vp, 0); the time
    # is the reduced one that x solves, from t - T = (e x^3 S + q x) / sqrt(GM).
    t_red = (e * x * x * x * s + q * x) / SQRT_GM
    f = 1 - x * x * c / q
    g = t_red - x * x * x * s / SQRT_GM
    fdot = SQRT_GM / (r * q) * x * (z * s - 1)
    gdot = 1 - x * x * c / r
    zero = np.zeros_like(q)
    p_orb = np.stack([f * q, g * vp, zero], axis=-1)
    v_orb = np.stack([fdot * q, gdot * vp, zero], axis=-1)
    rot = _rotation(np.asarray(peri, float), np.asarray(node, float), np.asarray(incl, float))
    return np.einsum("nij,nj->ni", rot, p_orb), np.einsum("nij,nj->ni", rot, v_orb)


def elements(pos: Vectors, vel: Vectors, jd_tt: np.ndarray) -> tuple[np.ndarray, ...]:
    """Osculating (q AU, e, tp JD TT, peri, node, incl degrees) of
    heliocentric states at jd_tt.  An ellipse's tp is its perihelion
    nearest jd_tt."""
    pos = np.asarray(pos, dtype=float)
    vel = np.asarray(vel, dtype=float)
    r = np.linalg.norm(pos, axis=-1)
    v2 = np.einsum("ni,ni->n", vel, vel)
    rv = np.einsum("ni,ni->n", pos, vel)
    h = np.cross(pos, vel)
    hn = np.linalg.norm(h, axis=-1)
    evec = ((v2 - GM / r)[:, None] * pos - rv[:, None] * vel) / GM
    e = np.linalg.norm(evec, axis=-1)
    q = hn * hn / (GM * (1 + e))
    incl = np.arctan2(np.hypot(h[:, 0], h[:, 1]), h[:, 2])
    node = np.arctan2(h[:, 0], -h[:, 1])
    # Perihelion from the node in the plane: components of e along the
    # node line and along h x node.
    nx, ny = np.cos(node), np.sin(node)
    ex_node = evec[:, 0] * nx + evec[:, 1] * ny
    m = np.stack([-ny * np.cos(incl), nx * np.cos(incl), np.sin(incl)], axis=-1)
    ey_node = np.einsum("ni,ni->n", evec, m)
    peri = np.arctan2(ey_node, ex_node)
    # The time from perihelion through the universal anomaly x of (r, sigma).
    alpha = 2 / r - v2 / GM
    sigma = rv / SQRT_GM
    x = np.empty_like(r)
    ell = alpha > 0
    hyp = alpha < 0
    par = alpha == 0
    sa = np.sqrt(alpha[ell])
    x[ell] = np.arctan2(sigma[ell] * sa, 1 - alpha[ell] * r[ell]) / sa
    sh = np.sqrt(-alpha[hyp])
    x[hyp] = np.arcsinh(sigma[hyp] * sh / e[hyp]) / sh
    x[par] = sigma[par]
    z = alpha * x * x
    _, s = stumpff(z)
    since = (e * x * x * x * s + q * x) / SQRT_GM
    tp = np.asarray(jd_tt, dtype=float) - since
    return (
        q,
        e,
        tp,
        np.remainder(peri * RAD2DEG, 360.0),
        np.remainder(node * RAD2DEG, 360.0),
        incl * RAD2DEG,
    )
