"""CSV for scripts: numbers as the shortest text that reads back as the
same double, missing values empty, cells a spreadsheet would run as a
formula guarded."""

from __future__ import annotations

from typing import IO, Any, Sequence

from .output import Column, csv_quoted


class CsvTable:
    """RFC 4180 CSV: one heading row, then the rows."""

    def __init__(self, out: IO[str], columns: Sequence[Column]):
        self.out = out
        self.columns = list(columns)
        self.out.write(",".join(csv_quoted(c.field) for c in self.columns) + "\n")
        # Each column's cells come ready (Column.csv), so a row is one %.
        self._row = ",".join(["%s"] * len(self.columns))

    def rows(self, block: dict[str, Any]) -> None:
        self.out.write(self.format(block))

    def format(self, block: dict[str, Any]) -> str:
        """The block's rows, each ending in a newline ("" for no rows)."""
        cells = [c.csv(block[c.key]) for c in self.columns]
        lines = list(map(self._row.__mod__, zip(*cells)))
        return "\n".join(lines) + "\n" if lines else ""
