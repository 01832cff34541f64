"""Records made from a known light curve, for trying the fit out and for
its tests: the magnitude m = H + 5 log10 Delta + 2.5 n log10 r plus the
phase model's term, with normal noise, a share of outliers, observers with
offsets of their own, and limits and uncertain estimates among them."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Sequence

import numpy as np

from ..sky.elements import Comet
from ..sky.phase_models import Scattering
from ..sky.photometry import magnitude
from ..sky.places import Orbits, comet_place
from .icq import Estimate, format_record


@dataclass(frozen=True)
class Truth:
    H: float  # mag
    n: float
    phase: str = "none"
    noise: float = 0.3  # mag, standard deviation
    outliers: float = 0.0  # share of estimates off by OUTLIER_RANGE
    limits: float = 0.0  # share written as fainter-than limits
    uncertain: float = 0.0  # share flagged ":"
    observers: int = 8
    offset_spread: float = 0.0  # mag, standard deviation of the observers' offsets
    outlier_sign: float = 0.0  # -1: outliers all brighter, +1 all fainter, 0 either


OUTLIER_RANGE = (1.5, 3.0)  # mag, brighter or fainter


def field_of(comet: Comet) -> str:
    """The record's comet field (columns 1-11) of a comet."""
    if comet.number is not None:
        frag = comet.fragment.lower()
        return f"{comet.number:3d}{comet.orbit_type}{frag}"
    assert comet.provisional is not None
    year, rest = comet.provisional.split(" ")
    return f"{year}{rest}{comet.fragment.lower()}"


def records(
    comet: Comet, jd: Sequence[float] | np.ndarray, truth: Truth, seed: int = 0
) -> list[str]:
    """80-column records of the comet at the UT Julian days."""
    rng = np.random.default_rng(seed)
    jd = np.asarray(jd, dtype=float)
    with np.errstate(invalid="ignore", divide="ignore"):
        p = comet_place(Orbits.of([comet]), jd)
        r = np.asarray(p.r).reshape(-1)
        delta = np.asarray(p.delta).reshape(-1)
        phase = np.asarray(p.phase).reshape(-1)
    m = np.asarray(magnitude(truth.H, truth.n, delta, r, phase, truth.phase, Scattering()))
    codes = [f"OB{chr(65 + k // 100 % 26)}{k % 100:02d}" for k in range(truth.observers)]
    who = rng.integers(0, truth.observers, len(jd))
    offsets = rng.normal(0, truth.offset_spread, truth.observers) if truth.offset_spread else (
        np.zeros(truth.observers))  # fmt: skip
    m = m + offsets[who] + rng.normal(0, truth.noise, len(jd))
    bad = rng.random(len(jd)) < truth.outliers
    sign = np.where(rng.random(len(jd)) < 0.5, -1.0, 1.0)
    if truth.outlier_sign:
        sign = np.full(len(jd), float(np.sign(truth.outlier_sign)))
    m = np.where(bad, m + sign * rng.uniform(*OUTLIER_RANGE, len(jd)), m)
    kind = rng.random(len(jd))
    limit = kind < truth.limits
    unsure = (kind >= truth.limits) & (kind < truth.limits + truth.uncertain)
    # A limit is the faintest the observer could see: some way fainter.
    m = np.where(limit, m + 0.5, m)
    field = field_of(comet)
    out = []
    for k in range(len(jd)):
        e = Estimate(
            comet=comet.designation, jd=float(jd[k]), magnitude=round(float(m[k]), 1),
            method="S", limit=bool(limit[k]), uncertain=bool(unsure[k]), reference="TK",
            observer=codes[who[k]], extinction_corrected=False, aperture=10.0,
            instrument="B", publication="ICQ XX",
        )  # fmt: skip
        out.append(format_record(e, field))
    return out
