"""Clock times marked with their day when it is not the night's evening
date: a night runs noon to noon, so a set at 14:18 may come nine hours
before a rise at 23:00, and a transit at 07:37 is the next morning's."""

from __future__ import annotations

from datetime import date, tzinfo
from typing import TYPE_CHECKING, Sequence

import numpy as np

from ..sky import times

if TYPE_CHECKING:
    from numpy.typing import ArrayLike, NDArray

_UNIX_EPOCH = date(1970, 1, 1)


def day_offsets(jd: ArrayLike, zone: tzinfo | None, evening: date) -> NDArray[np.int64]:
    """Whole days from the evening's date to each UT Julian day's date on the
    zone's clock (UT for no zone); 0 where the instant is not finite."""
    days = np.asarray(jd, dtype=float).ravel()
    minutes = times.offsets_minutes(days, zone)
    finite = np.isfinite(days)
    # Minutes on the zone's clock from the Unix epoch, rounded as the clock
    # shows them (HH:MM), so that 23:59:40 counts as the 24:00 it prints.
    clock = np.round((np.where(finite, days, times.UNIX_EPOCH_JD) - times.UNIX_EPOCH_JD) * 1440)
    on = np.floor_divide(clock + minutes, 1440).astype("int64")
    return np.where(finite, on - (evening - _UNIX_EPOCH).days, 0)


def marked(clocks: Sequence[str], offsets: Sequence[int]) -> list[str]:
    """ "07:37" and +1 -> "07:37+1d"; a time on the evening's date, or "-"
    for none, as it is."""
    return [c if not k or c == "-" else f"{c}{k:+d}d" for c, k in zip(clocks, offsets)]
