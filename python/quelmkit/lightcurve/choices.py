"""The fits and the arcs quelm-lightcurve offers, by name: free of NumPy, so
that its parser (--help, a usage error) answers before the fitting loads."""

from __future__ import annotations

METHODS = ("lsq", "huber")  # least squares, Huber's robust estimate
ARCS = ("all", "pre", "post")  # the whole apparition, before and after perihelion
ARC_CHOICES = {"all": ("all",), "apart": ("pre", "post"), "both": ARCS}
ARC_NAMES = {"all": "all", "pre": "before perihelion", "post": "after perihelion"}
