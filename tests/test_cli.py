"""The quelm-ephem command as a user meets it: tonight's list, the night's
header, ephemerides, zones, magnitudes, warnings and every way a run can
fail.  The modules are tested on their own; here the command must print
what they compute (CSV and JSON to the bit) and say it in one line when it
cannot."""

from __future__ import annotations

import csv
import io
import json
import math
import os
import re
import subprocess
import sys
import threading
from datetime import datetime, timedelta
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import ephem
import numpy as np
import pytest
import quelm3
from quelmkit import __version__, api
from quelmkit.cli import command as cli
from quelmkit.cli import console
from quelmkit.data.sites import SITES
from quelmkit.sky import elements, places, refraction
from zoneinfo import ZoneInfo

NOW = datetime(2026, 12, 22, 2, 0)  # 19:00 at Kitt Peak, the evening of December 21
KITT = SITES["kitt-peak"]
# The console script beside the interpreter, as an installed user runs it.
COMMAND = str(Path(sys.executable).with_name("quelm-ephem"))
ELEMENTS = Path(elements.SAMPLE).read_text(encoding="utf-8").splitlines()
LINE_12P = next(ln for ln in ELEMENTS if ln.startswith("0012P"))
# 46P on its 2018 approach (0.077 AU): parallax is large and easy to see.
LINE_46P = (
    "0046P         2018 12 12.9386  1.055346  0.658952  356.3415   82.1580   11.7464  20181213"
    "  14.2  4.0  46P/Wirtanen" + " " * 45 + "MPC 12345"
)


# No run reads the user's cache or config.
pytestmark = pytest.mark.usefixtures("own_dirs", "wide_text", "former_limits")


def run(argv, now=NOW):
    out, err = io.StringIO(), io.StringIO()
    status = cli.run(argv, out, err, now=now)
    return status, out.getvalue(), err.getvalue()


def guarded(argv, capsys):
    """The console entry: (status, stdout, stderr)."""
    status = console.main(argv)
    captured = capsys.readouterr()
    return status, captured.out, captured.err


def rows_of(text):
    return list(csv.DictReader(io.StringIO(text)))


def write(tmp_path, name, lines, encoding="utf-8"):
    path = tmp_path / name
    path.write_bytes(("\n".join(lines) + "\n").encode(encoding))
    return str(path)


def text_table(out, heading="Comet "):
    """The rows after the line that starts with `heading`, split on runs of spaces."""
    lines = out.splitlines()
    start = next(i for i, ln in enumerate(lines) if ln.startswith(heading))
    rows = []
    for ln in lines[start + 1 :]:
        if not ln.strip():
            break
        rows.append(re.split(r"\s{2,}", ln.strip()))
    return lines[start], rows


# tools/sanitize.sh preloads the AddressSanitizer runtime into every process
# the tests start: its shadow memory cannot live under an address-space bound,
# and its leak report at exit changes the status these tests check.  The
# routines themselves are checked in the test process.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def process(args, **kw):
    """The command as a process, bounded in time and memory."""
    if SANITIZED:
        pytest.skip("the tool's process under a preloaded sanitizer runtime")
    limit = "ulimit -v 2000000; "
    cmd = limit + " ".join(_quote(a) for a in [COMMAND, *args]) + kw.pop("tail", "")
    return subprocess.run(
        ["bash", "-o", "pipefail", "-c", cmd],
        capture_output=True,
        timeout=60,
        check=False,
        env=dict(os.environ, **kw.pop("env", {})),
        **kw,
    )


def _quote(a):
    return "'" + str(a).replace("'", "'\\''") + "'"


# --- tonight's list -----------------------------------------------------------------


def test_no_arguments_is_tonights_list_at_the_default_site():
    status, out, err = run([])
    assert status == 0
    head = out.splitlines()
    assert head[0] == (
        f"quelm-ephem {__version__}  Kitt Peak (MPC 695)  lat +31.9583  lon -111.5967 (east +)"
        "  elevation 2096 m"
    )
    assert head[1].startswith("Elements: the bundled sample")
    assert "Mag: total magnitude H + 5 log Delta + 2.5 n log r (no phase model)." in head
    # 02:00 UT on December 22 is 19:00 on December 21 in Arizona.
    assert (
        "Night of Mon 2026-12-21 (tonight), times local (America/Phoenix, UT-7) with UT beside"
        in head
    )
    heading, rows = text_table(out)
    assert heading.split() == (
        [
            "Comet",
            "Mag",
            "Best",
            "UT",
            "Alt",
            "Az",
            "Rise",
            "Transit",
            "Set",
            "Hours",
            "NoMoon",
            "Elong",
            "Moon",
            "Con",
            "RA",
            "J2000",
            "Dec",
            "J2000",
        ]  # fmt: skip
    )
    night = api.night(api.read_comets(), "2026-12-21", "kitt-peak")
    observable = night["observable"]
    assert len(rows) == observable.sum() == 8
    assert "8 of 13 comets observable (above 0 deg in the dark); 8 listed" in out
    mags = [float(r[1]) if r[1] != "-" else math.inf for r in rows]
    # 1I, 56 AU out in 2026 on its hyperbola, is the faintest.
    assert mags == sorted(mags) and mags[-1] > 35 and rows[-1][0].startswith("1I")
    for r in rows:
        local, ut = r[2], r[3]
        hours = (int(ut[:2]) - int(local[:2])) % 24
        assert hours == 7  # the best time in both clocks
    assert "up all night" in out  # A/2019 N2 from Kitt Peak
    # The two comets more than 120 days from their epoch: one summing line.
    assert err.count("\n") == 1 and "2 of 13 comets have elements more than 120 days" in err


LIST_FIELDS = [
    ("mag", "mag"),
    ("best_alt_deg", "best_alt"),
    ("best_az_deg", "best_az"),
    ("max_alt_dark_deg", "max_alt"),
    ("hours_above_min_alt", "hours_above"),
    ("elongation_deg", "elong"),
    ("moon_separation_deg", "moon_sep"),
    ("ra_j2000_h", "ra"),
    ("dec_j2000_deg", "de"),
    ("delta_au", "delta"),
]


@pytest.mark.parametrize("fmt", ["csv", "json"])
def test_list_data_is_the_library_to_the_bit(fmt):
    argv = ["--start", "2026-12-21", "--all", "--sort", "name", "--format", fmt]
    status, out, _ = run(argv)
    assert status == 0
    comets = api.read_comets()
    lib = api.night(comets, "2026-12-21", "kitt-peak")
    if fmt == "csv":
        got = rows_of(out)
        value = lambda r, f: float(r[f]) if r[f] != "" else None
    else:
        doc = json.loads(out)
        assert doc["site"]["tz"] == "America/Phoenix" and doc["settings"]["phase_model"] == "none"
        (night,) = doc["nights"]
        assert night["night"] == "2026-12-21" and night["tonight"] is True
        assert night["comets_total"] == night["comets_listed"] == 13
        got = night["comets"]
        value = lambda r, f: r[f]
    index = {c.designation: i for i, c in enumerate(comets)}
    assert len(got) == 13
    for row in got:
        i = index[row["designation"]]
        for field, column in LIST_FIELDS:
            want = float(lib[column][i])
            assert value(row, field) == (want if math.isfinite(want) else None), field
        best = lib["best"][i]
        if math.isfinite(best):
            when = datetime.fromisoformat(row["best_utc"])
            assert when.utcoffset().total_seconds() == 0
            assert abs(api.julian_days(when.replace(tzinfo=None))[()] - best) * 86400 < 1
            assert row["best_local"].endswith("-07:00")
        else:
            assert row["best_utc"] in ("", None) and not lib["observable"][i]
    if fmt == "json":
        oumuamua = next(r for r in got if r["designation"] == "1I")
        assert oumuamua["mag"] > 35  # on its hyperbola, solved exactly
        assert "NaN" not in out and "Infinity" not in out


@pytest.mark.parametrize("fmt", ["csv", "json"])
@pytest.mark.parametrize("mode", [[], ["--ephemeris"]], ids=["list", "ephemeris"])
def test_both_modes_name_the_comet_alike(fmt, mode):
    """designation, name and label, as the elements give them, in the
    night's list and in an ephemeris."""
    status, out, _ = run(["--start", "2026-12-21", "--format", fmt, *(mode or ["--all"])])
    assert status == 0
    if fmt == "csv":
        rows = rows_of(out)
    elif mode:
        rows = [r for c in json.loads(out)["comets"] for r in c["rows"]]
    else:
        rows = json.loads(out)["nights"][0]["comets"]
    want = {c.designation: (c.name, c.label) for c in api.read_comets()}
    assert len(rows) == 13
    for r in rows:
        # A comet without a name has an empty field: null in JSON.
        assert (r["name"] or "", r["label"]) == want[r["designation"]]
    hartley = next(r for r in rows if r["designation"] == "161P")
    assert (hartley["name"], hartley["label"]) == ("Hartley-IRAS", "161P/Hartley-IRAS")


def _list(argv):
    status, out, _ = run(["--start", "2026-12-21", "--format", "csv", *argv])
    assert status == 0
    return rows_of(out)


@pytest.mark.parametrize(
    "key, field, direction",
    [
        ("mag", "mag", 1),
        ("alt", "best_alt_deg", -1),
        ("ra", "ra_j2000_h", 1),
        ("best", "best_utc", 1),
        ("transit", "transit_utc", 1),
    ],
)
def test_sort_orders_the_observable_comets(key, field, direction):
    rows = _list(["--sort", key])
    assert len(rows) == 8
    values = [r[field] for r in rows]
    present = [v for v in values if v != ""]
    # Missing values come last.
    assert values[: len(present)] == present
    if field.endswith("_utc"):
        keyed = [datetime.fromisoformat(v) for v in present]
    else:
        keyed = [direction * float(v) for v in present]
    assert keyed == sorted(keyed)


def test_sort_by_name_counts_numbers_and_puts_the_observable_first():
    rows = _list(["--sort", "name", "--all"])
    names = [r["designation"] for r in rows]
    assert [r["observable"] for r in rows] == ["true"] * 8 + ["false"] * 5
    assert names[:4] == ["1I", "1P", "161P", "332P-B"]
    assert names[8:10] == ["3D-A", "12P"]  # 3 before 12


@pytest.mark.parametrize(
    "option, value, field, holds",
    [
        ("--max-mag", "20", "mag", lambda v: v <= 20),
        ("--min-elong", "60", "elongation_deg", lambda v: v >= 60),
        ("--min-moon-sep", "100", "moon_separation_deg", lambda v: v >= 100),
        ("--min-alt", "30", "max_alt_dark_deg", lambda v: v > 30),
    ],
)
def test_filters_keep_exactly_the_comets_that_pass(option, value, field, holds):
    every = _list(["--all", *(["--min-alt", value] if option == "--min-alt" else [])])
    kept = _list([option, value])
    want = [
        r["designation"]
        for r in every
        if r["observable"] == "true" and r[field] != "" and holds(float(r[field]))
    ]
    assert [r["designation"] for r in kept] == want
    assert 0 < len(want) < 8


STEPPED = ["--start", "2027-01-01", "--nights", "15", "--step", "7d", "--all"]
WEEKS = ["2027-01-01", "2027-01-08", "2027-01-15"]


@pytest.mark.parametrize(
    "fmt, nights_of",
    [
        ("text", lambda out: re.findall(r"^Night of \w+ (\S+),", out, re.MULTILINE)),
        ("csv", lambda out: sorted({r["night"] for r in rows_of(out)})),
        ("json", lambda out: [n["night"] for n in json.loads(out)["nights"]]),
    ],
)
def test_the_list_takes_a_night_every_step(fmt, nights_of):
    status, out, _ = run([*STEPPED, "--format", fmt])
    assert status == 0 and nights_of(out) == WEEKS
    if fmt == "json":
        assert json.loads(out)["settings"]["step_days"] == 7.0


def test_a_stepped_night_is_the_night_computed_alone():
    rows = [r for r in rows_of(run([*STEPPED, "--format", "csv"])[1]) if r["night"] == WEEKS[1]]
    alone = rows_of(run(["--start", WEEKS[1], "--all", "--format", "csv"])[1])
    assert rows == alone and len({r["designation"] for r in rows}) == 13
    # One comet's nightly rows fall on the same nights.
    rows = rows_of(run(["12P", *STEPPED[:-1], "--format", "csv"])[1])
    assert [r["night"] for r in rows] == WEEKS


def test_all_shows_the_rest_as_not_observable():
    status, out, _ = run(["--start", "2026-12-21", "--all"])
    assert status == 0 and "13 listed (5 with the reason they are left out), by mag." in out
    assert "--all lists" not in out
    _, rows = text_table(out)
    hidden = [r for r in rows if r[-1] == "not above 0 deg"]
    assert len(hidden) == 5
    lib = api.night(api.read_comets(), "2026-12-21", "kitt-peak")
    for r in hidden:
        assert r[2] == r[3] == "-"  # no best time
        assert int(r[4]) <= 0  # its highest altitude in darkness
    assert sorted(int(r[4]) for r in hidden) == sorted(
        round(v) for v, ok in zip(lib["max_alt"], lib["observable"]) if not ok
    )


# --- the night --------------------------------------------------------------------


@pytest.mark.parametrize(
    "now, night",
    [
        (datetime(2026, 12, 22, 2, 0), "2026-12-21"),  # 19:00 local, the evening
        (datetime(2026, 12, 22, 18, 59), "2026-12-22"),  # 11:59 next morning, the Sun up
        (datetime(2026, 12, 22, 19, 1), "2026-12-22"),  # past local noon
        (datetime(2026, 12, 21, 12, 0), "2026-12-20"),  # 05:00, the night before
    ],
)
@pytest.mark.parametrize("zone", [[], ["--tz", "UT"], ["--tz", "Asia/Tokyo"]])
def test_the_night_is_named_by_its_evening_at_the_site(now, night, zone):
    """Whatever clock --tz shows, the night turns at the site's noon."""
    status, out, _ = run(["--start", "2026-12-21", *zone], now=now)
    assert status == 0
    mark = " (tonight)" if night == "2026-12-21" else ""
    assert f"Night of Mon 2026-12-21{mark}, times " in out
    assert out.count("(tonight)") == len(mark) // 10
    status, out, _ = run(["--format", "json", *zone], now=now)
    assert json.loads(out)["nights"][0]["night"] == night


# Kitt Peak (UT-7): PyEphem puts sunrise on December 22, 2026 at 14:23:19 UT
# (upper limb at -34'), 07:23 local.
SUNRISE_DEC_22 = datetime(2026, 12, 22, 14, 23, 19)


@pytest.mark.parametrize(
    "now, night",
    [
        (datetime(2026, 12, 22, 9, 0), "2026-12-21"),  # 02:00, the night in progress
        (datetime(2026, 12, 22, 14, 0), "2026-12-21"),  # 07:00, before sunrise
        (SUNRISE_DEC_22 - timedelta(minutes=2), "2026-12-21"),
        (SUNRISE_DEC_22 + timedelta(minutes=2), "2026-12-22"),
        (datetime(2026, 12, 22, 16, 0), "2026-12-22"),  # 09:00, after sunrise
        (datetime(2026, 12, 22, 17, 0), "2026-12-22"),  # 10:00
        (datetime(2026, 12, 23, 0, 0), "2026-12-22"),  # 17:00, that evening
    ],
)
def test_tonight_turns_at_sunrise(now, night):
    """Once the Sun is up, "tonight" is the coming evening's night."""
    status, out, _ = run([], now=now)
    assert status == 0
    day = datetime.fromisoformat(night)
    assert f"Night of {day:%a} {night} (tonight), " in out
    _, out, _ = run(["--start", "tonight", "--format", "json"], now=now)
    (got,) = json.loads(out)["nights"]
    assert (got["night"], got["tonight"]) == (night, True)
    # A night named by its date stays that night, marked or not.
    _, out, _ = run(["--start", "2026-12-21"], now=now)
    mark = " (tonight)" if night == "2026-12-21" else ""
    assert f"Night of Mon 2026-12-21{mark}, times " in out


@pytest.mark.parametrize(
    "now, night",
    [
        (datetime(2026, 12, 22, 10, 0), "2026-12-21"),  # polar night, 11:02 mean solar time
        (datetime(2026, 12, 22, 11, 30), "2026-12-22"),  # 12:32
        (datetime(2027, 6, 22, 10, 0), "2027-06-21"),  # midnight Sun
        (datetime(2027, 6, 22, 11, 30), "2027-06-22"),
    ],
)
def test_tonight_turns_at_noon_where_the_sun_neither_rises_nor_sets(now, night):
    status, out, _ = run(["--lat", "78.2", "--lon", "15.6", "--format", "json"], now=now)
    assert status == 0
    assert json.loads(out)["nights"][0]["night"] == night


def test_night_header_is_the_library():
    status, out, _ = run(["--start", "2026-12-21", "--format", "json"])
    assert status == 0
    night = json.loads(out)["nights"][0]
    settings = api._settings(True, False, "none", None, 0.05)
    from datetime import date

    from quelmkit.plan import night_table
    from quelmkit.sky import times

    table = night_table.night_table([date(2026, 12, 21)], KITT, settings)
    iso = lambda t: times.iso_strings(np.array([t]))[0]
    assert night["dark"] == "dark"
    assert night["dark_start_utc"] == iso(table.dark_start[0])
    assert night["dark_end_utc"] == iso(table.dark_end[0])
    assert night["moon_rise_utc"] == iso(table.moon["rise"][0])
    assert night["moon_illuminated"] == float(table.moon["illuminated"][0])
    assert night["moonless_dark_hours"] == float(table.moon["moonless_hours"][0])
    _, text, _ = run(["--start", "2026-12-21"])
    off = np.full(2, -420)
    a, b = times.clock_strings(np.array([table.dark_start[0], table.dark_end[0]]), off)
    hours = (table.dark_end[0] - table.dark_start[0]) * 24
    pct = 100 * table.moon["illuminated"][0]
    assert f"Dark window (Sun 18 deg below the horizon): {a}-{b} ({hours:.1f} h)." in text
    assert f"{pct:.0f}% illuminated; moonless dark time" in text


def test_no_astronomical_darkness_in_a_strasbourg_june():
    site = ["--lat", "48.58", "--lon", "7.75", "--start", "2025-06-19"]
    status, out, _ = run(site)
    assert status == 0
    assert "Dark window (Sun 18 deg below the horizon): none, the Sun never gets that low" in out
    assert "0 of 13 comets observable" in out
    status, out, _ = run(["12P", *site])
    _, (row,) = text_table(out, "Night ")
    assert "none" in row and row[-1] == "not observable"
    assert "No dark window on the night of 2025-06-19: the Sun never gets 18 deg below the " \
        "horizon (at its lowest -17.9 deg" in out  # fmt: skip
    status, out, _ = run(["12P", *site[:-1], "2025-06-16", "--nights", "9"])
    assert "No dark window on 5 nights between 2025-06-18 and 2025-06-22" in out
    status, out, _ = run(["12P", *site, "--step", "3h"])
    assert "No dark window on the night of 2025-06-19: the Sun never gets 18 deg below the " \
        "horizon; rows from sunset to sunrise." in out  # fmt: skip
    status, out, _ = run(["12P", *site, "--step", "3h", "--format", "csv"])
    sky = [r["sky"] for r in rows_of(out)]
    # Rows from sunset to sunrise in the twilight that lasts all night.
    assert sky and "dark" not in sky and "day" not in sky


def test_rows_under_the_midnight_sun_run_through_the_whole_night():
    """Svalbard at the June solstice: the Sun does not set (PyEphem: always
    up), so the rows have no sunset to start from and run from local mean
    noon to noon, all in daylight, as the header says."""
    argv = ["12P", "--lat", "78.2", "--lon", "15.6", "--start", "2026-06-21", "--step", "1h"]
    sun, o = ephem.Sun(), ephem.Observer()
    o.lat, o.lon, o.date = "78.2", "15.6", "2026/6/21 10:00"
    with pytest.raises(ephem.AlwaysUpError):
        o.next_setting(sun)
    status, out, _ = run(argv)
    assert status == 0 and "sunset" not in out
    assert "No dark window on the night of 2026-06-21: the Sun never gets 18 deg below the " \
        "horizon, nor does it set; rows through the whole night, local mean noon to noon " \
        "(10:58-10:58)." in out  # fmt: skip
    rows = rows_of(run([*argv, "--format", "csv"])[1])
    noon = 2461212.5 + (12 - 15.6 / 15) / 24  # 2026-06-21 0h UT is JD 2461212.5
    jd = [float(r["jd_ut"]) for r in rows]
    assert len(rows) == 24 and noon <= jd[0] < noon + 1 / 24 and jd[-1] <= noon + 1
    assert {r["sky"] for r in rows} == {"day"}


@pytest.mark.parametrize(
    "argv",
    [
        # Midnight Sun and polar night at round longitudes, where the noon
        # that ends one night and starts the next falls on a row's time.
        ["--lat", "78", "--lon", "0", "--start", "2026-06-20", "--nights", "2", "--step", "1h"],
        ["--lat", "78", "--lon", "15", "--tz", "Arctic/Longyearbyen", "--start", "2026-06-20",
         "--nights", "3", "--step", "30m"],
        ["--lat", "-89", "--lon", "0", "--start", "2026-06-20", "--nights", "2", "--step", "2h"],
    ],
    ids=["midnight-sun", "midnight-sun-local", "polar-night"],
)  # fmt: skip
def test_rows_through_whole_nights_give_each_instant_once(argv):
    status, out, _ = run(["12P", *argv, "--format", "csv"])
    assert status == 0
    jd = [float(r["jd_ut"]) for r in rows_of(out)]
    assert jd and len(set(jd)) == len(jd) and jd == sorted(jd)


def test_a_polar_twilight_night_says_the_sun_does_not_rise():
    """89 N in mid-October: the Sun stays below the horizon all day (PyEphem:
    never up) but above -18 deg, so the rows run noon to noon, and the
    header does not speak of a sunset."""
    sun, o = ephem.Sun(), ephem.Observer()
    o.lat, o.lon, o.date = "89", "0", "2026/10/15 12:00"
    with pytest.raises(ephem.NeverUpError):
        o.next_rising(sun)
    status, out, _ = run(["12P", "--lat", "89", "--lon", "0", "--start", "2026-10-15",
                          "--step", "2h"])  # fmt: skip
    assert status == 0 and "sunset" not in out
    assert "No dark window on the night of 2026-10-15: the Sun never gets 18 deg below the " \
        "horizon, nor does it rise; rows through the whole night, local mean noon to noon " \
        "(12:00-12:00)." in out  # fmt: skip


@pytest.mark.parametrize(
    "site, day, lowest, hint",
    [
        # The Sun at -11.8 deg at Ushuaia's solstice midnight: nautical
        # darkness is not reached either, civil is.
        (["--lat", "-54.8", "--lon", "-68.3"], "2026-12-21", "-11.7", "--depression 6 (civil) or "),
        (["--lat", "64.1", "--lon", "-21.9"], "2027-06-10", "-2.8", ""),
        # -17.96 deg: shown rounded towards zero, not as the -18.0 it misses.
        (
            ["--lat", "48.58", "--lon", "7.75"],
            "2025-06-19",
            "-17.9",
            "--depression 12 (nautical) or ",
        ),
    ],
)
def test_a_night_without_darkness_says_how_to_judge_the_comets_in_twilight(site, day, lowest, hint):
    argv = [*site, "--start", day]
    status, out, _ = run(argv)
    assert status == 0
    assert (
        "Dark window (Sun 18 deg below the horizon): none, the Sun never gets that low "
        f"(at its lowest {lowest} deg, " in out
    )
    assert f"; {hint}--twilight judges the comets in twilight.  Moon: " in out
    assert "0 of 13 comets observable (above 0 deg in the dark)" in out
    # With --twilight the list is judged from sunset to sunrise.
    status, out, _ = run([*argv, "--twilight"])
    assert status == 0 and "judges the comets" not in out
    window = re.search(r"judged from sunset to sunrise: \S+ \((\d+\.\d) h\)\.", out)
    found = re.search(
        r"(\d+) of 13 comets observable \(above 0 deg between sunset and sunrise\)", out
    )
    assert window and int(found.group(1)) > 0
    status, data, _ = run([*argv, "--twilight", "--all", "--format", "json"])
    doc = json.loads(data)
    assert doc["settings"]["twilight"] is True
    (night,) = doc["nights"]
    assert night["dark"] == "none"
    sunset, sunrise = (datetime.fromisoformat(night[k]) for k in ("sunset_utc", "sunrise_utc"))
    assert round((sunrise - sunset).total_seconds() / 3600, 1) == float(window.group(1))
    shown = [r for r in night["comets"] if r["observable"]]
    assert len({r["designation"] for r in shown}) == int(found.group(1))
    for r in shown:
        assert sunset <= datetime.fromisoformat(r["best_utc"]) <= sunrise
        hours = (sunrise - sunset).total_seconds() / 3600
        # The JSON's sunset and sunrise are rounded to the second.
        assert 0 < r["hours_above_min_alt"] <= hours + 1 / 3600
        assert r["best_alt_deg"] > 0


def _pyephem_limb(lat, lon, jd):
    """The altitude of PyEphem's upper limb of the Sun above the refracted
    horizon of sea level's air at 10 C (34.6'), arcminutes."""
    o = ephem.Observer()
    o.lat, o.lon, o.pressure = str(lat), str(lon), 0
    o.date = ephem.Date(jd - 2415020.0)
    sun = ephem.Sun(o)
    return math.degrees(sun.alt + sun.radius) * 60 + refraction.bennett(0.0, 1013.25, 10.0) * 60


@pytest.mark.parametrize(
    "lat, day, twilight",
    [
        (-80, "2026-06-21", "all night, the Sun does not rise."),
        (88, "2026-12-22", "all night, the Sun does not rise."),
        # The first night of the polar night: a sunset and no sunrise.
        (-80, "2026-04-17", "12:51-12:00 (23.1 h), to noon, the Sun not rising before it."),
        # Its last: a sunrise with the Sun down since before noon.
        (-80, "2026-08-24", "12:00-11:18 (23.3 h), from noon, the Sun being down already."),
        (78.2, "2026-06-21", "none tonight, the Sun does not set."),
    ],
)
def test_sunset_and_sunrise_are_null_where_the_sun_does_not_set_or_rise(lat, day, twilight):
    argv = ["--lat", str(lat), "--lon", "0", "--start", day]
    status, out, _ = run([*argv, "--format", "json"])
    (night,) = json.loads(out)["nights"]
    noon = datetime.fromisoformat(f"{day}T12:00:00+00:00")
    noon_jd = 2440587.5 + noon.timestamp() / 86400
    # PyEphem's Sun every 5 minutes through the night: does it set, rise?
    limb = np.array([_pyephem_limb(lat, 0, noon_jd + k / 288) for k in range(289)])
    up = limb > 0
    for field, crosses in (("sunset_utc", up[:-1] & ~up[1:]), ("sunrise_utc", ~up[:-1] & up[1:])):
        assert (night[field] is None) == (not crosses.any()), field
        if night[field] is not None:
            t = 2440587.5 + datetime.fromisoformat(night[field]).timestamp() / 86400
            # Measured: within 0.4' (in time, 5 minutes where the Sun grazes).
            assert abs(_pyephem_limb(lat, 0, t)) < 0.6, field
    if night["dark"] == "all":  # the dark window stays noon to noon
        assert night["dark_start_utc"] == f"{day}T12:00:00+00:00" and night["dark_hours"] == 24
    status, out, _ = run([*argv, "--twilight"])
    assert status == 0
    assert f"With --twilight the comets are judged from sunset to sunrise: {twilight}" in out


def test_twilight_widens_the_dark_window_of_the_list():
    """Sunset to sunrise holds the dark window: every comet observable in
    the dark still is, no lower and no fewer hours."""

    def by_comet(rows):
        # A comet's evening and morning rows together: the night's hours.
        out = {}
        for r in rows:
            seen = out.setdefault(r["designation"], dict(r, hours=0.0))
            seen["hours"] += float(r["hours_above_min_alt"])
            if r["observable"] == "true":
                seen["observable"] = "true"
        return out

    dark = by_comet(_list(["--all"]))
    wide = by_comet(_list(["--all", "--twilight"]))
    gained = 0
    for key, d in dark.items():
        w = wide[key]
        # The same culmination, refined from other brackets: within 1e-6 deg.
        assert float(w["max_alt_dark_deg"]) >= float(d["max_alt_dark_deg"]) - 1e-6
        assert w["hours"] >= d["hours"] - 1e-9
        assert d["observable"] != "true" or w["observable"] == "true"
        gained += w["hours"] > d["hours"] + 0.1
    assert gained > 3
    # The nightly rows of one comet judge it in the same window.
    (row,) = rows_of(run(["161P", "--start", "2026-12-21", "--twilight", "--format", "csv"])[1])
    assert row["best_utc"] == wide["161P"]["best_utc"]


# --- ephemerides -----------------------------------------------------------------------


def test_one_comet_is_an_ephemeris_with_the_sky_motion():
    status, out, _ = run(["12P", "--start", "2024-04-10", "--step", "30m"])
    assert status == 0
    heading, rows = text_table(out, "Night ")
    assert heading.split() == [
        "Night",
        "Local",
        "UT",
        "RA",
        "J2000",
        "Dec",
        "J2000",
        "Delta",
        "r",
        "Elong",
        "Phase",
        "Mag",
        "Alt",
        "Az",
        "AirM",
        "Ext",
        "Motion",
        "PA",
        "PsAng",
        "Moon",
        "Con",
        "Sky",
    ]
    assert [r[1] for r in rows[:3]] == ["20:30", "21:00", "21:30"]  # round local times
    assert rows[0][2] == "03:30" and all(r[-1] == "dark" for r in rows)
    assert "12P/Pons-Brooks   q 0.781945 AU   e 0.954750" in out


@pytest.mark.parametrize("extra", [[], ["--twilight"]])
def test_rows_inside_the_night_start_on_round_times(extra):
    status, out, _ = run(
        ["12P", "--start", "2024-04-10", "--step", "20m", "--format", "csv", *extra]
    )
    assert status == 0
    rows = rows_of(out)
    lib = api.night(api.read_comets()[:1], "2024-04-10", "kitt-peak")
    local = [datetime.fromisoformat(r["local"]) for r in rows]
    assert all(t.minute % 20 == 0 and t.second == 0 for t in local)
    jd = np.array([float(r["jd_ut"]) for r in rows])
    assert np.allclose(np.diff(jd), 20 / 1440, atol=1e-9)
    start, end = lib["dark_start"][0], lib["dark_end"][0]
    sky = {r["sky"] for r in rows}
    if extra:
        # Sunset to sunrise: the twilights come before and after the dark.
        assert jd[0] < start - 1 / 24 and jd[-1] > end + 1 / 24
        assert {"civil", "naut", "astro", "dark"} <= sky
    else:
        assert start <= jd[0] < start + 20 / 1440 and end - 20 / 1440 < jd[-1] <= end
        assert sky == {"dark"}


def test_ephemeris_data_is_the_library_to_the_bit():
    argv = ["12P", "--start", "2024-04-10T03:00", "--step", "1h", "--end", "2024-04-10T05:00"]
    status, out, _ = run([*argv, "--format", "csv", "--apparent"])
    assert status == 0
    rows = rows_of(out)
    assert len(rows) == 3
    comet = api.select(api.read_comets(), "12P")
    jd = [float(r["jd_ut"]) for r in rows]
    lib = api.ephemeris(comet, np.array(jd), "kitt-peak", apparent=True)
    for field, column in [
        ("ra_j2000_h", "ra"), ("dec_j2000_deg", "de"), ("ra_apparent_h", "ra_app"),
        ("dec_apparent_deg", "de_app"), ("delta_au", "delta"), ("mag", "mag"), ("alt_deg", "alt"),
        ("az_deg", "az"), ("motion_arcsec_per_min", "motion"), ("motion_pa_deg", "motion_pa"),
        ("antisolar_pa_deg", "psang"), ("moon_separation_deg", "moon_sep"),
    ]:  # fmt: skip
        assert [float(r[field]) for r in rows] == lib[column][0].tolist(), field
    assert [r["constellation"] for r in rows] == lib["constellation"][0].tolist()
    _, out, _ = run([*argv, "--format", "json"])
    got = json.loads(out)["comets"][0]["rows"]
    assert [r["motion_pa_deg"] for r in got] == lib["motion_pa"][0].tolist()


def test_motion_agrees_with_the_places_of_the_rows():
    """The rate and direction of motion are those between rows a minute apart."""
    argv = ["12P", "--start", "2024-04-10T03:00", "--step", "1m", "--end", "2024-04-10T03:02"]
    status, out, _ = run([*argv, "--format", "csv"])
    assert status == 0
    a, mid, b = rows_of(out)
    ra1, de1 = float(a["ra_j2000_h"]) * 15, float(a["dec_j2000_deg"])
    ra2, de2 = float(b["ra_j2000_h"]) * 15, float(b["dec_j2000_deg"])
    dx = (ra2 - ra1) * math.cos(math.radians((de1 + de2) / 2)) * 3600
    dy = (de2 - de1) * 3600
    assert math.hypot(dx, dy) / 2 == pytest.approx(float(mid["motion_arcsec_per_min"]), rel=2e-3)
    pa = math.degrees(math.atan2(dx, dy)) % 360
    assert abs(pa - float(mid["motion_pa_deg"])) < 0.2


# --- zones ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "extra, label, offset",
    [
        ([], "America/Phoenix, UT-7", "-07:00"),
        (["--tz", "europe/berlin"], "Europe/Berlin, UT+1", "+01:00"),
        (["--tz", "UT"], None, "+00:00"),
        (["--site", "siding-spring"], "Australia/Sydney, UT+11", "+11:00"),
    ],
)
def test_zones_local_text_with_ut_and_iso_data(extra, label, offset):
    argv = ["12P", "--start", "2024-01-10", "--step", "2h", *extra]
    status, out, _ = run(argv)
    assert status == 0
    heading, rows = text_table(out, "Night ")
    if label is None:
        assert "Times UT." in out and heading.split()[1] == "UT" and "Local" not in heading
    else:
        assert f"Times local ({label}) with UT beside." in out
        assert heading.split()[1:3] == ["Local", "UT"]
        for r in rows:
            shift = int(offset[:3]) % 24
            assert (int(r[2][:2]) + shift) % 24 == int(r[1][:2])
    _, out, _ = run([*argv, "--format", "csv"])
    for r in rows_of(out):
        utc, local = datetime.fromisoformat(r["utc"]), datetime.fromisoformat(r["local"])
        assert r["utc"].endswith("+00:00") and r["local"].endswith(offset)
        assert utc == local


def _on_clock(iso, zone):
    """HH:MM of an ISO instant on the zone's clock, by zoneinfo, rounded to
    the minute: both neighbours on a half minute, as the text rounds the
    instant and the data its second."""
    t = datetime.fromisoformat(iso).astimezone(ZoneInfo(zone))
    lo = t.replace(second=0)
    hi = lo + timedelta(minutes=1)
    return {0: {f"{lo:%H:%M}"}, 1: {f"{lo:%H:%M}", f"{hi:%H:%M}"}, 2: {f"{hi:%H:%M}"}}[
        (t.second > 29) + (t.second > 30)
    ]


def test_local_times_take_the_offset_of_their_instant_across_a_clock_change():
    """Palomar, the night of 2026-10-31: PDT (UT-7) ends at 09:00 UT, and
    every time after it is on PST (UT-8): the dark window ends 04:42."""
    argv = ["--site", "palomar", "--start", "2026-10-31", "--all"]
    status, out, _ = run(argv)
    assert status == 0
    assert "times local (America/Los_Angeles, UT-7, UT-8 from 02:00) with UT beside" in out
    _, data, _ = run([*argv, "--format", "json"])
    (night,) = json.loads(data)["nights"]
    zone = "America/Los_Angeles"
    dark = re.search(r"Dark window \(Sun 18 deg below the horizon\): (\S+)-(\S+) ", out)
    assert dark.group(1) in _on_clock(night["dark_start_utc"], zone)
    assert dark.group(2) in _on_clock(night["dark_end_utc"], zone) == {"04:42"}
    for event in ("rise", "set"):
        shown = re.search(rf"Moon: .*{event}s (\d\d:\d\d)", out).group(1)
        assert shown in _on_clock(night[f"moon_{event}_utc"], zone)
    _, rows = text_table(out)
    by_designation = {r["designation"]: r for r in night["comets"]}
    designation = {c.label: c.designation for c in api.read_comets()}
    late = 0
    for r in rows:
        comet = by_designation[designation[r[0]]]
        for column, field in ((2, "best"), (6, "rise"), (7, "transit"), (8, "set")):
            iso = comet[f"{field}_utc"]
            if iso is None or r[column] in ("up all night", "never rises", "-"):
                continue
            # The clock without its day mark (+1d: the next morning's).
            assert re.sub(r"[+-]\d+d$", "", r[column]) in _on_clock(iso, zone), (r[0], field)
            late += iso > "2026-11-01T09"
    assert late > 5  # times after the change were checked
    # The rows of an ephemeris, one per night, across the change.
    _, out, _ = run(["161P", "--site", "palomar", "--start", "2026-10-30", "--nights", "3"])
    _, text = text_table(out, "Night ")
    _, data, _ = run(
        ["161P", "--site", "palomar", "--start", "2026-10-30", "--nights", "3", "--format", "csv"]
    )
    for r, d in zip(text, rows_of(data), strict=True):
        start, end = r[-3].split("-")
        assert start in _on_clock(d["dark_start_utc"], zone)
        assert end in _on_clock(d["dark_end_utc"], zone)
        assert r[-2] in _on_clock(d["best_utc"], zone)
    assert [r[-3] for r in text][1] == "19:20-04:42"


@pytest.mark.parametrize(
    "zone, changes",
    [
        ("America/Los_Angeles", ["2026-03-08T10:00:00", "2026-11-01T09:00:00"]),
        # Half an hour of summer time, changed at 02:00 local.
        ("Australia/Lord_Howe", ["2026-04-04T15:00:00", "2026-10-03T15:30:00"]),
        ("America/Phoenix", []),
    ],
)
def test_offset_changes_are_the_zones_to_the_second(zone, changes):
    from quelmkit.sky import times

    tz = ZoneInfo(zone)
    t0 = times.calendar_jd(2026, 1, 1)
    found = times.offset_changes(t0, t0 + 365, tz, 1.0)
    assert found[0][0] == t0
    got = [datetime.fromisoformat(t) for t in times.iso_strings([t for t, _ in found[1:]])]
    assert [t.replace(tzinfo=None).isoformat() for t in got] == changes
    for t, (_, minutes) in zip(got, found[1:]):
        after = t.astimezone(tz).utcoffset()
        before = (t - timedelta(seconds=1)).astimezone(tz).utcoffset()
        assert before != after and after.total_seconds() == minutes * 60


def test_an_ephemeris_over_a_year_names_each_change():
    argv = ["161P", "--site", "palomar", "--start", "2026-01-01", "--nights", "400", "--step", "7d"]
    status, out, _ = run(argv)
    assert status == 0
    assert (
        "Times local (America/Los_Angeles, UT-8, UT-7 from 2026-03-08 02:00, UT-8 from "
        "2026-11-01 02:00) with UT beside." in out
    )
    _, out, _ = run([*argv[:-4], "--nights", "800", "--step", "7d"])
    assert "Times local (America/Los_Angeles, UT-8 and UT-7 as in force at each time)" in out


# --- magnitudes ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "extra, label, term",
    [
        ([], "(no phase model)", lambda row: 0.0),
        (["--phase", "none"], "(no phase model)", lambda row: 0.0),
        (["--phase", "dust"], "less the dust phase correction (phasemag)",
         lambda row: -quelm3.phasemag(row["phase"])),
        (["--phase", "forward"], "plus the forward-scattering term (fwscmag: d2g 1, gf 0.9",
         lambda row: quelm3.fwscmag(row["phase"], 1.0, 0.9, -0.6, 0.95)),
        (["--forward-scattering", "--scattering", "2,0.8,-0.5,0.9"], "d2g 2, gf 0.8, gb -0.5",
         lambda row: quelm3.fwscmag(row["phase"], 2.0, 0.8, -0.5, 0.9)),
        (["--add-extinction"], "(no phase model), plus the extinction",
         lambda row: row["ext"]),
    ],
    ids=["default", "none", "dust", "forward", "forward-alias", "extinction"],
)  # fmt: skip
def test_magnitude_is_the_formula_by_hand(extra, label, term):
    argv = ["12P", "--start", "2024-04-10T03:00", "--nights", "1", *extra]
    status, out, _ = run(argv)
    assert status == 0
    assert "Mag: total magnitude H + 5 log Delta + 2.5 n log r" in out and label in out
    (row,) = rows_of(run([*argv, "--format", "csv"])[1])
    delta, r, phase = float(row["delta_au"]), float(row["r_au"]), float(row["phase_deg"])
    ext = float(row["extinction_mag"])
    total = 5.0 + 5 * math.log10(delta) + 2.5 * 6.0 * math.log10(r)  # H 5.0, n 6.0 for 12P
    want = total + term({"phase": phase, "ext": ext})
    assert float(row["mag"]) == pytest.approx(want, abs=1e-12)
    # The text shows the same value to a tenth.
    _, rows = text_table(out, "Night ")
    assert float(rows[0][9]) == round(want, 1)


# --- warnings on the elements ---------------------------------------------------------------


def test_epoch_warnings_once_per_comet(tmp_path):
    no_epoch = LINE_46P.replace("20181213", " " * 8)
    path = write(tmp_path, "two.txt", [LINE_46P, no_epoch.replace("0046P", "0099P")])
    status, _, err = run(["-e", path, "--start", "2019-12-16", "--nights", "5"])
    assert status == 0
    lines = err.splitlines()
    assert len(lines) == 2
    assert lines[0].startswith("quelm-ephem: warning: 46P: the dates lie up to 374 days from the "
                               "epoch 2018-12-13 of its elements")  # fmt: skip
    assert "99P: the dates lie up to 374 days from its perihelion 2018-12-12.9386 (the elements " \
        "give no epoch)" in lines[1]  # fmt: skip
    # --step through the nights: still once per comet.
    _, _, err = run(["-e", path, "--start", "2019-12-16", "--nights", "2", "--step", "1h"])
    assert len(err.splitlines()) == 2
    _, _, err = run(["-e", path, "--start", "2019-12-16", "--epoch-span", "400"])
    assert err == ""
    _, _, err = run(["-e", path, "--start", "2018-12-16"])
    assert err == ""


# --- places ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "argv, heading, fields",
    [
        (["--start", "2026-12-22"], "Comet ", {"Az": "best_az_deg"}),
        (
            ["1P", "--start", "2026-12-22T16:17:42", "--end", "2026-12-22T16:17:42"],
            "Night ",
            {"Az": "az_deg", "PA": "motion_pa_deg", "PsAng": "antisolar_pa_deg"},
        ),
    ],
    ids=["list", "ephemeris"],
)
def test_a_direction_that_rounds_to_360_is_shown_as_0(argv, heading, fields):
    """1P from Siding Spring crosses the meridian 0.007 deg west of north
    (azimuth 359.993): the text rounds it to the 0 it is the same as, and
    the data keeps the value, in [0, 360), as every direction."""
    argv = ["--site", "siding-spring", "--library-chain", *argv]
    head, rows = text_table(run(argv)[1], heading)
    names = re.split(r"\s{2,}", head.strip())
    (shown,) = [dict(zip(names, r)) for r in rows if heading == "Night " or r[0] == "1P/Halley"]
    (data,) = [r for r in rows_of(run([*argv, "--format", "csv"])[1]) if r["designation"] == "1P"]
    assert 359.99 < float(data[fields["Az"]]) < 360 and float(shown["Az"]) == 0
    for column, field in fields.items():
        text, value = shown[column], float(data[field])
        half = 0.5 * 10.0 ** -len(text.partition(".")[2])
        gap = abs(float(text) - value)
        assert 0 <= value < 360 and 0 <= float(text) < 360 and min(gap, 360 - gap) <= half
    # np.remainder alone turns a hair below 0 into 360.
    assert places.degrees_360(np.array([-1e-15, 0.0, 359.5])).tolist() == [0.0, 0.0, 359.5]


def test_topocentric_by_default_and_apparent_columns(tmp_path):
    path = write(tmp_path, "46p.txt", [LINE_46P])
    argv = ["-e", path, "--start", "2018-12-16T12:30", "--format", "csv", "--apparent"]
    (topo,) = rows_of(run(argv)[1])
    (geo,) = rows_of(run([*argv, "--geocentric"])[1])
    u = [places.rect(float(r["ra_j2000_h"]), float(r["dec_j2000_deg"])) for r in (topo, geo)]
    shift = places.angle_between(*u[0], *u[1]) * 3600
    # Parallax moves the comet down by the horizontal parallax times the
    # sine of the zenith distance (8.794"/delta for the equatorial radius).
    delta = float(geo["delta_au"])
    alt = float(topo["alt_deg"])
    hp = 8.794143 / delta * 0.9975  # Kitt Peak's distance from the centre, Earth radii
    assert 100 < shift < 120  # near 2'
    assert shift == pytest.approx(hp * math.cos(math.radians(alt)), rel=0.01)
    assert float(topo["delta_au"]) > delta - 4.27e-5  # farther when low (Earth radius in AU)
    # The apparent place of date: nutation and aberration, at most some 40".
    for r in (topo, geo):
        app = places.rect(float(r["ra_apparent_h"]), float(r["dec_apparent_deg"]))
        date_ = places.rect(float(r["ra_date_h"]), float(r["dec_date_deg"]))
        assert 1 < places.angle_between(*app, *date_) * 3600 < 40
    assert "ra_apparent_h" not in rows_of(run(argv[:-1])[1])[0]


# --- reading elements ------------------------------------------------------------------------


def test_elements_from_standard_input_with_a_bad_line(monkeypatch):
    halley = next(ln for ln in ELEMENTS if "Halley" in ln)
    monkeypatch.setattr(sys, "stdin", io.StringIO("garbage\n" + halley + "\n"))
    status, out, err = run(["-e", "-", "--start", "2061-07-20", "--epoch-span", "20000"])
    assert status == 0
    assert err == (
        "quelm-ephem: standard input line 1: short line (7 characters; the elements run to "
        "column 79); skipped\n"
    )
    assert "1P/Halley" in out and "Night " in out


def test_malformed_lines_are_reported_and_skipped(tmp_path):
    lines = list(ELEMENTS)
    lines[2] = lines[2][:30] + "  x.xxxxx" + lines[2][39:]
    path = write(tmp_path, "els.txt", lines)
    status, out, err = run(["-e", path, "--list"])
    assert status == 0
    assert err == (
        f"quelm-ephem: {path} line 3: perihelion distance q (columns 31-39) '  x.xxxxx' is not "
        "a number; skipped\n"
    )
    assert len(out.splitlines()) == 12 and not re.search("^1P ", out, re.MULTILINE)


@pytest.mark.parametrize(
    "epochs, kept",
    [
        (["20181213", "20181213"], "2018-12-13"),  # the same line twice
        (["20181213", "20190110"], "2019-01-10"),  # a newer file appended
        (["20190110", "20181213"], "2019-01-10"),  # or put first
        (["20181213", "20190110", " " * 8], "2019-01-10"),  # and a line without an epoch
    ],
)
def test_a_designation_given_twice_keeps_the_latest_epoch(tmp_path, epochs, kept):
    lines = [LINE_46P.replace("20181213", e) for e in epochs]
    path = write(tmp_path, "both.txt", [*lines, LINE_12P])
    dropped = len(epochs) - 1
    warning = (
        f"quelm-ephem: warning: {path}: 1 designation occurs more than once (46P); the "
        f"elements of the latest epoch are used, {dropped} other line{'s' * (dropped > 1)} "
        "dropped"
    )
    status, out, err = run(["-e", path, "46P", "--start", "2018-12-16", "--format", "json"])
    (comet,) = json.loads(out)["comets"]
    assert status == 0 and comet["elements"]["epoch"] == kept
    assert [ln for ln in err.splitlines() if "more than once" in ln] == [warning]
    status, out, err = run(["-e", path, "--start", "2018-12-16", "--all", "--format", "csv"])
    assert sorted(r["designation"] for r in rows_of(out)) == ["12P", "46P"]
    assert [ln for ln in err.splitlines() if "more than once" in ln] == [warning]


def test_repeated_lines_are_dropped_as_they_stream(tmp_path):
    """A file of one line many times over keeps one comet in memory, not
    one per line (each line's comet is about 1.5 kB)."""
    import tracemalloc

    path = tmp_path / "repeated.txt"
    path.write_bytes((LINE_46P + "\n").encode() * 40_000 + (LINE_12P + "\n").encode())
    tracemalloc.start()
    try:
        status, out, err = run(["-e", str(path), "--list"])
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert status == 0 and [ln.split()[0] for ln in out.splitlines()] == ["46P", "12P"]
    assert "1 designation occurs more than once (46P)" in err
    assert "39999 other lines dropped" in err
    assert peak < 8_000_000  # bytes: a block, the comets kept; 40,000 comets are 60 MB


def test_list_names_every_comet():
    status, out, _ = run(["--list"])
    assert status == 0 and len(out.splitlines()) == 13
    assert out.splitlines()[2].split()[:2] == ["1P", "Halley"]


@pytest.mark.parametrize(
    "prefix, encoding, name, warning",
    [
        (b"\xef\xbb\xbf", "utf-8", "Pons-Brooks", None),
        (b"", "latin-1", "Pons-Br\u00f6oks", "is not UTF-8: line 1 and any like it are read as"),
    ],
    ids=["bom", "latin-1"],
)
def test_encodings(tmp_path, prefix, encoding, name, warning):
    path = tmp_path / "els.txt"
    path.write_bytes(prefix + LINE_12P.replace("Pons-Brooks", name).encode(encoding) + b"\n")
    status, out, err = run(["-e", str(path), "--list"])
    assert status == 0 and out.split()[:2] == ["12P", name]
    if warning is None:
        assert err == ""
    else:
        assert err.count("\n") == 1 and warning in err and "warning" in err
    status, out, _ = run(["-e", str(path), name.lower(), "--start", "2024-04-10"])
    assert f"12P/{name}" in out


# --- failures: one line, a status -----------------------------------------------------------------


BAD = [
    ("lat", ["--lat", "95", "--lon", "0"], "--lat 95 is outside -90 to 90"),
    ("lon-text", ["--lat", "10", "--lon", "east"], "argument --lon: 'east' is not a number"),
    ("lat-nan", ["--lat", "nan", "--lon", "0"], "--lat nan is outside -90 to 90"),
    ("lat-only", ["--lat", "10"], "give both --lat and --lon (or --site)"),
    ("site", ["--site", "mars"], "unknown site 'mars'"),
    ("zone", ["--tz", "Mars/Olympus"], "Mars/Olympus"),
    ("step-zero", ["--step", "0h"], "--step '0h' is shorter than a minute"),
    ("step-unit", ["--step", "3x"], "--step '3x' is not a number with d, h or m"),
    ("step-negative", ["--step", "-1m"], "--step '-1m' is negative: steps are positive"),
    # ASCII digits only: int(), float() and \d take "1_0" and other scripts' digits.
    ("nights-full-width", ["--nights", "\uff11"], "argument --nights: '\uff11' is not a whole"),
    ("rows-underscore", ["--max-rows", "1_000"], "argument --max-rows: '1_000' is not a whole"),
    ("lat-underscore", ["--lat", "4_5", "--lon", "0"], "argument --lat: '4_5' is not a number"),
    ("lat-arabic-indic", ["--lat", "\u0664\u0665", "--lon", "0"], "is not a number"),
    ("start-full-width", ["--start", "\uff12\uff10\uff12\uff16-01-01"], "is not a date YYYY-MM-DD"),
    ("step-full-width", ["--step", "\uff11h"], "is not a number with d, h or m"),
    ("start", ["--start", "2024-13-01"], "--start '2024-13-01' is not a valid date"),
    ("start-year", ["--start", "1500-01-01"], "the year must lie in 1600-2400"),
    ("end-before", ["--start", "2024-04-10", "--end", "2024-04-01"], "--end is before --start"),
    ("nights-and-end", ["--nights", "2", "--end", "2024-04-12"], "give --nights or --end"),
    ("too-many-rows", ["--nights", "36000", "--step", "1m"], "is too many"),
    # Once an IndexError: a step of more days than any run holds.
    ("step-huge", ["1P", "--step", "99999999999999999999d"], "is longer than 36600 days"),
    ("step-overflow", ["1P", "--step", "9" * 400 + "d"], "is longer than 36600 days"),
    # The limit counts every comet's rows: 13 comets x 1388 nights x 1440.
    (
        "too-many-rows-together",
        ["--nights", "1388", "--step", "1m"],
        "up to 25,983,360 rows (13 comets) is too many (about 3.9 GB of text; the limit is "
        "2,000,000 rows): use a longer --step, fewer nights or fewer comets, or raise the "
        "limit with --max-rows",
    ),
    (
        "too-many-list-rows",
        ["--nights", "2000", "--max-rows", "20000", "--format", "csv"],
        "up to 26,000 rows (13 comets) is too many (about 10.4 MB of csv",
    ),
    (
        "too-many-from-an-instant",
        ["1P", "--start", "2026-01-01T00:00", "--nights", "3", "--step", "1h", "--max-rows", "71"],
        "up to 72 rows is too many",
    ),
    ("max-rows-zero", ["--max-rows", "0"], "--max-rows 0 is outside 1 to 1,000,000,000"),
    ("two-phase-models", ["--phase", "dust", "--forward-scattering"], "give one phase model"),
    ("scattering-alone", ["--scattering", "1,0.9,-0.6,0.95"], "sets the parameters of --phase"),
    ("phase", ["--phase", "both"], "argument --phase: invalid choice: 'both'"),
    ("sort", ["--sort", "size"], "argument --sort: invalid choice: 'size'"),
    ("list-option-on-ephemeris", ["12P", "--max-mag", "10"], "choose the comets of the night"),
    ("plot-extension", ["--plot", "night.gif"], "--plot 'night.gif': name a .png, .svg or .pdf"),
    ("option", ["--colour"], "unrecognized arguments: --colour"),
    ("comet", ["1Q"], "no comet matches '1Q'; closest: 1P"),
]


@pytest.mark.parametrize("argv, message", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_bad_arguments_end_in_one_line(capsys, monkeypatch, argv, message):
    from quelmkit.plan import night_table

    def never(*args, **kwargs):
        raise AssertionError("computed before the arguments were checked")

    monkeypatch.setattr(night_table, "night_table", never)
    status, out, err = guarded(argv, capsys)
    assert (status, out) == (2, "")
    assert err.count("\n") == 1 and err.startswith("quelm-ephem: error: ")
    assert message in err and err.endswith("(see quelm-ephem --help)\n")


@pytest.mark.parametrize(
    "argv, message",
    [
        (["-e", "no-such-file.txt"], "cannot read no-such-file.txt: No such file or directory"),
        (["-e", "."], "cannot read .: Is a directory"),
        (["--plot", "{tmp}/no/dir/x.png"], "cannot write {tmp}/no/dir/x.png: no directory"),
    ],
    ids=["missing", "directory", "plot-directory"],
)
def test_unreadable_and_unwritable_files(capsys, tmp_path, argv, message):
    argv = [a.format(tmp=tmp_path) for a in argv]
    status, out, err = guarded(argv, capsys)
    assert (status, out) == (1, "") and err.count("\n") == 1
    assert err.startswith("quelm-ephem: error: " + message.format(tmp=tmp_path))


def test_help_explains_the_units(capsys):
    status, out, _ = guarded(["--help"], capsys)
    assert status == 0
    text = " ".join(out.split())
    for phrase in (
        "from north through east",
        "from south through west",
        "arcsec per minute",
        "AU",
        "UT",
        "J2000.0",
        "mag per air mass",
        "H + 5 log10(Delta) + 2.5 n log10(r)",
        "--depression",
        "--epoch-span",
        "ra_date_h, dec_date_deg",
        "mean equator and equinox of date, from the site, no nutation or aberration",
        "--pressure (hPa; default the standard atmosphere at the elevation",
        "--temperature (C, default 10)",
        "Below a geometric -1 deg, where the formula fails",
        "--library-chain",
        "until its sunrise",
        "designation, name and label",
    ):
        assert phrase in text, phrase


def test_version(capsys):
    status, out, _ = guarded(["--version"], capsys)
    assert status == 0 and out == f"quelm-ephem {__version__}\n"


def test_version_is_the_packages():
    # pip's metadata reads __version__ from quelmkit/__init__.py: one place.
    from importlib.metadata import version

    assert version("quelm") == __version__


# --- the command as a process ------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, tail, status, message",
    [
        (["-e", "/dev/zero"], "", 1, "/dev/zero is not a text file"),
        (["-e", "{binary}"], "", 1, "is not a text file"),
        (["--start", "2026-01-01", "--nights", "3"], " > /dev/full", 1,
         "cannot write the output: No space left on device"),
        (["--all", "--start", "2026-01-01", "--nights", "20"], " | head -1", 141,
         "cannot write the output: Broken pipe"),
        (["--lat", "100", "--lon", "0"], "", 2, "--lat 100 is outside -90 to 90"),
    ],
    ids=["dev-zero", "binary", "full-disk", "closed-pipe", "usage"],
)  # fmt: skip
def test_failures_of_the_process_are_one_line(tmp_path, args, tail, status, message):
    binary = tmp_path / "elements.bin"
    binary.write_bytes(b"\x7fELF\x02\x01\x01\x00" + bytes(range(256)) * 40)
    args = [a.format(binary=binary) for a in args]
    done = process(args, tail=tail, env={"QUELM_CACHE_DIR": str(tmp_path)})
    err = done.stderr.decode()
    assert done.returncode == status
    assert "Traceback" not in err
    # The epoch warning of the list may come before.
    assert err.splitlines()[-1].startswith("quelm-ephem: ") and message in err.splitlines()[-1]
    assert len([ln for ln in err.splitlines() if "warning" not in ln]) == 1
    if tail == " | head -1":
        assert done.stdout.decode().startswith("quelm-ephem ")


def test_the_process_prints_csv():
    done = process(["1P", "--start", "2061-07-28", "--format", "csv", "--epoch-span", "20000"])
    assert done.returncode == 0 and done.stderr == b""
    assert done.stdout.count(b"\n") == 2 and done.stdout.startswith(b"designation,")


# --- fresh elements and the user's sites --------------------------------------------------------


class _Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        body = self.server.body
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture
def server():
    srv = ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
    srv.daemon_threads = True
    srv.body = ("\n".join(ELEMENTS[:5]) + "\n").encode()
    thread = threading.Thread(target=srv.serve_forever, args=(0.02,), daemon=True)
    thread.start()
    yield srv
    srv.shutdown()
    srv.server_close()


def test_update_then_the_cache_is_the_default_input(server, tmp_path, monkeypatch, capsys):
    cache = tmp_path / "fetched"
    monkeypatch.setenv("QUELM_CACHE_DIR", str(cache))
    url = f"http://127.0.0.1:{server.server_port}/CometEls.txt"
    status, out, err = guarded(["--update", "--url", url], capsys)
    assert (status, err) == (0, "")
    assert out == f"quelm-ephem: fetched 5 comets ({len(server.body)} bytes) from {url} into " \
        f"{cache / 'CometEls.txt'}\n"  # fmt: skip
    status, out, _ = run(["--list"])
    assert len(out.splitlines()) == 5
    status, out, _ = run([])
    assert out.splitlines()[1].startswith(f"Elements: {cache / 'CometEls.txt'} (fetched ")
    assert f"UT from {url})." in out.splitlines()[1]
    # Offline: the port is closed now; one line, and the file is kept.
    server.shutdown()
    server.server_close()
    before = (cache / "CometEls.txt").read_bytes()
    status, out, err = guarded(["--update", "--url", url], capsys)
    assert (status, out) == (1, "") and err.count("\n") == 1
    assert err.startswith("quelm-ephem: error: cannot reach 127.0.0.1: ")
    assert err.rstrip().endswith("kept the cached elements")
    assert (cache / "CometEls.txt").read_bytes() == before
    assert len(run(["--list"])[1].splitlines()) == 5
    # A file changed by hand is no longer what was fetched from the URL.
    with open(cache / "CometEls.txt", "a", encoding="utf-8") as f:
        f.write(ELEMENTS[5] + "\n")
    header = run([])[1].splitlines()[1]
    assert "(changed since --update fetched it; modified " in header and "None" not in header


CONFIG = """\
home = "garden"

[sites.garden]
name = "Strasbourg garden"
lat = 48.58
lon = 7.75
elevation = 150
tz = "Europe/Paris"

[sites.farm]
name = "Southern farm"
lat = -31.27
lon = 149.06
"""


@pytest.mark.parametrize(
    "argv, line, zone",
    [
        (
            [],
            "Strasbourg garden  lat +48.5800  lon +7.7500 (east +)  elevation 150 m",
            "Europe/Paris",
        ),
        (["--site", "Farm"], "Southern farm  lat -31.2700  lon +149.0600 (east +)  elevation 0 m",
         None),
        (["--site", "695"], "Kitt Peak (MPC 695)  lat +31.9583", "America/Phoenix"),
        (["--site", "garden", "--lat", "48.6", "--lon", "7.8"],
         "Strasbourg garden (changed)  lat +48.6000  lon +7.8000", None),
    ],
    ids=["home", "by-name", "by-code", "moved"],
)  # fmt: skip
def test_config_sites(tmp_path, monkeypatch, argv, line, zone):
    path = tmp_path / "config.toml"
    path.write_text(CONFIG, encoding="utf-8")
    monkeypatch.setenv("QUELM_CONFIG", str(path))
    status, out, _ = run(["--start", "2026-12-21", *argv])
    assert status == 0
    assert out.splitlines()[0].startswith(f"quelm-ephem {__version__}  {line}")
    assert (f"times local ({zone}," in out) if zone else ("times UT" in out)


def test_a_users_site_of_the_default_key_is_the_default(tmp_path, monkeypatch):
    """A config site keyed kitt-peak stands for the built-in one whether
    it is asked for by key or taken as the default."""
    path = tmp_path / "config.toml"
    path.write_text("[sites.kitt-peak]\nlat = 10\nlon = 10\n", encoding="utf-8")
    monkeypatch.setenv("QUELM_CONFIG", str(path))
    heads = [run(["--start", "2026-12-21", *argv])[1].splitlines()[0] for argv in
             ([], ["--site", "kitt-peak"])]  # fmt: skip
    assert heads[0] == heads[1] and "lat +10.0000" in heads[0]


def test_an_unknown_site_says_when_there_is_no_config_file(tmp_path, capsys):
    (tmp_path / "config" / "quelm" / "config.toml").unlink()
    status, out, err = guarded(["--site", "backyard"], capsys)
    assert (status, out) == (2, "") and err.count("\n") == 1
    assert f"(no config file {tmp_path / 'config' / 'quelm' / 'config.toml'})" in err


@pytest.mark.parametrize(
    "argv", [["--update", "12P"], ["--update", "-e", "comets.txt"]], ids=["comet", "file"]
)
def test_update_takes_no_comets_or_file(argv, capsys):
    status, out, err = guarded(argv, capsys)
    assert (status, out) == (2, "") and err.count("\n") == 1
    assert "--update fetches the elements and stops" in err


def test_url_without_update_is_said_to_do_nothing():
    status, out, err = run(["--url", "http://127.0.0.1:9/CometEls.txt", "--list"])
    assert status == 0 and out
    assert err == "quelm-ephem: warning: --url is for --update; this run reads the elements " \
        "it already has\n"  # fmt: skip


def test_bad_config_is_one_line(tmp_path, monkeypatch, capsys):
    path = tmp_path / "config.toml"
    path.write_text(CONFIG.replace("lat = 48.58", "lat = 148.58"), encoding="utf-8")
    monkeypatch.setenv("QUELM_CONFIG", str(path))
    status, out, err = guarded(["--start", "2026-12-21"], capsys)
    assert (status, out) == (1, "") and err.count("\n") == 1
    assert err.startswith(f"quelm-ephem: error: config file {path}: ") and "148.58" in err


def test_a_run_at_the_row_limit_is_written_whole(capsys):
    argv = ["1P", "--start", "2026-09-01T00:00", "--nights", "3", "--step", "1h"]
    status, out, err = guarded([*argv, "--format", "csv", "--max-rows", "72"], capsys)
    assert (status, err) == (0, "") and len(rows_of(out)) == 72
