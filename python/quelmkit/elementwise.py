"""quelm3's routines applied element by element to broadcast arrays, with
the result shapes of quelmkit.vec: the path where the ufunc module is not
built."""

from __future__ import annotations

from typing import Any

import numpy as np
import quelm3

# Number of results of each routine.
_RESULTS = {
    "jday": 1, "gdate": 3, "lst": 2, "truear": 3, "finddt": 1, "sunpos": 4,
    "suncoords": 2, "sunrade": 2, "objradec": 3, "transit": 1, "riseset": 2,
    "objaltaaz": 2, "moonpos": 5, "sunradec": 2, "appradec": 2, "normradec": 2,
    "phasec": 2, "extcalc": 1, "phasemag": 1, "fwscmag": 1, "centr": 3,
    "centrin": 1, "centrout": 1, "pythc": 1, "pytha": 1,
}  # fmt: skip


class Elementwise:
    """The routines of a quelm module over broadcast arrays, one call per
    element."""

    def __init__(self, module: Any = quelm3):
        self._module = module

    def __getattr__(self, name: str) -> Any:
        scalar = getattr(self._module, name)
        count = _RESULTS[name]

        def routine(*args: Any) -> Any:
            arrays = np.broadcast_arrays(*[np.asarray(a, dtype=float) for a in args])
            shape = arrays[0].shape
            rows = zip(*[a.ravel().tolist() for a in arrays])
            if count == 1:
                return np.array([scalar(*row) for row in rows], dtype=float).reshape(shape)
            results = [scalar(*row) for row in rows]
            return tuple(
                np.array([res[i] for res in results], dtype=float).reshape(shape)
                for i in range(count)
            )

        routine.__name__ = name
        return routine
