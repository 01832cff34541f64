"""The night's list: which comets pass its filters, and in which order."""

from __future__ import annotations

from typing import TYPE_CHECKING, Sequence

import numpy as np

from .request import Filters

if TYPE_CHECKING:
    from ..sky.elements import Comet
    from .night_survey import Survey


def choose(survey: Survey, filters: Filters) -> np.ndarray:
    """Indices of the comets that pass the list's filters."""
    return np.flatnonzero(filters.keeps(survey))


def order(
    survey: Survey,
    keep: np.ndarray,
    key: str,
    comets: Sequence[Comet],
    filters: Filters | None = None,
    comet_of: np.ndarray | None = None,
) -> np.ndarray:
    """The kept indices sorted by the list's key: the comets that pass the
    filters first (observable and within the limits), then by magnitude
    (brightest first), altitude (highest first), right ascension,
    designation, best time or transit time; missing values last.  With
    comet_of, the comet of each entry (entries of a comet adjacent, the
    evening's first), a comet's entries keep together, in their order, by
    its first entry's magnitude or right ascension: those are the comet's,
    where the altitude and the best time are each window's."""
    if keep.size == 0:
        return keep
    passes = filters or Filters()  # without limits: the observable ones
    obs = ~passes.passes(survey)[keep]
    if key == "name":
        names = [comets[i].designation for i in keep.tolist()]
        by = sorted(range(len(keep)), key=lambda j: (obs[j], _natural(names[j])))
        by_name: np.ndarray = keep[np.asarray(by, dtype=int)]
        return by_name
    values = {
        "mag": survey["mag"],
        "alt": -np.where(survey["observable"], survey["best_alt"], survey["max_alt"]),
        "ra": survey["ra"],
        "best": survey["best"],
        "transit": survey["transit"],
    }[key]
    if comet_of is not None and key in ("mag", "ra"):
        # Each entry takes its comet's first entry's value: a hundredth of
        # a magnitude between the evening and the morning must not part them.
        each, first = np.unique(comet_of, return_index=True)
        values = np.asarray(values)[first[np.searchsorted(each, comet_of)]]
    values = np.asarray(values)[keep]
    missing = ~np.isfinite(values)
    by_key: np.ndarray = keep[np.lexsort((np.where(missing, 0, values), missing, obs))]
    return by_key


def _natural(text: str) -> list[int | str]:
    """ "2P" before "12P": digits compare as numbers."""
    import re

    return [int(p) if p.isdigit() else p.casefold() for p in re.split(r"(\d+)", text)]
