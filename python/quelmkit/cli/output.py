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
from json.encoder import encode_basestring_ascii as _json_text
from typing import TYPE_CHECKING, Any, Callable, List

import numpy as np

from .text import terminal_text, unsafe_in_line

if TYPE_CHECKING:
    from numpy.typing import NDArray

Formatter = Callable[[Any], List[Any]]


# --- formatting whole columns -------------------------------------------------


def _finite_mask(values: Any) -> tuple[NDArray[np.float64], NDArray[np.bool_]]:
    a = np.asarray(values, dtype=float).ravel()
    return a, np.isfinite(a)


def _format_all(form: str, values: list[Any]) -> list[str]:
    """Every value through one %-format in a single call over the tuple:
    a number's text never holds the line feed that parts them."""
    if not values:
        return []
    return ((form + "\n") * len(values) % tuple(values)).split("\n")[:-1]


def _put(texts: list[Any], ok: NDArray[np.bool_], missing: str) -> list[Any]:
    """The texts with `missing` where ok is False (few cells, if any)."""
    if not ok.all():
        for i in np.flatnonzero(~ok).tolist():
            texts[i] = missing
    return texts


def fixed(decimals: int, sign: bool = False) -> Formatter:
    """Numbers with a fixed number of decimals ("-" where not finite)."""
    form = ("%+.{}f" if sign else "%.{}f").format(decimals)

    def fmt(values: Any) -> list[Any]:
        a, ok = _finite_mask(values)
        # Rounding -0.04 to "-0.0" says nothing a reader wants.
        a = np.where(np.round(a, decimals) == 0, 0.0, a)
        return _put(_format_all(form, a.tolist()), ok, "-")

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
        signs = np.where(a < 0, "-", "+").tolist() if sign else [""] * a.size
        fields = [signs, d.tolist(), m.tolist(), s.tolist()]
        if places:
            fields.append(frac.tolist())
        return _put(list(map(pattern.__mod__, zip(*fields))), ok, "-")

    return fmt


def _all_safe(texts: list[Any]) -> bool:
    """Whether the cells are all texts with nothing for terminal_text to
    escape: one search over them joined, not one per cell."""
    try:
        joined = "".join(texts)
    except TypeError:  # None, a number or a flag among them
        return False
    return not unsafe_in_line(joined)


def plain(values: Any) -> list[Any]:
    """Texts for a terminal, controls escaped (before the width is
    measured); None and "" become "-"."""
    texts = _as_list(values)
    if _all_safe(texts):
        return [t or "-" for t in texts] if "" in texts else texts
    return ["-" if v is None or v == "" else terminal_text(str(v)) for v in texts]


def blank(values: Any) -> list[Any]:
    """Texts for a terminal, controls escaped; None stays empty."""
    texts = _as_list(values)
    if _all_safe(texts):
        return texts
    return ["" if v is None else terminal_text(str(v)) for v in texts]


def _as_list(values: Any) -> list[Any]:
    return values.tolist() if isinstance(values, np.ndarray) else list(values)


def number_cells(values: Any) -> list[Any]:
    """CSV cells of numbers for a %s row: the double itself (its str is
    its repr, the shortest text that reads back to the same bits), ""
    where not finite."""
    a, ok = _finite_mask(values)
    return _put(a.tolist(), ok, "")


def json_numbers(values: Any) -> list[Any]:
    """JSON texts of numbers for a %s record: the double (its str is what
    json writes), "null" where not finite."""
    a, ok = _finite_mask(values)
    return _put(a.tolist(), ok, "null")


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
        """The column's CSV cells, each written with %s: numbers as the
        doubles, texts guarded and quoted."""
        if self.kind == "number":
            return number_cells(values)
        if self.kind == "bool":
            return ["true" if v else "false" for v in _as_list(values)]
        return csv_texts(_as_list(values))

    def json(self, values: Any) -> list[Any]:
        """The column's JSON texts, each written with %s."""
        if self.kind == "number":
            return json_numbers(values)
        if self.kind == "bool":
            return ["true" if v else "false" for v in _as_list(values)]
        if self.kind == "int":
            return ["null" if v is None else str(int(v)) for v in _as_list(values)]
        texts = _as_list(values)
        # json.dumps' own encoder of strings, ASCII with escapes.
        if "" in texts or None in texts:
            return ["null" if v is None or v == "" else _json_text(str(v)) for v in texts]
        return list(map(_json_text, map(str, texts)))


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


def csv_quoted(text: str) -> str:
    """The CSV cell of a text: quoted where it holds a comma, a quote or a
    line end."""
    if any(ch in text for ch in ',"\n\r'):
        return '"' + text.replace('"', '""') + '"'
    return text


# What a text cell is quoted for, and the line starts of the cells that
# formula_guard marks, looked for in a column's cells joined by line feeds.
_CSV_QUOTED = (",", '"', "\r")
_CSV_GUARDED = tuple("\n" + start for start in _FORMULA_STARTS if start != "\r")


def _csv_plain(joined: str) -> bool:
    if joined.startswith(_FORMULA_STARTS):
        return False
    return not any(mark in joined for mark in _CSV_QUOTED + _CSV_GUARDED)


def csv_texts(values: list[Any]) -> list[str]:
    """CSV cells of texts (None empty): guarded against a spreadsheet's
    formulas and quoted.  One search over the column joined decides that
    nothing needs either, which is the common case."""
    try:
        joined = "\n".join(values)
    except TypeError:  # None or a number among them
        values = ["" if v is None else str(v) for v in values]
        joined = "\n".join(values)
    if joined.count("\n") == len(values) - 1 and _csv_plain(joined):
        return values
    return [csv_quoted(formula_guard(str(v))) for v in values]
