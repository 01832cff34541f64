"""JPL's DE421, the kernel the skyfield-data package ships: opened once per
process (memory-mapped by jplephem), or None where either package is
missing, so its readers fall back to ERFA's series."""

from __future__ import annotations

import os
import warnings
from typing import Any

# The kernel's span, Julian days TDB (1899-07-29 to 2053-10-09).
FIRST = 2414864.5
LAST = 2471184.5

_KERNEL: list[Any] = []


def path() -> str | None:
    """Where skyfield-data keeps de421.bsp, or None."""
    with warnings.catch_warnings():
        # skyfield-data warns on every look-up once its Earth-orientation
        # file is past its date; only the kernel is read here.
        warnings.simplefilter("ignore", RuntimeWarning)
        try:
            from skyfield_data import get_skyfield_data_path
        except ImportError:
            return None
        found = os.path.join(get_skyfield_data_path(), "de421.bsp")
    return found if os.path.exists(found) else None


def de421() -> Any:
    """The DE421 kernel (a jplephem SPK), or None."""
    if not _KERNEL:
        found = path()
        kernel = None
        if found is not None:
            try:
                from jplephem.spk import SPK

                kernel = SPK.open(found)
            except (ImportError, OSError, ValueError):
                kernel = None
        _KERNEL.append(kernel)
    return _KERNEL[0]


def _forget_in_child() -> None:
    # A forked worker opens the kernel anew: the parent's open file shares
    # one offset with the child's, and jplephem reads a segment it has not
    # mapped with a seek and a read, which two processes would interleave.
    _KERNEL.clear()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_in_child)
