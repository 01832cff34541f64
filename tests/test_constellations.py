"""The constellation of a J2000.0 place: the first-row rule of the B1875.0
table, the precession against pyerfa, and agreement with PyEphem."""

from __future__ import annotations

import math

import ephem
import erfa
import numpy as np
import pytest
from quelmkit.sky import constellations as C
from quelmkit.sky.places import Q
from support.units import DEG_PER_ARCSEC, DEG_PER_MAS

# PyEphem keeps its own boundary table.  Over 2,000,000 random places 24
# answers differed, all on hour-circle edges: 23 within 1.75" of a boundary
# (Roman gives RA to 1e-4 h, 0.36" of arc at most), one 7.65" away on the
# 16.4208 h edge of Ara, which PyEphem puts 0.00025 h further west.
BOUNDARY_SLACK = 10 * DEG_PER_ARCSEC


def ephem_abbr(ra_h, de_deg):
    """PyEphem's answer for J2000 places, its two halves of Serpens as one."""
    out = []
    for r, d in zip(np.ravel(ra_h).tolist(), np.ravel(de_deg).tolist()):
        a = ephem.constellation((r * math.pi / 12, d * math.pi / 180), epoch=ephem.J2000)[0]
        out.append("Ser" if a in ("Se1", "Se2") else a)
    return np.array(out)


def first_row(ra_h, de_deg):
    """The table read literally: the first row with dec_low <= dec and
    ra_low <= ra < ra_high, for B1875.0 places."""
    lo, hi, dec_low = C.BOUNDARIES.T
    inside = (dec_low <= de_deg[:, None]) & (lo <= ra_h[:, None]) & (ra_h[:, None] < hi)
    assert inside.any(axis=1).all()
    return np.array(C._OWNERS)[inside.argmax(axis=1)]


def random_places(n, seed):
    rng = np.random.default_rng(seed)
    return rng.uniform(0, 24, n), np.degrees(np.arcsin(rng.uniform(-1, 1, n)))


def test_table():
    assert len(C.NAMES) == 88 and C.BOUNDARIES.shape == (357, 3)
    dec_low = C.BOUNDARIES[:, 2]
    assert (np.diff(dec_low) <= 0).all()  # from the pole down
    assert tuple(C.BOUNDARIES[-1]) == (0, 24, -90) and C._OWNERS[-1] == "Oct"
    # Every constellation owns part of the sky once the rows overlap.
    assert set(np.unique(C._GRID).tolist()) == set(range(88))


def test_grid_is_the_first_row_rule():
    # Every grid corner (on a boundary hour circle and parallel at once, where
    # ra_low <= ra and dec_low <= dec are inclusive) and random places.
    ra_c, de_c = np.meshgrid(C._RA_EDGES[:-1], C._DEC_EDGES)
    ra_r, de_r = random_places(20000, seed=11)
    ra = np.concatenate([ra_c.ravel(), ra_r, [0.0, 23.999999999999996]])
    de = np.concatenate([de_c.ravel(), de_r, [90.0, 90.0]])
    got = C._LABELS[C.lookup_b1875(ra, de)]
    np.testing.assert_array_equal(got, first_row(ra, de))


def test_precession_to_b1875_matches_erfa():
    ra, de = random_places(1000, seed=3)
    ra1, de1 = C.b1875(ra, de)
    assert ((ra1 >= 0) & (ra1 < 24)).all()
    date = C.JD_B1875 - 2400000.5
    x = erfa.pmat76(2400000.5, date) @ erfa.s2c(ra * np.pi / 12, de * np.pi / 180)[..., None]
    a, b = erfa.c2s(x[..., 0])
    # Angle between the two places: 0.26 mas at most (the rounded degree
    # coefficients of the IAU 1976 angles).
    sep = erfa.seps(a, b, ra1 * np.pi / 12, de1 * np.pi / 180) * 180 / np.pi
    assert sep.max() < 1 * DEG_PER_MAS


def near_boundary(ra1875, de1875, answer, slack):
    """Whether a B1875.0 place lies within slack (deg) of a place that the
    table gives to `answer`."""
    c = math.cos(math.radians(de1875))
    for s in np.linspace(slack / 40, slack, 40):
        for r, d in (
            (ra1875 + s / 15 / c, de1875),
            (ra1875 - s / 15 / c, de1875),
            (ra1875, min(de1875 + s, 90)),
            (ra1875, de1875 - s),
        ):
            if C._LABELS[C.lookup_b1875(r % 24, d)] == answer:
                return True
    return False


def test_agrees_with_pyephem_on_random_places():
    ra, de = random_places(20000, seed=2)
    ours, theirs = C.constellation(ra, de), ephem_abbr(ra, de)
    differ = np.nonzero(ours != theirs)[0]
    assert differ.size <= 3  # this seed: one, 0.02" from the Hyi/Tuc edge at 1.3333 h
    ra1, de1 = C.b1875(ra[differ], de[differ])
    for k, i in enumerate(differ):
        assert near_boundary(ra1[k], de1[k], theirs[i], BOUNDARY_SLACK), (ra[i], de[i])
    # Sirius lies degrees from Lep: the check is not vacuous.
    assert not near_boundary(*C.b1875(6.752477, -16.716116), "Lep", BOUNDARY_SLACK)


def test_agrees_with_pyephem_beside_every_row():
    # Places just inside and outside each row's edges and corners, on the
    # B1875.0 sky, carried back to J2000.0.
    lo, hi, dec_low = C.BOUNDARIES.T
    e = BOUNDARY_SLACK
    places = []
    for dd, ra_of in (
        (e, lambda o: lo + o),
        (e, lambda o: lo - o),
        (e, lambda o: hi - o),
        (e, lambda o: hi + o),
        (e, lambda o: (lo + hi) / 2),
        (-e, lambda o: (lo + hi) / 2),
    ):
        d = dec_low + dd
        o = e / 15 / np.cos(np.radians(np.clip(d, -89.99, 89.99)))
        places.append(np.c_[ra_of(o) % 24, d])
    p = np.concatenate(places)
    p = p[p[:, 1] >= -90]
    ra, de = Q.normradec(p[:, 0], p[:, 1], C.JD_B1875)
    np.testing.assert_array_equal(C.constellation(ra, de), ephem_abbr(ra, de))


@pytest.mark.parametrize(
    "ra_h, de_deg, abbr, name",
    [
        pytest.param(2.530301, 89.264109, "UMi", "Ursa Minor", id="polaris"),
        pytest.param(6.752477, -16.716116, "CMa", "Canis Major", id="sirius"),
        pytest.param(18.615649, 38.783689, "Lyr", "Lyra", id="vega"),
        pytest.param(14.660765, -60.833976, "Cen", "Centaurus", id="alpha-cen"),
        pytest.param(15.737798, 6.425630, "Ser", "Serpens", id="ser-head"),
        pytest.param(18.355167, -2.898833, "Ser", "Serpens", id="ser-tail"),
        pytest.param(14.261020, 19.182410, "Boo", "Boötes", id="arcturus"),
        pytest.param(0.0, 90.0, "UMi", "Ursa Minor", id="north-pole"),
        pytest.param(13.0, -90.0, "Oct", "Octans", id="south-pole"),
        pytest.param(0.0, -90.0, "Oct", "Octans", id="south-pole-ra0"),
    ],
)
def test_well_known_places(ra_h, de_deg, abbr, name):
    assert C.constellation(ra_h, de_deg, 2461000.5) == abbr
    assert C.constellation_name(abbr) == name


@pytest.mark.parametrize("de1875, east", [(-77.0, "Hyi"), (10.0, "Psc"), (29.0, "And")])
def test_on_the_1875_zero_hour_circle(de1875, east):
    # 0h of B1875.0 divides these constellations from Oct, Peg and Peg.  The
    # J2000 places lying on it precess back to exactly 24 h, which belongs to
    # the row starting at 0 h.
    ra, de = Q.normradec(0.0, de1875, C.JD_B1875)
    assert Q.appradec(ra, de, C.JD_B1875)[0] == 24.0
    west = C._LABELS[C.lookup_b1875(24 - 1e-9, de1875)]
    assert west != east
    assert C.constellation(ra, de) == east


def test_right_ascension_wraps():
    de = np.linspace(-89, 89, 179)
    ref = C.constellation(0.5, de)
    for ra in (24.5, -23.5, 48.5):
        np.testing.assert_array_equal(C.constellation(ra, de), ref)


def test_shapes_and_missing_places():
    assert type(C.constellation(6.75, -16.7)) is str
    got = C.constellation([[6.75], [18.6]], [-16.7, 38.8, np.nan], [[2451545.0], [2461000.5]])
    np.testing.assert_array_equal(got, [["CMa", "Aur", ""], ["Sgr", "Lyr", ""]])
    assert got.dtype == np.dtype("<U3")
    assert C.constellation(np.nan, 10.0) == ""
    assert C.constellation(np.zeros((0, 2)), 0.0).shape == (0, 2)
    np.testing.assert_array_equal(
        C.constellation_name(np.array([["Ori", ""], ["CrA", "Ser"]])),
        [["Orion", ""], ["Corona Australis", "Serpens"]],
    )


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: C.constellation(np.inf, 0.0), "infinite"),
        (lambda: C.constellation(1.0, [0.0, -np.inf]), "infinite"),
        (lambda: C.constellation(1.0, 90.000001), "beyond"),
        (lambda: C.constellation([1.0, 2.0], [0.0, -91.0]), "beyond"),
        (lambda: C.constellation_name("Xyz"), "Xyz"),
        (lambda: C.constellation_name(["Ori", "ori"]), "ori"),
    ],
    ids=["inf-ra", "inf-de", "de>90", "de<-90", "unknown", "case"],
)
def test_errors(call, message):
    with pytest.raises(ValueError, match=message):
        call()
