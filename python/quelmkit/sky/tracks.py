"""Vectors sampled at even steps of time and interpolated linearly: the
Sun's and the Moon's directions over years of nights, which root finders
ask for at hundreds of thousands of instants."""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np

if TYPE_CHECKING:
    from numpy.typing import ArrayLike, NDArray


class Sampled:
    """x, y, z sampled every `step` days from t0 (1-D arrays of one length,
    at least two samples); times outside the samples take the end chords."""

    def __init__(self, t0: float, step: float, x: ArrayLike, y: ArrayLike, z: ArrayLike):
        self.t0 = float(t0)
        self.step = float(step)
        # One contiguous array per axis: a gather from each is cheaper than
        # from the columns of a (3, k) array.
        self.axes = tuple(np.ascontiguousarray(a, dtype=float) for a in (x, y, z))
        self.last = self.axes[0].shape[0] - 1.000001

    def at(self, t: ArrayLike) -> tuple[NDArray[np.float64], ...]:
        """(x, y, z) at UT Julian days t, each of t's shape."""
        u = np.clip((np.asarray(t, dtype=float) - self.t0) / self.step, 0.0, self.last)
        i = np.floor(u).astype(np.intp)
        w = u - i
        v = 1 - w
        j = i + 1
        return tuple(a[i] * v + a[j] * w for a in self.axes)
