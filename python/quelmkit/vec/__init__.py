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

from quelmkit import _vec

from . import _lazy
from ._routines import NAMES as _NAMES

# In the order of quelm3's method table (the routine table, core/routines.def).
__all__ = list(_NAMES)
globals().update((name, getattr(_vec, name)) for name in _NAMES)

# Calls with arguments that NumPy does not take itself (Dask arrays) come here
# first; NumPy's own arguments never do.
_vec._set_dispatch(_lazy.dispatch)


def _routine(name):
    """The routine of this name: how a pickled routine is found again (Dask's
    workers unpickle the tasks that call them)."""
    if name not in __all__:
        raise AttributeError(f"quelmkit.vec has no routine {name!r}")
    return globals()[name]


copyreg.pickle(type(_vec.jday), lambda f: (_routine, (f.__name__,)))
