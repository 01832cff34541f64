"""The quelm3 routines as NumPy ufuncs.

Same names and argument order as quelm3; float64 in and out (gdate's year and
month are int32); broadcasting, ``out=`` and the other ufunc keywords.  Element
by element each gives the bits of the scalar routine.
"""

from quelmkit._vec import (
    appradec,
    centr,
    centrin,
    centrout,
    extcalc,
    finddt,
    fwscmag,
    gdate,
    jday,
    lst,
    moonpos,
    normradec,
    objaltaaz,
    objradec,
    phasec,
    phasemag,
    pytha,
    pythc,
    riseset,
    suncoords,
    sunpos,
    sunrade,
    sunradec,
    transit,
    truear,
)

# In the order of quelm3's method table.
__all__ = [  # noqa: RUF022 (table order, not sorted)
    "jday",
    "gdate",
    "lst",
    "truear",
    "finddt",
    "sunpos",
    "suncoords",
    "sunrade",
    "objradec",
    "transit",
    "riseset",
    "objaltaaz",
    "moonpos",
    "sunradec",
    "appradec",
    "normradec",
    "phasec",
    "extcalc",
    "phasemag",
    "fwscmag",
    "centr",
    "centrin",
    "centrout",
    "pythc",
    "pytha",
]
