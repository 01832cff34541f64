"""The quelm3 routines as NumPy ufuncs.

Same names and argument order as quelm3; float64 in and out (gdate's year and
month are int32); broadcasting, ``out=`` and the other ufunc keywords.  Element
by element each gives the bits of the scalar routine.

Dask arrays, alone or mixed with NumPy arrays and scalars, give Dask arrays (a
tuple of them for several results) and compute nothing until asked; xarray
DataArrays give DataArrays, Dask-backed or not.  The bits stay the same,
whatever the chunks.  Neither Dask nor xarray is imported here.
"""

import copyreg

from quelmkit import _lazy, _vec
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

# Calls with arguments that NumPy does not take itself (Dask arrays) come here
# first; NumPy's own arguments never do.
_vec._set_dispatch(_lazy.dispatch)


def _routine(name):
    """The routine of this name: how a pickled routine is found again (Dask's
    workers unpickle the tasks that call them)."""
    if name not in __all__:
        raise AttributeError(f"quelmkit.vec has no routine {name!r}")
    return globals()[name]


copyreg.pickle(type(jday), lambda f: (_routine, (f.__name__,)))
