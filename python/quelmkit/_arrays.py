"""np.unique for the tool's own plain float arrays, without numpy.ma: np.unique
loads it (a fiftieth of a second, a tenth of the tool's start) to ask
whether its argument is masked."""

from __future__ import annotations

import numpy as np


def unique(a, return_inverse: bool = False):
    """The sorted distinct values of a (NaN-free), and with return_inverse
    the index of each element of a among them, of a's shape."""
    a = np.asarray(a)
    s = np.sort(a, axis=None)
    keys = s[np.concatenate(([True], s[1:] != s[:-1]))] if s.size else s
    if not return_inverse:
        return keys
    return keys, np.searchsorted(keys, a)
