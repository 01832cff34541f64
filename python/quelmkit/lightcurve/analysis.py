"""The light curve of each comet, from records to fits: the pipeline that
the command and the Python API share.

    >>> from quelmkit.lightcurve import analysis
    >>> results = analysis.light_curve(["cobs.txt"], fits=("huber",))
    >>> results[0].fits[0].H, results[0].fits[0].n
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Callable, Mapping, Sequence

import numpy as np

from ..data.magparams import MagParams
from ..data.sites import Site
from ..sky.elements import Comet
from ..sky.phase_models import Scattering
from . import fit as fitting
from . import icq
from .choices import ARC_CHOICES, ARC_NAMES, METHODS
from .reduce import REASONS, Columns, Reduced, match, reduce


@dataclass(frozen=True)
class Options:
    phase: str = "none"  # phase model: none, dust or forward
    scattering: Scattering = Scattering()
    coefficient: float = 0.05  # aerosol extinction, mag per air mass at 1 um
    site: Site | None = None  # where the observers were; None: no extinction
    observer_sites: Mapping[str, Site] = field(default_factory=dict)  # by observer code
    methods: tuple[str, ...] | None = None  # magnitude methods fitted; None: all
    fits: tuple[str, ...] = METHODS
    arcs: str = "both"  # all, apart (pre and post) or both (all three)
    offsets: bool = False
    bootstrap: int = 200
    seed: int = 0
    motion: str = "perturbed"  # the orbit carried by the planets, or "two-body"


@dataclass
class CometResult:
    comet: Comet
    reduced: Reduced
    fits: list[fitting.Fit]
    notes: list[str]  # fits that could not be made, and why

    def counts(self) -> dict[str, int]:
        """Estimates read, fitted, and left out by reason."""
        out = {"read": len(self.reduced.jd), "fitted": int(self.reduced.fitted.sum())}
        for why in REASONS:
            out[why] = int(np.sum(self.reduced.reason == why))
        return out

    def latest(self) -> fitting.Fit | None:
        """The fit that predicts from the latest estimates: of the arc the
        last fitted estimate is on when the arcs are fitted apart, else of
        all; robust before least squares."""
        if not self.fits:
            return None
        fitted = self.reduced.fitted
        arc = "all"
        if fitted.any():
            last_pre = bool(self.reduced.pre[fitted][-1])
            side = "pre" if last_pre else "post"
            if any(f.arc == side for f in self.fits):
                arc = side
        for method in ("huber", "lsq"):
            for f in self.fits:
                if f.arc == arc and f.method == method:
                    return f
        return self.fits[0]

    def params(self) -> MagParams | None:
        f = self.latest()
        if f is None:
            return None
        first, last = _dates(self.reduced, f.arc)
        note = (
            f"{f.method}, {ARC_NAMES[f.arc]}, {f.used} estimates {first} to {last}, "
            f"H +-{f.H_err:.2f}, n +-{f.n_err:.2f}"
        )
        return MagParams(self.comet.designation, round(f.H, 2), round(f.n, 2), note)


def arc_mask(red: Reduced, arc: str) -> np.ndarray:
    """The estimates of an arc, fitted or not."""
    if arc == "pre":
        return red.pre
    if arc == "post":
        return ~red.pre
    return np.ones(len(red.jd), dtype=bool)


def _dates(red: Reduced, arc: str) -> tuple[str, str]:
    """First and last date of the estimates an arc's fit used."""
    from ..sky.times import to_datetime64

    jd = red.jd[red.fitted & arc_mask(red, arc)]
    return str(to_datetime64(jd[0], "m"))[:10], str(to_datetime64(jd[-1], "m"))[:10]


def analyse(comet: Comet, columns: Columns, options: Options = Options()) -> CometResult:
    """Reduce one comet's estimates and fit each arc with each method."""
    red = reduce(comet, columns, options.phase, options.scattering, options.site,
                 options.coefficient, options.methods, options.observer_sites,
                 options.motion)  # fmt: skip
    fits: list[fitting.Fit] = []
    notes: list[str] = []
    fitted = red.fitted
    for arc in ARC_CHOICES[options.arcs]:
        mask = fitted & arc_mask(red, arc)
        for method in options.fits:
            try:
                fits.append(fitting.fit(
                    red.log_r[mask], red.reduced[mask], method, red.observer[mask],
                    options.offsets, options.bootstrap, options.seed, arc,
                ))  # fmt: skip
            except fitting.FitError as exc:
                notes.append(f"{ARC_NAMES[arc]}: {exc}")
                break
    return CometResult(comet, red, fits, notes)


Report = Callable[[str], None]


def gather(
    sources: Sequence[Any], report: Report, names: list[str] | None = None
) -> dict[str, Columns]:
    """The estimates of the sources by the record's comet, in the order
    first seen; each malformed record reported as "NAME line N: ...".
    Exact repeats (comet, time, observer, magnitude, method and flags: a
    file given twice, or merged exports) are dropped, their count reported."""
    by_comet: dict[str, Columns] = {}
    seen: set[tuple[Any, ...]] = set()
    repeats = 0
    for k, source in enumerate(sources):
        with icq.iter_records(source) as stream:
            if names is not None:
                names.append(stream.name)
            for item in stream:
                if isinstance(item, icq.Estimate):
                    key = (item.comet, item.jd, item.observer, item.magnitude, item.method,
                           item.limit, item.uncertain, item.extinction_corrected)  # fmt: skip
                    if key in seen:
                        repeats += 1
                        continue
                    seen.add(key)
                    cols = by_comet.get(item.comet)
                    if cols is None:
                        cols = by_comet[item.comet] = Columns()
                    cols.add(item, k)
                elif isinstance(item, icq.MoreProblems):
                    report(f"{stream.name}: {item}, skipped")
                else:
                    report(f"{stream.name} {item}; skipped")
    if repeats:
        report(f"{repeats} duplicate estimate{'s' if repeats != 1 else ''} (same comet, time, "
               "observer, magnitude, method and flags) dropped")  # fmt: skip
    return by_comet


def light_curve(
    sources: Sequence[Any],
    comets: Sequence[Comet] | None = None,
    report: Report | None = None,
    **options: Any,
) -> list[CometResult]:
    """The light curves of the comets in ICQ record files (paths or open
    files), with the elements of `comets` (default: the bundled sample or
    the cached file, as read_comets gives them); keyword options as
    Options.  Problems (malformed records, comets not in the elements) go
    to report, default warnings.warn."""
    if report is None:
        import warnings

        def report(text: str) -> None:
            warnings.warn(text, stacklevel=3)

    if comets is None:
        from ..api import read_comets

        comets = read_comets()
    opts = Options(**options)
    out: list[CometResult] = []
    for query, cols in gather(sources, report).items():
        try:
            comet = match(list(comets), query)
        except LookupError as exc:
            report(f"{len(cols)} estimates of {query!r} skipped: {exc}")
            continue
        out.append(analyse(comet, cols, opts))
    return out
