"""Searching functions of time: sample, bracket, refine.

Every event finder of the package works in three steps on NumPy arrays:
sample the function on a grid (one row per night or body), bracket each
sign change or extremum between neighbouring samples, then refine all the
brackets together, a handful of vectorised calls of the function in all.

- `sample_grid`: k evenly spaced times over each row's span.
- `change_brackets`: the first sign changes of each row of samples.
- `illinois`: roots of a continuous function in brackets, to a tolerance.
- `golden_section`: maxima (or minima) in brackets, to a tolerance.
- `newton_fixed_slope`: roots of an all but linear function (hour angles).
- `bisect_steps`: the first integer where a step function leaves a value
  (a time zone's offset, in whole seconds).
- `fixed_point`: a scalar fixed-point iteration.
- `find_roots`, `find_maxima`: the steps put together for a function of
  one array of times.

Units are the caller's: the event finders use Julian days (UT) for times
and tolerances in days (1 / 86400 is a second); `bisect_steps` counts in
whole units (seconds from the Unix epoch for the zones).  NaN values count
as below any level and lowest in any maximum.
"""

from __future__ import annotations

import math
from typing import Callable

import numpy as np

from ..vec._arrays import Floats

GOLDEN = (math.sqrt(5) - 1) / 2  # 0.618..., the golden section's shrink per step


class Counted:
    """f with a count of its calls and of the elements it was given, and a
    check that it keeps the shape of its times."""

    def __init__(self, f: Callable[[np.ndarray], np.ndarray]):
        self.f = f
        self.calls = 0
        self.elements = 0

    def __call__(self, t: np.ndarray) -> np.ndarray:
        self.calls += 1
        self.elements += t.size
        h = np.asarray(self.f(t), dtype=float)
        if h.shape != t.shape:
            raise ValueError(f"the function gave shape {h.shape} for times {t.shape}")
        return h


# --- sample ------------------------------------------------------------------------


def sample_grid(t0: Floats, t1: Floats, step: float) -> Floats:
    """(n, k) times spanning each row's [t0, t1] evenly, both ends included,
    k the fewest samples that keep every row's spacing within `step` (at
    least 2).  t0, t1: (n,) finite, t1 >= t0."""
    span = t1 - t0
    k = max(2, math.ceil(float(np.max(span, initial=0.0)) / step - 1e-9) + 1)
    grid: Floats = t0[:, None] + span[:, None] * np.linspace(0.0, 1.0, k)
    return grid


# --- bracket -----------------------------------------------------------------------


def change_brackets(up: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The sign changes of each row of booleans (n, k), in order: (idx,
    used, count).  idx (n, m) gives the sample before each change (the
    change lies between idx and idx + 1), m the most changes of any row;
    used marks the real ones, the rest pad with index 0; count (n,)."""
    change = up[:, 1:] != up[:, :-1]
    count = change.sum(axis=1)
    m = int(count.max(initial=0))
    idx = np.argsort(~change, axis=1, kind="stable")[:, :m]
    used = np.arange(m)[None, :] < count[:, None]
    return idx, used, count


# --- refine ------------------------------------------------------------------------


def golden_section(
    f: Callable[[np.ndarray], np.ndarray],
    a: Floats,
    b: Floats,
    sign: Floats,
    best_t: Floats,
    best_h: Floats,
    tol: float,
) -> tuple[Floats, Floats]:
    """Vectorised golden-section search for the maximum of sign * f on each
    bracket [a, b] (arrays of shape (n, m); sign +1 for a maximum, -1 for a
    minimum).  best_t, best_h: a point already known in the bracket, kept
    if nothing better is found.  Every bracket shrinks by GOLDEN per call of
    f until the widest is within tol (the times' unit).  NaN counts as
    lowest.  Returns (t, f(t)) of the best point seen."""
    a = a.copy()
    b = b.copy()
    width = float(np.max(b - a, initial=0.0))
    iterations = 0 if width <= tol else math.ceil(math.log(tol / width) / math.log(GOLDEN))

    def score(h: Floats) -> Floats:
        return np.where(np.isnan(h), -np.inf, sign * h)

    c = b - GOLDEN * (b - a)
    d = a + GOLDEN * (b - a)
    m = a.shape[1]
    both = f(np.concatenate([c, d], axis=1))
    hc, hd = both[:, :m], both[:, m:]
    best_t, best_h = best_t.copy(), best_h.copy()
    for t, h in ((c, hc), (d, hd)):
        better = score(h) > score(best_h)
        best_t = np.where(better, t, best_t)
        best_h = np.where(better, h, best_h)
    for _ in range(iterations):
        left = score(hc) >= score(hd)  # the maximum is in [a, d]
        b = np.where(left, d, b)
        a = np.where(left, a, c)
        new = np.where(left, b - GOLDEN * (b - a), a + GOLDEN * (b - a))
        d_next = np.where(left, c, new)
        c_next = np.where(left, new, d)
        hn = f(new)
        hc, hd = np.where(left, hn, hd), np.where(left, hc, hn)
        c, d = c_next, d_next
        better = score(hn) > score(best_h)
        best_t = np.where(better, new, best_t)
        best_h = np.where(better, hn, best_h)
    return best_t, best_h


def illinois(
    f: Callable[[np.ndarray], np.ndarray],
    a: Floats,
    b: Floats,
    ga: Floats,
    gb: Floats,
    level: Floats,
    tol: float,
    max_iterations: int = 60,
) -> Floats:
    """Crossings of the level in brackets [a, b] (shape (n, m)) where
    ga = f(a) - level and gb = f(b) - level lie on either side (> 0 is
    above; NaN is below).  Regula falsi with the Illinois halving, bisection
    where a value is not finite; every bracket to tol (the times' unit), in
    at most max_iterations calls of f.  Returns the midpoints of the final
    brackets."""
    a, b, ga, gb = a.copy(), b.copy(), ga.copy(), gb.copy()
    for _ in range(max_iterations):
        open_ = np.abs(b - a) > tol
        if not open_.any():
            break
        with np.errstate(invalid="ignore", divide="ignore"):
            c = (a * gb - b * ga) / (gb - ga)
        lo, hi = np.minimum(a, b), np.maximum(a, b)
        c = np.where(np.isfinite(c), c, (a + b) / 2)
        # A step that lands within tol/2 of an end has all but found the
        # root: half a tolerance further in should close the bracket.
        c = np.clip(c, lo + tol / 2, hi - tol / 2)
        c = np.where(open_, c, b)
        gc = f(c) - level
        same = (gc > 0) == (gb > 0)
        # c on b's side: b moves and a's value is halved (Illinois); else a
        # takes b's place.
        ga = np.where(open_, np.where(same, ga / 2, gb), ga)
        a = np.where(open_ & ~same, b, a)
        b = np.where(open_, c, b)
        gb = np.where(open_, gc, gb)
    out: Floats = (a + b) / 2
    return out


def newton_fixed_slope(
    f: Callable[[np.ndarray], np.ndarray], t: Floats, slope: Floats, steps: int
) -> Floats:
    """Newton's steps t - f(t) / slope with the slope held (the bracket's
    chord): for a function as near linear as an hour angle, each step
    squares the error without a derivative.  t, slope: (n,); f takes and
    gives (n, 1)."""
    for _ in range(steps):
        t = t - f(t[:, None])[:, 0] / slope
    return t


def bisect_steps(
    f: Callable[[np.ndarray], np.ndarray], lo: np.ndarray, hi: np.ndarray, before: np.ndarray
) -> np.ndarray:
    """For a step function f of integers (an int array in, an array out)
    with f(lo) == before and f(hi) != before, the first integer of each
    bracket (lo, hi] where f leaves `before`: exact, in about log2(hi - lo)
    calls on every open bracket at once.  lo, hi, before: (m,)."""
    lo = np.asarray(lo, dtype="int64").copy()
    hi = np.asarray(hi, dtype="int64").copy()
    while True:
        open_ = hi - lo > 1
        if not open_.any():
            return hi
        mid = (lo[open_] + hi[open_]) // 2
        stays = np.asarray(f(mid)) == before[open_]
        lo[open_] = np.where(stays, mid, lo[open_])
        hi[open_] = np.where(stays, hi[open_], mid)


def fixed_point(g: Callable[[float], float], x: float, tol: float, iterations: int) -> float:
    """Iterate x = g(x) until a step moves less than tol, at most
    `iterations` times; the last x."""
    for _ in range(iterations):
        nxt = g(x)
        if abs(nxt - x) < tol:
            return nxt
        x = nxt
    return x


# --- the steps together --------------------------------------------------------------


def find_roots(
    f: Callable[[np.ndarray], np.ndarray],
    t0: float,
    t1: float,
    step: float,
    tol: float,
    level: float = 0.0,
) -> tuple[Floats, np.ndarray]:
    """Every crossing of the level by f within [t0, t1]: (times, rising),
    rising True where f goes above the level.  f takes and gives arrays of
    any shape; it is sampled every `step` (trusted to cross at most once
    between samples) and each crossing refined to tol (the times' unit).
    NaN counts as below the level."""
    counted = Counted(f)
    grid = sample_grid(np.array([float(t0)]), np.array([float(t1)]), step)
    h = counted(grid)
    up = h > level
    idx, used, _ = change_brackets(up)
    if not used.any():
        return np.zeros(0), np.zeros(0, dtype=bool)
    ta = np.take_along_axis(grid, idx, axis=1)
    tb = np.take_along_axis(grid, idx + 1, axis=1)
    ga = np.take_along_axis(h, idx, axis=1) - level
    gb = np.take_along_axis(h, idx + 1, axis=1) - level
    roots = illinois(counted, ta, tb, ga, gb, np.float64(level), tol)
    return roots[0], np.take_along_axis(up, idx + 1, axis=1)[0]


def find_maxima(
    f: Callable[[np.ndarray], np.ndarray], t0: float, t1: float, step: float, tol: float
) -> tuple[Floats, Floats]:
    """The local maxima of f strictly inside [t0, t1]: (times, values), f
    sampled every `step` (trusted to hold at most one extremum between
    samples) and each maximum refined to tol.  For the minima search -f."""
    counted = Counted(f)
    grid = sample_grid(np.array([float(t0)]), np.array([float(t1)]), step)[0]
    h = counted(grid)
    hs = np.where(np.isnan(h), -np.inf, h)
    j = np.flatnonzero((hs[1:-1] >= hs[:-2]) & (hs[1:-1] > hs[2:]) & np.isfinite(hs[1:-1])) + 1
    if not j.size:
        return np.zeros(0), np.zeros(0)
    row = j[None, :]
    t, v = golden_section(
        lambda x: counted(x), grid[row - 1], grid[row + 1], np.float64(1.0), grid[row], h[row], tol
    )
    return t[0], v[0]
