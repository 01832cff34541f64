"""The constellation of a place.

The IAU boundaries (Delporte 1930) run along hour circles and parallels of
the mean equator and equinox of B1875.0.  A place of the J2000.0 frame is
precessed to B1875.0 with appradec (IAU 1976 precession) and looked up in
N. G. Roman's table (1987, PASP 99, 695; CDS VI/42), data/constellations.txt:
the first row from the pole down with dec_low <= dec and ra_low <= ra <
ra_high names the constellation.

The rows cut the B1875.0 sky into a grid of cells between consecutive
distinct RA edges and consecutive distinct dec_low values; each cell lies in
one constellation.  The grid is painted once from the rows, so a lookup is
two binary searches per place.

    constellation(ra_h, de_deg, jd_tt=None)
        ra_h    hours, right ascension, J2000.0 (astrometric)
        de_deg  degrees, declination, J2000.0, in [-90, 90]
        jd_tt   Julian day (TT) of the place; broadcast only, see below
        -> IAU three-letter abbreviations, str for scalar input, else an
           array of dtype <U3 of the broadcast shape; '' where ra or de
           is NaN.  Infinite input or |de| > 90 raises ValueError.

    constellation_name(abbr) -> the IAU name ('' for ''), str or array.

The date does not change the answer: J2000.0 and B1875.0 are both fixed mean
frames, so a J2000 place has one constellation at any date.  It is accepted
so that a night list's places and times broadcast to the list's shape.

Accuracy: the B1875.0 place is within 0.3 mas of pyerfa's IAU 1976
precession.  The table gives RA edges to 1e-4 h (up to 0.36 s of time), so
a place within about 2" of an hour-circle edge may fall on the other side
in a table that keeps the edges in exact minutes.
"""

from __future__ import annotations

import os
from typing import Any

import numpy as np

from ..vec._arrays import Floats, unique
from .places import Q

# JD (TT) of the Besselian epoch 1875.0: 2415020.31352 - 25 tropical years
# of 365.242198781 days.
JD_B1875 = 2405889.258550475

DATA = os.path.join(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data", "constellations.txt"
)


def _read(path: str) -> tuple[dict[str, str], np.ndarray, list[str]]:
    """Names {abbr: name}, boundary rows (n, 3) of (ra_low h, ra_high h,
    dec_low deg), and the abbreviation of each row, in file order."""
    names: dict[str, str] = {}
    rows: list[tuple[float, float, float]] = []
    owners: list[str] = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.split()
            try:
                ra_low = float(fields[0])
            except ValueError:
                abbr, name = line.strip().split(None, 1)
                names[abbr] = name
                continue
            rows.append((ra_low, float(fields[1]), float(fields[2])))
            owners.append(fields[3])
    unknown = sorted(set(owners) - set(names))
    if unknown or len(names) != 88:
        raise RuntimeError(f"{path}: {len(names)} names, rows for unknown {unknown}")
    return names, np.array(rows, dtype=float), owners


def _paint(
    rows: np.ndarray, owners: list[str], abbrs: list[str]
) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """RA edges (h), dec edges (deg) and the grid of constellation indices:
    cell (i, j) spans ra_edges[i] <= ra < ra_edges[i + 1] and
    dec_edges[j] <= dec < dec_edges[j + 1] (the last row of cells up to the
    pole).  Painting the rows last to first leaves the first row on top."""
    ra_edges = unique(rows[:, :2])
    dec_edges = unique(rows[:, 2])
    if ra_edges[0] != 0 or ra_edges[-1] != 24 or dec_edges[0] != -90:
        raise RuntimeError("the boundary rows do not cover the sphere")
    index = {a: k for k, a in enumerate(abbrs)}
    grid = np.full((ra_edges.size - 1, dec_edges.size), -1, dtype=np.int16)
    i0 = np.searchsorted(ra_edges, rows[:, 0]).tolist()
    i1 = np.searchsorted(ra_edges, rows[:, 1]).tolist()
    j0 = np.searchsorted(dec_edges, rows[:, 2]).tolist()
    for k in range(len(owners) - 1, -1, -1):
        grid[i0[k] : i1[k], j0[k] :] = index[owners[k]]
    if (grid < 0).any():
        raise RuntimeError("the boundary rows leave part of the sphere without a constellation")
    return ra_edges, dec_edges, grid


NAMES, BOUNDARIES, _OWNERS = _read(DATA)
ABBREVIATIONS = tuple(NAMES)  # the 88, in the order of the names block
_RA_EDGES, _DEC_EDGES, _GRID = _paint(BOUNDARIES, _OWNERS, list(ABBREVIATIONS))
# Index -1 (a NaN place) picks the trailing ''.
_LABELS = np.array(ABBREVIATIONS + ("",), dtype="<U3")
_FULL = dict(NAMES, **{"": ""})


def b1875(ra_h: Floats, de_deg: Floats) -> tuple[Floats, Floats]:
    """(ra h in [0, 24), dec deg) of the mean equator and equinox of B1875.0
    for a J2000.0 place."""
    ra, de = Q.appradec(ra_h, de_deg, JD_B1875)
    # rectradec turns a tiny negative angle into 24 h exactly.
    return np.where(ra >= 24, ra - 24, ra), de


def lookup_b1875(ra_h: Floats, de_deg: Floats) -> np.ndarray:
    """Index into ABBREVIATIONS of B1875.0 places (ra h in [0, 24), dec
    deg); -1 where either is NaN."""
    ra = np.asarray(ra_h, dtype=float)
    de = np.asarray(de_deg, dtype=float)
    missing = np.isnan(ra) | np.isnan(de)
    i = np.searchsorted(_RA_EDGES, np.where(missing, 0.0, ra), side="right") - 1
    j = np.searchsorted(_DEC_EDGES, np.where(missing, 0.0, de), side="right") - 1
    i = np.clip(i, 0, _GRID.shape[0] - 1)
    j = np.clip(j, 0, _GRID.shape[1] - 1)
    return np.where(missing, -1, _GRID[i, j])


def constellation(ra_h: Floats, de_deg: Floats, jd_tt: Floats | None = None) -> Any:
    """IAU abbreviation of the constellation of J2000.0 places (ra h, dec
    deg); the date (JD TT) only broadcasts."""
    ra, de = np.asarray(ra_h, dtype=float), np.asarray(de_deg, dtype=float)
    if jd_tt is not None:
        ra, de, _ = np.broadcast_arrays(ra, de, np.asarray(jd_tt, dtype=float))
    else:
        ra, de = np.broadcast_arrays(ra, de)
    if np.isinf(ra).any() or np.isinf(de).any():
        raise ValueError("constellation: infinite right ascension or declination")
    if (np.abs(de) > 90).any():
        raise ValueError("constellation: declination beyond +-90 degrees")
    with np.errstate(invalid="ignore"):
        ra1875, de1875 = b1875(ra, de)
    index = lookup_b1875(ra1875, de1875)
    return str(_LABELS[index]) if index.ndim == 0 else _LABELS[index]


def constellation_name(abbr: Any) -> Any:
    """The IAU name of an abbreviation ('' for ''); str in, str out, arrays
    element by element.  An unknown abbreviation raises ValueError."""
    a = np.asarray(abbr, dtype=str)
    try:
        full = [_FULL[x] for x in a.ravel().tolist()]
    except KeyError as exc:
        raise ValueError(f"constellation_name: unknown abbreviation {exc.args[0]!r}") from None
    return full[0] if a.ndim == 0 else np.array(full, dtype=str).reshape(a.shape)
