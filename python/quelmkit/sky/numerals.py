"""Numbers as fixed columns and options write them: ASCII digits, a sign
and a point, with blanks around.  float() and int() would also take "0_9",
"1e5", "inf", "nan" and the digits of other scripts (full-width, Arabic-
Indic), none of which a record or a user means.  The one set of patterns
for the element reader, the ICQ reader, the magnitude parameters and the
commands' options."""

from __future__ import annotations

import math
import re

DECIMAL = re.compile(r" *[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+) *")
WHOLE = re.compile(r" *[+-]?[0-9]+ *")
DIGITS = re.compile(r"[0-9]+")


def decimal(raw: str) -> float:
    """A finite decimal number, blanks around it; ValueError otherwise."""
    if not DECIMAL.fullmatch(raw):
        raise ValueError(raw)
    value = float(raw)
    if not math.isfinite(value):  # a run of digits past 1e308
        raise ValueError(raw)
    return value


def whole(raw: str) -> int:
    """An optionally signed run of ASCII digits, blanks around it."""
    if not WHOLE.fullmatch(raw):
        raise ValueError(raw)
    return int(raw)
