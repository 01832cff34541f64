"""The report's rows, grouped in sections, and the way a number is printed."""

import math

import numpy as np

from .bounds import BOUNDS


class Rows:
    """The sections of the report in order, each a dict: key, title, intro,
    figure (file in docs/img and its caption, or None) and its rows."""

    def __init__(self):
        self.sections = []

    def section(self, title, intro="", key=None, figure=None):
        self.sections.append(dict(key=key, title=title, intro=intro, figure=figure, rows=[]))

    def add(self, rid, what, quantity, dates, n, err, unit, typical="rms"):
        err = np.abs(np.asarray(err, dtype=float))
        if err.size == 0 or not np.all(np.isfinite(err)):
            raise RuntimeError("row %s: no or non-finite errors" % rid)
        mx = float(err.max())
        typ = float(np.sqrt(np.mean(err**2))) if typical == "rms" else float(np.median(err))
        self.sections[-1]["rows"].append(
            dict(
                id=rid,
                what=what,
                quantity=quantity,
                dates=dates,
                n=n,
                max=mx,
                typ=typ,
                typical=typical,
                unit=unit,
                bound=BOUNDS[rid],
            )
        )

    def all_rows(self):
        for s in self.sections:
            yield from s["rows"]


def fmt(x):
    """Three significant digits; plain notation from 0.001 to 99999."""
    if x == 0:
        return "0"
    a = abs(x)
    if 100 <= a < 1e5:
        return "%d" % round(x, 2 - int(math.floor(math.log10(a))))
    if 1e-3 <= a < 100:
        return "%.3g" % x
    m, ex = ("%.2e" % x).split("e")
    return "%se%d" % (m, int(ex))
