"""The text table for people: one aligned table with fixed column widths,
"-" for a missing value, written a block of rows at a time."""

from __future__ import annotations

import re
from typing import IO, Any, Sequence

from .layout import kept
from .output import Column, text_width

# The end of a text cut inside an escape of a control character ("\\u20").
_PART_ESCAPE = re.compile(r"\\(x[0-9a-f]?|u[0-9a-f]{0,3})?$")


def _cut(text: str, width: int) -> str:
    """The text cut to `width` characters with "~" at its end, no escape
    of a control character left half."""
    return _PART_ESCAPE.sub("", text[: width - 1]) + "~"


class TextTable:
    """An aligned table with fixed widths, so that rows can be written as
    they come."""

    def __init__(
        self,
        out: IO[str],
        columns: Sequence[Column],
        gap: str = "  ",
        fit: dict[str, Any] | None = None,
        limit: int = 0,
        priority: Sequence[str] = (),
        shrink: Sequence[str] = (),
    ):
        """fit: a block whose texts widen the columns they do not fit in (a
        table written in one block can be fitted to its rows).  limit: the
        characters a line may hold (0: no limit), columns dropped in the
        reverse order of `priority` until it fits, after the `shrink`
        columns' texts are cut to their columns' widths ("~" marks a cut)."""
        self.out = out
        self.columns = list(columns)
        self.widths = [text_width(c) for c in self.columns]
        self.gap = gap
        self._cells = None
        if fit is not None:
            self._cells = [c.texts(fit[c.key]) for c in self.columns]
            self.widths = [
                max([w] + [len(t) for t in cells]) for w, cells in zip(self.widths, self._cells)
            ]
        too_long = sum(self.widths) + len(gap) * (len(self.widths) - 1) > limit
        if limit > 0 and too_long and self._cells is not None:
            # A long name is cut to its column's own width before a column goes.
            for j, c in enumerate(self.columns):
                if c.key in shrink and self.widths[j] > text_width(c):
                    w = text_width(c)
                    self._cells[j] = [t if len(t) <= w else _cut(t, w) for t in self._cells[j]]
                    self.widths[j] = w
        keep = kept([c.key for c in self.columns], self.widths, len(gap), limit, priority)
        self.dropped = [c.key for c, k in zip(self.columns, keep) if not k]
        self.columns = [c for c, k in zip(self.columns, keep) if k]
        self.widths = [w for w, k in zip(self.widths, keep) if k]
        if self._cells is not None:
            self._cells = [t for t, k in zip(self._cells, keep) if k]

    def _padded(self, cells: Sequence[list[Any]]) -> list[Any]:
        """Each column's texts padded to its width, a column at a time."""
        out = []
        for texts, width, col in zip(cells, self.widths, self.columns):
            pad = str.ljust if col.align == "<" else str.rjust
            out.append([pad(t, width) for t in texts])
        return out

    def heading(self) -> None:
        heads = self._padded([[c.head] for c in self.columns])
        self.out.write(self.gap.join(h[0] for h in heads).rstrip() + "\n")

    def rows(self, block: dict[str, Any]) -> None:
        self.out.write(self.format(block))

    def format(self, block: dict[str, Any]) -> str:
        """The block's lines, each ending in a newline ("" for no rows)."""
        if self._cells is not None:
            cells, self._cells = self._cells, None  # the block it was fitted to
        else:
            cells = [c.texts(block[c.key]) for c in self.columns]
        # One % a row pads every cell as str.ljust or str.rjust would.
        row = self.gap.replace("%", "%%").join(
            f"%{'-' if c.align == '<' else ''}{w}s" for c, w in zip(self.columns, self.widths)
        )
        lines = [(row % cells_of_row).rstrip() for cells_of_row in zip(*cells)]
        return "\n".join(lines) + "\n" if lines else ""
