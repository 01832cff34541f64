"""The observer's night: best times, rise, transit and set, observability and
the rows of an ephemeris, against PyEphem and against the exact places."""

import math
from datetime import date, timedelta

import ephem
import numpy as np
import pytest
import quelm3
from quelmkit.data.sites import SITES, Site
from quelmkit.plan import (
    choosing,
    comet_track,
    ephemeris_rows,
    night_survey,
    night_table,
    observation,
    request,
)
from quelmkit.plan.request import Filters
from quelmkit.sky import elements, places, refraction
from quelmkit.sky.places import Orbits
from support.pyephem_ref import DJD, pyephem_body

DAY_S = 86400.0


@pytest.fixture(scope="module")
def comets():
    _, found, _ = elements.read_elements()
    return {c.designation: c for c in found}


def observer(site, when):
    o = ephem.Observer()
    o.lat, o.lon, o.elevation = str(site.lat), str(site.lon), site.elevation
    o.date = ephem.Date(when - DJD)
    return o


def survey(comet, site, days, settings=None):
    settings = settings or request.Settings()
    table = night_table.night_table(days, site, settings)
    orbits = Orbits.of([comet]).take(np.zeros(len(days), dtype=int))
    rows = night_survey.survey_rows(
        orbits, table.noon, table.dark_start, table.dark_end, site, settings
    )
    return table, rows


DAYS = [date(2024, 1, 5) + timedelta(days=k) for k in range(0, 3 * 365, 23)]


BEST_CASES = [
    ("kitt-peak", "161P"), ("kitt-peak", "1P"), ("kitt-peak", "A/2019 N2"),
    ("la-silla", "161P"), ("la-silla", "1P"), ("la-silla", "C/2014 UN271"),
]  # fmt: skip


@pytest.mark.parametrize("site, designation", BEST_CASES)
def test_best_time_is_the_highest_point_in_the_dark_window(comets, site, designation):
    """Inside the window the best time is the meridian transit (PyEphem's
    within a minute; measured 0.4); outside, the higher edge of the window.
    The altitude then agrees with PyEphem's refracted topocentric one
    within 1' (its refraction has pressure and temperature)."""
    s = SITES[site]
    c = comets[designation]
    table, rows = survey(c, s, DAYS)
    b = pyephem_body(c)
    inside = edges = 0
    for i in range(len(DAYS)):
        if not rows["observable"][i]:
            continue
        best = rows["best"][i]
        assert table.dark_start[i] - 1e-6 <= best <= table.dark_end[i] + 1e-6
        o = observer(s, table.dark_start[i])
        # The same air as ours: the standard atmosphere at the elevation.
        o.pressure, o.temp = float(refraction.pressure_at(s.elevation)), 10
        crossing = o.next_transit(b) + DJD
        if table.dark_start[i] + 0.01 < crossing < table.dark_end[i] - 0.01:
            assert abs(best - crossing) * 1440 < 1
            inside += 1
        elif not table.dark_start[i] - 0.01 < crossing < table.dark_end[i] + 0.01:
            assert best in (table.dark_start[i], table.dark_end[i])
            edges += 1
        o.date = ephem.Date(best - DJD)
        b.compute(o)
        if math.degrees(b.alt) > 10:
            cols = observation.observe(Orbits.of([c]), np.array([best]), s, request.Settings())
            assert cols["alt"][0] == pytest.approx(math.degrees(b.alt), abs=1 / 60)
    assert inside + edges > 5


@pytest.mark.parametrize("site", ["kitt-peak", "greenwich", "siding-spring"])
def test_rise_transit_and_set_agree_with_pyephem(comets, site):
    """Rise and set at the refracted horizon within 2 minutes of PyEphem's
    (standard pressure: its refraction at the horizon is 34', objaltaaz's
    about the same); transit within 1 minute."""
    s = SITES[site]
    c = comets["12P"]
    days = [date(2024, 2, 1) + timedelta(days=k) for k in range(0, 120, 7)]
    _, rows = survey(c, s, days)
    b = pyephem_body(c)
    checked = 0
    for i in range(len(days)):
        noon = rows["noon"][i]
        o = observer(s, noon)
        o.pressure, o.temp = float(refraction.pressure_at(s.elevation)), 10
        if rows["up_all_night"][i] or rows["never_rises"][i]:
            continue
        rise = o.next_rising(b) + DJD
        if rise < noon + 1:
            assert abs(rows["rise"][i] - rise) * 1440 < 2
        o.date = ephem.Date(noon - DJD)
        setting = o.next_setting(b) + DJD
        if setting < noon + 1:
            assert abs(rows["set"][i] - setting) * 1440 < 2
        o.date = ephem.Date(noon - DJD)
        transit = o.next_transit(b) + DJD
        if transit < noon + 1:
            assert abs(rows["transit"][i] - transit) * 1440 < 1
        checked += 1
    assert checked > 10


@pytest.mark.parametrize(
    "lat, lon, day, name",
    [
        # Near the pole in the polar night C/2023 A3 climbs all through the
        # night (its declination grows): its highest point is the night's
        # end, its passage of the meridian 4 minutes after the first noon.
        (88.0, 0.0, date(2026, 12, 22), "C/2023 A3"),
        (88.0, 0.0, date(2026, 12, 22), "332P-B"),
        (-80.0, 0.0, date(2026, 6, 21), "C/2014 UN271"),
        (31.96, -111.6, date(2026, 12, 21), "A/2019 N2"),
        (52.0, 13.0, date(2027, 3, 1), "12P"),
    ],
)
def test_transit_is_the_meridian_passage(comets, lat, lon, day, name):
    """PyEphem's next transit after the night's noon; measured within 6 s."""
    s = Site(lat, lon)
    table, rows = survey(comets[name], s, [day])
    o = observer(s, table.noon[0])
    transit = o.next_transit(pyephem_body(comets[name])) + DJD
    assert abs(rows["transit"][0] - transit) * DAY_S < 10
    if name == "C/2023 A3":
        assert table.kind == ["all"] and rows["best"][0] == table.dark_end[0]
        assert rows["transit"][0] - table.noon[0] < 5 / 1440


def test_a_comet_below_the_horizon_all_night_is_not_observable(comets):
    """Hale-Bopp from Kitt Peak in December 2026 culminates at -27 degrees:
    no best time, and its highest altitude in darkness is given."""
    s = SITES["kitt-peak"]
    _, rows = survey(comets["C/1995 O1"], s, [date(2026, 12, 21)])
    assert not rows["observable"][0] and np.isnan(rows["best"][0])
    assert rows["never_rises"][0]
    assert -28 < rows["max_alt"][0] < -26


def test_min_alt_decides_observability(comets):
    """161P is at +20 degrees at dusk that night: observable above 10, not
    above 30, and the hours above the level shrink as it rises."""
    s = SITES["kitt-peak"]
    day = [date(2026, 12, 21)]
    low = survey(comets["161P"], s, day, request.Settings(min_alt=10))[1]
    high = survey(comets["161P"], s, day, request.Settings(min_alt=30))[1]
    assert low["observable"][0] and not high["observable"][0]
    assert np.isnan(high["best"][0]) and high["hours_above"][0] == 0
    assert 0 < low["hours_above"][0] < survey(comets["161P"], s, day)[1]["hours_above"][0]


def test_no_darkness_no_best_time(comets):
    """Strasbourg around the June solstice of 2025: the Sun never reaches
    -18 degrees, so there is no dark window and no best time."""
    s = Site(48.58, 7.75)
    table, rows = survey(comets["12P"], s, [date(2025, 6, 19)])
    assert table.kind == ["none"] and np.isnan(table.dark_start[0])
    assert not rows["observable"][0] and np.isnan(rows["best"][0])


def test_polar_night_best_time_is_the_upper_transit(comets):
    s = Site(88.0, 20.0)
    c = comets["A/2019 N2"]  # at +74 degrees
    table, rows = survey(c, s, [date(2026, 12, 21)])
    assert table.kind == ["all"]
    best = rows["best"][0]
    assert table.noon[0] <= best <= table.noon[0] + 1
    place = places.comet_place(c, np.array([best]))
    lst_h, _ = quelm3.lst(s.lon, best)
    hour_angle = (lst_h - place.ra_date[0] + 12) % 24 - 12
    assert abs(hour_angle) < 0.05


def test_refracted_and_geometric_levels_are_inverse():
    for level in (-1.0, 0.0, 10.0, 45.0):
        g = comet_track.geometric_level(level)
        assert float(comet_track.refracted(g)) == pytest.approx(level, abs=1e-9)
    # At the horizon objaltaaz adds about 34' of refraction.
    assert comet_track.geometric_level(0.0) == pytest.approx(-0.574, abs=0.001)


class Plan:
    def __init__(self, step, at="best", instants=None):
        self.step, self.at, self.instants = step, at, instants


def test_rows_through_the_night_fall_on_round_times():
    s = SITES["kitt-peak"]
    settings = request.Settings()
    days = [date(2024, 4, 10), date(2024, 4, 11)]
    table = night_table.night_table(days, s, settings)
    t, which = ephemeris_rows.row_times(Plan(0.5 / 24), table, settings)
    minutes = np.round((t - 0.5) % 1 * 1440)
    assert np.all(minutes % 30 == 0) and np.allclose(((t - 0.5) % 1 * 1440) - minutes, 0, atol=1e-3)
    for k in range(2):
        mine = t[which == k]
        assert mine[0] >= table.dark_start[k] and mine[0] - table.dark_start[k] < 0.5 / 24
        assert mine[-1] <= table.dark_end[k] and table.dark_end[k] - mine[-1] < 0.5 / 24
    # With --twilight the rows run from sunset to sunrise.
    settings.twilight = True
    t2, which2 = ephemeris_rows.row_times(Plan(0.5 / 24), table, settings)
    assert t2[0] < table.dark_start[0] and t2[0] >= table.sunset[0]
    labels = ephemeris_rows.sky_state(t2[which2 == 0], s, 18.0)
    assert labels[0] in ("civil", "naut") and "dark" in labels and labels[-1] in ("civil", "naut")


def test_rows_round_in_the_zone_of_the_clock():
    """India is 5:30 ahead of UT: round local hours are not round UT ones."""
    from quelmkit.data.zones import get_zone

    s = Site(20.0, 78.0)
    settings = request.Settings()
    table = night_table.night_table([date(2025, 1, 10)], s, settings)
    t, _ = ephemeris_rows.row_times(Plan(1 / 24), table, settings, get_zone("Asia/Kolkata"))
    local = np.round(((t - 0.5) % 1 * 1440 + 330) % 1440)
    assert np.all(local % 60 == 0)


def test_nightly_rows_and_their_best_times(comets):
    s = SITES["kitt-peak"]
    settings = request.Settings()
    days = [date(2024, 3, 1) + timedelta(days=k) for k in range(6)]
    table = night_table.night_table(days, s, settings)
    one = Orbits.of([comets["12P"]])
    blocks = list(
        ephemeris_rows.ephemeris_blocks(one, table, None, Plan(2.0), s, settings, block=2)
    )
    assert [list(b["night_index"]) for b in blocks] == [[0, 2], [4]]
    for b in blocks:
        ok = b["observable"]
        assert np.array_equal(b["jd"][ok], b["best"][ok]) and np.array_equal(
            b["alt"][ok], b["best_alt"][ok]
        )
    fixed = next(ephemeris_rows.ephemeris_blocks(one, table, None, Plan(1.0, "06:30"), s, settings))
    assert np.allclose((fixed["jd"] - 0.5) % 1 * 24, 6.5)
    assert np.all((fixed["jd"] > table.noon) & (fixed["jd"] < table.noon + 1))


def test_ephemeris_columns_are_the_library(comets):
    """Each column is the chain of routines: the place from comet_place and
    the site's parallax, altitude and azimuth from objaltaaz, the extinction
    from extcalc, the magnitude its formula plus the extinction."""
    from quelmkit.sky import apparent, photometry

    s = SITES["kitt-peak"]
    c = comets["C/2023 A3"]
    settings = request.Settings(extinction=0.1, add_extinction=True, library_chain=True)
    when = np.array([2460599.55])
    cols = observation.observe(Orbits.of([c]), when, s, settings)
    place = places.comet_place(Orbits.of([c]), when)
    topo = apparent.topocentric_place(place, s.lat, s.lon, s.elevation)
    for key in ("ra", "de", "ra_date", "de_date", "delta", "alt", "az"):
        assert cols[key].tobytes() == getattr(topo, key).tobytes(), key
    ext = quelm3.extcalc(0.1, float(topo.alt[0]), s.elevation)
    assert cols["extinction"][0] == ext
    mag = photometry.total_magnitude(c.H, c.n, topo.delta, place.r) + ext
    assert cols["mag"].tobytes() == mag.tobytes()


def test_motion_and_position_angles(comets):
    """The sky motion from places 10 minutes apart; the anti-solar position
    angle points away from the Sun: against PyEphem's places of the Sun and
    the comet (within 0.5 degree, their places differ by arcseconds)."""
    s = SITES["kitt-peak"]
    c = comets["12P"]
    jd = np.array([2460371.25, 2460400.0])
    settings = request.Settings(topocentric=False)
    rate, pa = observation.motion(Orbits.of([c]), jd, s, settings)
    b = pyephem_body(c)
    for k, t in enumerate(jd):
        before, after = ephem.Date(t - 1 / 24 - DJD), ephem.Date(t + 1 / 24 - DJD)
        b.compute(before)
        a1, d1 = b.a_ra, b.a_dec
        b.compute(after)
        a2, d2 = b.a_ra, b.a_dec
        sep = math.degrees(ephem.separation((a1, d1), (a2, d2))) * 3600 / 120
        assert rate[k] == pytest.approx(sep, rel=0.01)
        ra1, de1 = a1 * 12 / math.pi, math.degrees(d1)
        ra2, de2 = a2 * 12 / math.pi, math.degrees(d2)
        want = observation.position_angle(ra1, de1, ra2, de2)
        assert (pa[k] - want + 180) % 360 - 180 == pytest.approx(0, abs=0.5)
    cols = observation.observe(Orbits.of([c]), jd, s, settings)
    sun = ephem.Sun()
    for k, t in enumerate(jd):
        sun.compute(ephem.Date(t - DJD))
        b.compute(ephem.Date(t - DJD))
        to_sun = observation.position_angle(
            b.a_ra * 12 / math.pi, math.degrees(b.a_dec), sun.a_ra * 12 / math.pi,
            math.degrees(sun.a_dec),
        )  # fmt: skip
        assert (cols["psang"][k] - (to_sun + 180) + 180) % 360 - 180 == pytest.approx(0, abs=0.5)


def test_position_angle_and_separation_by_hand():
    # Due north, due east; a quarter of the sky away.
    assert observation.position_angle(0.0, 0.0, 0.0, 10.0) == 0.0
    assert observation.position_angle(0.0, 0.0, 1.0, 0.0) == pytest.approx(90.0)
    assert places.separation(0.0, 0.0, 6.0, 0.0) == pytest.approx(90.0)


LIST_CASES = [
    ("mag", None), ("alt", None), ("ra", None), ("name", None), ("best", None), ("transit", None),
]  # fmt: skip


@pytest.mark.parametrize("key", [k for k, _ in LIST_CASES])
def test_list_orders(comets, key):
    s = SITES["kitt-peak"]
    settings = request.Settings()
    table = night_table.night_table([date(2026, 12, 21)], s, settings)
    chosen = list(comets.values())
    found = night_survey.survey_night(Orbits.of(chosen), table, 0, s, settings)
    keep = choosing.choose(found, Filters(show_all=True))
    order = choosing.order(found, keep, key, chosen)
    assert sorted(order.tolist()) == list(range(len(chosen)))
    obs = found["observable"][order]
    assert not np.any(~obs[:-1] & obs[1:])  # observable comets first
    values = {
        "mag": found["mag"], "alt": -found["best_alt"], "ra": found["ra"],
        "best": found["best"], "transit": found["transit"],
    }.get(key)  # fmt: skip
    if values is not None:
        v = values[order][obs]
        v = v[np.isfinite(v)]
        assert np.all(np.diff(v) >= 0)
    else:
        names = [chosen[i].designation for i in order[obs]]
        assert names.index("12P") > names.index("1P") if "12P" in names else True


def test_list_filters(comets):
    s = SITES["kitt-peak"]
    settings = request.Settings()
    table = night_table.night_table([date(2026, 12, 21)], s, settings)
    chosen = list(comets.values())
    found = night_survey.survey_night(Orbits.of(chosen), table, 0, s, settings)
    everyone = choosing.choose(found, Filters(show_all=True))
    seen = choosing.choose(found, Filters())
    assert len(everyone) == len(chosen) and set(seen) < set(everyone)
    assert np.all(found["observable"][seen])
    bright = choosing.choose(found, Filters(max_mag=20))
    assert set(bright) <= set(seen) and np.all(found["mag"][bright] <= 20)
    far = choosing.choose(found, Filters(min_elong=90, min_moon_sep=60))
    assert np.all(found["elong"][far] >= 90) and np.all(found["moon_sep"][far] >= 60)


def test_a_nights_survey_is_the_same_on_one_thread_and_on_several(comets, monkeypatch):
    """Blocks of comets run on threads; each block's result must not depend
    on how many run at once (5,000 rows: three blocks)."""
    site = SITES["kitt-peak"]
    settings = request.Settings()
    table = night_table.night_table([date(2026, 12, 21)], site, settings)
    every = Orbits.of(list(comets.values()))
    orbits = every.take(np.arange(5000) % len(every))
    several = night_survey.survey_night(orbits, table, 0, site, settings)
    monkeypatch.setattr(night_survey, "_threads", lambda blocks: 1)
    one = night_survey.survey_night(orbits, table, 0, site, settings)
    assert several.keys() == one.keys()
    for key in one:
        np.testing.assert_array_equal(several[key], one[key], err_msg=key)
    first = night_survey.survey_night(orbits.take(slice(0, 13)), table, 0, site, settings)
    np.testing.assert_array_equal(first["best"], one["best"][:13])


@pytest.mark.parametrize(
    "lat, lon, day",
    [(64.1, -21.9, date(2027, 6, 10)), (-54.8, -68.3, date(2026, 12, 21))],
    ids=["reykjavik-june", "ushuaia-december"],
)
def test_twilight_judges_the_comets_from_sunset_to_sunrise(comets, lat, lon, day):
    """Nights without a dark window: with --twilight each comet's highest
    point and hours above the horizon are those between PyEphem's sunset
    and sunrise (upper limb at -34'), from its refracted altitude a minute
    apart.  Measured: sunset and sunrise within 0.15 min, the highest
    altitude within 1.0', the hours within 2 min (the minute samples)."""
    s = Site(lat, lon)
    table, _ = survey(comets["12P"], s, [day])
    assert table.kind == ["none"]
    o = observer(s, table.noon[0])
    # The upper limb at our refracted horizon: sea level's air, 10 C.
    o.pressure, o.horizon = 0, -math.radians(refraction.bennett(0.0, 1013.25, 10.0))
    sun = ephem.Sun()
    sunset, sunrise = o.next_setting(sun) + DJD, o.next_rising(sun) + DJD
    assert abs(table.sunset[0] - sunset) * 1440 < 0.3
    assert abs(table.sunrise[0] - sunrise) * 1440 < 0.3
    o.pressure, o.temp, o.horizon = 1010, 10, "0"
    grid = np.append(np.arange(sunset, sunrise, 1 / 1440), sunrise)
    checked = 0
    for key, c in comets.items():
        if key == "1I":  # its place from pyephem_body is degrees away: not a night's question
            continue
        assert not survey(c, s, [day])[1]["observable"][0]  # no dark window
        _, rows = survey(c, s, [day], request.Settings(twilight=True))
        b = pyephem_body(c)
        alts = []
        for t in grid:
            o.date = ephem.Date(t - DJD)
            b.compute(o)
            alts.append(math.degrees(b.alt))
        alts = np.array(alts)
        if abs(alts.max()) > 0.1:
            assert rows["observable"][0] == (alts.max() > 0)
        if not rows["observable"][0]:
            continue
        assert table.sunset[0] <= rows["best"][0] <= table.sunrise[0]
        assert abs(rows["max_alt"][0] - alts.max()) * 60 < 1.5
        assert abs(rows["hours_above"][0] - np.count_nonzero(alts > 0) / 60) * 60 < 3
        checked += 1
    assert checked >= 6


def test_threads_raise_the_first_items_failure():
    """The blocks' threads raise what a loop over them would: the failure
    of the first failing block, whichever thread met its own first."""
    import time

    from quelmkit import workers

    def fn(k):
        if k in (2, 5):
            time.sleep(0.05 if k == 2 else 0.0)
            raise ValueError(k)
        return k * k

    assert workers.on_threads(fn, [0, 1, 3], 4) == [0, 1, 9]
    with pytest.raises(ValueError, match="^2$"):
        workers.on_threads(fn, list(range(8)), 4)


class _FallingHourAngle:
    """A track whose hour angle falls at half the sky's rate: it wraps from
    -pi to +pi once a night and never passes 0 upwards."""

    def hour_angle(self, t):
        return np.remainder(-np.pi * np.asarray(t, dtype=float) + np.pi, 2 * np.pi) - np.pi


def test_meridian_transits_skip_the_wrap_of_a_falling_hour_angle():
    t0 = np.array([0.3, 0.9])
    assert np.isnan(comet_track.meridian_transits(_FallingHourAngle(), t0)).all()


def test_zone_offsets_take_a_tzinfo_that_cannot_be_hashed():
    """Offsets are kept per hour and zone; a caller's zone without a hash
    is looked up each time instead."""
    from datetime import tzinfo

    from quelmkit.sky import times

    class India(tzinfo):
        __hash__ = None  # type: ignore[assignment]

        def utcoffset(self, dt):
            return timedelta(hours=5, minutes=30)

        def dst(self, dt):
            return timedelta(0)

        def tzname(self, dt):
            return "IST"

    jd = np.array([2461000.5, 2461000.75, np.nan])
    assert times.offsets_minutes(jd, India()).tolist() == [330, 330, 330]
