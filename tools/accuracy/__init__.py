"""Accuracy of the quelm3 routines against independent references.

Run from the top of the tree, with tools/ and tests/ on the path (the report
takes its two-body reference and units from the tests' support package):

    PYTHONPATH=tools:tests python -m accuracy              write docs/accuracy.md
                                                           and docs/img/*.png
    PYTHONPATH=tools:tests python -m accuracy --no-plots   write docs/accuracy.md only
    PYTHONPATH=tools:tests python -m accuracy --check      recompute the report, write
                                                           nothing; exit 1 (showing the
                                                           lines) if docs/accuracy.md
                                                           differs or a figure leaves
                                                           its bound

References: pyerfa (calendar, sidereal time, precession, the Earth's and the
Moon's ephemerides, horizontal coordinates), PyEphem (calendar before the
Gregorian reform, comets, twilight and transit times) and the exact two-body
solution of tests/support/twobody.py (universal variable, Stumpff functions,
30 digits), which serves every kind of conic alike.

Everything is drawn from fixed grids and seeded generators, and NumPy runs
its baseline code (its AVX-512 paths round differently in the last bit), so
the report is the same on every machine with the same library versions; it
carries no date, path or version.  The tests check the bounds; CI's --check
that the committed report is current.
One module per section of the report; bounds.py holds what --check allows.
"""

from .bounds import BOUNDS
from .comets import comets
from .common import quiet_erfa
from .horizontal import horizontal
from .orbits import orbits, series_reach
from .planning import planning
from .precession import precession
from .rows import Rows
from .sun_moon import moon, sun
from .times import sidereal_plot, time_calendar

__all__ = ["BOUNDS", "compute"]


def compute(plots=None):
    """(rows, largest error per comet, reach of truear's series): every row of
    the report; figures are appended to plots unless it is None."""
    quiet_erfa()
    rows = Rows()
    time_calendar(rows)
    if plots is not None:
        sidereal_plot(plots)
    sun(rows, plots)
    moon(rows, plots)
    precession(rows, plots)
    horizontal(rows)
    orbits(rows, plots)
    per_comet = comets(rows)
    planning(rows)
    return rows, per_comet, series_reach()
