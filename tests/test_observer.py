"""The night's list as an observer means it: above --min-alt, the air mass
limit and the site's skyline for --min-hours, evening and morning apart,
the moonless hours; checked against PyEphem sampled every minute."""

from __future__ import annotations

import csv
import io
import json
import math
from datetime import datetime
from pathlib import Path

import numpy as np
import pytest
from quelmkit.cli import command as cli
from quelmkit.cli import console
from quelmkit.plan.limits import airmass_altitude
from quelmkit.sky import elements, photometry

ephem = pytest.importorskip("ephem")
pytestmark = pytest.mark.usefixtures("own_dirs")

NOW = datetime(2026, 12, 22, 2, 0)
SAMPLE = Path(elements.SAMPLE).read_text(encoding="utf-8").splitlines()
SHARED = Path(__file__).resolve().parents[2] / "shared" / "data"
CAMBRIDGE = ["--lat", "52.2", "--lon", "0.12"]
# The references move the comets on the elements' conic, as --two-body does.
PLAIN = ["--two-body", "--max-mag", "none"]


def run(argv):
    out, err = io.StringIO(), io.StringIO()
    status = cli.run(argv, out, err, now=NOW)
    return status, out.getvalue(), err.getvalue()


def listed(argv):
    status, out, err = run([*argv, "--format", "csv"])
    assert status == 0, err
    return list(csv.DictReader(io.StringIO(out)))


def night_of(argv):
    status, out, err = run([*argv, "--format", "json"])
    assert status == 0, err
    return json.loads(out)["nights"][0]


def utc_jd(text):
    return datetime.fromisoformat(text).timestamp() / 86400 + 2440587.5


def body(designation):
    """PyEphem's body of a sample comet, from the line's fixed columns."""
    line = next(ln for ln in SAMPLE if elements.parse_line(ln).designation == designation)
    y, mo, d = int(line[14:18]), int(line[19:21]), float(line[22:29])
    perihelion = ephem.Date((y, mo, 1)) + d - 1
    q, e = float(line[30:39]), float(line[41:49])
    b = ephem.EllipticalBody()
    b._a, b._M, b._epoch_M, b._e = q / (1 - e), 0.0, perihelion, e
    b._om, b._Om, b._inc = float(line[51:59]), float(line[61:69]), float(line[71:79])
    b._epoch = ephem.J2000
    return b


def sky(designation, lat, lon, t0, t1):
    """PyEphem every minute from t0 to t1 (UT JD): times, the comet's
    refracted altitude and azimuth (deg), and whether the Moon's upper limb
    is above the refracted horizon; the air of sea level at 10 C."""
    o = ephem.Observer()
    o.lat, o.lon, o.elevation, o.pressure, o.temp = str(lat), str(lon), 0, 1013.25, 10.0
    comet, moon = body(designation), ephem.Moon()
    t = np.append(np.arange(t0, t1, 1 / 1440), t1)
    alt, az, moon_up = [], [], []
    for jd in t:
        o.date = ephem.Date(jd - 2415020.0)
        comet.compute(o)
        moon.compute(o)
        alt.append(math.degrees(comet.alt))
        az.append(math.degrees(comet.az))
        moon_up.append(moon.alt + moon.radius > 0)
    return t, np.array(alt), np.array(az), np.array(moon_up)


def windows(t, up):
    """The minutes' spans where `up` holds, as (first, last) index pairs."""
    edges = np.flatnonzero(np.diff(np.concatenate([[0], up.astype(int), [0]])))
    return list(zip(edges[::2], edges[1::2] - 1))


def minutes_of(t, spans):
    """Minutes from the first to the last sample of each span, summed:
    within a minute of the truth at each crossing inside the night."""
    return sum((t[b] - t[a]) * 1440 for a, b in spans)


# Comets seen in the evening and again in the morning, and one seen once
# with the Moon rising in the night (Cambridge, two nights of the sample);
# in the polar night at 70 N, and at 70 S an evening of 0.4 h before a
# morning of 6 h (shown with --min-hours 0); at 33 S with the Moon rising
# before dawn.
@pytest.mark.parametrize(
    "lat, lon, designation, day",
    [
        (52.2, 0.12, "161P", "2027-01-04"),
        (52.2, 0.12, "P/2026 R2", "2026-01-10"),
        (52.2, 0.12, "1P", "2026-01-10"),
        (70.0, 20.0, "161P", "2026-12-21"),
        (-70.0, 0.0, "161P", "2026-06-21"),
        (-33.0, -70.0, "12P", "2026-03-12"),
    ],
)
def test_windows_hours_and_moonless_hours_agree_with_pyephem(lat, lon, designation, day):
    argv = ["--lat", str(lat), "--lon", str(lon), "--start", day, *PLAIN, "--all"]
    argv += ["--min-hours", "0"]
    # The comet's rows of the list, one per window.
    rows = [r for r in listed(argv) if r["designation"] == designation]
    night = night_of(argv)
    t0, t1 = utc_jd(night["dark_start_utc"]), utc_jd(night["dark_end_utc"])
    t, alt, _, moon_up = sky(designation, lat, lon, t0, t1)
    up = alt > 10
    spans = windows(t, up)
    # PyEphem's evening and morning: the spans either side of the lowest point.
    low = int(np.argmin(alt))
    parts = {"": spans} if len(spans) < 2 or up[low] else {
        "evening": [s for s in spans if s[1] < low], "morning": [s for s in spans if s[0] > low],
    }  # fmt: skip
    assert sorted(r["window"] for r in rows) == sorted(parts)
    for r in rows:
        mine = parts[r["window"]]
        minutes = minutes_of(t, mine)
        dark_minutes = sum(
            minutes_of(t[a : b + 1], windows(t[a : b + 1], ~moon_up[a : b + 1])) for a, b in mine
        )
        # Measured: within 0.6 minute of the minutes sampled; a minute's grid.
        assert abs(float(r["hours_above_min_alt"]) * 60 - minutes) < 2
        assert abs(float(r["moonless_hours"]) * 60 - dark_minutes) < 2
        best = max((alt[a : b + 1].max(), t[a + int(np.argmax(alt[a : b + 1]))]) for a, b in mine)
        assert abs(float(r["best_alt_deg"]) - best[0]) < 0.05
        assert abs(utc_jd(r["best_utc"]) - best[1]) * 1440 < 3
    if designation == "1P":  # the Moon rises at 01:15 UT: fewer moonless hours
        (r,) = rows
        assert 0.5 < float(r["moonless_hours"]) < float(r["hours_above_min_alt"]) - 1


def test_hours_above_a_horizon_profile_agree_with_pyephem(tmp_path):
    """A south wall of 35 deg and a low east: hours above the skyline at
    the comet's azimuth, read in straight lines between the points."""
    points = [(0, 5), (90, 12), (150, 12), (150, 35), (230, 35), (230, 8), (300, 6)]
    path = tmp_path / "skyline.txt"
    path.write_text("# az alt\n" + "\n".join(f"{a} {h}" for a, h in points) + "\n")
    day = "2026-01-10"
    base = [*CAMBRIDGE, "--start", day, *PLAIN, "--all", "--min-hours", "0"]
    open_sky = {r["designation"]: r for r in listed(base)}
    rows = {r["designation"]: r for r in listed([*base, "--horizon", str(path)])}
    night = night_of(base)
    t0, t1 = utc_jd(night["dark_start_utc"]), utc_jd(night["dark_end_utc"])
    az_pts = np.array([a for a, _ in points], dtype=float)
    h_pts = np.array([h for _, h in points], dtype=float)
    hidden = 0
    for designation in ("1P", "A/2019 N2", "332P-B"):
        t, alt, az, _ = sky(designation, 52.2, 0.12, t0, t1)
        skyline = np.interp(az, np.concatenate([az_pts, [360.0]]), np.concatenate([h_pts, [5.0]]))
        minutes = minutes_of(t, windows(t, alt > np.maximum(10, skyline)))
        got = float(rows[designation]["hours_above_min_alt"]) * 60
        assert abs(got - minutes) < 2, designation
        hidden += got < float(open_sky[designation]["hours_above_min_alt"]) * 60 - 10
    assert hidden >= 1


def test_max_airmass_is_the_altitude_of_that_air_mass():
    x = airmass_altitude(2.0)
    assert abs(float(photometry.airmass(x)) - 2.0) < 1e-9 and 29.5 < x < 30.5
    assert airmass_altitude(1.0) == 90.0
    day = ["--start", "2026-01-10", *CAMBRIDGE, *PLAIN, "--all", "--min-hours", "0"]
    by_mass = {r["designation"]: r for r in listed([*day, "--max-airmass", "2"])}
    by_alt = {r["designation"]: r for r in listed([*day, "--min-alt", repr(x)])}
    night = night_of(day)
    t0, t1 = utc_jd(night["dark_start_utc"]), utc_jd(night["dark_end_utc"])
    t, alt, _, _ = sky("1P", 52.2, 0.12, t0, t1)
    hours = float(by_mass["1P"]["hours_above_min_alt"])
    assert abs(hours * 60 - minutes_of(t, windows(t, alt > x))) < 2
    assert {k: r["hours_above_min_alt"] for k, r in by_mass.items()} == {
        k: r["hours_above_min_alt"] for k, r in by_alt.items()
    }


def test_the_default_list_keeps_what_an_observer_can_see():
    """10 deg, half an hour and magnitude 15 by default; each listed comet
    holds them, and the limits lifted give the former list."""
    rows = listed(["--start", "2026-12-21"])
    assert rows and all(r["observable"] == "true" for r in rows)
    for r in rows:
        assert float(r["best_alt_deg"]) > 10 and float(r["mag"]) <= 15
        assert float(r["hours_above_min_alt"]) >= 0.5
    former = listed(["--start", "2026-12-21", "--min-alt", "0", "--min-hours", "0",
                     "--max-mag", "none"])  # fmt: skip
    assert len(former) == 8 > len(rows)


@pytest.mark.skipif(not (SHARED / "CometEls-2026-01-03.txt").exists(), reason="no MPC file")
@pytest.mark.parametrize("where", [["--site", "kitt-peak"], CAMBRIDGE, ["--site", "la-palma"]])
def test_a_whole_mpc_file_gives_a_short_list(where):
    rows = listed(["-e", str(SHARED / "CometEls-2026-01-03.txt"), *where, "--start", "2026-01-10"])
    # 1,008 comets; the hand list of a mid-latitude night holds a few.
    assert 2 <= len(rows) <= 15


@pytest.mark.parametrize(
    "extra, designation, reason",
    [
        (["--lat", "80", "--lon", "0", "--start", "2026-06-21"], "1P", "no dark window"),
        (
            ["--lat", "80", "--lon", "0", "--start", "2026-06-21", "--twilight"],
            "1P",
            "no sunset",
        ),
        ([], "12P", "not above 10 deg"),
        (["--min-alt", "0", "--max-airmass", "1.1"], "C/2023 A3", "not within air mass 1.1"),
        (["--min-hours", "12"], "1P", "up {hours:.1f} h, under 12 h"),
    ],
)
def test_all_says_why_the_limits_leave_a_comet_out(extra, designation, reason):
    rows = listed(["--start", "2026-12-21", "--all", "--max-mag", "none", *extra])
    (row,) = [r for r in rows if r["designation"] == designation]
    hours = float(row["hours_above_min_alt"])
    assert row["observable"] == "false" and row["left_out"] == reason.format(hours=hours)


@pytest.mark.parametrize("key", ["mag", "ra", "name", "transit"])
def test_a_comets_two_windows_keep_together_by_its_own_keys(key):
    """Sorted by what belongs to the comet, its evening row and then its
    morning row, side by side (70 S: 161P is 0.02 mag brighter by dawn)."""
    rows = listed(["--lat", "-70", "--lon", "0", "--start", "2026-06-21", *PLAIN, "--all",
                   "--min-hours", "0", "--sort", key])  # fmt: skip
    names = [r["designation"] for r in rows]
    two = [d for d in dict.fromkeys(names) if names.count(d) == 2]
    assert "161P" in two
    for d in two:
        i = names.index(d)
        assert [r["window"] for r in rows[i : i + 2]] == ["evening", "morning"], d


def test_a_comet_up_under_min_hours_says_less_than_the_limit():
    """At a limit its hours round up to, a comet reads as up less than the
    limit ("up 0.68 h, under 0.7 h"), not as much ("up 0.7 h, under 0.7 h")."""
    base = ["--start", "2026-12-21", "--all", "--max-mag", "none", "--site", "la-palma"]
    hours = [(r["designation"], float(r["hours_above_min_alt"]))
             for r in listed([*base, "--min-hours", "0"]) if not r["window"]]  # fmt: skip
    name, h = next((d, h) for d, h in hours if 0 < h < float(f"{h:.1f}"))
    limit = f"{h:.1f}"
    (row,) = [r for r in listed([*base, "--min-hours", limit]) if r["designation"] == name]
    words = row["left_out"].split()
    assert (
        row["observable"] == "false"
        and words[0] == "up"
        and words[2:] == ["h,", "under", limit, "h"]
    )
    assert h - 0.01 < float(words[1]) <= h < float(limit)


def test_night_takes_the_skyline_as_a_horizon_or_the_path_of_its_file(tmp_path):
    """quelmkit.night(): a Horizon, a path as text or as a Path give the same
    night, which the skyline shortens."""
    import quelmkit
    from quelmkit.data.horizon import read_horizon

    path = tmp_path / "skyline.txt"
    path.write_text("0 5\n90 12\n150 12\n150 35\n230 35\n230 8\n300 6\n", encoding="utf-8")
    comets, where = quelmkit.read_comets(), quelmkit.site(52.2, 0.12)
    limits = {"min_alt": 10.0, "min_hours": 0.5, "motion": "two-body"}
    open_sky = quelmkit.night(comets, "2026-01-10", where, **limits)
    nights = [quelmkit.night(comets, "2026-01-10", where, horizon=h, **limits)
              for h in (read_horizon(str(path)), str(path), path)]  # fmt: skip
    for other in nights[1:]:
        for key in nights[0]:
            np.testing.assert_array_equal(other[key], nights[0][key], err_msg=key)
    shorter = np.asarray(open_sky["hours_above"]) - np.asarray(nights[0]["hours_above"])
    # Never longer (to the crossings' second), and shorter where it hides.
    assert (shorter > -1 / 3600).all() and (shorter > 0.1).any()


def test_a_skyline_can_hide_a_comet_and_the_header_names_it(tmp_path):
    path = tmp_path / "wall.txt"
    path.write_text("0 80\n", encoding="utf-8")  # a dome slit kept shut
    status, out, _ = run(["--start", "2026-12-21", "--all", "--max-mag", "none",
                          "--horizon", str(path), "--wide"])  # fmt: skip
    assert status == 0 and f"Horizon: {path} (1 points, up to 80 deg)" in out.replace("\n  ", " ")
    rows = listed(["--start", "2026-12-21", "--all", "--max-mag", "none", "--horizon", str(path)])
    assert {r["left_out"] for r in rows if float(r["max_alt_dark_deg"] or "nan") > 10} == {
        "behind the horizon"
    }


def test_the_config_site_brings_its_horizon_and_bad_files_stop_the_run(
    tmp_path, monkeypatch, capsys
):
    (tmp_path / "sky.txt").write_text("0 80\n", encoding="utf-8")
    (tmp_path / "bad.txt").write_text("0 5\n90 x\n", encoding="utf-8")
    config = tmp_path / "config.toml"
    config.write_text('home = "yard"\n[sites.yard]\nlat = 31.96\nlon = -111.6\n'
                      'horizon = "sky.txt"\n', encoding="utf-8")  # fmt: skip
    monkeypatch.setenv("QUELM_CONFIG", str(config))
    base = ["--start", "2026-12-21", "--max-mag", "none", "--format", "json"]
    assert json.loads(run(base)[1])["settings"]["horizon_file"] == str(tmp_path / "sky.txt")
    # "none" drops it, and so does moving the site.
    for extra in (["--horizon", "none"], ["--lat", "31.9", "--lon", "-111.6"]):
        assert json.loads(run([*base, *extra])[1])["settings"]["horizon_file"] is None
    assert console.main([*base, "--horizon", str(tmp_path / "bad.txt")]) == 1
    out, err = capsys.readouterr()
    assert out == "" and err.count("\n") == 1
    assert f"{tmp_path / 'bad.txt'}:2: altitude 'x' is not a number" in err
    config.write_text(config.read_text().replace("sky.txt", "bad.txt"), encoding="utf-8")
    assert console.main(base) == 1
    err = capsys.readouterr().err
    assert "bad.txt:2:" in err and "config" in err and err.count("\n") == 1


def test_a_night_where_nothing_passes_says_how_to_see_more():
    # The bundled sample at Kitt Peak on 2027-01-01: six comets up, all fainter than 15.
    status, out, _ = run(["--start", "2027-01-01", "--wide"])
    assert status == 0 and "; 0 listed" in out
    assert out.rstrip().endswith(
        "No comet passes the limits this night: --all lists every comet with the reason it is "
        "left out; --max-mag none lifts the magnitude limit (15); --min-alt and --min-hours lower "
        "the others."
    )
    assert "No comet passes" not in run(["--start", "2027-01-01", "--max-mag", "none"])[1]
