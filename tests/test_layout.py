"""The text layout (80 columns by default, COLUMNS, --wide), the reasons
--all gives for the comets the filters leave out, the named epoch warning
and the mark of magnitudes from --mag-params."""

from __future__ import annotations

import csv
import io
import json
from datetime import datetime

import pytest
from quelmkit.cli import command as cli
from quelmkit.cli.layout import kept, line_width

NOW = datetime(2026, 12, 22, 2, 0)  # 19:00 at Kitt Peak, the evening of December 21
pytestmark = pytest.mark.usefixtures("own_dirs", "former_limits")


def run(argv):
    out, err = io.StringIO(), io.StringIO()
    status = cli.run(argv, out, err, now=NOW)
    assert status == 0, err.getvalue()
    return out.getvalue(), err.getvalue()


def table(out, heading):
    """The heading line and the rows below it, up to the blank line."""
    lines = out.splitlines()
    start = next(i for i, ln in enumerate(lines) if ln.startswith(heading))
    end = next((j for j in range(start + 1, len(lines)) if not lines[j].strip()), len(lines))
    return lines[start:end]


RUNS = {
    "list": (["--start", "2026-12-21", "--tz", "America/Phoenix"], "Comet "),
    "list-all": (["--start", "2026-12-21", "--all", "--min-moon-sep", "60"], "Comet "),
    "ephemeris": (["12P", "--start", "2024-03-01", "--nights", "3"], "Night "),
    "apparent": (["12P", "--start", "2024-03-01", "--nights", "3", "--apparent"], "Night "),
    "steps": (["12P", "--start", "2024-04-01", "--step", "30m", "--twilight"], "Night "),
}


@pytest.mark.parametrize("name", RUNS)
@pytest.mark.parametrize("columns", [80, 100, 200])
def test_every_table_line_fits_columns_and_wide_has_every_column(name, columns, monkeypatch):
    argv, heading = RUNS[name]
    monkeypatch.setenv("COLUMNS", str(columns))
    lines = table(run(argv)[0], heading)
    assert len(lines) > 1
    assert max(len(ln) for ln in lines) <= columns
    wide = table(run([*argv, "--wide"])[0], heading)
    # --wide shows every column: at least as many headings, the same rows.
    assert len(wide) == len(lines)
    assert len(wide[0].split()) >= len(lines[0].split())
    if columns == 80:
        assert max(len(ln) for ln in wide) > 80  # there was something to drop


def test_the_default_width_is_80_without_columns_or_a_terminal(monkeypatch):
    out = run(["12P", "--start", "2024-03-01", "--nights", "2", "--apparent"])[0]
    assert max(len(ln) for ln in table(out, "Night ")) <= 80
    assert line_width(io.StringIO()) == 80
    monkeypatch.setenv("COLUMNS", "132")
    assert line_width(io.StringIO()) == 132
    monkeypatch.setenv("COLUMNS", "wide")  # not a number: the default
    assert line_width(io.StringIO()) == 80


def test_columns_go_from_the_end_of_the_priority():
    keys = ["a", "b", "c", "d"]
    widths = [10, 10, 10, 10]
    # 4 columns of 10 with gaps of 2: 46; "d" then "b" go, "a" is never named.
    assert kept(keys, widths, 2, 46, ["b", "c", "d"]) == [True] * 4
    assert kept(keys, widths, 2, 45, ["b", "c", "d"]) == [True, True, True, False]
    assert kept(keys, widths, 2, 22, ["c", "b", "d"]) == [True, False, True, False]
    assert kept(keys, widths, 2, 5, ["c", "b", "d"]) == [True, False, False, False]
    assert kept(keys, widths, 2, 0, ["c"]) == [True] * 4


def test_the_list_shows_ra_and_dec_at_80_columns_and_sorts_by_them():
    out = run(["--start", "2026-12-21", "--sort", "ra"])[0]
    lines = table(out, "Comet ")
    assert "RA J2000" in lines[0] and "Dec J2000" in lines[0]
    ra_at = lines[0].index("RA J2000")
    ras = [ln[ra_at : ra_at + 8] for ln in lines[1:]]
    assert ras == sorted(ras) and all(len(r.split()) == 3 for r in ras)


# Each filter and a comet of the sample it leaves out on 2026-12-21 at Kitt Peak.
REASONS = [
    (["--min-moon-sep", "60"], "A/2019 N2", "within 60 deg of the Moon"),
    (["--min-elong", "40"], "C/2023 A3", "within 40 deg of the Sun"),
    (["--max-mag", "20"], "1P/Halley", "fainter than 20"),
    ([], "12P", "not above 0 deg"),
    (["--min-alt", "30"], "161P", "not above 30 deg"),
]


@pytest.mark.parametrize("options, comet, reason", REASONS)
def test_all_shows_each_left_out_comet_with_its_first_reason(options, comet, reason):
    base = ["--start", "2026-12-21", "--all", *options]
    out = run([*base, "--wide"])[0]
    rows = table(out, "Comet ")[1:]
    (row,) = [r for r in rows if r.startswith(comet)]
    assert row.rstrip().endswith(reason)
    # The header's counts agree with the rows: every comet is listed, and
    # those that pass are the rows without a reason.
    doc = json.loads(run([*base, "--format", "json"])[0])
    night = doc["nights"][0]
    listed = night["comets"]
    assert len(listed) == night["comets_total"] == night["comets_listed"]
    passing = [c for c in listed if c["left_out"] is None]
    summary = next(ln for ln in out.splitlines() if "listed" in ln)
    assert f"; {len(listed)} listed" in summary
    assert (f"; {len(passing)} pass;" in summary) == bool(options[:1] != ["--min-alt"] and options)
    # The passing comets come first, the others after them.
    flags = [c["left_out"] is None for c in listed]
    assert flags == sorted(flags, reverse=True)
    # Without --all the list is exactly the passing comets.
    rows_csv = list(csv.DictReader(io.StringIO(run([*options, "--start", "2026-12-21",
                                                   "--format", "csv"])[0])))  # fmt: skip
    assert [r["designation"] for r in rows_csv] == [c["designation"] for c in passing]
    assert all(r["left_out"] == "" for r in rows_csv)


def test_the_first_reason_is_the_one_given():
    # 12P is below the horizon all night and fainter than 20: the altitude comes first.
    doc = json.loads(run(["--start", "2026-12-21", "--all", "--max-mag", "20", "--format",
                          "json"])[0])  # fmt: skip
    (c,) = [c for c in doc["nights"][0]["comets"] if c["designation"] == "12P"]
    assert c["mag"] > 20 and not c["observable"]
    assert c["left_out"] == "not above 0 deg"


def test_the_epoch_warning_of_a_whole_file_names_the_first_comets(tmp_path):
    from quelmkit.sky import elements

    with open(elements.SAMPLE, encoding="utf-8") as f:
        lines = [ln for ln in f if ln.strip()]
    path = tmp_path / "els.txt"
    path.write_text("".join(lines), encoding="utf-8")
    err = run(["-e", str(path), "--start", "2050-01-01", "--two-body"])[1]
    (line,) = [ln for ln in err.splitlines() if "comets have elements" in ln]
    far = len(lines)  # in 2050 every comet is far from its epoch
    assert f"{far} of {len(lines)} comets" in line
    names = line.split("(", 1)[1].split(")", 1)[0]
    assert names.endswith(f" and {far - 5} more")
    assert len(names.split(" and ")[0].split(", ")) == 5


def test_magnitudes_from_mag_params_are_marked(tmp_path, monkeypatch):
    monkeypatch.setenv("COLUMNS", "1000")  # the heading's prose on one line
    path = tmp_path / "mag.txt"
    path.write_text("161P H 9.0 n 3\n", encoding="utf-8")
    base = ["--start", "2026-12-21", "--mag-params", str(path)]
    out = run(base)[0]
    lines = table(out, "Comet ")
    (mine,) = [ln for ln in lines if ln.startswith("161P")]
    assert lines[-1] == f"* H and n from {path}"  # the footnote under the table
    others = [ln for ln in lines[1:-1] if not ln.startswith("161P")]
    assert "11.0*" in mine and others and not any("*" in ln for ln in others)
    doc = json.loads(run([*base, "--format", "json"])[0])
    marks = {c["designation"]: c["mag_from_file"] for c in doc["nights"][0]["comets"]}
    assert marks.pop("161P") is True and not any(marks.values())
    rows = list(csv.DictReader(io.StringIO(run([*base, "--format", "csv"])[0])))
    assert {r["designation"] for r in rows if r["mag_from_file"] == "true"} == {"161P"}
    ephem = run(["161P", "--start", "2026-12-21", "--mag-params", str(path)])[0]
    assert f"H 9.0  n 3.0 from {path}" in ephem
    item = json.loads(run(["161P", "--start", "2026-12-21", "--mag-params", str(path),
                           "--format", "json"])[0])["comets"][0]  # fmt: skip
    assert item["mag_from_file"] is True


@pytest.mark.parametrize(
    "text, width, cut",
    [
        ("C/2014 UN271 (Bernardinelli-Bernstein)", 29, "C/2014 UN271 (Bernardinelli-~"),
        ("1P/Hal\\x1b]0;owned\\x07ley\\u202e\\x9b2J", 29, "1P/Hal\\x1b]0;owned\\x07ley~"),
        ("ab\\x1bcd", 5, "ab~"),  # no escape is left half
        ("ab\\u202ecd", 7, "ab~"),
    ],
)
def test_a_long_name_is_cut_to_its_column(text, width, cut):
    from quelmkit.cli.text_table import _cut

    assert _cut(text, width) == cut and len(cut) <= width
