"""Exact two-body motion about the Sun at 30 digits (mpmath): the one
reference that the orbit tests, the places of comets and the accuracy report
hold truear and finddt to.

The universal variable chi with Stumpff's functions C and S,

    k t = e chi^3 S(z) + q chi,    r = q + e chi^2 C(z),    z = alpha chi^2,

with alpha = (1 - e) / q (1/AU), k the Gaussian constant and perihelion on
the x axis of the orbital plane.  No term cancels for e near 1, so the same
formulas serve every conic.  The left side grows with chi (its derivative is
r > 0), so Newton's steps kept inside a bracket, bisecting where a step
would leave it, always converge.  Each function sets the precision of its
own call, so other code keeps mpmath's default.
"""

import math

import mpmath

GAUSS_K = 0.01720209895  # the Gaussian constant k, radians per day: k^2 = G M_sun in AU^3/d^2
DIGITS = 30
K = mpmath.mpf(GAUSS_K)  # exact: a double converts without rounding


def _stumpff(z, lib):
    """C(z) = (1 - cos sqrt z) / z and S(z) = (sqrt z - sin sqrt z) / z^1.5,
    in floats (lib = math) or in mpmath's numbers (lib = mpmath)."""
    if abs(z) < 0.1:  # the series, where x - sin x cancels
        c = s = 0 * z
        tc, ts = (0 * z + 1) / 2, (0 * z + 1) / 6
        k = 0
        while abs(tc) > 1e-34:  # relative to C, which is near 1/2
            c, s = c + tc, s + ts
            tc = tc * -z / ((2 * k + 3) * (2 * k + 4))
            ts = ts * -z / ((2 * k + 4) * (2 * k + 5))
            k += 1
        return c, s
    if z > 0:
        x = lib.sqrt(z)
        return 2 * lib.sin(x / 2) ** 2 / z, (x - lib.sin(x)) / x**3
    x = lib.sqrt(-z)
    return 2 * lib.sinh(x / 2) ** 2 / -z, (lib.sinh(x) - x) / x**3


def _root(q, e, tau, x, lib, tol):
    """(chi, C, S): the root chi (AU^0.5) of e chi^3 S + q chi = tau from the
    estimate x, to tol relative, and Stumpff's functions there; on an ellipse
    tau lies within half a period of perihelion."""
    alpha = (1 - e) / q
    lo, hi = (0 * tau, tau / q) if tau >= 0 else (tau / q, 0 * tau)
    if alpha > 0:  # |eccentric anomaly| = sqrt(alpha) |chi| <= pi
        lim = lib.pi / lib.sqrt(alpha)
        lo, hi = max(lo, -lim), min(hi, lim)
    if not lo < x < hi:
        x = (lo + hi) / 2
    for _ in range(500):
        c, s = _stumpff(alpha * x * x, lib)
        f = e * x**3 * s + q * x - tau
        if f == 0:
            return x, c, s
        if f < 0:
            lo = x
        else:
            hi = x
        nx = x - f / (q + e * x * x * c)
        if not lo <= nx <= hi:
            nx = (lo + hi) / 2
        if abs(nx - x) <= tol * abs(nx) or hi - lo <= tol * abs(nx):
            return x, c, s  # x is within the step, tol, of the root
        x = nx
    raise ArithmeticError("the two-body equation did not converge")


def _chi(q, e, tau):
    """(chi, C, S) for mpf arguments: solved in floats, then polished at 30 digits."""
    qf, ef, tf = float(q), float(e), float(tau)
    x = 0.0
    try:
        guess = (6 * abs(tf) / max(ef, 1e-3)) ** (1 / 3)
        x = _root(qf, ef, tf, guess if tf >= 0 else -guess, math, 1e-15)[0]
    except (ArithmeticError, ValueError):  # overflow in floats: start from the bracket
        pass
    return _root(q, e, tau, mpmath.mpf(x), mpmath, 1e-28)


@mpmath.workdps(DIGITS)
def in_plane(q, e, dt, mean_anomaly=None):
    """(r, v, x, y) at dt days from perihelion: the distance (AU), the true
    anomaly (radians) and the position in the orbital plane (AU, x toward
    perihelion).  On an ellipse, mean_anomaly (radians) replaces k dt / a^1.5,
    for a caller that wants the root for the mean anomaly a routine formed."""
    q, e, t = mpmath.mpf(q), mpmath.mpf(e), mpmath.mpf(dt)
    if e < 1:
        a15 = (q / (1 - e)) ** 1.5
        m = mpmath.mpf(mean_anomaly) if mean_anomaly is not None else K * t / a15
        m -= 2 * mpmath.pi * mpmath.nint(m / (2 * mpmath.pi))
        tau = m * a15
    else:
        tau = K * t
    chi, c, s = _chi(q, e, tau)
    z = (1 - e) / q * chi * chi
    x = q - chi * chi * c
    y = chi * (1 - z * s) * mpmath.sqrt(q * (1 + e))
    return q + e * chi * chi * c, mpmath.atan2(y, x), x, y


@mpmath.workdps(DIGITS)
def position(q, e, dt, peri, node, incl, mean_anomaly=None):
    """(r, (x, y, z)): the distance and the heliocentric position (AU) in the
    frame of the elements (the angles in degrees), at dt days from perihelion."""
    r, v, _, _ = in_plane(q, e, dt, mean_anomaly)
    w, n, i = (mpmath.radians(mpmath.mpf(a)) for a in (peri, node, incl))
    u = w + v
    x = r * (mpmath.cos(n) * mpmath.cos(u) - mpmath.sin(n) * mpmath.sin(u) * mpmath.cos(i))
    y = r * (mpmath.sin(n) * mpmath.cos(u) + mpmath.cos(n) * mpmath.sin(u) * mpmath.cos(i))
    z = r * mpmath.sin(i) * mpmath.sin(u)
    return r, (x, y, z)


@mpmath.workdps(DIGITS)
def hyperbolic_time(r, q, e):
    """Days from perihelion at distance r (AU) on a hyperbola; cosh H - 1 = 2 sinh^2(H/2)."""
    r, q, e = (mpmath.mpf(a) for a in (r, q, e))
    h = 2 * mpmath.asinh(mpmath.sqrt((r - q) * (e - 1) / (q * e) / 2))
    return (e * mpmath.sinh(h) - h) * (q / (e - 1)) ** 1.5 / K
