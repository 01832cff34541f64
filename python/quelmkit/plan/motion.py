"""How a run carries the comets' orbits to its nights: perturbed by the
planets from each comet's epoch (sky.perturbed), once per night at its
midpoint, or two-body from the elements as read.

The library's routines then move each comet over the night from elements
that osculate at its middle: that strays at most 0.0034" from the
integration over +-12 h (docs/perturbations.md)."""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Sequence

import numpy as np

from ..sky.places import Orbits
from ..vec._arrays import unique

if TYPE_CHECKING:
    from ..sky.elements import Comet
    from ..sky.perturbed import Carried

MOTIONS = ("perturbed", "two-body")

# The night list's dates come from the cache up to this many nights a run;
# a long ephemeris is integrated afresh (a file a night would litter it).
CACHED_NIGHTS = 60


@dataclass
class Carrying:
    """The comets of a run at the midpoints of its nights.  used: the
    motion the run got ("two-body" when asked, or when perturbed motion
    cannot run here: why_not says why); failures: comet index -> why the
    integrator could not carry it (its places are two-body)."""

    comets: Sequence[Comet]
    asked: str
    used: str
    lon: float = 0.0  # the site's east longitude, degrees: where the nights are
    nights: np.ndarray = field(default_factory=lambda: np.zeros(0))  # 0h UT JD of the evenings
    carried: list[list[Carried]] = field(default_factory=list)  # [night][comet]
    why_not: str | None = None
    failures: dict[int, str] = field(default_factory=dict)
    ephemeris: set[str] = field(default_factory=set)  # the planets' sources
    _orbits: Orbits | None = field(default=None, repr=False)

    @property
    def perturbed(self) -> bool:
        return self.used == "perturbed"

    def orbits(self, evening: float) -> Orbits:
        """All the comets on the night of the evening (0h UT JD)."""
        return self.pairs(np.arange(len(self.comets)), np.full(len(self.comets), evening))

    def rows(self, i: int, evenings: np.ndarray) -> Orbits:
        """Comet i's elements for rows on the nights of `evenings`: one entry a row."""
        return self.pairs(np.full(len(evenings), i), evenings)

    def pairs(self, comets: np.ndarray, evenings: np.ndarray) -> Orbits:
        """The elements of comets[k] on the night of evenings[k] (0h UT JD),
        one entry each; two-body: the elements as read."""
        comets = np.asarray(comets, dtype=int)
        if not self.perturbed or len(self.nights) == 0:  # no nights: no rows either
            return Orbits.of(self.comets).take(comets)
        j = np.searchsorted(self.nights, np.asarray(evenings, dtype=float))
        j = np.clip(j, 0, len(self.nights) - 1)
        table = self._table()
        return Orbits(*(getattr(table, f)[j, comets] for f in Orbits.FIELDS))

    def _table(self) -> Orbits:
        # The carried elements as (nights, comets) arrays, made once (by carry).
        if self._orbits is None:
            nights = [Orbits.of([c.comet for c in night]) for night in self.carried]
            self._orbits = Orbits(
                *(np.stack([getattr(o, f) for o in nights]) for f in Orbits.FIELDS)
            )
        return self._orbits


def evenings(jd_ut: np.ndarray, lon: float) -> np.ndarray:
    """0h UT JD of the evening date of the night (local mean noon to noon
    at east longitude lon, degrees) of each instant."""
    from .nights import local_mean_noon

    t = np.asarray(jd_ut, dtype=float)
    jd0 = np.floor(t - local_mean_noon(0.0, lon) - 0.5) + 0.5
    return np.asarray(jd0)


def midpoints_tt(evening: np.ndarray, lon: float) -> np.ndarray:
    """JD TT of the local mean midnights of the nights of the evenings."""
    from ..sky.times import terrestrial_time
    from .nights import local_mean_noon

    return np.asarray(terrestrial_time(np.asarray(local_mean_noon(evening, lon)) + 0.5))


def carry(
    comets: Sequence[Comet],
    motion: str,
    lon: float,
    nights: np.ndarray,
    cache: Path | None = None,
) -> Carrying:
    """The comets carried by `motion` to the midpoints of the nights whose
    evenings are `nights` (0h UT JD) at east longitude lon (degrees);
    through the cache in `cache` when given and the nights are few."""
    if motion not in MOTIONS:
        raise ValueError(f"motion is one of {', '.join(MOTIONS)}; got {motion!r}")
    if motion == "two-body":
        return Carrying(comets, motion, motion)
    from ..sky import carried_cache, perturbed

    why_not = perturbed.unavailable()
    if why_not is not None:
        return Carrying(comets, motion, "two-body", why_not=why_not)
    nights = unique(np.asarray(nights, dtype=float))  # NaN-free: evenings of rows
    dates = midpoints_tt(nights, lon).tolist()
    if cache is not None and len(dates) <= CACHED_NIGHTS:
        carried = carried_cache.carry_dates(comets, dates, cache)
    else:
        carried = perturbed.carry_dates(comets, dates)
    out = Carrying(comets, motion, motion, lon, nights, carried)
    from ..sky.planets import ephemeris

    sources: dict[object, str] = {}  # by epoch: the comets share a few
    for night in carried:
        for i, c in enumerate(night):
            if c.failure is not None:
                out.failures.setdefault(i, c.failure)
            elif c.how == "perturbed":
                # The planets' states are taken at the comets' epochs.
                read = comets[i]
                key = read.epoch if read.epoch is not None else read.tp
                if key not in sources:
                    sources[key] = ephemeris(perturbed.reference_epoch(read))
                out.ephemeris.add(sources[key])
    # Keep the elements as arrays, not the carried comets' objects: some
    # 700 bytes a comet a night less for a list of many.
    out._table()
    out.carried = []
    return out
