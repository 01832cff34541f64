"""From estimates to reduced magnitudes: the comet's r, Delta and phase
angle at each estimate (the tool's own places, quelmkit.places), the
reduced magnitude m - 5 log10 Delta, and optionally the phase correction
(one model of quelmkit.photometry) and the extinction at the comet's
altitude for a known site.

The fitted model is then reduced = H + 2.5 n log10 r: H in mag, n
dimensionless, r and Delta in AU.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Iterable, Mapping

import numpy as np

from ..data.sites import Site
from ..sky.constants import K_GAUSS
from ..sky.elements import Comet, UnknownComet, select
from ..sky.phase_models import Scattering
from ..sky.photometry import extinction, phase_term
from ..sky.places import Orbits, comet_place, horizontal
from ..sky.times import terrestrial_time
from .icq import Estimate

# Why an estimate is not fitted, in the order they are checked.  "other
# apparition": a periodic comet's estimate more than half a period from the
# elements' perihelion, whose r and Delta these elements do not give (the
# planets move a perihelion by days to months between returns).
REASONS = ("other apparition", "limit", "uncertain", "method", "below horizon")


@dataclass
class Columns:
    """The estimates of one comet as columns, gathered while streaming (a
    few numbers a record, not the record)."""

    jd: list[float] = field(default_factory=list)  # UT
    magnitude: list[float] = field(default_factory=list)
    method: list[str] = field(default_factory=list)
    limit: list[bool] = field(default_factory=list)
    uncertain: list[bool] = field(default_factory=list)
    corrected: list[bool] = field(default_factory=list)  # extinction already applied
    observer: list[str] = field(default_factory=list)
    lineno: list[int] = field(default_factory=list)
    source: list[int] = field(default_factory=list)  # index of the file

    def add(self, e: Estimate, source: int = 0) -> None:
        self.jd.append(e.jd)
        self.magnitude.append(e.magnitude)
        self.method.append(e.method)
        self.limit.append(e.limit)
        self.uncertain.append(e.uncertain)
        self.corrected.append(e.extinction_corrected)
        self.observer.append(e.observer)
        self.lineno.append(e.lineno or 0)
        self.source.append(source)

    def __len__(self) -> int:
        return len(self.jd)


@dataclass
class Reduced:
    """One comet's estimates reduced; arrays of one value per estimate,
    sorted by time."""

    comet: Comet
    jd: np.ndarray  # UT Julian day
    magnitude: np.ndarray  # mag as reported
    r: np.ndarray  # AU from the Sun
    delta: np.ndarray  # AU from the Earth's centre
    phase: np.ndarray  # degrees, Sun-comet-Earth
    phase_correction: np.ndarray  # mag taken off (the phase model's term)
    extinction: np.ndarray  # mag taken off (0 where not applied)
    reduced: np.ndarray  # m - 5 log10 Delta - phase term - extinction, mag
    limit: np.ndarray  # bool: fainter-than
    uncertain: np.ndarray  # bool
    observer: np.ndarray  # str codes
    method: np.ndarray  # str letters
    lineno: np.ndarray
    source: np.ndarray
    reason: np.ndarray  # "" for an estimate to fit, else one of REASONS
    pre: np.ndarray  # bool: before perihelion
    motion: str = "two-body"  # how the orbit was carried to the estimates
    motion_failure: str | None = None  # why the integrator could not carry it

    @property
    def fitted(self) -> np.ndarray:
        return self.reason == ""  # type: ignore[no-any-return]

    @property
    def log_r(self) -> np.ndarray:
        return np.log10(self.r)  # type: ignore[no-any-return]


def match(comets: list[Comet], query: str) -> Comet:
    """The comet of a record's designation; UnknownComet if the elements
    have none, LookupError if the designation names several."""
    found = select(comets, query)
    if len(found) > 1:
        exact = [c for c in found if c.designation == query or c.provisional == query]
        if len(exact) != 1:
            shown = ", ".join(c.designation for c in found[:4])
            raise LookupError(f"{query!r} names {len(found)} comets of the elements ({shown})")
        found = exact
    return found[0]


def reduce(
    comet: Comet,
    columns: Columns,
    phase: str = "none",
    scattering: Scattering | None = None,
    site: Site | None = None,
    coefficient: float = 0.05,
    methods: Iterable[str] | None = None,
    observer_sites: Mapping[str, Site] | None = None,
    motion: str = "perturbed",
) -> Reduced:
    """Reduce one comet's estimates.  phase: "none", "dust" or "forward";
    site: where the observers were (for the extinction at the comet's
    altitude, applied to estimates not already corrected), None for no
    extinction; observer_sites: sites by observer code, before `site`;
    coefficient: aerosol extinction, mag per air mass at 1 um;
    methods: the magnitude method letters to fit (None: all); motion:
    "perturbed" (the orbit carried by the planets to each estimate's night,
    as quelm-ephem carries it) or "two-body"."""
    order = np.argsort(np.asarray(columns.jd), kind="stable")
    jd = np.asarray(columns.jd, dtype=float)[order]
    mag = np.asarray(columns.magnitude, dtype=float)[order]
    half = half_period(comet)
    tt = terrestrial_time(jd)
    other = np.abs(tt - comet.tp) > half if half is not None else np.zeros(jd.shape, bool)
    orbit, used, failure = _carried(comet, jd, ~other, motion)
    with np.errstate(invalid="ignore", divide="ignore"):
        place = comet_place(orbit, jd)
        r = np.asarray(place.r, dtype=float).reshape(-1)
        delta = np.asarray(place.delta, dtype=float).reshape(-1)
        angle = np.asarray(place.phase, dtype=float).reshape(-1)
        pcorr = np.asarray(
            phase_term(phase, angle, scattering or Scattering()), dtype=float
        ).reshape(-1)
        corrected = np.asarray(columns.corrected, dtype=bool)[order]
        observer = np.asarray(columns.observer, dtype=object)[order]
        ext = np.zeros_like(jd)
        below = np.zeros(jd.shape, dtype=bool)
        ra, de = place.ra_date.reshape(-1), place.de_date.reshape(-1)
        for where, at in _sites_of(observer, site, observer_sites or {}):
            need = at & ~corrected
            if not need.any():
                continue
            _, alt = horizontal(jd[need], ra[need], de[need], where.lat, where.lon)
            alt = np.asarray(alt, dtype=float).reshape(-1)
            up = alt > 0
            below[np.flatnonzero(need)[~up]] = True
            ext[np.flatnonzero(need)[up]] = extinction(alt[up], coefficient, where.elevation)
        reduced = mag - 5 * np.log10(delta) - pcorr - ext
    limit = np.asarray(columns.limit, dtype=bool)[order]
    uncertain = np.asarray(columns.uncertain, dtype=bool)[order]
    method = np.asarray(columns.method, dtype=object)[order]
    reason = np.full(jd.shape, "", dtype=object)
    allowed = None if methods is None else set(methods)
    off_method = np.zeros(jd.shape, bool) if allowed is None else ~np.isin(method, list(allowed))
    for why, mask in zip(REASONS, (other, limit, uncertain, off_method, below)):
        reason[(reason == "") & mask] = why
    return Reduced(
        comet=comet, jd=jd, magnitude=mag, r=r, delta=delta, phase=angle,
        phase_correction=pcorr, extinction=ext, reduced=reduced, limit=limit,
        uncertain=uncertain, observer=observer,
        method=method, lineno=np.asarray(columns.lineno, dtype=np.int64)[order],
        source=np.asarray(columns.source, dtype=np.int64)[order], reason=reason,
        pre=tt < comet.tp, motion=used, motion_failure=failure,
    )  # fmt: skip


def _carried(
    comet: Comet, jd: np.ndarray, near: np.ndarray, motion: str
) -> tuple[Orbits, str, str | None]:
    """The comet's elements at each estimate: for those of this apparition
    (near) carried by the planets to the middle of the estimate's night at
    Greenwich, as quelm-ephem carries a comet to its nights; the others, and
    a two-body run, as read.  Also the motion used and any failure."""
    from ..plan import motion as carrying

    read = Orbits.of([comet])
    if motion == "two-body" or not near.any():
        return read, "two-body", None
    nights = carrying.evenings(jd, 0.0)
    run = carrying.carry([comet], motion, 0.0, nights[near])
    if not run.perturbed:
        return read, "two-body", run.why_not
    if run.failures:
        return read, "two-body", run.failures[0]
    each = run.rows(0, nights)
    fields = [np.where(near, getattr(each, f), getattr(read, f)[0]) for f in Orbits.FIELDS]
    return Orbits(*fields), "perturbed", None


def half_period(comet: Comet) -> float | None:
    """Half the orbital period, days (None for an open orbit): the reach of
    one apparition either side of perihelion."""
    if not comet.e < 1:
        return None
    a = comet.q / (1 - comet.e)  # AU
    return float(math.pi / K_GAUSS * a**1.5)


def _sites_of(
    observer: np.ndarray, site: Site | None, observer_sites: Mapping[str, Site]
) -> list[tuple[Site, np.ndarray]]:
    """(site, mask of the estimates made there) for each site in use."""
    out: list[tuple[Site, np.ndarray]] = []
    own = np.zeros(observer.shape, dtype=bool)
    for code in np.unique(observer.astype(str)):
        where = observer_sites.get(code)
        if where is not None:
            mask = observer == code
            own |= mask
            out.append((where, mask))
    if site is not None and not own.all():
        out.append((site, ~own))
    return out


__all__ = ["REASONS", "Columns", "Reduced", "UnknownComet", "half_period", "match", "reduce"]
