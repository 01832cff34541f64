"""quelm-lightcurve: the ICQ record reader, the reduction, the fits and the
command."""

from __future__ import annotations

import io
import json
import math
import os
import re
import warnings

import numpy as np
import pytest
import quelm3
from quelmkit.api import read_comets, select
from quelmkit.data.sites import SITES
from quelmkit.lightcurve import analysis, command, icq, synthetic
from quelmkit.lightcurve.fit import FitError, fit
from quelmkit.lightcurve.reduce import Columns, reduce
from quelmkit.sky.photometry import Scattering
from quelmkit.sky.times import calendar_jd

COMETS = read_comets()
PONS_BROOKS = select(COMETS, "12P")[0]  # elliptic, perihelion 2024-04-21, q 0.78 AU
TSUCHINSHAN = select(COMETS, "C/2023 A3")[0]  # near-parabolic, perihelion 2024-09-27


def record(**cols: str) -> str:
    """An 80-column record: a good one, with the fields given put in their
    columns (as the text, right-aligned in the field)."""
    base = {
        "designation": " 12P", "year": "2024", "month": "03", "day": "15.82",
        "method": "S", "magnitude": " 5.3", "reference": "TK", "aperture": " 10.0",
        "instrument": "B", "focal_ratio": " 5", "power": "  25", "coma": "  6.5",
        "dc": "5", "publication": "ICQ XX", "observer": "ABC01",
    }  # fmt: skip
    base.update(cols)
    chars = [" "] * 80
    for name, text in base.items():
        f = icq.FIELD[name]
        width = f.last - f.first + 1
        text = text.ljust(width) if name in ("designation", "day", "reference") else text
        chars[f.first - 1 : f.last] = list(text.rjust(width)[:width])
    return "".join(chars)


# --- the record ------------------------------------------------------------------


def test_a_whole_record_reads_every_field():
    e = icq.parse_record(record(), 7)
    assert (e.comet, e.method, e.magnitude, e.reference, e.observer) == (
        "12P", "S", 5.3, "TK", "ABC01")  # fmt: skip
    assert e.jd == calendar_jd(2024, 3, 15.82)
    assert (e.aperture, e.instrument, e.focal_ratio, e.power) == (10.0, "B", 5, 25)
    assert (e.coma, e.dc, e.publication, e.lineno) == (6.5, 5, "ICQ XX", 7)
    assert e.measured and not e.extinction_corrected


@pytest.mark.parametrize(
    "cols, attr, value",
    [
        ({"designation": "  1P"}, "comet", "1P"),
        ({"designation": " 73Pc"}, "comet", "73P-C"),
        ({"designation": "2023A3"}, "comet", "2023 A3"),
        ({"designation": "C2023A3"}, "comet", "C/2023 A3"),
        ({"designation": "2019Y4b"}, "comet", "2019 Y4-B"),
        ({"day": "15.825"}, "jd", calendar_jd(2024, 3, 15.825)),
        ({"note": "*"}, "extinction_corrected", True),
        ({"note": "!"}, "extinction_corrected", False),
        ({"method": "B"}, "method", "B"),
        ({"limit": "["}, "limit", True),
        ({"limit": "<"}, "limit", True),
        ({"uncertain": ":"}, "uncertain", True),
        ({"magnitude": "12.4"}, "magnitude", 12.4),
        ({"magnitude": "-1.2"}, "magnitude", -1.2),
        ({"reference": "AA"}, "reference", "AA"),
        ({"aperture": "     "}, "aperture", None),
        ({"coma_flag": "&"}, "coma_flag", "&"),
        ({"dc": "6/"}, "dc_uncertain", True),
        ({"tail": "1.25"}, "tail", 1.25),
        ({"tail": " 30", "tail_unit": "m"}, "tail", 0.5),
        ({"tail_pa": "245"}, "tail_pa", 245.0),
    ],
    ids=lambda v: str(v)[:24] if not isinstance(v, dict) else "-".join(v),
)
def test_each_field_and_flag(cols, attr, value):
    e = icq.parse_record(record(**cols))
    assert getattr(e, attr) == value
    if attr in ("limit", "uncertain"):
        assert not e.measured


@pytest.mark.parametrize(
    "line, message",
    [
        (record()[:30], "short record"),
        (record(designation="XYZ"), "not a designation"),
        (record(month="13"), "month 13"),
        (record(day="00.50"), "day 0.5"),
        (record(year="1599"), "year 1599"),
        (record(magnitude="5.x"), "magnitude '5.x'"),
        (record(magnitude="    "), "magnitude (columns 29-32) is blank"),
        (record(method="s"), "method 's'"),
        (record(limit="("), "limit flag '('"),
        (record(uncertain="?"), "uncertain flag '?'"),
        (record(observer="     "), "observer code"),
        (record(dc="x"), "degree of condensation"),
        (record(aperture=" 1O.0"), "aperture"),
    ],
    ids=["short", "designation", "month", "day", "year", "magnitude", "no magnitude",
         "method", "limit", "uncertain", "observer", "dc", "aperture"],
)  # fmt: skip
def test_malformed_records_name_the_field(line, message):
    with pytest.raises(icq.RecordError) as info:
        icq.parse_record(line, 12)
    assert message in str(info.value)
    assert str(info.value).startswith("line 12: ")


# Syntax the fixed columns never hold, which float(), int(), isdigit and
# isalpha take: other scripts' digits, exponents, underscores, nan and inf,
# letters past A-Z; and values outside a field's range or the month.
@pytest.mark.parametrize(
    "cols, message",
    [
        ({"magnitude": "\uff15.3"}, "magnitude"),  # full-width 5
        ({"magnitude": "\u0665.3"}, "magnitude"),  # Arabic-Indic 5
        ({"magnitude": " 1e1"}, "magnitude '1e1'"),
        ({"magnitude": "1_55"}, "magnitude '1_55'"),
        ({"magnitude": " nan"}, "magnitude 'nan'"),
        ({"aperture": "  inf"}, "aperture 'inf'"),
        ({"aperture": "1_5.5"}, "aperture '1_5.5'"),
        ({"aperture": "-10.0"}, "aperture -10.0 (columns 36-40) is outside 0 to 1000"),
        ({"year": "\uff12024"}, "year"),
        ({"day": "1\u0665.82"}, "day"),
        ({"power": " 2_5"}, "power"),
        ({"coma": " -6.5"}, "coma -6.5"),
        ({"tail": "-1.2"}, "tail -1.2"),
        ({"tail_pa": "400"}, "tail_pa 400"),
        ({"dc": "\u0665"}, "degree of condensation"),
        ({"method": "\u00c4"}, "method '\u00c4'"),
        ({"method": "\u03a3"}, "method '\u03a3'"),
        ({"designation": " \uff11\uff12P"}, "not a designation"),
        ({"month": "02", "day": "31.50"}, "day 31.5 (columns 20-25) is not 1 to 30 (29 days"),
        ({"month": "02", "day": "29.50", "year": "2023"}, "not 1 to 29 (28 days"),
        ({"month": "04", "day": "31.00"}, "not 1 to 31 (30 days"),
    ],
    ids=lambda v: "-".join(f"{k}={t!a}" for k, t in v.items()) if isinstance(v, dict) else "",
)
def test_numbers_are_the_records_own_ascii_syntax(cols, message):
    with pytest.raises(icq.RecordError, match=re.escape(message)):
        icq.parse_record(record(**cols))


def test_the_last_moments_of_a_month_are_still_that_month():
    e = icq.parse_record(record(month="02", day="29.99"))  # 2024 is a leap year
    assert e.jd == calendar_jd(2024, 2, 29.99) < calendar_jd(2024, 3, 1)


def test_the_stream_reports_bad_lines_by_number_and_keeps_the_rest():
    lines = [
        "# COBS export", "", record(), "garbage", record(magnitude="9.x"),
        "x" * 5000, record(limit="["), record(designation="C2023A3"),
    ]  # fmt: skip
    items = list(icq.iter_records(io.StringIO("\n".join(lines) + "\n")))
    got = [(type(i).__name__, i.lineno) for i in items]
    assert got == [("Estimate", 3), ("RecordError", 4), ("RecordError", 5),
                   ("RecordError", 6), ("Estimate", 7), ("Estimate", 8)]  # fmt: skip
    assert "long line (5001 characters" in str(items[3])


def test_the_stream_counts_problems_past_the_cap_and_reads_latin_1():
    bad = "\n".join(["bad"] * 25) + "\n"
    items = list(icq.iter_records(io.StringIO(bad)))
    assert len(items) == icq.MAX_PROBLEMS + 1
    assert str(items[-1]) == "and 5 more malformed records"
    raw = record(observer="M\xdcL01").encode("latin-1")
    (e,) = icq.iter_records(io.BytesIO(raw))
    assert e.observer == "M\xdcL01"


def test_control_characters_in_a_message_are_escaped():
    (problem,) = icq.iter_records(io.StringIO(record(designation="\x1b[2J") + "\n"))
    assert "\x1b" not in str(problem) and "\\x1b" in str(problem)


def test_written_records_read_back():
    e = icq.Estimate("12P", 2460400.99996, 5.3, "M", True, False, "AA", "XYZ02", True)
    line = icq.format_record(e, synthetic.field_of(PONS_BROOKS))
    back = icq.parse_record(line)
    assert len(line) == 80
    assert (back.comet, back.limit, back.extinction_corrected, back.observer) == (
        "12P", True, True, "XYZ02")  # fmt: skip
    assert abs(back.jd - e.jd) < 0.0006  # three decimals of a day; 23:59:59.9 is the next day


# --- the reduction ----------------------------------------------------------------


def _columns(lines):
    cols = Columns()
    for line in lines:
        cols.add(icq.parse_record(line))
    return cols


def _skyfield():
    skyfield_data = pytest.importorskip("skyfield_data")
    from skyfield.api import Loader, load_file

    path = skyfield_data.get_skyfield_data_path()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the Earth-orientation file's expiry: not used
        ts = Loader(path).timescale(builtin=True)
    return load_file(os.path.join(path, "de421.bsp")), ts


# The Earth-orientation file's expiry: Skyfield's UT1 is not used here (ut1_jd).
@pytest.mark.filterwarnings("ignore:The file finals2000A.all has expired")
@pytest.mark.parametrize("comet", [PONS_BROOKS, TSUCHINSHAN], ids=lambda c: c.designation)
def test_reduction_agrees_with_skyfield_and_de421(comet):
    """r and Delta from Skyfield's two-body comet orbit in DE421's solar
    system, the formula by hand: within 0.01 mag per estimate (measured:
    under 1e-4 mag; Delta to 4e-5, r to 1e-6 relative)."""
    eph, ts = _skyfield()
    from skyfield.constants import GM_SUN_Pitjeva_2005_km3_s2 as GM_SUN
    from skyfield.data import mpc

    with open(_sample_path(), encoding="utf-8") as f:
        line = next(ln for ln in f if comet.label in ln)
    orbit = mpc.comet_orbit(mpc.load_comets_dataframe(io.BytesIO(line.encode())).iloc[0], ts,
                            GM_SUN)  # fmt: skip
    jd = np.linspace(comet.tp - 150, comet.tp + 120, 40)
    lines = synthetic.records(comet, jd, synthetic.Truth(6.0, 4.0, noise=0.4), seed=3)
    red = reduce(comet, _columns(lines), motion="two-body")
    sun, earth = eph["sun"], eph["earth"]
    t = ts.ut1_jd(red.jd)
    seen = earth.at(t).observe(sun + orbit)
    emitted = ts.tt_jd(t.tt - seen.light_time)
    r = np.linalg.norm((sun + orbit).at(emitted).position.au - sun.at(emitted).position.au, axis=0)
    by_hand = red.magnitude - 5 * np.log10(seen.distance().au)
    assert np.max(np.abs(red.reduced - by_hand)) < 0.01
    assert np.max(np.abs(red.r / r - 1)) < 1e-4
    assert np.max(np.abs(2.5 * 4.0 * np.log10(red.r / r))) < 0.01


def test_the_reduction_follows_the_orbit_carried_to_each_night():
    """By default each estimate's r and Delta are those of the elements
    carried by the planets to the middle of its night, as quelm-ephem
    carries them; the sample's 12P osculates in 2026, estimates in 2024."""
    pytest.importorskip("rebound")
    from quelmkit.plan import motion
    from quelmkit.sky import perturbed
    from quelmkit.sky.places import Orbits, comet_place

    jd = np.array([2460380.3, 2460380.4, 2460410.2])
    lines = synthetic.records(PONS_BROOKS, jd, synthetic.Truth(6.0, 4.0, noise=0.1), seed=1)
    red = reduce(PONS_BROOKS, _columns(lines))
    two = reduce(PONS_BROOKS, _columns(lines), motion="two-body")
    assert (red.motion, two.motion) == ("perturbed", "two-body")
    nights = motion.evenings(red.jd, 0.0)
    for k, night in enumerate(nights):
        (mid,) = motion.midpoints_tt(np.array([night]), 0.0)
        (carried,) = perturbed.carry([PONS_BROOKS], float(mid))
        place = comet_place(Orbits.of([carried.comet]), red.jd[k : k + 1])
        # One integration to all the nights against one to this night alone:
        # the same orbit to the integrator's last digits.
        assert float(np.asarray(place.delta).reshape(-1)[0]) == pytest.approx(
            red.delta[k], rel=1e-12
        )
    # Two and a half years from the epoch the planets move 12P by far more
    # than the reduction's rounding: about 1e-4 AU in Delta here.
    assert np.max(np.abs(red.delta - two.delta)) > 1e-5


def _sample_path():
    from quelmkit.sky.elements import SAMPLE

    return SAMPLE


@pytest.mark.parametrize("model", ["dust", "forward"])
def test_the_phase_correction_is_the_library_routines(model):
    jd = np.linspace(PONS_BROOKS.tp - 100, PONS_BROOKS.tp + 60, 12)
    lines = synthetic.records(PONS_BROOKS, jd, synthetic.Truth(5, 6, noise=0.0))
    plain = reduce(PONS_BROOKS, _columns(lines))
    red = reduce(PONS_BROOKS, _columns(lines), phase=model)
    s = Scattering()
    for k, angle in enumerate(red.phase):
        want = (-quelm3.phasemag(angle) if model == "dust"
                else quelm3.fwscmag(angle, s.d2g, s.gf, s.gb, s.kk))  # fmt: skip
        assert red.phase_correction[k] == want
    assert np.array_equal(red.reduced, plain.reduced - red.phase_correction)


def test_extinction_is_extcalc_at_the_comets_altitude_and_only_where_not_done():
    from quelmkit.sky.places import Orbits, comet_place, horizontal

    site = SITES["kitt-peak"]
    day = calendar_jd(2024, 3, 15) + np.arange(0, 1, 1 / 48)
    p = comet_place(Orbits.of([PONS_BROOKS]), day)
    _, alt = horizontal(day, p.ra_date.ravel(), p.de_date.ravel(), site.lat, site.lon)
    jd = np.concatenate([day[alt > 10][:4], day[alt < -5][:1]])  # four up, one down
    lines = synthetic.records(PONS_BROOKS, jd, synthetic.Truth(5, 6, noise=0.0))
    lines[1] = lines[1][:25] + "*" + lines[1][26:]  # corrected by the observer already
    red = reduce(PONS_BROOKS, _columns(lines), site=site, coefficient=0.1, motion="two-body")
    p = comet_place(Orbits.of([PONS_BROOKS]), red.jd)
    _, alt = horizontal(red.jd, p.ra_date.ravel(), p.de_date.ravel(), site.lat, site.lon)
    assert red.extinction[1] == 0
    for k in (0, 2, 3):
        assert alt[k] > 0
        assert red.extinction[k] == quelm3.extcalc(0.1, alt[k], site.elevation)
    assert alt[4] < 0 and red.reason[4] == "below horizon" and not red.fitted[4]
    plain = reduce(PONS_BROOKS, _columns(lines), motion="two-body")
    assert np.allclose(plain.reduced[:4] - red.reduced[:4], red.extinction[:4], atol=1e-12, rtol=0)


def test_observer_sites_take_precedence_over_the_common_site():
    jd = calendar_jd(2024, 3, 15) + np.array([0.10, 0.10])
    lines = synthetic.records(PONS_BROOKS, jd, synthetic.Truth(5, 6, noise=0.0, observers=1))
    lines[1] = lines[1][:75] + "ZZZ01"
    red = reduce(PONS_BROOKS, _columns(lines), site=SITES["kitt-peak"],
                 observer_sites={"ZZZ01": SITES["la-palma"]})  # fmt: skip
    at_kitt_peak = reduce(PONS_BROOKS, _columns(lines), site=SITES["kitt-peak"])
    k = int(np.flatnonzero(red.observer == "ZZZ01")[0])
    assert red.extinction[1 - k] == at_kitt_peak.extinction[1 - k]
    assert red.extinction[k] != at_kitt_peak.extinction[k] or red.reason[k] == "below horizon"


# --- the fits -------------------------------------------------------------------


def _result(truth, count=500, seed=0, **options):
    jd = np.sort(
        np.random.default_rng(seed + 1000).uniform(
            PONS_BROOKS.tp - 200, PONS_BROOKS.tp + 150, count
        )
    )
    lines = synthetic.records(PONS_BROOKS, jd, truth, seed=seed)
    (r,) = analysis.light_curve([io.StringIO("\n".join(lines))], [PONS_BROOKS], **options)
    return r


def _fits(r):
    return {(f.arc, f.method): f for f in r.fits}


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_clean_fits_recover_H_and_n_within_their_uncertainty(seed):
    r = _result(synthetic.Truth(5.0, 6.0, noise=0.3), seed=seed, bootstrap=100)
    for f in r.fits:
        for value, truth, err, boot in (
            (f.H, 5.0, f.H_err, f.H_boot),
            (f.n, 6.0, f.n_err, f.n_boot),
        ):
            assert abs(value - truth) < 3 * err, f
            assert 0.7 < boot / err < 1.4  # the bootstrap and the standard error agree
        assert abs(f.scatter - 0.3) < 0.05


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_the_robust_fit_resists_ten_percent_outliers_where_least_squares_does_not(seed):
    # Outliers all brighter by 1.5-3 mag (a comparison star misread): least
    # squares is pulled by some 0.2 mag, the robust fit rejects them.
    truth = synthetic.Truth(5.0, 6.0, noise=0.3, outliers=0.1, outlier_sign=-1)
    fits = _fits(_result(truth, seed=seed, arcs="all", bootstrap=100))
    lsq, huber = fits["all", "lsq"], fits["all", "huber"]
    assert abs(huber.H - 5.0) < 3 * huber.H_err and abs(huber.n - 6.0) < 3.5 * huber.n_err
    # The curves in the middle of the fitted range, against the true one (mag).
    middle = np.mean(huber.log_r)
    truth_mid = 5.0 + 15.0 * middle
    assert abs(huber.H + 2.5 * huber.n * middle - truth_mid) < 0.05
    assert lsq.H + 2.5 * lsq.n * middle - truth_mid < -0.15
    assert 35 <= huber.rejected <= 70 and lsq.rejected == 0  # 50 outliers drawn
    assert huber.outliers >= huber.rejected


def test_limits_and_uncertain_estimates_are_never_fitted():
    truth = synthetic.Truth(5.0, 6.0, limits=0.1, uncertain=0.1)
    r = _result(truth, bootstrap=0)
    counts = r.counts()
    assert counts["limit"] > 20 and counts["uncertain"] > 20
    assert counts["fitted"] == counts["read"] - counts["limit"] - counts["uncertain"]
    assert _fits(r)["all", "lsq"].used == counts["fitted"]
    # Moving every limit 5 mag changes nothing fitted.
    red = r.reduced
    moved = fit(red.log_r[red.fitted], red.reduced[red.fitted], "lsq", bootstrap=0)
    assert moved.H == _fits(r)["all", "lsq"].H


def test_arcs_split_at_perihelion():
    r = _result(synthetic.Truth(5.0, 6.0), bootstrap=0)
    fits = _fits(r)
    pre, post = fits["pre", "lsq"], fits["post", "lsq"]
    red = r.reduced
    assert pre.used + post.used == fits["all", "lsq"].used
    assert pre.used == int((red.fitted & red.pre).sum())
    assert np.all(red.jd[red.pre] < red.jd[~red.pre].min())


def test_offsets_recover_each_observers_bias():
    truth = synthetic.Truth(5.0, 6.0, noise=0.2, observers=5, offset_spread=0.4)
    r = _result(truth, count=800, seed=4, arcs="all", fits=("lsq",), offsets=True, bootstrap=50)
    f = r.fits[0]
    rng = np.random.default_rng(4)
    rng.integers(0, 5, 800)
    drawn = rng.normal(0, 0.4, 5)  # the offsets the records were made with
    codes = [f"OBA{k:02d}" for k in range(5)]
    got = {o.observer: o for o in f.observers}
    counts = np.array([got[c].count for c in codes])
    centred = drawn - np.sum(drawn * counts) / counts.sum()
    for c, want in zip(codes, centred):
        assert abs(got[c].offset - want) < 3 * got[c].offset_err
    assert abs(f.H - (5.0 + np.sum(drawn * counts) / counts.sum())) < 3 * f.H_err
    assert f.scatter < 0.25  # the offsets' spread is gone from the residuals


@pytest.mark.parametrize(
    "x, y, message",
    [([0.1, 0.2], [5, 6], "needs 3"), ([0.1] * 5, [5, 6, 5, 6, 5], "one distance")],
)
def test_fits_that_cannot_be_made_say_why(x, y, message):
    with pytest.raises(FitError, match=message):
        fit(x, y)


def test_the_bootstrap_repeats_with_its_seed():
    x = np.linspace(0, 0.5, 60)
    y = 5 + 15 * x + np.random.default_rng(0).normal(0, 0.3, 60)
    a, b, c = (fit(x, y, bootstrap=50, seed=s) for s in (1, 1, 2))
    assert a.H_boot == b.H_boot and a.H_boot != c.H_boot


# --- the command ------------------------------------------------------------------


@pytest.fixture()
def records_file(tmp_path):
    truth = synthetic.Truth(5.0, 6.0, outliers=0.05, limits=0.05, uncertain=0.05)
    jd = np.sort(np.random.default_rng(7).uniform(PONS_BROOKS.tp - 150, PONS_BROOKS.tp + 100, 300))
    lines = synthetic.records(PONS_BROOKS, jd, truth, seed=8)
    lines.insert(10, "this is not a record")
    lines.append(record(designation="2099Y9"))  # no such comet in the elements
    path = tmp_path / "cobs.txt"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return path


@pytest.fixture()
def isolated(tmp_path, monkeypatch):
    monkeypatch.setenv("QUELM_CONFIG", os.devnull)
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    monkeypatch.setenv("QUELM_CACHE_DIR", str(tmp_path / "cache"))


def _run(args, capsys):
    status = command.main([str(a) for a in args])
    out, err = capsys.readouterr()
    return status, out, err


def test_the_command_reports_bad_records_and_unknown_comets(records_file, isolated, capsys):
    status, out, err = _run([records_file, "--bootstrap", "20"], capsys)
    assert status == 0
    assert f"quelm-lightcurve: {records_file} line 11: short record (20 characters)" in err
    assert "1 estimates of '2099 Y9' skipped: no comet matches" in err
    assert "12P/Pons-Brooks" in out and "after perihelion" in out and "huber" in out


def test_json_names_H_and_n_with_their_uncertainties(records_file, isolated, capsys):
    status, out, _ = _run([records_file, "--format", "json", "--bootstrap", "20"], capsys)
    doc = json.loads(out)
    (comet,) = doc["comets"]
    assert comet["designation"] == "12P" and comet["estimates"]["read"] == 300
    fits = {(f["arc"], f["method"]): f for f in comet["fits"]}
    huber = fits["all", "huber"]
    assert {"H", "H_err", "H_boot", "n", "n_err", "n_boot", "used", "rejected"} <= set(huber)
    assert abs(huber["H"] - 5.0) < 3 * huber["H_err"] and abs(huber["n"] - 6) < 3 * huber["n_err"]
    assert huber["observers"][0]["count"] > 0


def test_csv_has_a_row_per_fit(records_file, isolated, capsys):
    _, out, _ = _run([records_file, "--format", "csv", "--bootstrap", "0", "--fit", "lsq"], capsys)
    rows = out.splitlines()
    assert rows[0].startswith("designation,name,arc,method,H,H_err,H_boot,n,n_err")
    assert [r.split(",")[2] for r in rows[1:]] == ["all", "pre", "post"]
    assert rows[1].split(",")[6] == ""  # no bootstrap asked


def test_written_parameters_read_back_and_predict(records_file, isolated, tmp_path, capsys):
    from quelmkit.data import magparams

    path = tmp_path / "mag.txt"
    _run([records_file, "--write-params", path, "--bootstrap", "0", "--format", "json"], capsys)
    (p,) = magparams.read(str(path))
    assert p.designation == "12P"
    # The last estimate is after perihelion: the post-perihelion robust fit.
    assert "huber, after perihelion" in p.note
    (c,), unused = magparams.apply([PONS_BROOKS], [p])
    assert (c.H, c.n) == (p.H, p.n) and not unused
    assert abs(p.H - 5.0) < 0.2 and abs(p.n - 6.0) < 0.3


def test_the_plot_is_written(records_file, isolated, tmp_path, capsys):
    pytest.importorskip("matplotlib")
    path = tmp_path / "lc.png"
    status, _, _ = _run([records_file, "--plot", path, "--bootstrap", "0"], capsys)
    assert status == 0 and path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize(
    "args, status, message",
    [
        (["--fit", "median"], 2, "invalid choice"),
        (["--bootstrap", "-1"], 2, "--bootstrap -1"),
        (["--bootstrap", "100001"], 2, "--bootstrap 100001 is outside 0 to 100000"),
        (["--seed", "-1"], 2, "--seed -1 is outside 0 to 4294967295"),
        (["--bootstrap", "1_0"], 2, "argument --bootstrap: '1_0' is not a whole number"),
        (["--seed", "\uff11"], 2, "argument --seed: '\uff11' is not a whole number"),
        (["--extinction", "0_1"], 2, "argument --extinction: '0_1' is not a number"),
        (["--seed", str(2**32)], 2, "--seed 4294967296 is outside"),
        (["--methods", "S1"], 2, "--methods"),
        (["--scattering", "1,0.9,-0.6,0.95"], 2, "--phase forward"),
        (["--plot", "x.gif"], 2, ".png, .svg or .pdf"),
        (["--site", "nowhere-at-all"], 2, "nowhere-at-all"),
        (["--comet", "2099 Y9"], 2, "no comet matches"),
        (["--comet", "1P"], 1, "no estimates of a comet"),
    ],
)
def test_usage_errors_and_failures_are_one_line(records_file, isolated, capsys, args, status,
                                                message):  # fmt: skip
    got, out, err = _run([records_file, *args], capsys)
    assert got == status
    assert message in err and len(err.strip().splitlines()) >= 1
    assert "Traceback" not in err


def test_a_missing_records_file_is_one_line(isolated, tmp_path, capsys):
    status, _, err = _run([tmp_path / "none.txt"], capsys)
    assert status == 1 and err.strip().endswith("No such file or directory")


def test_the_methods_option_leaves_others_unfitted(records_file, isolated, capsys):
    _, out, _ = _run([records_file, "--methods", "B", "--format", "json"], capsys)
    doc = json.loads(out)
    assert doc["comets"][0]["fits"] == []
    assert doc["comets"][0]["estimates"]["method"] > 250
    assert math.isfinite(doc["comets"][0]["q_au"])


def test_an_observer_whose_every_estimate_is_rejected_keeps_the_fit():
    x = np.linspace(0, 0.5, 90)
    y = 5 + 15 * x + np.random.default_rng(1).normal(0, 0.2, 90)
    codes = np.array(["AAA01", "BBB02"] * 45, dtype=object)
    # Four observers of one estimate each share an offset; two of them are
    # 4 mag too bright, two too faint: no offset fits, all are rejected.
    codes[:4] = ["CCC01", "CCC02", "CCC03", "CCC04"]
    y[:4] += [-4.0, -4.0, 4.0, 4.0]
    f = fit(x, y, "huber", codes, offsets=True, bootstrap=20)
    assert abs(f.H - 5) < 3 * f.H_err and abs(f.n - 6) < 3 * f.n_err
    pooled = [o for o in f.observers if o.observer.startswith("CCC")]
    assert sum(o.rejected for o in pooled) == 4 and all(math.isnan(o.offset_err) for o in pooled)


def test_a_config_site_named_as_an_observer_code_gives_that_observers_extinction(
    tmp_path, monkeypatch, capsys
):
    config = tmp_path / "config.toml"
    config.write_text('[sites.oba00]\nlat = 31.96\nlon = -111.6\nelevation = 2000\n'
                      '[sites.backyard]\nlat = 48.6\nlon = 7.75\n', encoding="utf-8")  # fmt: skip
    monkeypatch.setenv("QUELM_CONFIG", str(config))
    jd = calendar_jd(2024, 3, 15) + np.arange(0, 1, 1 / 24)
    lines = synthetic.records(PONS_BROOKS, jd, synthetic.Truth(5, 6, noise=0.0, observers=2))
    path = tmp_path / "r.txt"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    assert command.main([str(path), "--format", "json", "--bootstrap", "0"]) == 0
    doc = json.loads(capsys.readouterr().out)
    counts = doc["comets"][0]["estimates"]
    # OBA00's estimates with the comet down at the site are not fitted; OBA01's all are.
    ours = sum(1 for ln in lines if ln.endswith("OBA00"))
    assert 0 < counts["below horizon"] < ours
    assert counts["fitted"] == counts["read"] - counts["below horizon"]


def test_the_text_shows_each_fit_and_the_observers_offsets(records_file, isolated, capsys):
    status, out, _ = _run([records_file, "--offsets", "--arc", "all", "--bootstrap", "0"], capsys)
    assert status == 0
    rows = [ln.split() for ln in out.splitlines()]
    fits = [r for r in rows if r[:2] in (["all", "lsq"], ["all", "huber"])]
    assert len(fits) == 2 and all(r[4] == "-" for r in fits)  # no bootstrap: a dash
    assert "Residuals by observer (huber, all; observed minus fitted" in out
    observers = [r for r in rows if r and r[0].startswith("OBA")]
    assert len(observers) == 8 and all(len(r) == 7 for r in observers)  # offset and its error


@pytest.mark.parametrize("args", [["-", "-"], ["-e", "-", "-"]], ids=["records twice", "and -e"])
def test_standard_input_named_twice_is_a_usage_error(isolated, capsys, args):
    status, _, err = _run(args, capsys)
    assert status == 2 and 'standard input ("-") is named more than once' in err
    assert "internal error" not in err


def test_standard_input_is_left_open_for_the_next_reader(monkeypatch):
    # A wrapper over sys.stdin.buffer closes it when collected; the stream detaches it.
    buffer = io.BytesIO((record() + "\n").encode())
    monkeypatch.setattr("sys.stdin", io.TextIOWrapper(buffer))
    for _ in range(2):
        assert len(icq.read_records("-")[1]) == 1
        buffer.seek(0)
    assert not buffer.closed


def test_a_file_given_twice_counts_each_estimate_once(records_file, isolated, capsys):
    status, out, err = _run([records_file, records_file, "--format", "json", "--bootstrap", "0"],
                            capsys)  # fmt: skip
    once = json.loads(_run([records_file, "--format", "json", "--bootstrap", "0"], capsys)[1])
    assert status == 0 and json.loads(out)["comets"] == once["comets"]
    # 300 of 12P and the one of 2099 Y9, all repeated: one line says so.
    assert err.count("duplicate") == 1
    assert "301 duplicate estimates (same comet, time, observer, magnitude" in err


def test_estimates_that_differ_in_a_flag_are_not_duplicates():
    lines = [record(), record(uncertain=":"), record(observer="XYZ02"), record(), record()]
    said = []
    by_comet = analysis.gather([io.StringIO("\n".join(lines))], said.append)
    assert len(by_comet["12P"]) == 3 and said == [
        "2 duplicate estimates (same comet, time, observer, magnitude, method and flags) dropped"
    ]


def _named_elements(tmp_path, name):
    """The sample's 12P line, renamed."""
    from quelmkit.sky.elements import SAMPLE

    with open(SAMPLE, encoding="utf-8") as f:
        line = next(ln for ln in f if ln.startswith("0012P"))
    path = tmp_path / "named.txt"
    path.write_text(line[:102] + name.ljust(56) + line[158:], encoding="utf-8")
    return path


def test_csv_cells_a_spreadsheet_would_run_are_text(records_file, isolated, tmp_path, capsys):
    elements = _named_elements(tmp_path, "12P/=2+5 Pons")
    _, out, _ = _run([records_file, "-e", elements, "--format", "csv", "--bootstrap", "0"], capsys)
    rows = out.splitlines()[1:]
    assert rows and all(r.split(",")[1] == "'=2+5 Pons" for r in rows)


def test_a_config_sites_name_cannot_steer_the_terminal(records_file, tmp_path, monkeypatch,
                                                       capsys):  # fmt: skip
    config = tmp_path / "config.toml"
    config.write_text('[sites.home]\nlat = 48.6\nlon = 7.75\nname = "Garden\\u001b[2J"\n',
                      encoding="utf-8")  # fmt: skip
    monkeypatch.setenv("QUELM_CONFIG", str(config))
    status, out, _ = _run([records_file, "--site", "home", "--bootstrap", "0"], capsys)
    assert status == 0 and "\x1b" not in out
    assert "extinction at Garden\\x1b[2J (k 0.05)" in out


def test_the_plot_is_written_whole_or_not_at_all(records_file, isolated, tmp_path, monkeypatch,
                                                 capsys):  # fmt: skip
    pytest.importorskip("matplotlib")
    import errno

    from matplotlib.figure import Figure

    path = tmp_path / "lc.png"
    path.write_bytes(b"old picture")
    saved = Figure.savefig

    def full_disk(self, target, *args, **kwargs):
        saved(self, target, *args, **kwargs)
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setattr(Figure, "savefig", full_disk)
    status, _, err = _run([records_file, "--plot", path, "--bootstrap", "0"], capsys)
    assert status == 1 and "No space left on device" in err
    assert path.read_bytes() == b"old picture" and sorted(os.listdir(tmp_path)) == [
        "cobs.txt", "lc.png"]  # no temporary file left  # fmt: skip


PARAMS = """\
# my comets, by hand
29P            H  -1.00  n   2.00   # outburst
12P/Pons-Brooks H 4.00 n 10.00

C/2023 A3      H   6.80  n   3.95
12p H 3 n 3
"""


def test_written_parameters_merge_into_the_users_file(records_file, isolated, tmp_path, capsys):
    path = tmp_path / "mag.txt"
    path.write_text(PARAMS, encoding="utf-8")
    status, _, _ = _run([records_file, "-c", "12P", "--write-params", path, "--bootstrap", "0"],
                        capsys)  # fmt: skip
    lines = path.read_text(encoding="utf-8").splitlines()
    assert status == 0 and len(lines) == 5
    # 12P's first line replaced where it stood, its repeat gone; the rest as they were.
    assert lines[0] == "# my comets, by hand" and lines[1].startswith("29P            H  -1.00")
    assert lines[2].startswith("12P            H   5.") and "huber, after perihelion" in lines[2]
    assert lines[3:] == ["", "C/2023 A3      H   6.80  n   3.95"]


@pytest.mark.parametrize(
    "args, body, message",
    [
        (["--methods", "B"], PARAMS, "no comet has a fit: "),  # nothing fitted, exit 1
        ([], PARAMS + "12P H five n 4\n", "line 7: H 'five' is not a number"),
    ],
    ids=["nothing fitted", "not a parameter file"],
)
def test_the_parameter_file_is_left_as_it_was(records_file, isolated, tmp_path, capsys, args,
                                              body, message):  # fmt: skip
    path = tmp_path / "mag.txt"
    path.write_text(body, encoding="utf-8")
    status, _, err = _run([records_file, *args, "--write-params", path, "--bootstrap", "0"],
                          capsys)  # fmt: skip
    assert status == 1 and message in err and path.read_text(encoding="utf-8") == body


def _records(tmp_path, comet, jd, name="r.txt"):
    path = tmp_path / name
    lines = synthetic.records(comet, jd, synthetic.Truth(5.0, 6.0, noise=0.1), seed=3)
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return path


def test_estimates_of_another_apparition_are_reported_and_not_fitted(isolated, tmp_path, capsys):
    # 12P's period is 71.8 years: estimates of 1954 are of the last return.
    tp = PONS_BROOKS.tp
    jd = np.concatenate([calendar_jd(1954, 5, 1) + np.arange(40.0), tp + np.linspace(-90, 90, 60)])
    status, out, err = _run([_records(tmp_path, PONS_BROOKS, jd), "--format", "json",
                             "--bootstrap", "0"], capsys)  # fmt: skip
    counts = json.loads(out)["comets"][0]["estimates"]
    assert status == 0 and counts["other apparition"] == 40 and counts["fitted"] == 60
    assert ("12P: 40 estimates more than half a period (13119 days) from the perihelion "
            "2024-04-21 of the elements: another apparition, not fitted") in err  # fmt: skip
    fits = {(f["arc"], f["method"]): f for f in json.loads(out)["comets"][0]["fits"]}
    assert fits["pre", "lsq"]["used"] + fits["post", "lsq"]["used"] == 60


@pytest.mark.parametrize(
    "first, last, warned",
    [(-60.0, 60.0, False), (-150.0, 0.0, True), (0.0, 121.0, True)],
    ids=["within 120 days", "before", "after"],
)
def test_estimates_far_from_the_epoch_are_warned_of_as_quelm_ephem_does(
    isolated, tmp_path, capsys, first, last, warned
):
    # The sample's C/2023 A3 has its epoch 2026-10-31; days counted from it.
    epoch = calendar_jd(2026, 10, 31)
    jd = epoch + np.linspace(first, last, 30)
    _, _, err = _run([_records(tmp_path, TSUCHINSHAN, jd), "--bootstrap", "0"], capsys)
    said = "C/2023 A3: the dates lie up to" in err
    assert said == warned and ("the epoch 2026-10-31 of its elements" in err) == warned
    assert "other apparition" not in err  # an open orbit has no other


def test_the_date_panel_spans_this_apparition_alone(tmp_path):
    pytest.importorskip("matplotlib")
    from quelmkit.lightcurve import plot

    tp = PONS_BROOKS.tp
    jd = np.concatenate([calendar_jd(1954, 5, 1) + np.arange(20.0), tp + np.linspace(-90, 90, 60)])
    lines = synthetic.records(PONS_BROOKS, jd, synthetic.Truth(5.0, 6.0, noise=0.1), seed=3)
    (r,) = analysis.light_curve([io.StringIO("\n".join(lines))], [PONS_BROOKS], bootstrap=0)
    ax_t = plot.figure([r]).axes[1]
    lo, hi = ax_t.get_xlim()  # days
    assert hi - lo < 250 and "20 of another apparition (not shown)" in ax_t.get_title()
