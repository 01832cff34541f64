"""A comet's brightness: the total magnitude, one phase model at a time,
and the atmosphere's extinction.

The total magnitude is the formula of the element file,
m = H + 5 log10(delta) + 2.5 n log10(r), as the Minor Planet Center and
Horizons print it.  A phase model may be applied on top, never two:

- "none":    the formula alone (the default);
- "dust":    less the library's empirical dust phase correction, phasemag;
- "forward": plus the two-term Henyey-Greenstein scattering model, fwscmag,
             with its parameters (dust-to-gas ratio, forward and backward
             asymmetry, forward weight).

phasemag gives +2.5 log10 of a relative brightness and fwscmag -2.5 log10 of
one; a brighter comet has the smaller magnitude, so the first is subtracted
and the second added.
"""

from __future__ import annotations

import numpy as np

from ..vec._arrays import Floats
from .phase_models import PHASE_MODELS, Scattering
from .places import Q


def total_magnitude(H: Floats, n: Floats, delta: Floats, r: Floats) -> Floats:
    """H + 5 log10(delta) + 2.5 n log10(r), mag; NaN where H or n is NaN."""
    with np.errstate(invalid="ignore", divide="ignore"):
        return H + 5 * np.log10(delta) + 2.5 * n * np.log10(r)


def phase_term(model: str, phase_deg: Floats, scattering: Scattering = Scattering()) -> Floats:
    """What the phase model adds to the total magnitude, mag."""
    if model == "none":
        return np.zeros(np.shape(phase_deg))
    if model == "dust":
        return -Q.phasemag(phase_deg)
    if model == "forward":
        s = scattering
        return Q.fwscmag(phase_deg, s.d2g, s.gf, s.gb, s.kk)
    raise ValueError(f"unknown phase model {model!r}; known: {', '.join(PHASE_MODELS)}")


def magnitude(
    H: Floats,
    n: Floats,
    delta: Floats,
    r: Floats,
    phase_deg: Floats,
    model: str = "none",
    scattering: Scattering = Scattering(),
) -> Floats:
    """The total magnitude with one phase model."""
    return total_magnitude(H, n, delta, r) + phase_term(model, phase_deg, scattering)


def describe(model: str, scattering: Scattering = Scattering(), extinction: bool = False) -> str:
    """One line for a table's header."""
    text = "Mag: total magnitude H + 5 log Delta + 2.5 n log r"
    if model == "dust":
        text += ", less the dust phase correction (phasemag)"
    elif model == "forward":
        text += f", plus the forward-scattering term (fwscmag: {scattering.describe()})"
    else:
        text += " (no phase model)"
    if extinction:
        text += ", plus the extinction"
    return text


# Air mass relative to the zenith: extcalc's Rozenberg air mass, as the ratio
# of its extinction at an altitude to that at the zenith.
_ZENITH: float | None = None


def airmass(alt: Floats) -> Floats:
    """Rozenberg air mass (extcalc's) relative to the zenith; NaN below the
    horizon."""
    global _ZENITH
    if _ZENITH is None:
        _ZENITH = float(Q.extcalc(0.0, 90.0, 0.0))
    a = np.asarray(alt, dtype=float)
    return np.where(a > 0, Q.extcalc(0.0, a, 0.0) / _ZENITH, np.nan)


def extinction(alt: Floats, coefficient: float, elevation: float) -> Floats:
    """Extinction in magnitudes at a refracted altitude (degrees), for the
    aerosol coefficient (mag per air mass at 1 um) and the site's elevation
    (metres); NaN below the horizon."""
    a = np.asarray(alt, dtype=float)
    return np.where(a > 0, Q.extcalc(coefficient, a, elevation), np.nan)
