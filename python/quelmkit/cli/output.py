"""The columns of the tables: what each holds and how its values become
text, for the aligned text of people (text_table) and the CSV (csv_table)
or JSON (json_document) of scripts, which write a block of rows at a time
so that memory stays flat whatever the run's size.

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

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, List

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


# --- cells a spreadsheet would run -----------------------------------------------


# A spreadsheet runs a cell that starts with one of these as a formula
# (=HYPERLINK(...), +cmd|...); tab and CR start one after its trimming.
_FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def formula_guard(text: str) -> str:
    """A text cell that a spreadsheet would run, shown as text by a
    leading apostrophe (the spreadsheets' own mark); numbers are never text
    cells, so a negative number stays -1.5."""
    return "'" + text if text.startswith(_FORMULA_STARTS) else text
