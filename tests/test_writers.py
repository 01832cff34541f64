"""The table writers format a whole column at a time; what they write must
be, byte for byte, what writing each cell on its own gives: the cell rules
(repr of the double, empty or null where not finite, quoting, the
spreadsheet guard, terminal escapes, padding) restated here one cell at a
time, over columns built to hit every branch."""

from __future__ import annotations

import io
import json
import math

import pytest
from quelmkit.cli import json_document
from quelmkit.cli.csv_table import CsvTable
from quelmkit.cli.json_document import JsonDocument, json_records
from quelmkit.cli.output import Column, blank, fixed, formula_guard, plain, sexagesimal
from quelmkit.cli.text import terminal_text
from quelmkit.cli.text_table import TextTable

NUMBERS = [1.5, -0.0, 0.1 + 0.2, math.nan, -math.inf, 1e300, 5e-324, -0.04, 359.96, 2461042.5]
# Hours of right ascension: 59.96 s carries into the minute.
HOURS = [0.0, 12.99999, 23.999999, math.nan, 5.5, 1e-9, 6.25, 18.0, 0.01666666, 11.1]
CLEAN = ["12P", "Pons-Brooks", "2026-01-02T02:01:00+00:00", "", "Sco", "a b", "x", "y", "z", "w"]
HOSTILE = [
    "=HYPERLINK(1)", "+cmd|x", "-1", "@sum", "\tlead", "\rcr", 'say "hi"', "a,b", "two\nlines",
    "Hal\x1b]0;x\x07ley\u202e",
]  # fmt: skip
# Without a line feed, so that the quoting is found in the column as a whole.
ONE_LINE = [t.replace("\n", " ") for t in HOSTILE]
WITH_NONE = [None, "ok", None, "", "-x", "ok", "ok", "ok", "ok", "ok"]


def _cell_csv(column: Column, v: object) -> str:
    if column.kind == "number":
        return repr(float(v)) if math.isfinite(v) else ""  # type: ignore[arg-type]
    if column.kind == "bool":
        return "true" if v else "false"
    text = "" if v is None else formula_guard(str(v))
    if any(ch in text for ch in ',"\n\r'):
        return '"' + text.replace('"', '""') + '"'
    return text


def _cell_json(column: Column, v: object) -> object:
    if column.kind == "number":
        return v if math.isfinite(v) else None  # type: ignore[arg-type]
    if column.kind == "bool":
        return bool(v)
    return None if v is None or v == "" else str(v)


def _columns(texts: list) -> tuple[list[Column], dict]:
    cols = [
        Column("x", "x_deg", "X", fixed(1, True), width=6),
        Column("name", "name", "Name", plain, "text", "<", 8),
        Column("ra", "ra_h", "RA", sexagesimal(1, False), width=10),
        Column("ok", "ok", "Ok", plain, "bool", "<"),
        Column("note", "note", "", blank, "text", "<"),
    ]
    block = {"x": NUMBERS, "name": texts, "ra": HOURS, "ok": [True, False] * 5, "note": texts}
    return cols, block


@pytest.mark.parametrize(
    "texts", [CLEAN, HOSTILE, ONE_LINE, WITH_NONE], ids=["clean", "hostile", "one-line", "none"]
)
def test_csv_and_json_are_the_cell_by_cell_texts(texts, monkeypatch):
    monkeypatch.setattr(json_document, "WRITE_RECORDS", 3)  # several writes a block
    cols, block = _columns(texts)
    out = io.StringIO()
    CsvTable(out, cols).rows(block)
    rows = [",".join(_cell_csv(c, block[c.key][i]) for c in cols) for i in range(10)]
    assert out.getvalue() == ",".join(c.field for c in cols) + "\n" + "\n".join(rows) + "\n"

    out = io.StringIO()
    doc = JsonDocument(out, {"site": "x"}, "comets")
    doc.item({"designation": "12P"}, "rows")
    half = {k: v[:4] for k, v in block.items()}
    rest = {k: v[4:] for k, v in block.items()}
    doc.records(json_records(cols, half))
    doc.records(json_records(cols, rest))
    doc.close()
    records = [
        json.dumps({c.field: _cell_json(c, block[c.key][i]) for c in cols}, allow_nan=False)
        for i in range(10)
    ]
    expected = (
        '{\n "site": "x",\n "comets": [\n  {"designation": "12P", "rows": ['
        + ",".join("\n   " + r for r in records)
        + "\n  ]}\n ]\n}\n"
    )
    assert out.getvalue() == expected
    assert json.loads(expected)  # and it is a document


def test_a_field_named_twice_is_written_as_a_dict_would_hold_it():
    cols = [Column("a", "f", "", fixed(1)), Column("b", "g", "", fixed(1)),
            Column("c", "f", "", fixed(1))]  # fmt: skip
    block = {"a": [1.0], "b": [2.0], "c": [3.0]}
    assert json_records(cols, block) == [json.dumps({"f": 1.0, "g": 2.0, "f": 3.0})]  # noqa: F601


def _cell_fixed(v: float, decimals: int, sign: bool) -> str:
    if not math.isfinite(v):
        return "-"
    if round(v, decimals) == 0:
        v = 0.0
    return format(v, ("+" if sign else "") + f".{decimals}f")


def _cell_sexagesimal(v: float) -> str:
    if not math.isfinite(v):
        return "-"
    tenths = round(abs(v) * 3600 * 10)
    whole, frac = divmod(tenths, 10)
    return "%02d %02d %02d.%01d" % (whole // 3600, whole % 3600 // 60, whole % 60, frac)


@pytest.mark.parametrize(
    "texts", [CLEAN, HOSTILE, ONE_LINE, WITH_NONE], ids=["clean", "hostile", "one-line", "none"]
)
def test_text_rows_are_the_cells_padded_one_by_one(texts):
    cols, block = _columns(texts)
    out = io.StringIO()
    table = TextTable(out, cols)
    table.rows(block)
    lines = []
    for i in range(10):
        name = block["name"][i]
        cells = [
            _cell_fixed(NUMBERS[i], 1, True).rjust(6),
            ("-" if name in (None, "") else terminal_text(name)).ljust(8),
            _cell_sexagesimal(HOURS[i]).rjust(10),
            str(block["ok"][i]).ljust(2),
            "" if name is None else terminal_text(name),
        ]
        lines.append("  ".join(cells).rstrip())
    assert out.getvalue() == "\n".join(lines) + "\n"


def test_an_empty_block_writes_nothing():
    cols, block = _columns(CLEAN)
    empty = {k: [] for k in block}
    for make in (lambda o: CsvTable(o, cols), lambda o: TextTable(o, cols)):
        out = io.StringIO()
        table = make(out)
        start = out.getvalue()
        table.rows(empty)
        assert out.getvalue() == start
    assert json_records(cols, empty) == []
