"""Tables as aligned text for people and CSV or JSON for scripts, written a
block of rows at a time so that memory stays flat whatever the run's size.

A table is a sequence of Columns.  Each names its values in the blocks
(`key`), its CSV and JSON field (`field`, the unit in the name), its text
heading and how its values become text; blocks are dicts of equal-length
arrays or lists.  Every value is formatted a whole column at a time.

CSV and JSON: numbers as numbers (the shortest text that reads back as the
same double), missing values empty (CSV) or null (JSON), times UT in ISO
8601 with their offset.  Text: one aligned table with fixed column widths,
"-" for a missing value.
"""

from __future__ import annotations

import json
from dataclasses import dataclass
from typing import IO, TYPE_CHECKING, Any, Callable, List, Sequence

import numpy as np

from .text import terminal_text

if TYPE_CHECKING:
    from numpy.typing import NDArray

Formatter = Callable[[Any], List[Any]]


# --- formatting whole columns -------------------------------------------------


def _finite_mask(values: Any) -> tuple[NDArray[np.float64], NDArray[np.bool_]]:
    a = np.asarray(values, dtype=float).ravel()
    return a, np.isfinite(a)


def fixed(decimals: int, sign: bool = False) -> Formatter:
    """Numbers with a fixed number of decimals ("-" where not finite)."""
    form = ("+.%df" if sign else ".%df") % decimals

    def fmt(values: Any) -> list[Any]:
        a, ok = _finite_mask(values)
        # Rounding -0.04 to "-0.0" says nothing a reader wants.
        a = np.where(np.round(a, decimals) == 0, 0.0, a)
        if ok.all():
            return [format(v, form) for v in a.tolist()]
        return [format(v, form) if k else "-" for v, k in zip(a.tolist(), ok.tolist())]

    return fmt


def sexagesimal(places: int, sign: bool) -> Formatter:
    """ "hh mm ss.s" for hours (places=1), "+dd mm ss" for degrees (places=0);
    rounded once, so 59.96 s carries into the minute."""
    scale = 10**places

    def fmt(values: Any) -> list[Any]:
        a, ok = _finite_mask(values)
        total = np.round(np.abs(np.where(ok, a, 0.0)) * 3600 * scale).astype(np.int64)
        whole, frac = np.divmod(total, scale)
        d, rest = np.divmod(whole, 3600)
        m, s = np.divmod(rest, 60)
        pattern = "%s%02d %02d %02d" + (".%%0%dd" % places if places else "")
        signs = np.where(a < 0, "-", "+") if sign else np.full(a.shape, "")
        fields = [signs.tolist(), d.tolist(), m.tolist(), s.tolist()]
        if places:
            fields.append(frac.tolist())
        return [pattern % f if k else "-" for f, k in zip(zip(*fields), ok.tolist())]

    return fmt


def plain(values: Any) -> list[Any]:
    """Texts for a terminal, controls escaped (before the width is
    measured); None and "" become "-"."""
    return ["-" if v is None or v == "" else terminal_text(str(v)) for v in _as_list(values)]


def blank(values: Any) -> list[Any]:
    """Texts for a terminal, controls escaped; None stays empty."""
    return ["" if v is None else terminal_text(str(v)) for v in _as_list(values)]


def _as_list(values: Any) -> list[Any]:
    return values.tolist() if isinstance(values, np.ndarray) else list(values)


def number_texts(values: Any) -> list[Any]:
    """CSV texts of numbers: repr of the double (it reads back to the same
    bits), "" where not finite."""
    a, ok = _finite_mask(values)
    return [repr(v) if k else "" for v, k in zip(a.tolist(), ok.tolist())]


def json_numbers(values: Any) -> list[Any]:
    a, ok = _finite_mask(values)
    return [v if k else None for v, k in zip(a.tolist(), ok.tolist())]


# --- columns --------------------------------------------------------------------


@dataclass(frozen=True)
class Column:
    key: str  # name of the values in a block
    field: str  # CSV and JSON name, with the unit
    head: str  # text heading
    text: Formatter  # values -> texts
    kind: str = "number"  # "number", "text", "bool" or "int"
    align: str = ">"
    width: int = 0  # text width; the heading's when larger

    def texts(self, values: Any) -> list[Any]:
        return self.text(values)

    def csv(self, values: Any) -> list[Any]:
        if self.kind == "number":
            return number_texts(values)
        if self.kind == "bool":
            return ["true" if v else "false" for v in _as_list(values)]
        return ["" if v is None else formula_guard(str(v)) for v in _as_list(values)]

    def json(self, values: Any) -> list[Any]:
        if self.kind == "number":
            return json_numbers(values)
        if self.kind == "bool":
            return [bool(v) for v in _as_list(values)]
        if self.kind == "int":
            return [None if v is None else int(v) for v in _as_list(values)]
        return [None if v is None or v == "" else str(v) for v in _as_list(values)]


def text_width(column: Column) -> int:
    return max(len(column.head), column.width)


# --- writers --------------------------------------------------------------------


class TextTable:
    """An aligned table with fixed widths, so that rows can be written as
    they come."""

    def __init__(
        self,
        out: IO[str],
        columns: Sequence[Column],
        gap: str = "  ",
        fit: dict[str, Any] | None = None,
    ):
        """fit: a block whose texts widen the columns they do not fit in (a
        table written in one block can be fitted to its rows)."""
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
        if self._cells is not None:
            cells, self._cells = self._cells, None  # the block it was fitted to
        else:
            cells = [c.texts(block[c.key]) for c in self.columns]
        gap = self.gap
        lines = [gap.join(row).rstrip() for row in zip(*self._padded(cells))]
        if lines:
            self.out.write("\n".join(lines) + "\n")


# A spreadsheet runs a cell that starts with one of these as a formula
# (=HYPERLINK(...), +cmd|...); tab and CR start one after its trimming.
_FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def formula_guard(text: str) -> str:
    """A text cell that a spreadsheet would run, shown as text by a
    leading apostrophe (the spreadsheets' own mark); numbers are never text
    cells, so a negative number stays -1.5."""
    return "'" + text if text.startswith(_FORMULA_STARTS) else text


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


def json_records(columns: Sequence[Column], block: dict[str, Any]) -> list[dict[str, Any]]:
    values = [c.json(block[c.key]) for c in columns]
    names = [c.field for c in columns]
    return [dict(zip(names, row)) for row in zip(*values)]


class JsonDocument:
    """A JSON document written as it goes: an object whose last member is a
    list of items, each item an object whose last member may itself be a
    list of records.  The head members come first, so a reader sees the
    settings before the data."""

    def __init__(self, out: IO[str], head: dict[str, Any], items: str):
        self.out = out
        self.items = items
        self.count = 0
        self.record_count = 0
        self.in_item = False
        if head:
            # Reopen the head object to append the list of items.
            text = json.dumps(head, indent=1, allow_nan=False)[:-2] + ",\n"
        else:
            text = "{\n"
        self.out.write(text + f' "{items}": [')

    def item(self, head: dict[str, Any], records: str | None = None) -> None:
        """Start an item; with `records`, its last member is that list and
        records() fills it."""
        self._close_item()
        sep = "," if self.count else ""
        self.count += 1
        body = json.dumps(head, allow_nan=False)
        if records is None:
            self.out.write(f"{sep}\n  {body}")
            return
        self.out.write(f'{sep}\n  {body[:-1]}{", " if head else ""}"{records}": [')
        self.in_item = True
        self.record_count = 0

    def records(self, records: list[dict[str, Any]]) -> None:
        for rec in records:
            sep = "," if self.record_count else ""
            self.record_count += 1
            self.out.write(f"{sep}\n   " + json.dumps(rec, allow_nan=False))

    def _close_item(self) -> None:
        if self.in_item:
            self.out.write("\n  ]}" if self.record_count else "]}")
            self.in_item = False

    def close(self) -> None:
        self._close_item()
        self.out.write("\n ]\n}\n" if self.count else "]\n}\n")
