"""The quelm-ephem command: its table is the library's numbers, CSV and JSON
parse to the same values, the plot is a PNG, and every bad argument ends in
one line on standard error with a non-zero status."""

import csv
import io
import json
import re
import subprocess
import sys
from datetime import date, datetime

import numpy as np
import pytest
from quelmkit import cli, elements, ephemeris, report
from quelmkit.ephemeris import Settings
from quelmkit.sites import SITES

NOW = datetime(2026, 12, 22, 2, 0)  # 19:00 at Kitt Peak, local date December 21
ARGS = ["12P", "C/2023 A3", "--site", "kitt-peak", "--start", "2024-04-10", "--nights", "3"]


def run(argv, now=NOW):
    out, err = io.StringIO(), io.StringIO()
    status = cli.run(argv, out, err, now=now)
    return status, out.getvalue(), err.getvalue()


def library(designations, site, days, settings=None, step=1.0, at="best"):
    """What the command should print, straight from the ephemeris module."""
    settings = settings or Settings()
    _, comets, _ = elements.read_elements()
    night = ephemeris.nights(days, site, settings.depression)
    result = []
    for d in designations:
        c = elements.select(comets, d)[0]
        best = ephemeris.all_best_times(c, site, night)
        times, which = ephemeris.row_times(night, step, at, best[0])
        result.append(ephemeris.ephemeris(c, site, night, times, which, settings, best))
    return result


def table_rows(text):
    """The rows of every comet's table, as lists of cells."""
    blocks, current = [], None
    for line in text.splitlines():
        if line.startswith("Date "):
            current = []
            blocks.append(current)
        elif current is not None and re.match(r"\d{4}-\d\d-\d\d ", line):
            current.append(re.split(r"\s{2,}", line.strip()))
        else:
            current = None
    return blocks


def hours(text):
    h, m, s = text.split()
    return int(h) + int(m) / 60 + float(s) / 3600


def degrees(text):
    d, m, s = text[1:].split()
    value = int(d) + int(m) / 60 + float(s) / 3600
    return -value if text[0] == "-" else value


def hhmm(jd):
    return report.iso(jd, seconds=False)[11:]


DAYS = [date(2024, 4, 10), date(2024, 4, 11), date(2024, 4, 12)]


def test_text_table_is_the_library():
    status, out, err = run(ARGS)
    assert status == 0 and err == ""
    expected = library(["12P", "C/2023 A3"], SITES["kitt-peak"], DAYS)
    blocks = table_rows(out)
    assert [len(b) for b in blocks] == [3, 3]
    for block, eph in zip(blocks, expected):
        for cells, row in zip(block, eph.rows()):
            day, ut, ra, de, ra_d, de_d, delta, r, elong, phase, alt, az = cells[:12]
            when = ephemeris.datetime_of(row["jd"])
            assert abs((datetime.fromisoformat(day + " " + ut) - when).total_seconds()) <= 30
            assert abs(hours(ra) - row["ra"]) <= 0.05 / 3600 + 1e-12
            assert abs(degrees(de) - row["de"]) <= 0.5 / 3600 + 1e-12
            assert abs(hours(ra_d) - row["ra_date"]) <= 0.05 / 3600 + 1e-12
            assert abs(degrees(de_d) - row["de_date"]) <= 0.5 / 3600 + 1e-12
            assert float(delta) == round(row["delta"], 4) and float(r) == round(row["r"], 4)
            assert float(elong) == round(row["elong"], 1) and float(phase) == round(row["phase"], 1)
            assert float(alt) == round(row["alt"], 1) and float(az) == round(row["az"], 1)
            airmass, ext, mag, dark, best, best_alt = cells[12:18]
            assert float(mag) == round(row["mag"], 1)
            if row["alt"] > 0:
                assert float(airmass) == round(row["airmass"], 2) and float(ext) == round(
                    row["extinction"], 2
                )
            else:
                assert airmass == ext == "-"
            assert dark == "{}-{}".format(hhmm(row["dark_start"]), hhmm(row["dark_end"]))
            assert best == hhmm(row["best"]) == ut
            assert float(best_alt) == round(row["best_alt"], 1)
    assert "C/2023 A3 (Tsuchinshan-ATLAS)" in out and "12P/Pons-Brooks" in out


def test_csv_is_the_library_to_the_bit():
    status, out, _ = run(
        ARGS
        + ["--format", "csv", "--forward-scattering", "--add-extinction", "--extinction", "0.1"]
    )
    assert status == 0
    rows = list(csv.DictReader(io.StringIO(out)))
    settings = Settings(extinction=0.1, forward_scattering=True, add_extinction=True)
    expected = library(["12P", "C/2023 A3"], SITES["kitt-peak"], DAYS, settings)
    want = [r for eph in expected for r in eph.rows()]
    assert len(rows) == len(want) == 6
    for got, row in zip(rows, want):
        for field, column in (
            ("ra_j2000_h", "ra"),
            ("dec_j2000_deg", "de"),
            ("ra_date_h", "ra_date"),
            ("delta_au", "delta"),
            ("r_au", "r"),
            ("alt_deg", "alt"),
            ("az_deg", "az"),
            ("phase_deg", "phase"),
            ("jd", "jd"),
        ):
            assert float(got[field]) == row[column], field
        if np.isfinite(row["mag"]):
            assert float(got["mag"]) == row["mag"]
        else:
            assert got["mag"] == "" and got["extinction_mag"] == ""
        assert got["night"] == row["night"].isoformat() and got["dark"] == "dark"
        assert got["utc"].endswith("Z") and got["best_utc"] == got["utc"]


def test_json_is_the_library_to_the_bit():
    status, out, _ = run(ARGS + ["--format", "json"])
    assert status == 0
    doc = json.loads(out)
    assert doc["site"]["name"] == "Kitt Peak" and doc["settings"]["depression_deg"] == 18.0
    assert [c["designation"] for c in doc["comets"]] == ["12P", "C/2023 A3"]
    expected = library(["12P", "C/2023 A3"], SITES["kitt-peak"], DAYS)
    for comet, eph in zip(doc["comets"], expected):
        assert comet["elements"]["q_au"] == eph.comet.q and comet["elements"]["H"] == eph.comet.H
        for got, row in zip(comet["rows"], eph.rows()):
            assert (got["ra_j2000_h"], got["dec_j2000_deg"], got["mag"]) == (
                row["ra"],
                row["de"],
                row["mag"],
            )
            assert got["best_alt_deg"] == row["best_alt"]


def test_json_has_nulls_not_nans():
    status, out, _ = run(["1I", "--start", "2026-01-10", "--format", "json"])
    assert status == 0
    row = json.loads(out)["comets"][0]["rows"][0]
    assert row["ra_j2000_h"] is None and row["series_error_arcsec"] == "inf"


def test_plot_is_a_png(tmp_path):
    pytest.importorskip("matplotlib")
    path = tmp_path / "night.png"
    status, _out, err = run(ARGS + ["--plot", str(path)])
    assert status == 0 and err == ""
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_plot_without_matplotlib_says_so(monkeypatch, capsys, tmp_path):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    status = cli.main(ARGS + ["--plot", str(tmp_path / "x.png")])
    captured = capsys.readouterr()
    assert status == 1 and captured.out == ""
    assert (
        captured.err == "quelm-ephem: error: --plot needs matplotlib: pip install 'quelm[plot]'\n"
    )


def test_default_run_shows_the_sample_tonight():
    status, out, err = run([])
    assert status == 0
    blocks = table_rows(out)
    assert len(blocks) == 13 and all(len(b) == 1 for b in blocks)
    assert out.startswith("quelm-ephem  Kitt Peak")
    # Tonight at Kitt Peak: the evening of December 21, local time.
    assert all(b[0][0] == "2026-12-22" for b in blocks)
    assert "1I: truear's near-parabolic series" in err


@pytest.mark.parametrize(
    "argv, rows, first, spacing",
    [
        (["12P", "--start", "2024-04-10", "--step", "2h"], "window", "dark start", 2 / 24),
        (
            ["12P", "--start", "2024-04-10T03:00", "--end", "2024-04-10T05:00", "--step", "30m"],
            5,
            2460410.625,
            1 / 48,
        ),
        (["12P", "--start", "2024-04-10T22:00", "--step", "6h"], 4, 2460411.416666667, 0.25),
        (["12P", "--start", "2024-04-10T22:00", "--nights", "2"], 2, 2460411.416666667, 1.0),
        (["12P", "--start", "2024-04-10", "--nights", "5", "--step", "2d"], 3, None, 2.0),
        (
            ["12P", "--start", "2024-04-10", "--end", "2024-04-12", "--at", "06:00"],
            3,
            2460411.75,
            1.0,
        ),
    ],
    ids=[
        "hourly-through-the-night",
        "instants",
        "a-day-of-instants",
        "instants-daily",
        "every-other-night",
        "fixed-time",
    ],
)
def test_time_plans(argv, rows, first, spacing):
    status, out, _ = run(argv + ["--format", "csv"])
    assert status == 0
    jd = np.array([float(r["jd"]) for r in csv.DictReader(io.StringIO(out))])
    if first == "dark start":
        night = ephemeris.nights([date(2024, 4, 10)], SITES["kitt-peak"], 18.0)
        assert jd[0] == night.evening[0] and jd[-1] <= night.morning[0] < jd[-1] + spacing
        rows = int((night.morning[0] - night.evening[0]) / spacing) + 1
    elif first is not None:
        assert jd[0] == pytest.approx(first, abs=1e-9)
    assert len(jd) == rows
    if spacing == 2.0:
        assert np.allclose(np.diff(jd), 2.0, atol=0.01)
    else:
        assert np.allclose(np.diff(jd), spacing, atol=1e-9)


def test_sites_and_options_reach_the_table():
    status, out, _ = run(
        [
            "12P",
            "--lat",
            "-30",
            "--lon",
            "290",
            "--elevation",
            "1500",
            "--start",
            "2024-04-10",
            "--format",
            "json",
            "--depression",
            "12",
        ]
    )
    assert status == 0
    doc = json.loads(out)
    assert doc["site"] == {"name": "", "lat_deg": -30.0, "lon_deg": -70.0, "elevation_m": 1500.0}
    assert doc["settings"]["depression_deg"] == 12.0
    _status, out, _ = run(
        [
            "12P",
            "--site",
            "la-silla",
            "--elevation",
            "0",
            "--start",
            "2024-04-10",
            "--format",
            "json",
        ]
    )
    assert json.loads(out)["site"]["elevation_m"] == 0.0


def test_elements_from_standard_input(monkeypatch):
    with open(elements.SAMPLE, encoding="utf-8") as f:
        line = next(ln for ln in f if "Halley" in ln)
    monkeypatch.setattr(sys, "stdin", io.StringIO("garbage\n" + line))
    status, out, err = run(["-e", "-", "--start", "2061-07-20"])
    assert status == 0
    assert (
        err
        == "quelm-ephem: standard input line 1: short line (7 characters; the elements run to column 79); skipped\n"
    )
    assert [len(b) for b in table_rows(out)] == [1]


def test_malformed_lines_are_reported_and_skipped(tmp_path):
    with open(elements.SAMPLE, encoding="utf-8") as f:
        lines = f.read().splitlines()
    lines[2] = lines[2][:30] + "  x.xxxxx" + lines[2][39:]
    path = tmp_path / "els.txt"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    status, out, err = run(["-e", str(path), "--list"])
    assert status == 0
    assert (
        err
        == f"quelm-ephem: {path} line 3: perihelion distance q (columns 31-39) '  x.xxxxx' is not a number; skipped\n"
    )
    assert len(out.splitlines()) == 12 and not re.search("^1P ", out, re.MULTILINE)


def test_list():
    status, out, _ = run(["--list"])
    assert status == 0 and len(out.splitlines()) == 13
    assert out.splitlines()[2].startswith("1P             Halley")


class Terminal(io.StringIO):
    def isatty(self):
        return True


def test_progress_only_on_a_terminal():
    argv = ["--start", "2026-01-01", "--nights", "40", "--format", "csv"]
    out, err = io.StringIO(), Terminal()
    assert cli.run(argv, out, err, now=NOW) == 0
    shown = err.getvalue()
    assert "\rquelm-ephem: computing 100%" in shown and shown.count("\r") > 10
    _, _, plain = run(argv)
    assert "\r" not in plain and "computing" not in plain


def test_progress_stays_quiet_for_short_runs():
    out, err = io.StringIO(), Terminal()
    assert cli.run(["12P", "--start", "2024-04-10"], out, err, now=NOW) == 0
    assert err.getvalue() == ""


BAD = [
    ("lat", ["--lat", "95", "--lon", "0"], "--lat 95.0 is outside -90 to 90"),
    ("lon-text", ["--lat", "10", "--lon", "east"], "argument --lon: invalid float value: 'east'"),
    ("lat-nan", ["--lat", "nan", "--lon", "0"], "--lat nan is outside -90 to 90"),
    ("lat-only", ["--lat", "10"], "give both --lat and --lon (or --site)"),
    ("site", ["--site", "mars"], "unknown site 'mars'; known: greenwich"),
    ("elevation", ["--elevation", "20000"], "--elevation 20000.0 is outside -500 to 9000"),
    ("step-zero", ["--step", "0h"], "--step '0h' is shorter than a minute"),
    ("step-unit", ["--step", "3x"], "--step '3x' is not a number with d, h or m"),
    ("step-fraction", ["--step", "1.5d"], "steps of a day or more are whole days"),
    ("start", ["--start", "2024-13-01"], "--start '2024-13-01' is not a valid date"),
    ("start-text", ["--start", "yesterday"], "--start 'yesterday' is not a date YYYY-MM-DD"),
    ("start-year", ["--start", "1500-01-01"], "the year must lie in 1600-2400"),
    ("end-before", ["--start", "2024-04-10", "--end", "2024-04-01"], "--end is before --start"),
    ("nights-zero", ["--nights", "0"], "--nights 0 is outside 1 to 36600"),
    (
        "nights-and-end",
        ["--nights", "2", "--end", "2024-04-12"],
        "give --nights or --end, not both",
    ),
    ("too-many-rows", ["--nights", "36000", "--step", "1m"], "is too many"),
    ("at", ["--at", "25:00"], "--at '25:00' is not best, midnight or HH:MM"),
    ("depression", ["--depression", "45"], "--depression 45.0 is outside 0 to 30"),
    ("extinction", ["--extinction", "-1"], "--extinction -1.0 is outside 0 to 5"),
    ("format", ["--format", "xml"], "argument --format: invalid choice: 'xml'"),
    ("option", ["--colour"], "unrecognized arguments: --colour"),
    ("comet", ["1Q"], "no comet matches '1Q'; closest: 1P, 1I, 12P"),
]


@pytest.mark.parametrize("argv, message", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_bad_arguments_end_in_one_line(capsys, argv, message):
    status = cli.main(
        argv + ["--start", "2024-04-10"] if "--start" not in argv and "--end" not in argv else argv
    )
    captured = capsys.readouterr()
    assert status == 2
    assert captured.out == ""
    assert captured.err.count("\n") == 1 and captured.err.startswith("quelm-ephem: error: ")
    assert message in captured.err
    assert captured.err.endswith("(see quelm-ephem --help)\n")


@pytest.mark.parametrize(
    "argv, message",
    [
        (
            ["-e", "no-such-file.txt"],
            "quelm-ephem: error: cannot read no-such-file.txt: No such file or directory\n",
        ),
        (["-e", "."], "quelm-ephem: error: cannot read .: Is a directory\n"),
    ],
    ids=["missing", "directory"],
)
def test_unreadable_elements(capsys, argv, message):
    assert cli.main(argv) == 1
    assert capsys.readouterr().err == message


def test_empty_elements(capsys, tmp_path):
    path = tmp_path / "empty.txt"
    path.write_text("\n", encoding="utf-8")
    assert cli.main(["-e", str(path)]) == 1
    assert capsys.readouterr().err == f"quelm-ephem: error: no valid comet elements in {path}\n"


def test_unwritable_plot(capsys, tmp_path):
    pytest.importorskip("matplotlib")
    assert cli.main(ARGS + ["--plot", str(tmp_path / "no" / "dir" / "x.png")]) == 1
    err = capsys.readouterr().err
    assert err.startswith("quelm-ephem: error: cannot write ") and err.count("\n") == 1


def test_unexpected_failure_is_one_line(capsys, monkeypatch):
    def broken(*args, **kwargs):
        raise ZeroDivisionError("boom")

    monkeypatch.setattr(ephemeris, "nights", broken)
    assert cli.main(ARGS) == 1
    assert capsys.readouterr().err == "quelm-ephem: internal error: ZeroDivisionError: boom\n"


def test_help_explains_the_units(capsys):
    assert cli.main(["--help"]) == 0
    text = capsys.readouterr().out
    for phrase in (
        "azimuth in degrees from north through east",
        "counts from south through west",
        "AU",
        "UT",
        "J2000.0",
        "mag per air mass",
        "--depression",
    ):
        assert phrase in " ".join(text.split()), phrase


def test_the_command_as_a_process():
    """A real process: exit status and one line, no traceback."""
    bad = subprocess.run(
        [sys.executable, "-m", "quelmkit.cli", "--lat", "100", "--lon", "0"],
        capture_output=True,
        text=True,
        check=False,
    )
    assert bad.returncode == 2 and bad.stdout == "" and "Traceback" not in bad.stderr
    assert bad.stderr.count("\n") == 1
    good = subprocess.run(
        [sys.executable, "-m", "quelmkit.cli", "1P", "--start", "2061-07-28", "--format", "csv"],
        capture_output=True,
        text=True,
        check=False,
    )
    assert good.returncode == 0 and good.stderr == "" and good.stdout.count("\n") == 2


def test_closed_pipe_is_quiet():
    code = "import sys; from quelmkit import cli; sys.exit(cli.main(['--start', '2026-01-01', '--nights', '30']))"
    proc = subprocess.Popen(
        [sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE
    )
    proc.stdout.readline()
    proc.stdout.close()
    err = proc.stderr.read().decode()
    proc.wait()
    proc.stderr.close()
    assert proc.returncode == 0
    assert "Traceback" not in err and "BrokenPipe" not in err
