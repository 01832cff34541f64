"""A cache of carried elements: one JSON file per (elements, date), in the
user's cache directory, so that the second run of a night costs nothing.

The key hashes every comet's elements as read (designation, q, e, tp,
angles, epoch), the date (JD TT, exactly), the planets' ephemeris and this
format's version; a file is used only when its stored key is that key and
it holds one row per comet, else the elements are carried afresh.  Files
are written whole (quelmkit.files.write_atomic).  A run that gave up on a
comet for its time budget is not stored: another run may have more time.
"""

from __future__ import annotations

import hashlib
import json
from pathlib import Path
from typing import IO, Any, Sequence

import numpy as np

from ..files import write_atomic
from . import perturbed
from .elements import Comet
from .planets import ephemeris

FORMAT = 2  # raise when the key, the rows or the engine change meaning


def key(comets: Sequence[Comet], jd_tt: float) -> str:
    # The numbers as their doubles' bytes, a column at a time: exact as
    # repr is, at a third of the cost (100,000 comets: 0.07 s).
    from operator import attrgetter

    h = hashlib.sha256()
    h.update(f"quelm-carried {FORMAT} {jd_tt!r} {ephemeris(jd_tt)}\n".encode())
    h.update("\n".join([c.designation for c in comets]).encode("utf-8", "surrogatepass"))
    numbers = list(map(attrgetter("q", "e", "tp", "peri", "node", "incl"), comets))
    h.update(np.array(numbers, dtype="<f8").reshape(len(comets), 6).tobytes())
    # No epoch is year 0, which no element line can give.
    epochs = [(0, 0, 0) if c.epoch is None else c.epoch for c in comets]
    h.update(np.array(epochs, dtype="<i8").reshape(len(comets), 3).tobytes())
    return h.hexdigest()


def _path(directory: Path, digest: str) -> Path:
    return directory / f"carried-{digest[:24]}.json"


def _row(c: perturbed.Carried) -> list[Any]:
    k = c.comet
    return [c.how, c.failure, k.q, k.e, k.tp, k.peri, k.node, k.incl]


def _load(path: Path, digest: str, comets: Sequence[Comet], jd_tt: float) -> list[Any] | None:
    try:
        data = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError, UnicodeError):
        return None
    if not isinstance(data, dict) or data.get("key") != digest:
        return None
    rows = data.get("rows")
    if not isinstance(rows, list) or len(rows) != len(comets):
        return None
    if not all(
        isinstance(row, list) and len(row) == 8 and row[0] in perturbed.HOWS for row in rows
    ):
        return None
    if not all(type(x) is float for row in rows for x in row[2:]):  # noqa: E721 - JSON's floats
        return None
    moved = [k for k, row in enumerate(rows) if row[0] == "perturbed"]
    perihelia = iter(perturbed.calendars(np.array([rows[k][4] for k in moved], dtype=float)))
    epoch = perturbed.day(jd_tt)
    out = []
    for c, row in zip(comets, rows):
        how, failure, *numbers = row
        if how == "perturbed":
            q, e, tp, peri, node, incl = numbers
            c = perturbed.with_elements(c, q, e, tp, peri, node, incl, next(perihelia), epoch)
        out.append(perturbed.Carried(c, jd_tt, how, failure))
    return out


def carry(comets: Sequence[Comet], jd_tt: float, directory: Path) -> list[perturbed.Carried]:
    """perturbed.carry, through the cache in `directory` (made if absent;
    an unwritable one only costs the saving)."""
    return carry_dates(comets, [jd_tt], directory)[0]


def carry_dates(
    comets: Sequence[Comet], dates_tt: Sequence[float], directory: Path
) -> list[list[perturbed.Carried]]:
    """perturbed.carry_dates through the cache: the dates found there are
    read, the others carried in one integration and stored."""
    dates = [float(t) for t in dates_tt]
    digests = [key(comets, t) for t in dates]
    out: list[list[perturbed.Carried] | None] = [
        _load(_path(directory, d), d, comets, t) for d, t in zip(digests, dates)
    ]
    missing = [j for j, got in enumerate(out) if got is None]
    if missing:
        if len(missing) == 1:
            fresh = [perturbed.carry(comets, dates[missing[0]])]
        else:
            fresh = perturbed.carry_dates(comets, [dates[j] for j in missing])
        for j, carried in zip(missing, fresh):
            out[j] = carried
            _store(directory, digests[j], dates[j], carried)
    return [got for got in out if got is not None]


def _store(
    directory: Path, digest: str, jd_tt: float, carried: Sequence[perturbed.Carried]
) -> None:
    if any(c.failure and c.failure.startswith(perturbed.OVER_BUDGET) for c in carried):
        return
    if perturbed.unavailable() is not None:
        return
    text = json.dumps({"key": digest, "jd_tt": jd_tt, "rows": [_row(c) for c in carried]})

    def write(f: IO[bytes]) -> None:
        f.write(text.encode("utf-8"))

    try:
        directory.mkdir(parents=True, exist_ok=True)
        write_atomic(_path(directory, digest), write)
    except OSError:
        pass
