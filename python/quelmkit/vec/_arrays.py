"""np.unique for the tool's own plain float arrays, without numpy.ma: np.unique
loads it (a fiftieth of a second, a tenth of the tool's start) to ask
whether its argument is masked."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np

if TYPE_CHECKING:
    from numpy.typing import ArrayLike, NDArray

# A float or a NumPy array of floats, as the routines take and give them.
# NumPy's own array types would put a cast in every formula, so the array
# code says what a value holds (its unit in its name) and leaves its type loose.
Floats = Any


def unique(a: ArrayLike, return_inverse: bool = False) -> Any:
    """The sorted distinct values of a (NaN-free), and with return_inverse
    the index of each element of a among them, of a's shape."""
    arr: NDArray[Any] = np.asarray(a)
    s = np.sort(arr, axis=None)
    keys = s[np.concatenate(([True], s[1:] != s[:-1]))] if s.size else s
    if not return_inverse:
        return keys
    return keys, np.searchsorted(keys, arr)
