"""quelm-ephem's orbits carried by the planets: the default, --two-body,
the header, the comets that cannot be carried, the cache, and old element
files against later ones."""

import csv
import dataclasses
import importlib.util
import io
import math
from datetime import datetime
from pathlib import Path

import numpy as np
import pytest
from quelmkit import api
from quelmkit.cli import command as cli
from quelmkit.plan import motion
from quelmkit.sky import perturbed
from quelmkit.sky.elements import parse_line

pytestmark = [
    pytest.mark.skipif(perturbed.unavailable() is not None, reason="no rebound"),
    pytest.mark.usefixtures("former_limits", "wide_text"),
]

ROOT = Path(__file__).resolve().parents[1]
SHARED = ROOT.parent / "shared" / "data"
_spec = importlib.util.spec_from_file_location("golden", ROOT / "tools" / "golden.py")
golden = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(golden)

NOW = datetime(2026, 12, 22, 2, 0)
PERTURBED = (
    "Orbits: perturbed by the planets (REBOUND IAS15, DE421 planets, IAU 2009 masses) from "
    "each comet's epoch; non-gravitational forces not modelled."
)
LIBRARY_CHAIN = (
    "Library chain: Earth and Sun from sunpos, Moon from moonpos, Alt/Az from the mean "
    "place of date, objaltaaz's sea-level refraction."
)
TWO_BODY = "Orbits: two-body from each comet's elements (--two-body), without the planets' pull."
# A sungrazer of the 2026-01-03 file with q 0.001 AU, inside the Sun (0.00465 AU).
PLUNGER = (
    "    CK24S010  2024 10 28.4134  0.001000  0.999907   70.1146  348.3493  142.2394  20260103"
    "  15.5  4.0  C/2024 S1 (ATLAS)                                        MPC188412"
)


def run(argv):
    out, err = io.StringIO(), io.StringIO()
    status = cli.run(argv, out, err, now=NOW)
    return status, out.getvalue(), err.getvalue()


def rows(text):
    return list(csv.DictReader(io.StringIO(text)))


@pytest.mark.parametrize("name", ["ephem-nightly", "list-tonight"])
def test_two_body_prints_what_the_tool_printed_before(name):
    # The outputs of these runs before orbits were carried (and places came
    # from the library's chain); --two-body adds only the header line that
    # says so, and --library-chain the line that names that chain (every
    # text column, as they were).
    argv, now = golden.RUNS[name]
    want = (ROOT / "tests" / "support" / "two_body" / (name + ".txt")).read_text()
    # With the list's limits of then.
    former = ["--min-alt", "0", "--min-hours", "0"]
    former += ["--max-mag", "none"] if "list" in name else []
    got = golden.run([*argv, *former, "--two-body", "--library-chain", "--wide"], now).decode()
    assert TWO_BODY + "\n" in got
    got = got.replace(TWO_BODY + "\n", "", 1)
    assert got.replace(LIBRARY_CHAIN + "\n", "", 1) == want


def test_a_comet_far_from_its_epoch_is_carried_to_the_night():
    # 12P's sample elements osculate 2026-10-31; rows in April 2024.
    argv = ["12P", "--start", "2024-04-10T03:00", "--step", "1h", "--end", "2024-04-10T05:00"]
    argv += ["--format", "csv"]
    _, out, err = run(argv)
    _, old, old_err = run([*argv, "--two-body"])
    comet = api.select(api.read_comets(), "12P")[0]
    jd = np.array([float(r["jd_ut"]) for r in rows(out)])
    kitt = api.site("kitt-peak")
    (night,) = set(motion.evenings(jd, kitt.lon).tolist())
    (mid,) = motion.midpoints_tt(np.array([night]), kitt.lon)
    (carried,) = perturbed.carry([comet], float(mid))
    assert carried.how == "perturbed"
    lib = api.ephemeris(carried.comet, jd, kitt, motion="two-body")
    assert [float(r["ra_j2000_h"]) for r in rows(out)] == lib["ra"][0].tolist()
    assert [float(r["dec_j2000_deg"]) for r in rows(out)] == lib["de"][0].tolist()
    two = api.ephemeris(comet, jd, kitt, motion="two-body")
    assert [float(r["ra_j2000_h"]) for r in rows(old)] == two["ra"][0].tolist()
    # The planets' pull over 2.5 years moves 12P's RA by 54" here (measured).
    shift = abs(lib["ra"][0][0] - two["ra"][0][0]) * 15 * 3600
    assert shift > 30
    assert "non-gravitational forces" in err and "two-body orbit" in old_err


def test_the_header_says_how_the_orbits_were_carried():
    _, out, _ = run(["12P", "--start", "2024-03-01", "--nights", "2"])
    assert PERTURBED in out.splitlines()
    _, out, _ = run(["12P", "--start", "2024-03-01", "--nights", "2", "--two-body"])
    assert TWO_BODY in out.splitlines()
    _, out, _ = run(["12P", "--start", "2024-03-01", "--nights", "2", "--format", "json"])
    import json

    doc = json.loads(out)
    assert doc["orbits"] == {"motion": "perturbed", "text": PERTURBED}
    assert doc["comets"][0]["motion"] == "perturbed"


def test_without_rebound_the_run_is_two_body_and_says_so(monkeypatch):
    monkeypatch.setattr(perturbed, "unavailable", lambda: "perturbed motion needs rebound")
    status, out, err = run(["12P", "--start", "2024-03-01", "--nights", "2"])
    assert status == 0
    assert "Orbits: two-body from each comet's elements; perturbed motion needs rebound." in out
    assert err.count("perturbed motion needs rebound; the orbits are two-body") == 1
    _, old, _ = run(["12P", "--start", "2024-03-01", "--nights", "2", "--two-body"])
    assert out.splitlines()[6:] == old.splitlines()[6:]


def test_a_comet_that_cannot_be_carried_has_its_line_and_two_body_rows(tmp_path):
    els = tmp_path / "els.txt"
    sample = (ROOT / "python" / "quelmkit" / "data" / "comets.txt").read_text()
    els.write_text(sample.splitlines()[0] + "\n" + PLUNGER + "\n")
    plunger = parse_line(PLUNGER)
    assert plunger.q == 0.001
    argv = ["-e", str(els), "--start", "2024-06-01", "--nights", "2", "--all"]
    status, out, err = run(argv)
    assert status == 0
    line = [ln for ln in err.splitlines() if "C/2024 S1" in ln]
    assert len(line) == 1 and "cannot be followed" in line[0] and "two-body" in line[0]
    assert "Two-body: 1 comet(s) the integrator could not carry." in out
    listed = [ln for ln in out.splitlines() if ln.startswith("C/2024 S1")]
    assert listed and all(ln.rstrip().endswith("two-body") for ln in listed)
    # Its rows are the two-body places of its elements.
    _, old, _ = run([*argv, "--two-body", "--format", "csv"])
    _, new, _ = run([*argv, "--format", "csv"])
    pick = lambda t: [r for r in rows(t) if r["designation"] == "C/2024 S1"]
    assert pick(new) == pick(old)
    _, eph, _ = run(["C/2024 S1", "-e", str(els), "--start", "2024-06-01", "--nights", "2"])
    assert "two-body: not carried by the integrator" in eph


def test_a_3i_like_line_twenty_years_off_ends_in_a_place_or_a_line(tmp_path):
    line = (
        "0003I         2025 10 29.4827  1.356487  6.139686  128.0071  322.1547  175.1129  20251121"
        "  11.8  4.0  3I/ATLAS                                                 MPEC 2025-YF1"
    )
    els = tmp_path / "els.txt"
    els.write_text(line + "\n")
    status, out, err = run(["3I", "-e", str(els), "--start", "2045-11-21", "--format", "csv"])
    assert status == 0
    (row,) = rows(out)
    assert math.isfinite(float(row["ra_j2000_h"])) and float(row["r_au"]) > 50


def test_the_list_uses_the_cache_and_ignores_a_damaged_one(tmp_path, monkeypatch):
    cache = tmp_path / "cache"
    monkeypatch.setenv("QUELM_CACHE_DIR", str(cache))
    argv = ["--start", "2024-06-01", "--all", "--format", "csv"]
    _, first, _ = run(argv)
    (stored,) = cache.glob("carried-*.json")
    real = perturbed.carry_dates

    def refuse(*a, **k):
        raise AssertionError("carried again")

    monkeypatch.setattr(perturbed, "carry_dates", refuse)
    monkeypatch.setattr(perturbed, "carry", refuse)
    assert run(argv)[1] == first
    monkeypatch.setattr(perturbed, "carry_dates", real)
    monkeypatch.setattr(perturbed, "carry", lambda c, t: real(c, [t])[0])
    for damage in (b"", b"{not json", stored.read_bytes().replace(b'"perturbed"', b'"bent"', 1)):
        stored.write_bytes(damage)
        assert run(argv)[1] == first
    # The run wrote a good file again.
    assert b'"perturbed"' in stored.read_bytes()


# Comets of the 2024-09-07 file at the 2026-01-03 file's epoch, geocentric,
# against the later file's place (measured: 0.37", 0.53", 1.40", 0.13",
# 0.26", 0.33"; two-body 30", 7.9", 32", 50", 26", 37").  13P (8") and
# 67P (3") are left out: their orbits were refined between the files.
OLD_AGAINST_NEW = ["2P", "12P", "29P", "10P", "81P", "141P"]


@pytest.mark.skipif(not (SHARED / "CometEls-2024-09-07.txt").is_file(), reason="no MPC files")
def test_an_old_file_gives_the_places_a_later_file_gives():
    def place(name, comet, *extra):
        argv = [comet, "-e", str(SHARED / name), "--start", "2026-01-03T00:00"]
        argv += ["--end", "2026-01-03T00:00", "--format", "csv", "--geocentric", *extra]
        (row,) = rows(run(argv)[1])
        return np.radians(float(row["ra_j2000_h"]) * 15), np.radians(float(row["dec_j2000_deg"]))

    def apart(a, b):
        (a1, d1), (a2, d2) = a, b
        c = np.sin(d1) * np.sin(d2) + np.cos(d1) * np.cos(d2) * np.cos(a1 - a2)
        return math.degrees(math.acos(min(1.0, c))) * 3600

    for comet in OLD_AGAINST_NEW:
        new = place("CometEls-2026-01-03.txt", comet)
        carried = apart(place("CometEls-2024-09-07.txt", comet), new)
        conic = apart(place("CometEls-2024-09-07.txt", comet, "--two-body"), new)
        assert carried < 2.0 and carried < conic / 5, (comet, carried, conic)


def test_the_api_takes_the_same_choice():
    comet = api.select(api.read_comets(), "12P")
    a = api.ephemeris(comet, "2024-04-10T03:00", "kitt-peak")
    b = api.ephemeris(comet, "2024-04-10T03:00", "kitt-peak", motion="two-body")
    assert a["ra"][0, 0] != b["ra"][0, 0]
    n = api.night(comet, "2024-04-09", "kitt-peak", motion="two-body")
    assert np.isfinite(n["ra"][0])
    with pytest.raises(ValueError, match="motion is one of"):
        api.night(comet, "2024-04-09", "kitt-peak", motion="n-body")
    bad = dataclasses.replace(parse_line(PLUNGER))
    with pytest.warns(RuntimeWarning, match="C/2024 S1: the planets' perturbations"):
        api.ephemeris(bad, "2024-06-01T03:00", "kitt-peak")
