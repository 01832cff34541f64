"""Refraction for the site's air.

Bennett's formula (J. Navigation 35, 1982) gives the refraction of an
apparent altitude h0 (deg) as R = cot(h0 + 7.31 / (h0 + 4.4)) arcminutes for
1010 hPa and 10 C, within 0.07' of Garfinkel's tables above the horizon; it
scales with the density of the air, P / T.  The geometric altitude h is
what the ephemeris gives, so h0 = h + R(h0) is solved by a few passes.
Below a geometric altitude of -1 deg the formula no longer holds (it
diverges near -5 deg): there the altitude stays geometric.

Pressure in hPa, temperature in degrees C, elevation in metres, angles in
degrees.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

from .constants import DEG2RAD

if TYPE_CHECKING:
    from ..vec._arrays import Floats

# NumPy is imported in the functions: the command's parser names
# DEFAULT_TEMPERATURE_C in its help, which must not wait for NumPy.

MODEL = "Bennett (1982)"
STANDARD_PRESSURE_HPA = 1013.25  # ISA, sea level
DEFAULT_TEMPERATURE_C = 10.0  # a night's air; 1 C moves a horizon refraction by 0.35 %
LOWEST_GEOMETRIC_ALTITUDE = -1.0  # deg: refraction is applied only above this

# Fixed-point passes of h0 = h + R(h0): |dR/dh0| reaches 0.45 just above
# -1 deg, where 20 passes leave 1e-12 deg (measured); far less above.
_PASSES = 20
_SETTLED_DEG = 1e-12


def pressure_at(elevation_m: Floats) -> Floats:
    """Pressure (hPa) of the ISA standard atmosphere at elevation_m metres
    (troposphere, valid to 11 km): 786 hPa at 2,096 m, 601 hPa at 4,200 m."""
    import numpy as np

    h = np.asarray(elevation_m, dtype=float)
    return STANDARD_PRESSURE_HPA * (1 - 2.25577e-5 * h) ** 5.25588


def bennett(apparent_deg: Floats, pressure_hpa: Floats, temperature_c: Floats) -> Floats:
    """Refraction (deg) of an apparent altitude (deg) for the air's
    pressure (hPa) and temperature (C)."""
    import numpy as np

    h0 = np.asarray(apparent_deg, dtype=float)
    r_arcmin = 1 / np.tan((h0 + 7.31 / (h0 + 4.4)) * DEG2RAD)
    scale = (np.asarray(pressure_hpa, dtype=float) / 1010) * (
        283 / (273 + np.asarray(temperature_c, dtype=float))
    )
    return r_arcmin / 60 * scale


def refracted(
    geometric_deg: Floats,
    pressure_hpa: Floats = STANDARD_PRESSURE_HPA,
    temperature_c: Floats = DEFAULT_TEMPERATURE_C,
) -> Floats:
    """The apparent (refracted) altitude, degrees in [-90, 90], of a
    geometric altitude (deg): geometric below -1 deg, where the pressure is 0
    and where it is NaN."""
    import numpy as np

    h = np.asarray(geometric_deg, dtype=float)
    with np.errstate(invalid="ignore"):
        use = (h >= LOWEST_GEOMETRIC_ALTITUDE) & (np.asarray(pressure_hpa) > 0)
        hc = np.where(use, h, 45.0)  # rows left geometric are iterated harmlessly
        h0 = hc
        for _ in range(_PASSES):
            new = hc + bennett(h0, pressure_hpa, temperature_c)
            # Settled everywhere: a few passes above the horizon, all 20 near -1 deg.
            settled = not np.any(np.abs(new - h0) > _SETTLED_DEG)
            h0 = new
            if settled:
                break
        # Near the zenith the formula turns slightly negative (1e-3'): kept
        # from crossing 90 deg.
        return np.where(use, np.minimum(h0, 90.0), h)
