"""CSV for scripts: numbers as the shortest text that reads back as the
same double, missing values empty, cells a spreadsheet would run as a
formula guarded."""

from __future__ import annotations

from typing import IO, Any, Sequence

from .output import Column


def _csv_cell(text: str) -> str:
    if any(ch in text for ch in ',"\n\r'):
        return '"' + text.replace('"', '""') + '"'
    return text


class CsvTable:
    """RFC 4180 CSV: one heading row, then the rows."""

    def __init__(self, out: IO[str], columns: Sequence[Column]):
        self.out = out
        self.columns = list(columns)
        self.out.write(",".join(_csv_cell(c.field) for c in self.columns) + "\n")

    def rows(self, block: dict[str, Any]) -> None:
        cells = [[_csv_cell(t) for t in c.csv(block[c.key])] for c in self.columns]
        lines = [",".join(row) for row in zip(*cells)]
        if lines:
            self.out.write("\n".join(lines) + "\n")
