"""quelm3's routines applied element by element to broadcast arrays, with
the result shapes of quelmkit.vec: the path where the ufunc module is not
built."""

from __future__ import annotations

from typing import Any

import numpy as np
import quelm3

from ._routines import NRESULTS


class Elementwise:
    """The routines of a quelm module over broadcast arrays, one call per
    element."""

    def __init__(self, module: Any = quelm3):
        self._module = module

    def __getattr__(self, name: str) -> Any:
        scalar = getattr(self._module, name)
        count = NRESULTS[name]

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
