"""The light curves drawn: for each comet the reduced magnitude against
log10 r and against the date, with the fitted curves, the limits as open
triangles pointing to fainter, uncertain estimates as open circles, and
perihelion marked.  Brighter is up, as observers draw it."""

from __future__ import annotations

from typing import Any, Sequence

import numpy as np

from ..cli.plot import PlotUnavailable, _matplotlib, save
from ..sky.places import Orbits, comet_place
from ..sky.times import to_datetime64
from .analysis import CometResult, arc_mask
from .choices import ARC_NAMES
from .fit import REJECT, predict

DPI = 110
MAX_COMETS = 6  # rows of the figure; the others are named in its title
ARC_COLOURS = {"all": "black", "pre": "tab:blue", "post": "tab:orange"}
METHOD_STYLES = {"huber": "-", "lsq": "--"}
CURVE_POINTS = 300

__all__ = ["PlotUnavailable", "check_available", "draw", "figure"]


def check_available() -> None:
    _matplotlib()


def draw(results: Sequence[CometResult], path: str) -> None:
    """Write the figure to path, as PNG, SVG or PDF by its extension, whole
    or not at all (as quelm-ephem's plots: a temporary file renamed)."""
    save(figure(results), path, DPI)


def _dates(jd: np.ndarray) -> Any:
    return to_datetime64(jd, "s").astype("datetime64[s]").astype(object)


def figure(results: Sequence[CometResult]) -> Any:
    Figure, FigureCanvasAgg = _matplotlib()
    shown = list(results[:MAX_COMETS])
    fig = Figure(figsize=(12, 4.6 * len(shown) + 0.4), constrained_layout=True)
    FigureCanvasAgg(fig)
    axes = fig.subplots(len(shown), 2, squeeze=False)
    for (ax_r, ax_t), r in zip(axes, shown):
        with np.errstate(invalid="ignore", divide="ignore"):
            _comet(ax_r, ax_t, r)
    if len(results) > len(shown):
        rest = ", ".join(r.comet.designation for r in results[len(shown) :])
        fig.suptitle(f"{len(results) - len(shown)} more comets not drawn: {rest}"[:160])
    return fig


def _points(ax: Any, x: Any, red: Any, mask: np.ndarray, y: np.ndarray) -> None:
    """The estimates: fitted ones filled by arc, the rest as what they are."""
    fitted = red.fitted & mask
    for arc, side in (("pre", red.pre), ("post", ~red.pre)):
        m = fitted & side
        if m.any():
            ax.plot(x[m], y[m], "o", ms=3.5, color=ARC_COLOURS[arc], alpha=0.6, mec="none",
                    label=f"estimate, {ARC_NAMES[arc]}")  # fmt: skip
    m = mask & red.uncertain & ~red.limit
    if m.any():
        ax.plot(x[m], y[m], "o", ms=5, mfc="none", color="0.35", label="uncertain (:)")
    m = mask & red.limit
    if m.any():
        ax.plot(x[m], y[m], "v", ms=6, mfc="none", color="tab:red",
                label="fainter-than limit ([)")  # fmt: skip
    m = mask & np.isin(red.reason, ["method", "below horizon", "other apparition"])
    if m.any():
        ax.plot(x[m], y[m], ".", ms=3, color="0.6",
                label="not fitted (method, horizon, other apparition)")  # fmt: skip


def _comet(ax_r: Any, ax_t: Any, r: CometResult) -> None:
    red = r.reduced
    c = r.comet
    y = red.reduced
    every = np.ones(len(y), dtype=bool)
    # The date axis spans this apparition: another's estimates (grey against
    # log r) would stretch it over decades and the curves over aphelion.
    this = red.reason != "other apparition"
    if not this.any():
        this = every
    best = r.latest()
    _points(ax_r, red.log_r, red, every, y)
    _points(ax_t, _dates(red.jd), red, this, y)
    if best is not None:
        # The estimates the robust fits rejected (or least squares' outliers),
        # crossed: of the arcs apart where they were fitted apart.
        apart = [f for f in r.fits if f.method == best.method and f.arc != "all"]
        out = np.zeros(len(y), dtype=bool)
        for f in apart or [f for f in r.fits if f.method == best.method]:
            idx = np.flatnonzero(arc_mask(red, f.arc) & red.fitted)
            out[idx[np.abs(f.residuals) > REJECT * f.scatter]] = True
        if out.any():
            what = "rejected by" if best.rejected else "outliers of"
            ax_r.plot(red.log_r[out], y[out], "x", ms=5, color="tab:purple",
                      label=f"{what} {best.method} (>{REJECT:g} sigma)")  # fmt: skip
            ax_t.plot(_dates(red.jd[out]), y[out], "x", ms=5, color="tab:purple")
    span = red.jd[this]
    grid_jd = np.linspace(span[0], span[-1], CURVE_POINTS) if len(span) else span
    grid_r = np.asarray(comet_place(Orbits.of([c]), grid_jd).r).reshape(-1)
    from ..sky.times import terrestrial_time

    grid_pre = terrestrial_time(grid_jd) < c.tp
    for f in r.fits:
        style = METHOD_STYLES[f.method]
        colour = ARC_COLOURS[f.arc]
        label = f"{f.method} {ARC_NAMES[f.arc]}: H {f.H:.2f}, n {f.n:.2f}"
        lr = np.linspace(f.log_r[0], f.log_r[1], 50)
        ax_r.plot(lr, predict(f.H, f.n, lr), style, color=colour, lw=1.6, label=label)
        m = np.ones(len(grid_jd), bool) if f.arc == "all" else (
            grid_pre if f.arc == "pre" else ~grid_pre)  # fmt: skip
        curve = np.where(m, predict(f.H, f.n, np.log10(grid_r)), np.nan)
        ax_t.plot(_dates(grid_jd), curve, style, color=colour, lw=1.6)
    ax_r.axvline(np.log10(c.q), color="0.4", ls=":", lw=1)
    ax_r.annotate(f"perihelion q {c.q:.3f} AU", (np.log10(c.q), 0.02),
                  xycoords=("data", "axes fraction"), rotation=90, fontsize=8,
                  ha="right", va="bottom", color="0.3")  # fmt: skip
    from ..sky.times import delta_t

    tp_ut = c.tp - float(delta_t(c.tp)) / 86400.0
    lo, hi = (span[0], span[-1]) if len(span) else (tp_ut, tp_ut)
    if lo - 30 <= tp_ut <= hi + 30:
        ax_t.axvline(_dates(np.array([tp_ut]))[0], color="0.4", ls=":", lw=1)
        ax_t.annotate(f"perihelion {c.perihelion_text[:10]}", (_dates(np.array([tp_ut]))[0], 0.02),
                      xycoords=("data", "axes fraction"), rotation=90, fontsize=8,
                      ha="right", va="bottom", color="0.3")  # fmt: skip
    for ax in (ax_r, ax_t):
        ax.invert_yaxis()
        ax.grid(True, alpha=0.3)
        ax.set_ylabel("reduced magnitude m - 5 log10 Delta (mag)")
    ax_r.set_xlabel("log10 r (r: distance from the Sun, AU)")
    ax_t.set_xlabel("date (UT)")
    ax_r.set_title(f"{c.label or c.designation}: light curve against log r", fontsize=10)
    counts = r.counts()
    other = counts["other apparition"]
    ax_t.set_title(f"against date: {counts['read']} estimates, {counts['fitted']} fitted, "
                   f"{counts['limit']} limits, {counts['uncertain']} uncertain"
                   + (f", {other} of another apparition (not shown)" if other else ""),
                   fontsize=10)  # fmt: skip
    ax_t.tick_params(axis="x", labelrotation=30)
    ax_r.legend(fontsize=7.5, loc="best", framealpha=0.85)
