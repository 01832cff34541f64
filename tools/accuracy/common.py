"""What the sections of the report share: constants, small geometry and the
way a routine is applied to columns of samples."""

import warnings

import erfa
import numpy as np

J2000 = 2451545.0  # Julian day of J2000.0 (TT)
DJM0 = 2400000.5  # Julian day of MJD 0


def wrap(x, period):
    """x brought into [-period/2, period/2)."""
    return (np.asarray(x) + period / 2) % period - period / 2


def separation(ra1, de1, ra2, de2):
    """Angle between two directions (radians in, radians out), Vincenty form."""
    dra = ra2 - ra1
    s1, c1 = np.sin(de1), np.cos(de1)
    s2, c2 = np.sin(de2), np.cos(de2)
    num = np.hypot(c2 * np.sin(dra), c1 * s2 - s1 * c2 * np.cos(dra))
    return np.arctan2(num, s1 * s2 + c1 * c2 * np.cos(dra))


def vec_angle(a, b):
    """Angle between vectors along the last axis (radians)."""
    cr = np.linalg.norm(np.cross(a, b), axis=-1)
    return np.arctan2(cr, np.sum(a * b, axis=-1))


def unit_from_radec(ra_h, de_deg):
    ra = np.radians(np.asarray(ra_h) * 15)
    de = np.radians(de_deg)
    return np.stack([np.cos(ra) * np.cos(de), np.sin(ra) * np.cos(de), np.sin(de)], axis=-1)


def rot_x(v, angle):
    """Rotate vectors (last axis) about x by +angle (equator -> ecliptic for obliquity)."""
    c, s = np.cos(angle), np.sin(angle)
    x, y, z = v[..., 0], v[..., 1], v[..., 2]
    return np.stack([x, c * y + s * z, -s * y + c * z], axis=-1)


def ecliptic_of_date(v_gcrs, jd):
    """GCRS vectors -> mean ecliptic and equinox of date (IAU 1976 + 1980)."""
    rp = erfa.pmat76(jd, 0.0)
    v = np.einsum("...ij,...j->...i", rp, v_gcrs)
    return rot_x(v, erfa.obl80(jd, 0.0)), v


def call(fn, *cols):
    """Apply a quelm3 routine element-wise; returns an array of results."""
    return np.array([fn(*args) for args in zip(*cols)], dtype=float)


def jd_grid(y0, y1, n):
    return np.linspace(J2000 + (y0 - 2000) * 365.25, J2000 + (y1 - 2000) * 365.25, n)


def year(jd):
    return 2000 + (jd - J2000) / 365.25


def quiet_erfa():
    warnings.filterwarnings("ignore", category=erfa.ErfaWarning)
