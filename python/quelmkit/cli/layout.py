"""How wide the text tables may be, and which columns give way when a
line would be longer: the lowest in the table's priority first."""

from __future__ import annotations

import os
from typing import IO, Sequence

# Characters a line of text holds when neither COLUMNS nor a terminal says.
DEFAULT_WIDTH = 80
# Narrower than this, COLUMNS is taken as a mistake and the default used.
MIN_WIDTH = 20


def line_width(out: IO[str]) -> int:
    """The width the text is laid out for: COLUMNS if it is set to a
    number, else the terminal's width when `out` is one, else 80."""
    given = os.environ.get("COLUMNS", "").strip()
    if given.isdigit() and int(given) >= MIN_WIDTH:
        return int(given)
    try:
        if out.isatty():
            return max(MIN_WIDTH, os.get_terminal_size(out.fileno()).columns)
    except (AttributeError, OSError, ValueError):
        pass
    return DEFAULT_WIDTH


def kept(keys: Sequence[str], widths: Sequence[int], gap: int, limit: int,
         priority: Sequence[str]) -> list[bool]:  # fmt: skip
    """Which columns stay so that a line fits `limit` characters (0: all):
    the keys of `priority` are dropped from its end (least wanted first);
    keys it does not name are never dropped."""
    keep = [True] * len(keys)
    if limit <= 0:
        return keep

    def length() -> int:
        shown = [w for w, k in zip(widths, keep) if k]
        return sum(shown) + gap * max(0, len(shown) - 1)

    for key in reversed(priority):
        if length() <= limit:
            break
        keep = [k and name != key for name, k in zip(keys, keep)]
    return keep


def wrapped(lines: Sequence[str], limit: int) -> list[str]:
    """Prose lines folded at spaces to `limit` characters (0: as they are),
    the continuation indented two spaces so that each line's start shows."""
    if limit <= 0:
        return list(lines)
    import textwrap

    out: list[str] = []
    for line in lines:
        if len(line) <= limit:
            out.append(line)
            continue
        out.extend(
            textwrap.wrap(
                line, limit, subsequent_indent="  ", break_long_words=False, break_on_hyphens=False
            )  # fmt: skip
        )
    return out
