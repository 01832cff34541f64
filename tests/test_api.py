"""The Python interface refuses bad input with the exception and message
that say what to give instead; the good paths are in docs/python.md."""

import datetime
import os

import numpy as np
import pytest
import quelmkit
from quelmkit.data import zones


@pytest.fixture(autouse=True)
def no_user_config(monkeypatch, tmp_path):
    monkeypatch.setenv("QUELM_CONFIG", os.devnull)
    monkeypatch.setenv("QUELM_CACHE_DIR", str(tmp_path))


@pytest.fixture(scope="module")
def pons():
    return quelmkit.select(quelmkit.read_comets(), "12P")


T = "2024-04-10T03:00"
CALLS = {
    # site(): the ranges and zones the config file takes.
    "lat above": (lambda c: quelmkit.site(95, 10), ValueError, "lat 95 is outside -90 to 90"),
    "lat below": (lambda c: quelmkit.site(-90.5, 10), ValueError, "lat -90.5 is outside"),
    "lat nan": (lambda c: quelmkit.site(float("nan"), 10), ValueError, "lat nan is outside"),
    "lon past 360": (
        lambda c: quelmkit.site(45, 500),
        ValueError,
        "lon 500 is outside -180 to 360",
    ),
    "lon below": (lambda c: quelmkit.site(45, -181), ValueError, "lon -181 is outside"),
    "lon inf": (lambda c: quelmkit.site(45, float("inf")), ValueError, "lon inf is outside"),
    "elevation": (
        lambda c: quelmkit.site(45, 10, 9001),
        ValueError,
        "elevation 9001 is outside -500 to 9000",
    ),
    "deep": (lambda c: quelmkit.site(45, 10, -501), ValueError, "elevation -501 is outside"),
    "zone": (
        lambda c: quelmkit.site(45, 10, tz="Mars/Base"),
        zones.UnknownZone,
        "unknown time zone 'Mars/Base'",
    ),
    "empty zone": (lambda c: quelmkit.site(45, 10, tz=""), ValueError, "unknown time zone ''"),
    "no lon": (lambda c: quelmkit.site(45), TypeError, "give the longitude too"),
    "lon text": (lambda c: quelmkit.site(45, "10"), TypeError, "lon must be a number, not str"),
    "lat bool": (lambda c: quelmkit.site(True, 10), TypeError, "not bool True"),
    "tuple": (
        lambda c: quelmkit.site((45, 10)),
        TypeError,
        "a tuple is not a site: use site(45, 10)",
    ),
    "name and lon": (
        lambda c: quelmkit.site("kitt-peak", 10),
        TypeError,
        "a named site or Site takes no lon",
    ),
    "name and zone": (lambda c: quelmkit.site("kitt-peak", tz="UTC"), TypeError, "takes no lon"),
    "unknown name": (lambda c: quelmkit.site("kit peek"), LookupError, "closest: kitt-peak"),
    # The site argument of ephemeris() and night().
    "tuple site": (
        lambda c: quelmkit.ephemeris(c, T, (45, 10)),
        TypeError,
        "a tuple is not a site: use site(45, 10)",
    ),
    "list site": (
        lambda c: quelmkit.night(c, "2024-04-10", [45, 10]),
        TypeError,
        "a list is not a site: use site(45, 10)",
    ),
    "number site": (
        lambda c: quelmkit.ephemeris(c, T, 45),
        TypeError,
        "a number is not a site: use site(45, lon)",
    ),
    "dict site": (
        lambda c: quelmkit.ephemeris(c, T, {"lat": 45}),
        TypeError,
        "a site is a name, an MPC code, a Site or None, not dict",
    ),
    "bad site": (
        lambda c: quelmkit.night(c, "2024-04-10", quelmkit.site(45, 10, tz="Mars")),
        ValueError,
        "unknown time zone 'Mars'",
    ),
    # Comets, not designations.
    "designation": (
        lambda c: quelmkit.ephemeris("12P", T, "kitt-peak"),
        TypeError,
        "ephemeris() takes Comet objects from read_comets or select, e.g. "
        "select(read_comets(), \"12P\"); got str '12P'",
    ),
    "designations": (
        lambda c: quelmkit.night(["12P"], "2024-04-10"),
        TypeError,
        "night() takes Comet objects from read_comets or select",
    ),
    "mixed": (lambda c: quelmkit.ephemeris(c + [None], T), TypeError, "got a NoneType None among"),
    "number": (lambda c: quelmkit.ephemeris(12, T), TypeError, "got int 12"),
    # The evening of night().
    "julian day": (
        lambda c: quelmkit.night(c, 2460370.5, "kitt-peak"),
        TypeError,
        'night(): when is the evening\'s date, a datetime.date or "YYYY-MM-DD", '
        "an instant as a datetime, or None for tonight; got float 2460370.5",
    ),
    "datetime64": (
        lambda c: quelmkit.night(c, np.datetime64("2024-04-10"), "kitt-peak"),
        TypeError,
        "got datetime64",
    ),
    "no such day": (
        lambda c: quelmkit.night(c, "2024-02-30", "kitt-peak"),
        ValueError,
        "'2024-02-30' is no such date",
    ),
    "not ISO": (
        lambda c: quelmkit.night(c, "10/04/2024", "kitt-peak"),
        ValueError,
        "or None for tonight; '10/04/2024' is no such date",
    ),
    # The observer's limits of night(), as the command's options take them.
    "NaN hours": (
        lambda c: quelmkit.night(c, "2024-04-10", "kitt-peak", min_hours=float("nan")),
        ValueError,
        "night(): min_hours nan is outside 0 to 24",
    ),
    "negative hours": (
        lambda c: quelmkit.night(c, "2024-04-10", "kitt-peak", min_hours=-1),
        ValueError,
        "night(): min_hours -1 is outside 0 to 24",
    ),
    "air mass under 1": (
        lambda c: quelmkit.night(c, "2024-04-10", "kitt-peak", max_airmass=0.5),
        ValueError,
        "night(): max_airmass 0.5 is outside 1 to 40",
    ),
    "NaN air mass": (
        lambda c: quelmkit.night(c, "2024-04-10", "kitt-peak", max_airmass=float("nan")),
        ValueError,
        "night(): max_airmass nan is outside 1 to 40",
    ),
    "air mass as text": (
        lambda c: quelmkit.night(c, "2024-04-10", "kitt-peak", max_airmass="2"),
        TypeError,
        "night(): max_airmass must be a number, not str '2'",
    ),
    "skyline as points": (
        lambda c: quelmkit.night(c, "2024-04-10", "kitt-peak", horizon=[(0, 10)]),
        TypeError,
        "night(): horizon is a data.horizon.Horizon, a file's path or None; got list",
    ),
}


@pytest.mark.parametrize("name", list(CALLS))
def test_bad_input_is_refused_with_what_to_give(name, pons):
    call, kind, fragment = CALLS[name]
    with pytest.raises(kind) as caught:
        call(pons)
    assert fragment in str(caught.value)


def test_site_keeps_the_edges_and_folds_east_longitudes():
    # The ranges are closed, as the config file's; past 180 east is west.
    assert quelmkit.site(-90, -180, -500) == quelmkit.data.sites.Site(
        -90.0, -180.0, -500.0, "", None
    )
    assert quelmkit.site(90, 360, 9000).lon == 0.0
    assert quelmkit.site(45, 180).lon == 180.0
    assert quelmkit.site(45, 180.5).lon == -179.5
    assert quelmkit.site(np.float32(45), np.int64(10)).lat == 45.0
    # The zone's own spelling, as the config file keeps it.
    assert quelmkit.site(45, 10, tz="europe/berlin").tz == "Europe/Berlin"
    assert quelmkit.site(45, 10, tz="utc").tz == "UTC"


def test_night_takes_a_date_and_a_generator_of_comets(pons):
    by_text = quelmkit.night(pons, "2024-04-10", "kitt-peak")
    by_date = quelmkit.night(iter(pons), datetime.date(2024, 4, 10), "kitt-peak")
    # 03:00 UT is 20:00 of the evening before at Kitt Peak (UT-7).
    by_instant = quelmkit.night(pons, datetime.datetime(2024, 4, 11, 3), "kitt-peak")
    assert by_date.designations == ["12P"]
    for key in by_text:
        np.testing.assert_array_equal(by_date[key], by_text[key])
        np.testing.assert_array_equal(by_instant[key], by_text[key])


def test_night_of_no_comets_has_every_column_empty():
    # The same columns as for one comet, each of length 0: a script that
    # filters its comets down to none still finds the names it reads.
    one = quelmkit.night(quelmkit.select(quelmkit.read_comets(), "12P"), "2024-03-01", "la-palma")
    none = quelmkit.night([], "2024-03-01", "la-palma")
    assert list(none) == list(one)
    assert all(none[key].shape == (0,) for key in none)


def test_a_nights_frame_gives_its_instants_as_datetimes():
    # As ephemeris() gives "time": naive UT datetimes, NaT where the table has NaN.
    pd = pytest.importorskip("pandas")
    ephem = pytest.importorskip("ephem")
    table = quelmkit.night(quelmkit.read_comets(), "2026-12-21", "kitt-peak", min_alt=30)
    frame = table.to_pandas()
    assert list(frame["designation"]) == table.designations
    for name in quelmkit.api.NIGHT_INSTANTS:
        column = frame[name]
        assert pd.api.types.is_datetime64_any_dtype(column), name
        jd = np.asarray(table[name], dtype=float)
        assert list(column.isna()) == list(np.isnan(jd)), name
        for when, day in zip(column[~np.isnan(jd)], jd[~np.isnan(jd)]):
            # PyEphem's dates count days from 1899-12-31 12:00 UT.
            reference = ephem.Date(day - 2415020.0).datetime()
            assert abs((when.to_pydatetime() - reference).total_seconds()) < 1e-3, name
    # Nothing else turned: the numbers stay numbers.
    assert frame["best_alt"].dtype == float and frame["observable"].dtype == bool
