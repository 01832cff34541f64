"""quelm-ephem's places, altitudes, Moon and events through the command,
against Skyfield with JPL DE421 and PyEphem from the same element lines
(two-body both sides), read from its CSV and JSON at full precision."""

from __future__ import annotations

import csv
import io
import json
from datetime import datetime
from pathlib import Path

import numpy as np
import pytest
from quelmkit.cli import command as cli
from quelmkit.sky import refraction
from quelmkit.sky.times import delta_t, terrestrial_time
from test_precise import CLOSE, R3, SITES, WIRTANEN, both

ephem = pytest.importorskip("ephem")
pytestmark = pytest.mark.usefixtures("own_dirs", "former_limits")
from skyfield import almanac  # noqa: E402
from skyfield.api import wgs84  # noqa: E402

NOW = datetime(2026, 12, 22, 2, 0)
ASEC = 1 / 3600
GOLDEN = Path(__file__).parent / "golden"
SHARED = Path(__file__).resolve().parents[2] / "shared" / "data"


@pytest.fixture(scope="module")
def sky():
    """Skyfield's timescale (its built-in Delta T) and DE421, no download."""
    from skyfield.api import Loader

    load = Loader(ts_path(), verbose=False)
    return load.timescale(builtin=True), load("de421.bsp")


def run(argv):
    # The references move the comets on the elements' conic: so does the
    # command here, whose orbits the planets otherwise carry.
    out, err = io.StringIO(), io.StringIO()
    status = cli.run([*argv, "--two-body"], out, err, now=NOW)
    assert status == 0, err.getvalue()
    return out.getvalue()


def csv_rows(tmp_path, line, argv):
    path = tmp_path / "els.txt"
    path.write_text(line + "\n")
    rows = list(csv.DictReader(io.StringIO(run(["-e", str(path), *argv, "--format", "csv"]))))
    assert rows
    return {k: np.array([float(r[k] or "nan") for r in rows])
            for k in rows[0] if _numeric(rows[0][k])}  # fmt: skip


def _numeric(text):
    try:
        float(text)
    except ValueError:
        return False
    return True


def site_argv(site):
    lat, lon, h = site
    return ["--lat", repr(lat), "--lon", repr(lon), "--elevation", repr(h)]


def tool_time(ts, jd_ut):
    """Skyfield's Time of the rows: the tool's TT of each UT and the UT
    itself for the Earth's rotation.  (The tool's Delta T, Espenak and
    Meeus's, is 6 s over the measured one in 2026: a time-scale question
    apart from the places.)  Over a run of days the tool's Delta T drifts
    by hundredths of a second: it is taken at the middle."""
    from skyfield.api import Loader

    dt = float(delta_t(np.median(jd_ut)))
    fixed = Loader(ts_path(), verbose=False).timescale(delta_t=dt)
    return fixed.tt_jd(terrestrial_time(jd_ut))


def ts_path():
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        import skyfield_data

        return skyfield_data.get_skyfield_data_path()


def unit(ra_h, de_deg):
    a, d = np.radians(np.asarray(ra_h) * 15), np.radians(np.asarray(de_deg))
    return np.stack([np.cos(d) * np.cos(a), np.cos(d) * np.sin(a), np.sin(d)], axis=-1)


def arcsec(a, b):
    c = np.cross(a, b)
    return np.degrees(np.arctan2(np.linalg.norm(c, axis=-1), np.sum(a * b, axis=-1))) * 3600


# (line, the rows' first and last instants UT): 46P at 0.078 AU in December
# 2018, the made-up comet through 0.048 AU.
RUNS = [
    (WIRTANEN, "2018-12-10T00:00", "2018-12-20T00:00", 0.08),
    (CLOSE, "2026-03-18T00:00", "2026-03-22T00:00", 0.051),
]


@pytest.mark.parametrize("line, start, end, nearest", RUNS, ids=["46P", "close"])
@pytest.mark.parametrize("site", SITES[:4], ids=["equator", "kitt-peak", "andes", "mauna-kea"])
def test_places_and_altitudes_against_skyfield(sky, tmp_path, line, start, end, nearest, site):
    """Astrometric and apparent places from the site within 0.5"; refracted
    altitudes within 5" above 10 deg and 30" from 3 to 10 deg of Skyfield's
    altaz() in the same air (the standard atmosphere at the elevation);
    geometric below -1 deg; the distance within 20 km."""
    ts, eph = sky
    _, comet = both(sky, line)
    argv = ["--start", start, "--end", end, "--step", "20m", "--apparent", *site_argv(site)]
    c = csv_rows(tmp_path, line, argv)
    t = tool_time(ts, c["jd_ut"])
    lat, lon, h = site
    seen = (eph["earth"] + wgs84.latlon(lat, lon, elevation_m=h)).at(t).observe(comet)
    assert c["delta_au"].min() < nearest
    np.testing.assert_allclose(c["delta_au"], seen.distance().au, rtol=0, atol=20 / 149597870.7)
    assert arcsec(unit(c["ra_j2000_h"], c["dec_j2000_deg"]), seen.position.au.T).max() < 0.5
    app = seen.apparent()
    ra, de, _ = app.radec("date")
    assert (
        arcsec(unit(c["ra_apparent_h"], c["dec_apparent_deg"]), unit(ra.hours, de.degrees)).max()
        < 0.5
    )
    alt, _, _ = app.altaz(temperature_C=10.0, pressure_mbar=float(refraction.pressure_at(h)))
    geometric, _, _ = app.altaz()
    off = np.abs(c["alt_deg"] - alt.degrees) / ASEC
    assert off[alt.degrees > 10].max() < 5
    assert off[(alt.degrees > 3) & (alt.degrees <= 10)].max() < 30
    low = geometric.degrees < -1.01
    assert low.any()
    assert (np.abs(c["alt_deg"][low] - geometric.degrees[low]) / ASEC).max() < 1


@pytest.mark.parametrize("line", [WIRTANEN, CLOSE], ids=["46P", "close"])
def test_geocentric_changes_ra_dec_only(sky, tmp_path, line):
    """--geocentric: RA/Dec from the Earth's centre (Skyfield's, 0.5"), the
    altitudes still from the site."""
    ts, eph = sky
    _, comet = both(sky, line)
    start, end = (RUNS[0] if line is WIRTANEN else RUNS[1])[1:3]
    argv = ["--start", start, "--end", end, "--step", "6h", *site_argv(SITES[1])]
    topo = csv_rows(tmp_path, line, argv)
    geo = csv_rows(tmp_path, line, [*argv, "--geocentric"])
    t = tool_time(ts, geo["jd_ut"])
    seen = eph["earth"].at(t).observe(comet)
    assert arcsec(unit(geo["ra_j2000_h"], geo["dec_j2000_deg"]), seen.position.au.T).max() < 0.5
    assert np.array_equal(geo["alt_deg"], topo["alt_deg"])
    assert arcsec(unit(geo["ra_j2000_h"], geo["dec_j2000_deg"]),
                  unit(topo["ra_j2000_h"], topo["dec_j2000_deg"])).max() > 60  # fmt: skip


def test_moon_separation_against_skyfield(sky, tmp_path):
    ts, eph = sky
    _, comet = both(sky, WIRTANEN)
    argv = ["--start", "2018-12-01T00:00", "--end", "2018-12-31T00:00", "--step", "6h"]
    c = csv_rows(tmp_path, WIRTANEN, [*argv, *site_argv(SITES[1])])
    t = tool_time(ts, c["jd_ut"])
    lat, lon, h = SITES[1]
    obs = (eph["earth"] + wgs84.latlon(lat, lon, elevation_m=h)).at(t)
    truth = obs.observe(comet).separation_from(obs.observe(eph["moon"])).degrees
    assert (np.abs(c["moon_separation_deg"] - truth) / ASEC).max() < 10


def json_nights(tmp_path, line, argv):
    path = tmp_path / "els.txt"
    path.write_text(line + "\n")
    doc = json.loads(run(["-e", str(path), "--all", *argv, "--format", "json"]))
    return doc, doc["nights"]


def utc(text):
    return None if text is None else datetime.fromisoformat(text).timestamp()


def skyfield_events(ts, eph, body, lat, lon, t0, t1, horizon, radius=0.0):
    site = eph["earth"] + wgs84.latlon(lat, lon)
    events = []
    for finder, sign in ((almanac.find_risings, 1), (almanac.find_settings, -1)):
        t, ok = finder(site, body, ts.utc(*t0), ts.utc(*t1), horizon_degrees=horizon - radius)
        events += [(x.utc_datetime().timestamp(), sign) for x in t[ok]]
    return sorted(events)


@pytest.mark.parametrize("lat", [0.0, 52.0, 66.0, -66.0])
def test_moon_rise_and_set_against_skyfield(sky, tmp_path, lat):
    """With no refraction (--pressure 0) the Moon rises when its upper limb
    meets the geometric horizon: within a minute of Skyfield's events for
    the same limb, and none that Skyfield does not find."""
    ts, eph = sky
    doc, nights = json_nights(tmp_path, WIRTANEN + "\n" + CLOSE, [
        "--start", "2026-03-01", "--nights", "30", "--lat", repr(lat), "--lon", "15",
        "--pressure", "0", "--tz", "UT"])  # fmt: skip
    assert doc["chain"]["refraction"] is None
    # The Moon's semidiameter (15.5' to 16.8'): its mean, whose spread moves
    # the events by seconds, far inside the minute.
    found = skyfield_events(ts, eph, eph["moon"], lat, 15.0, (2026, 2, 28), (2026, 4, 2),
                            0.0, 0.2725)  # fmt: skip
    for night in nights:
        for key, sign in (("moon_rise_utc", 1), ("moon_set_utc", -1)):
            ours = utc(night[key])
            # The night runs from local mean noon (lon 15: 11h UT) to the next.
            noon = datetime.fromisoformat(night["night"] + "T11:00:00+00:00").timestamp()
            theirs = [x for x, s in found if s == sign and noon <= x < noon + 86400]
            if ours is None:
                assert (
                    not theirs or abs(theirs[0] - noon) < 60 or abs(theirs[0] - noon - 86400) < 60
                )
            else:
                assert theirs and abs(ours - theirs[0]) < 60


@pytest.mark.parametrize("lat", [0.0, 52.0, -40.0])
@pytest.mark.parametrize("pressure", [0.0, 1013.25])
def test_comet_rise_and_set_against_pyephem(tmp_path, lat, pressure):
    """46P's rising and setting in the list: within 10 s of PyEphem's with
    the same pressure and temperature."""
    _, nights = json_nights(tmp_path, WIRTANEN + "\n" + CLOSE, [
        "--start", "2018-12-10", "--nights", "4", "--lat", repr(lat), "--lon", "15",
        "--pressure", repr(pressure), "--temperature", "10", "--tz", "UT"])  # fmt: skip
    body = ephem.EllipticalBody()
    body._inc, body._Om, body._om = 11.7477, 82.1572, 356.3410
    body._e, body._a = 0.65880, 1.05533 / (1 - 0.65880)
    body._M, body._epoch_M = 0.0, ephem.Date("2018/12/12.94")
    body._epoch = ephem.Date("2000/1/1.5")
    obs = ephem.Observer()
    obs.lat, obs.lon, obs.elevation = str(lat), "15", 0.0
    obs.pressure, obs.temp, obs.horizon = pressure, 10.0, "0"
    checked = 0
    for night in nights:
        for row in night["comets"]:
            if row["designation"] != "46P":
                continue
            for key, finder in (("rise_utc", obs.next_rising), ("set_utc", obs.next_setting)):
                ours = utc(row.get(key))
                if ours is None:
                    continue
                obs.date = ephem.Date(datetime.utcfromtimestamp(ours - 3600))
                theirs = ephem.Date(finder(body, use_center=True)).datetime()
                theirs = theirs.replace(tzinfo=None)
                assert abs(ours - (theirs - datetime(1970, 1, 1)).total_seconds()) < 10
                checked += 1
    assert checked >= 6


def altitudes_in_sky(text):
    """Every altitude the run prints, as numbers."""
    rows = list(csv.DictReader(io.StringIO(text)))
    keys = [k for k in rows[0] if k.endswith("alt_deg") or k.startswith("alt")]
    values = [float(r[k]) for r in rows for k in keys if r[k] not in ("", "nan")]
    return np.array(values), rows


@pytest.mark.skipif(not (SHARED / "CometEls-2026-09-22.txt").exists(), reason="no shared data")
@pytest.mark.parametrize("chain", [[], ["--library-chain"]], ids=["precise", "library"])
def test_c2014_r3_stays_in_the_sky(chain):
    """The whole file at 52 deg on 2026-05-05: C/2014 R3 passes a geometric
    -5 deg; no best altitude, listed or not, leaves [-90, 90]."""
    text = run(["-e", str(SHARED / "CometEls-2026-09-22.txt"), "--lat", "51.979406856", "--lon",
                "15", "--start", "2026-05-05", "--all", "--format", "csv", *chain])  # fmt: skip
    values, rows = altitudes_in_sky(text)
    assert len(values) and np.all(np.abs(values) <= 90)
    (r3,) = [r for r in rows if r["designation"] == "C/2014 R3"]
    assert r3["observable"] == "false"


@pytest.mark.parametrize("chain", [[], ["--library-chain"]], ids=["precise", "library"])
def test_a_sweep_of_latitudes_never_leaves_the_sky(tmp_path, chain):
    """C/2014 R3 in the list at latitudes 2' apart around the case above:
    its highest point in the dark window sweeps through a geometric -5 deg,
    where objaltaaz's refraction runs away; and every refracted altitude of
    a dense sweep of geometric ones stays in the sky."""
    from quelmkit.plan import comet_track
    from quelmkit.sky.topocentric import Air

    path = tmp_path / "els.txt"
    path.write_text(R3 + "\n" + WIRTANEN + "\n")
    highest = []
    for lat in np.arange(51.5, 52.5, 1 / 30):
        argv = ["-e", str(path), "--all", "--start", "2026-05-05", "--lat", repr(float(lat))]
        doc = json.loads(run([*argv, "--lon", "15", "--format", "json", *chain]))
        (r3,) = [c for c in doc["nights"][0]["comets"] if c["designation"] == "C/2014 R3"]
        assert r3["observable"] is False and r3["best_alt_deg"] is None
        highest.append(r3["max_alt_dark_deg"])
    assert min(highest) < -5.2 and max(highest) > -4.9 and max(np.abs(highest)) <= 90
    h = np.linspace(-90, 90, 180001)
    air = None if chain else Air.of_site(0.0)
    alt = comet_track.refracted(h, air)
    assert np.all(np.abs(alt) <= 90) and np.all(np.abs(alt - h) <= 1)
    if air is not None:  # Bennett's only above a geometric -1 deg
        assert np.all(alt[h < -1.01] == h[h < -1.01])


def test_the_library_chain_reproduces_the_former_output():
    """--library-chain gives the library's own places, byte for byte as
    the tool printed them before the precise chain (a saved CSV run)."""
    want = (Path(__file__).parent / "data" / "library-chain-ephem-nightly-csv.txt").read_text()
    got = run(["12P", "--start", "2024-03-01", "--nights", "5", "--format", "csv",
               "--library-chain", "--site", "kitt-peak"])  # fmt: skip
    assert got == want.split("--- stdout\n", 1)[1].split("--- stderr", 1)[0]
