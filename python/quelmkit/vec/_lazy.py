"""Dask arrays through the quelmkit.vec routines, lazily.

quelmkit._vec calls ``dispatch`` only for arguments that NumPy does not take
itself, so the NumPy path never reaches this module.  Dask is imported by the
caller, never here: a Dask array among the arguments means it already is.
xarray needs nothing of its own: its ``__array_ufunc__`` applies the routine
to the DataArray's data, which brings a Dask-backed one back here.
"""

from __future__ import annotations

import functools
import operator
import sys
from typing import Any

import numpy as np

# Taken by NumPy as they are; with a Dask array among them, each block of the
# result sees them as the NumPy path would.
_NUMPY_OWN = (np.ndarray, np.generic, float, int, complex, list, tuple)

# Keywords that hold arrays of their own: left to Dask (it takes them for
# routines of one result).
_LEFT_TO_DASK = ("out", "where")


def dispatch(routine: Any, args: tuple[Any, ...], kwargs: dict[str, Any]) -> Any:
    """The routine over Dask arrays as Dask arrays (a tuple for several
    results), or NotImplemented to leave the call to NumPy and the
    arguments' own ``__array_ufunc__``, as without this hook."""
    dask_array = sys.modules.get("dask.array")
    if dask_array is None or len(args) != routine.nin:
        return NotImplemented
    if kwargs and any(k in kwargs for k in _LEFT_TO_DASK):
        return NotImplemented
    lazy = False
    for a in args:
        if isinstance(a, dask_array.Array):
            lazy = True
        elif not isinstance(a, _NUMPY_OWN):
            return NotImplemented  # xarray, pandas, ...: their own protocol decides
    if not lazy:
        return NotImplemented
    return _blockwise(dask_array, routine, args, kwargs or {})


def _blockwise(da: Any, routine: Any, args: Any, kwargs: dict[str, Any]) -> Any:
    """One task per block that calls the routine once for all its results,
    then one array per result that takes its field of each block's tuple."""
    from dask.array.core import broadcast_shapes
    from dask.base import tokenize

    args = [np.asarray(a) if isinstance(a, (list, tuple)) else a for a in args]
    chunked = [isinstance(a, da.Array) or (isinstance(a, np.ndarray) and a.ndim > 0) for a in args]
    # Zero-size stand-ins of the same dtypes: NumPy rejects what it cannot
    # take (complex, strings, a bad keyword) now rather than at compute time,
    # and tells the dtypes of the results.
    probe = routine(*[np.empty(0, a.dtype) if c else a for a, c in zip(args, chunked)], **kwargs)
    dtypes = [r.dtype for r in probe] if routine.nout > 1 else [probe.dtype]

    ndim = len(broadcast_shapes(*[a.shape for a, c in zip(args, chunked) if c]))
    out_ind = tuple(range(ndim))[::-1]
    arginds = []
    for a, c in zip(args, chunked):
        arginds += [a, tuple(range(a.ndim))[::-1] if c else None]

    func = functools.partial(routine, **kwargs) if kwargs else routine
    token = tokenize(routine.__name__, kwargs, *args)
    name = routine.__name__

    def layer(f: Any, label: str, dtype: Any, *pairs: Any) -> Any:
        meta = np.empty((0,) * ndim, dtype)
        return da.blockwise(f, out_ind, *pairs, name=f"{label}-{token}", meta=meta)

    if routine.nout == 1:
        return layer(func, name, dtypes[0], *arginds)
    # Blocks of tuples, never handed out: their meta is a placeholder.
    tuples = layer(func, name, object, *arginds)
    return tuple(
        layer(operator.getitem, f"{name}_{k}", dt, tuples, out_ind, k, None)
        for k, dt in enumerate(dtypes)
    )
