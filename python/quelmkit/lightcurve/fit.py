"""Fits of the light curve reduced = H + 2.5 n log10 r (+ an offset per
observer, as an option): ordinary least squares and Huber's robust
M-estimate by iteratively reweighted least squares, each with standard
errors and a bootstrap.

Visual estimates hold outliers (a misidentified comparison star, a coma
seen too small): least squares follows them.  The robust fit gives an
estimate beyond HUBER_K robust standard deviations Huber's weight, falling
as 1/|residual|, and one beyond REJECT deviations none: such an estimate is
rejected (Huber's weights alone leave one-sided outliers a pull of about
HUBER_K sigma times their share, 0.04 mag for 10 % of them).  The scale is
the residuals' median absolute deviation, over all of them, rejected or not.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Sequence

import numpy as np

from .choices import METHODS

HUBER_K = 1.345  # 95 % efficiency for normal errors
REJECT = 3.0  # robust standard deviations
MAD_SCALE = 1.4826  # the MAD of normal errors times this is their sigma
MAX_ITERATIONS = 50
TOLERANCE = 1e-10  # mag and n: IRLS has settled
MIN_OBSERVER = 3  # estimates an observer needs for an offset of their own
POOLED = "(others)"  # the observers with fewer, sharing one offset
# Rows x parameters x resamples in one batch of the bootstrap (doubles).
BATCH_ELEMENTS = 4_000_000


class FitError(ValueError):
    """Too few estimates, or all at one distance."""


@dataclass
class ObserverStats:
    observer: str
    count: int  # estimates of the fit
    rejected: int
    mean: float  # mean residual, mag (observed minus fitted)
    rms: float
    offset: float | None = None  # mag, fitted with --offsets
    offset_err: float | None = None


@dataclass
class Fit:
    arc: str  # "all", "pre" (before perihelion) or "post"
    method: str  # "lsq" or "huber"
    H: float  # mag
    n: float
    H_err: float  # standard errors
    n_err: float
    H_boot: float  # bootstrap standard deviations (NaN without)
    n_boot: float
    corr: float  # correlation of H and n
    used: int  # estimates fitted, rejected ones included
    outliers: int  # beyond REJECT robust deviations (kept by least squares)
    rejected: int  # given no weight (the robust fit's, beyond REJECT deviations)
    scatter: float  # robust standard deviation of the residuals, mag
    log_r: tuple[float, float]  # range fitted
    residuals: np.ndarray = field(repr=False)  # mag, per estimate fitted
    weights: np.ndarray = field(repr=False)
    observers: list[ObserverStats] = field(default_factory=list)
    offsets: bool = False
    bootstrap: int = 0


def _solve(X: np.ndarray, y: np.ndarray, w: np.ndarray) -> np.ndarray:
    """Weighted least squares of batches: X (B, N, p), y and w (B, N)."""
    Xw_t = np.swapaxes(X * w[..., None], 1, 2)  # matmul runs batched; einsum loops
    A = Xw_t @ X
    b = Xw_t @ y[..., None]
    try:
        out: np.ndarray = np.linalg.solve(A, b)[..., 0]
    except np.linalg.LinAlgError:
        # An observer whose every estimate is rejected leaves a column of
        # zero weight: the least-norm solution gives that offset 0.
        out = (np.linalg.pinv(A) @ b)[..., 0]
    return out


def _scale(res: np.ndarray) -> np.ndarray:
    """Robust standard deviation of each batch's residuals (B,)."""
    med = np.median(res, axis=-1, keepdims=True)
    s = MAD_SCALE * np.median(np.abs(res - med), axis=-1)
    return np.maximum(s, 1e-12)  # type: ignore[no-any-return]


def _irls(X: np.ndarray, y: np.ndarray, method: str) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """(beta (B, p), weights (B, N), scale (B,))."""
    w = np.ones(y.shape)
    beta = _solve(X, y, w)
    if method == "lsq":
        res = y - np.einsum("bnp,bp->bn", X, beta)
        return beta, w, _scale(res)
    # Each batch row settles on its own; only the unsettled are iterated (a
    # row whose estimate sits at the rejection limit may flip for ever).
    active = np.arange(len(y))
    for _ in range(MAX_ITERATIONS):
        Xa, ya = X[active], y[active]
        res = ya - (Xa @ beta[active][..., None])[..., 0]
        s = _scale(res)
        u = np.abs(res) / (HUBER_K * s[:, None])
        wa = np.where(u <= 1, 1.0, 1.0 / np.maximum(u, 1e-300))
        wa = np.where(np.abs(res) > REJECT * s[:, None], 0.0, wa)
        new = _solve(Xa, ya, wa)
        moved = np.any(np.abs(new - beta[active]) >= TOLERANCE, axis=1)
        beta[active], w[active] = new, wa
        active = active[moved]
        if not len(active):
            break
    res = y - np.einsum("bnp,bp->bn", X, beta)
    return beta, w, _scale(res)


def _design(log_r: np.ndarray, groups: np.ndarray | None, k: int) -> np.ndarray:
    """Columns 1, 2.5 log10 r, and an indicator per observer group but the
    first (the first is the reference; the offsets are centred after)."""
    cols = [np.ones_like(log_r), 2.5 * log_r]
    if groups is not None:
        cols.extend((groups == g).astype(float) for g in range(1, k))
    return np.stack(cols, axis=-1)


def _centring(counts: np.ndarray) -> np.ndarray:
    """T with (H', n, o'_1..o'_k) = T (H, n, o_2..o_k): the offsets moved
    to a zero mean over the estimates, H taking up their mean."""
    k = len(counts)
    share = counts / counts.sum()
    T = np.zeros((2 + k, 1 + k))
    T[0, 0] = 1.0
    T[1, 1] = 1.0
    T[0, 2:] = share[1:]
    for g in range(k):
        row = np.zeros(1 + k)
        if g > 0:
            row[1 + g] = 1.0
        row[2:] -= share[1:]
        T[2 + g] = row
    return T


def _covariance(X: np.ndarray, res: np.ndarray, w: np.ndarray, s: float, method: str) -> np.ndarray:
    n, p = X.shape
    XtX_inv = np.linalg.pinv(X.T @ X)
    if method == "lsq":
        return XtX_inv * (res @ res / max(n - p, 1))  # type: ignore[no-any-return]
    # Huber's covariance of an M-estimate (his correction factor K).
    u = res / s
    psi = np.clip(u, -HUBER_K, HUBER_K)
    dpsi = (np.abs(u) <= HUBER_K).astype(float)
    m = max(dpsi.mean(), 1.0 / n)
    K = 1 + p / n * dpsi.var() / m**2
    factor = K**2 * (psi @ psi / max(n - p, 1)) / m**2
    return XtX_inv * factor * s * s  # type: ignore[no-any-return]


def fit(
    log_r: Sequence[float] | np.ndarray,
    reduced: Sequence[float] | np.ndarray,
    method: str = "huber",
    observers: Sequence[str] | np.ndarray | None = None,
    offsets: bool = False,
    bootstrap: int = 200,
    seed: int = 0,
    arc: str = "all",
) -> Fit:
    """Fit reduced = H + 2.5 n log_r (mag; log_r = log10 of r in AU).
    observers: a code per estimate, for the residual table (and the
    offsets with offsets=True); bootstrap: resamples of the estimates for
    the bootstrap's standard deviations (0: none), drawn from seed."""
    if method not in METHODS:
        raise ValueError(f"unknown fit method {method!r}; known: {', '.join(METHODS)}")
    x = np.asarray(log_r, dtype=float)
    y = np.asarray(reduced, dtype=float)
    codes = np.asarray(observers if observers is not None else ["?"] * len(x), dtype=object)
    good = np.isfinite(x) & np.isfinite(y)
    x, y, codes = x[good], y[good], codes[good]
    if len(x) < 3:
        raise FitError(f"{len(x)} estimates: a fit of H and n needs 3 or more")
    if np.ptp(x) < 1e-4:
        raise FitError("the estimates are all at one distance from the Sun: n is not defined")
    groups: np.ndarray | None = None
    names: list[str] = []
    k = 0
    if offsets:
        names, groups = _groups(codes)
        k = len(names)
        if k < 2:
            offsets = False
            groups = None
    X = _design(x, groups, k)
    if len(x) <= X.shape[1]:
        raise FitError(f"{len(x)} estimates for {X.shape[1]} parameters")
    beta_b, w_b, s_b = _irls(X[None], y[None], method)
    beta, w, s = beta_b[0], w_b[0], float(s_b[0])
    res = y - X @ beta
    kept = w > 0
    cov = _covariance(X[kept], res[kept], w[kept], s, method)
    if offsets:
        assert groups is not None
        T = _centring(np.bincount(groups, minlength=k).astype(float))
        beta = T @ beta
        cov = T @ cov @ T.T
    H, n = float(beta[0]), float(beta[1])
    H_err, n_err = float(np.sqrt(cov[0, 0])), float(np.sqrt(cov[1, 1]))
    corr = float(cov[0, 1] / (H_err * n_err)) if H_err > 0 and n_err > 0 else float("nan")
    H_boot = n_boot = float("nan")
    if bootstrap > 0:
        H_boot, n_boot = _bootstrap(X, y, method, bootstrap, seed, groups, k)
    outlier = np.abs(res) > REJECT * s
    stats = _observer_stats(codes, res, ~kept)
    if offsets:
        assert groups is not None
        err = np.sqrt(np.diag(cov)[2:])
        # A group with every estimate rejected has no offset of its own.
        err = np.where(np.bincount(groups[kept], minlength=k) > 0, err, np.nan)
        by_name = dict(zip(names, zip(beta[2:], err)))
        for st in stats:
            key = st.observer if st.observer in by_name else POOLED
            st.offset, st.offset_err = (float(v) for v in by_name[key])
    return Fit(
        arc=arc, method=method, H=H, n=n, H_err=H_err, n_err=n_err, H_boot=H_boot,
        n_boot=n_boot, corr=corr, used=len(x), outliers=int(outlier.sum()),
        rejected=int((~kept).sum()), scatter=s,
        log_r=(float(x.min()), float(x.max())), residuals=res, weights=w, observers=stats,
        offsets=offsets, bootstrap=bootstrap,
    )  # fmt: skip


def _groups(codes: np.ndarray) -> tuple[list[str], np.ndarray]:
    """Observer groups: each observer with MIN_OBSERVER estimates or more,
    the others pooled; the most prolific first (the reference)."""
    uniq, inverse, counts = np.unique(codes.astype(str), return_inverse=True, return_counts=True)
    own = counts >= MIN_OBSERVER
    names = [str(u) for u in uniq[own][np.argsort(-counts[own], kind="stable")]]
    if not own.all():
        names.append(POOLED)
    index = {nm: i for i, nm in enumerate(names)}
    pooled = index.get(POOLED, -1)
    per_code = np.array([index.get(str(u), pooled) for u in uniq])
    return names, per_code[inverse]


def _bootstrap(
    X: np.ndarray, y: np.ndarray, method: str, count: int, seed: int,
    groups: np.ndarray | None, k: int,
) -> tuple[float, float]:  # fmt: skip
    """Standard deviations of H and n over resamples of the estimates (with
    replacement); a resample whose offsets cannot all be fitted (an
    observer drawn too seldom) is drawn again."""
    rng = np.random.default_rng(seed)
    n, p = X.shape
    per_batch = max(1, BATCH_ELEMENTS // (n * p))
    found: list[np.ndarray] = []
    tries = 0
    while sum(len(f) for f in found) < count and tries < 4 * count:
        b = min(per_batch, count - sum(len(f) for f in found))
        tries += b
        idx = rng.integers(0, n, size=(b, n))
        Xb, yb = X[idx], y[idx]
        if groups is not None:
            # Every group present, else its offset column is all zero.
            present = np.stack([np.any(groups[idx] == g, axis=1) for g in range(k)], axis=1)
            keep = present.all(axis=1)
            Xb, yb = Xb[keep], yb[keep]
            if not len(yb):
                continue
        spread = np.ptp(Xb[:, :, 1], axis=1) > 0
        Xb, yb = Xb[spread], yb[spread]
        if not len(yb):
            continue
        beta, _, _ = _irls(Xb, yb, method)
        if groups is not None:
            counts = np.stack([np.bincount(groups[i], minlength=k) for i in idx[keep][spread]])
            share = counts[:, 1:] / n
            beta = beta.copy()
            beta[:, 0] += np.einsum("bk,bk->b", share, beta[:, 2:])
        found.append(beta[:, :2])
    if not found:
        return float("nan"), float("nan")
    allb = np.concatenate(found)
    if len(allb) < 2:
        return float("nan"), float("nan")
    sd = allb.std(axis=0, ddof=1)
    return float(sd[0]), float(sd[1])


def _observer_stats(codes: np.ndarray, res: np.ndarray, outlier: np.ndarray) -> list[ObserverStats]:
    out: list[ObserverStats] = []
    keys = codes.astype(str)
    uniq, counts = np.unique(keys, return_counts=True)
    for code in uniq[np.argsort(-counts, kind="stable")]:
        m = keys == code
        # The residuals of the estimates kept: a rejected one says nothing
        # of the observer's usual bias.
        r = res[m & ~outlier] if np.any(m & ~outlier) else res[m]
        out.append(ObserverStats(str(code), int(m.sum()), int(outlier[m].sum()),
                                 float(r.mean()), float(np.sqrt(np.mean(r * r)))))  # fmt: skip
    return out


def predict(H: float, n: float, log_r: np.ndarray | float) -> np.ndarray:
    """The reduced magnitude of the model, mag."""
    return H + 2.5 * n * np.asarray(log_r, dtype=float)  # type: ignore[no-any-return]
