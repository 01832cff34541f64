"""The per-comet magnitude parameter file: reading, writing, applying."""

from __future__ import annotations

import io
import json
import math
import os

import pytest
from quelmkit.api import read_comets, select
from quelmkit.data import magparams
from quelmkit.sky.elements import UnknownComet
from quelmkit.sky.photometry import total_magnitude

COMETS = read_comets()

GOOD = """\
# fitted 2024-07-01
12P            H   4.52  n  12.60   # huber, after perihelion
C/2023 A3      H   6.80  n   3.95

 73P H 11.0 n 8
12P H 4.61 n 12.3
"""


def test_reading_takes_spaces_in_designations_notes_and_the_later_line():
    got = {p.designation: p for p in magparams.read(io.StringIO(GOOD))}
    assert set(got) == {"12P", "C/2023 A3", "73P"}
    assert (got["12P"].H, got["12P"].n, got["12P"].lineno) == (4.61, 12.3, 6)
    assert (got["C/2023 A3"].H, got["C/2023 A3"].n) == (6.80, 3.95)
    assert got["73P"].note == "" and magparams.read(io.StringIO(GOOD))[0].note == ""


def test_written_parameters_read_back_with_their_notes(tmp_path):
    params = [
        magparams.MagParams("12P", 4.52, 12.6, "huber, 345 estimates"),
        magparams.MagParams("C/2023 A3", -1.25, 3.95),
    ]
    path = tmp_path / "mag.txt"
    with open(path, "w", encoding="utf-8") as f:
        magparams.write(f, params)
    back = magparams.read(str(path))
    assert [(p.designation, p.H, p.n, p.note) for p in back] == [
        (p.designation, p.H, p.n, p.note) for p in params
    ]
    assert path.read_text(encoding="utf-8").startswith("# Magnitude parameters: m = H")


@pytest.mark.parametrize(
    "line, message",
    [
        ("12P 4.5 12.6", "expected 'designation H <mag> n <slope>'"),
        ("12P H four n 12.6", "H 'four' is not a number"),
        ("12P H 4.5 n nan", "n 'nan' is not a number"),
        ("12P H \uff15.0 n 4", "H '\uff15.0' is not a number"),  # full-width 5
        ("12P H 1_0 n 4", "H '1_0' is not a number"),
        ("12P H 5 n 1e1", "n '1e1' is not a number"),
        ("12P H inf n 4", "H 'inf' is not a number"),
        ("12P H 99 n 4", "H 99 is outside -10 to 40"),
        ("H 4.5 n 4", "expected"),
        ("12P\x1b[2J H 4.5", "\\x1b"),
    ],
)
def test_a_malformed_line_is_one_error_with_its_number(line, message):
    with pytest.raises(magparams.MagParamsError) as info:
        magparams.read(io.StringIO("# header\n" + line + "\n"))
    text = str(info.value)
    assert text.startswith("input line 2: ") or text.startswith("line 2: ")
    assert message in text and "\x1b" not in text


def test_a_long_line_is_refused_unread():
    with pytest.raises(magparams.MagParamsError, match="long line"):
        magparams.read(io.StringIO("12P H 4 n 4 #" + "x" * 5000))


def test_apply_overrides_h_and_n_and_returns_what_named_no_comet():
    chosen = select(COMETS, "12P") + select(COMETS, "C/2023 A3")
    params = magparams.read(io.StringIO(GOOD + "C/2099 Y9 H 1 n 1\n"))
    out, unused = magparams.apply(chosen, params)
    assert [(c.H, c.n) for c in out] == [(4.61, 12.3), (6.80, 3.95)]
    assert [p.designation for p in unused] == ["73P", "C/2099 Y9"]
    assert out[0].q == chosen[0].q and out[0].designation == "12P"
    with pytest.raises(UnknownComet):
        magparams.apply(chosen, params, strict=True)
    # The magnitude predicted is the formula's with the new H and n.
    m = total_magnitude(out[0].H, out[0].n, 1.5, 2.0)
    assert m == 4.61 + 5 * math.log10(1.5) + 2.5 * 12.3 * math.log10(2)


def test_writing_a_designation_the_format_cannot_hold_is_refused():
    with pytest.raises(ValueError, match="cannot be written"):
        magparams.write(io.StringIO(), [magparams.MagParams("12P # x", 1, 1)])


def test_quelm_ephem_predicts_with_the_files_h_and_n(tmp_path, monkeypatch, capsys):
    from quelmkit.cli import console

    monkeypatch.setenv("QUELM_CONFIG", os.devnull)
    monkeypatch.setenv("QUELM_CACHE_DIR", str(tmp_path / "cache"))
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    path = tmp_path / "mag.txt"
    path.write_text("12P H 4.0 n 10\nC/2099 Y9 H 1 n 1\n", encoding="utf-8")
    base = ["12P", "--start", "2024-03-20", "--format", "json"]
    assert console.main(base) == 0
    plain = json.loads(capsys.readouterr().out)
    assert console.main([*base, "--mag-params", str(path)]) == 0
    out, err = capsys.readouterr()
    doc = json.loads(out)
    assert f"H and n of 1 comet(s) from {path}" in doc["elements"]
    assert f"{path} line 2: 'C/2099 Y9' is none of the comets" in err
    (comet,), (before,) = doc["comets"], plain["comets"]
    assert (comet["elements"]["H"], comet["elements"]["n"]) == (4.0, 10.0)
    row, was = comet["rows"][0], before["rows"][0]
    # The magnitude moves by the change of H and n alone.
    want = was["mag"] + (4.0 - 5.0) + 2.5 * (10.0 - 6.0) * math.log10(row["r_au"])
    assert abs(row["mag"] - want) < 1e-9


def test_quelm_ephem_refuses_a_malformed_parameter_file(tmp_path, monkeypatch, capsys):
    from quelmkit.cli import console

    monkeypatch.setenv("QUELM_CONFIG", os.devnull)
    monkeypatch.setenv("QUELM_CACHE_DIR", str(tmp_path / "cache"))
    path = tmp_path / "mag.txt"
    path.write_text("12P H 4.0\n", encoding="utf-8")
    assert console.main(["12P", "--mag-params", str(path)]) == 1
    assert f"{path} line 1: expected 'designation H <mag> n <slope>'" in capsys.readouterr().err


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="FIFOs")
def test_a_fifo_is_refused_at_once_not_waited_on(tmp_path):
    fifo = tmp_path / "params.txt"
    os.mkfifo(fifo)  # no writer: a plain open would wait for one forever
    with pytest.raises(OSError, match=r"not a regular file \(a FIFO\)"):
        magparams.read(str(fifo))


def test_a_merge_replaces_the_fitted_comets_lines_and_keeps_the_rest():
    (frag,) = [c for c in COMETS if c.designation == "332P-B"]
    (pons,) = select(COMETS, "12P")
    fitted = [(magparams.MagParams("332P-B", 9.5, 4.0), frag),
              (magparams.MagParams("12P", 5.0, 6.0), pons)]  # fmt: skip
    text = "# mine\n332P H 10 n 4\n12p/pons-brooks H 4 n 4  # old\n\n12P H 3 n 3"
    merged = magparams.merge(text, fitted).splitlines()
    # The family line 332P stands for every fragment: kept; 332P-B is added.
    assert merged[:2] == ["# mine", "332P H 10 n 4"] and merged[3] == ""
    assert merged[2] == magparams.format_line(fitted[1][0]).rstrip("\n")
    assert merged[4:] == [magparams.format_line(fitted[0][0]).rstrip("\n")]
    assert magparams.merge("", fitted[1:]) == magparams.HEADER + magparams.format_line(
        fitted[1][0])  # fmt: skip
