"""The phase models a magnitude may take and the parameters of the forward
one: plain names and numbers, free of NumPy, so that the command's parser
and its usage errors can name them before any array code loads (the
models themselves are in photometry)."""

from __future__ import annotations

from dataclasses import dataclass

PHASE_MODELS = ("none", "dust", "forward")


@dataclass(frozen=True)
class Scattering:
    """Parameters of fwscmag (dimensionless); the defaults are the ones that
    phasec builds in."""

    d2g: float = 1.0  # dust-to-gas ratio at phase angle 90 degrees
    gf: float = 0.9  # asymmetry of the forward term
    gb: float = -0.6  # asymmetry of the backward term
    kk: float = 0.95  # weight of the forward term

    def describe(self) -> str:
        return f"d2g {self.d2g:g}, gf {self.gf:g}, gb {self.gb:g}, kk {self.kk:g}"
