"""Phase and forward-scattering corrections (phasec, phasemag, fwscmag) and
the atmospheric extinction (extcalc) of quelm3."""

import math

import pytest
import quelm3
from hypothesis import given, settings
from hypothesis import strategies as st

PI = 3.141592653589793
NAN = float("nan")
INF = float("inf")
BUILT_IN = (1, 0.9, -0.6, 0.95)  # d2g, gf, gb, kk of phasec

SETTINGS = settings(derandomize=True, max_examples=300, deadline=None)


def bits(*values):
    return tuple(float.hex(v) for v in values)


# --- compact transcriptions of the arithmetic, grouping for grouping ----------


def phase_angle(rs, r, dist):
    c = ((r * r + dist * dist) - rs * rs) / ((r + r) * dist)
    return math.acos(c) / PI * 180


def phasec_polynomial(t):
    """The grouping of phasec: (0.00289 t) t and ((7.81e-5 t) t) t."""
    return (
        (
            (((1.05 - 0.06 * t) + (0.00289 * t) * t) - ((7.81e-5 * t) * t) * t)
            + 1.12e-6 * math.pow(t, 4)
        )
        - 7.77e-9 * math.pow(t, 5)
    ) + 2.11e-11 * math.pow(t, 6)


def phasemag_polynomial(t):
    """The grouping of phasemag: (t t) 0.00289 and pow(t, 3) 7.81e-5."""
    return (
        (
            (((1.05 - 0.06 * t) + (t * t) * 0.00289) - math.pow(t, 3) * 7.81e-5)
            + 1.12e-6 * math.pow(t, 4)
        )
        - 7.77e-9 * math.pow(t, 5)
    ) + 2.11e-11 * math.pow(t, 6)


def extinction(extinct, alth, elevation):
    h = elevation / -1000
    ext0 = (
        (0.1451 * math.exp(h / 7.996)) + (2.3997100540493026 * extinct) * math.exp(h / 1.5)
    ) + 0.016
    cz = math.cos((90 - alth) / 180 * PI)
    return ext0 * (1 / (cz + 0.025 * math.exp(cz * (-11))))


# Distances that close a triangle with a phase angle away from 0 and 180.
triangles = st.tuples(st.floats(0.1, 3), st.floats(0.1, 5), st.floats(0.05, 6)).filter(
    lambda d: abs(((d[1] * d[1] + d[2] * d[2]) - d[0] * d[0]) / ((d[1] + d[1]) * d[2])) <= 1
)


# --- phasec ----------------------------------------------------------------------

# (id, rs, r, dist, phasec, forwscac, tolerance of forwscac); phasec to 5e-4
PHASEC_CASES = [
    ("opposition", 1, 2, 1, 0.0530, 0.275, 5e-4),
    ("60-degrees", 1, 1, 1, -0.886, -0.217, 5e-4),
    # 90 degrees up to rounding, where the scattering function is normalised
    ("90-degrees", math.sqrt(2), 1, 1, -0.0676, 0.0, 1e-15),
]


@pytest.mark.parametrize(
    "rs,r,dist,pc,fc,fc_tol", [c[1:] for c in PHASEC_CASES], ids=[c[0] for c in PHASEC_CASES]
)
def test_phasec_values(rs, r, dist, pc, fc, fc_tol):
    got_pc, got_fc = quelm3.phasec(rs, r, dist)
    assert got_pc == pytest.approx(pc, abs=5e-4)
    assert got_fc == pytest.approx(fc, abs=fc_tol)


def test_opposition_is_exactly_the_log_of_1_05():
    expected = 2.5 * math.log10(1.05)
    assert bits(quelm3.phasec(1, 2, 1)[0]) == bits(expected)
    assert bits(quelm3.phasemag(0)) == bits(expected)


@pytest.mark.parametrize("scale", [2.0**-40, 0.25, 8.0, 2.0**60])
def test_phasec_depends_only_on_ratios(scale):
    # scaling by a power of two is exact, so the bits must not move
    for rs, r, dist in [(1, 2, 1), (1, 1, 1), (1.5, 1, 1), (0.983, 1.71, 2.05)]:
        assert bits(*quelm3.phasec(rs * scale, r * scale, dist * scale)) == bits(
            *quelm3.phasec(rs, r, dist)
        )


@SETTINGS
@given(d=triangles)
def test_phasec_second_result_is_minus_fwscmag(d):
    t = phase_angle(*d)
    forwscac = quelm3.phasec(*d)[1]
    assert bits(forwscac) == bits(-quelm3.fwscmag(t, *BUILT_IN))


@SETTINGS
@given(d=triangles)
def test_phasec_first_result_follows_its_own_grouping(d):
    t = phase_angle(*d)
    pc = quelm3.phasec(*d)[0]
    assert bits(pc) == bits(2.5 * math.log10(phasec_polynomial(t)))
    # phasemag groups the square and cube differently: equal up to last bits
    assert abs(pc - quelm3.phasemag(t)) < 1e-13


def test_phasec_and_phasemag_groupings_differ_in_the_last_bits():
    d = (1.5, 1, 1)  # phase angle 97.18 degrees
    t = phase_angle(*d)
    pc, pm = quelm3.phasec(*d)[0], quelm3.phasemag(t)
    assert pc != pm
    assert bits(pc) == bits(2.5 * math.log10(phasec_polynomial(t)))
    assert bits(pm) == bits(2.5 * math.log10(phasemag_polynomial(t)))
    assert abs(pc - pm) < 1e-13


# --- phasemag and fwscmag ---------------------------------------------------------

# (id, phasea, phasemag, tolerance)
PHASEMAG_CASES = [
    ("0", 0, 2.5 * math.log10(1.05), 1e-15),
    ("90", 90, 2.5 * math.log10(0.940), 1e-3),
    ("180", 180, 4.32, 5e-3),
    # used unreduced: the polynomial at -10, not at +10 (-0.433)
    ("minus-10", -10, 0.768, 5e-4),
]


@pytest.mark.parametrize(
    "phasea,value,tol", [c[1:] for c in PHASEMAG_CASES], ids=[c[0] for c in PHASEMAG_CASES]
)
def test_phasemag_values(phasea, value, tol):
    assert quelm3.phasemag(phasea) == pytest.approx(value, abs=tol)


@SETTINGS
@given(t=st.floats(-400, 400))
def test_phasemag_follows_its_grouping(t):
    assert bits(quelm3.phasemag(t)) == bits(2.5 * math.log10(phasemag_polynomial(t)))


# (id, phasea, fwscmag with the built-in parameters, the phasec it mirrors)
FWSCMAG_CASES = [
    ("0", 0, -0.275, (1, 2, 1)),
    ("170", 170, -5.52, None),
]


@pytest.mark.parametrize(
    "phasea,value,mirror", [c[1:] for c in FWSCMAG_CASES], ids=[c[0] for c in FWSCMAG_CASES]
)
def test_fwscmag_values(phasea, value, mirror):
    got = quelm3.fwscmag(phasea, *BUILT_IN)
    assert got == pytest.approx(value, abs=5e-3)
    if mirror is not None:
        assert bits(got) == bits(-quelm3.phasec(*mirror)[1])


@SETTINGS
@given(
    d2g=st.floats(1e-3, 1e3),
    gf=st.floats(-0.99, 0.99),
    gb=st.floats(-0.99, 0.99),
    kk=st.floats(-1, 2),
)
def test_fwscmag_is_normalised_at_90(d2g, gf, gb, kk):
    # measured at most 1.2e-15 mag over these ranges
    assert abs(quelm3.fwscmag(90, d2g, gf, gb, kk)) < 5e-15


@SETTINGS
@given(
    t=st.floats(0, 180),
    d2g=st.floats(0.01, 100),
    gf=st.floats(-0.99, 0.99),
    gb=st.floats(-0.99, 0.99),
    kk=st.floats(0, 1),
)
def test_fwscmag_follows_its_grouping(t, d2g, gf, gb, kk):
    c = math.cos((180 - t) / 180 * PI)
    nf, nb = gf * gf + 1, 1 + gb * gb
    a = math.pow(nf / (nf - (gf + gf) * c), 1.5)
    b = math.pow(nb / (nb - (gb + gb) * c), 1.5)
    scafc = (((1 - kk) * b + a * kk) + 1 / d2g) * (d2g / (1 + d2g))
    assert bits(quelm3.fwscmag(t, d2g, gf, gb, kk)) == bits(-2.5 * math.log10(scafc))


# --- failure paths -----------------------------------------------------------------

# (id, routine, args, expected: a float or a tuple; NaN compares by isnan)
FAILURE_CASES = [
    ("no-triangle", "phasec", (3, 1, 1), (NAN, NAN)),
    ("zero-r", "phasec", (1, 0, 1), (NAN, NAN)),
    ("zero-dist", "phasec", (1, 1, 0), (NAN, NAN)),
    ("nan-distance", "phasec", (1, NAN, 1), (NAN, NAN)),
    ("zero-d2g", "fwscmag", (30, 0, 0.9, -0.6, 0.95), NAN),
    ("forward-pole", "fwscmag", (180, 1, 1, -0.6, 0.95), -INF),
    ("backward-pole", "fwscmag", (0, 1, 0.9, -1, 0.95), -INF),
    ("negative-scafc", "fwscmag", (180, 1, 0.9, -0.6, -5), NAN),
    ("nan-phasea", "fwscmag", (NAN, 1, 0.9, -0.6, 0.95), NAN),
    ("nan-phasemag", "phasemag", (NAN,), NAN),
]


def same(got, expected):
    if isinstance(expected, tuple):
        return all(same(g, e) for g, e in zip(got, expected)) and len(got) == len(expected)
    return math.isnan(got) if math.isnan(expected) else got == expected


@pytest.mark.parametrize(
    "routine,args,expected", [c[1:] for c in FAILURE_CASES], ids=[c[0] for c in FAILURE_CASES]
)
def test_failure_paths_return_ieee_values(routine, args, expected):
    assert same(getattr(quelm3, routine)(*args), expected)


# --- extcalc ----------------------------------------------------------------------

# (id, extinct, alth, elevation, mag, tolerance)
EXTCALC_CASES = [
    ("zenith", 0.05, 90, 0, 0.281, 5e-4),
    ("zenith-no-aerosol", 0, 90, 0, 0.161, 5e-4),
    ("horizon", 0.05, 0, 0, 11.2, 0.05),
    ("30-degrees", 0.05, 30, 0, 0.562, 5e-4),
    ("30-degrees-2000m", 0.05, 30, 2000, 0.321, 5e-4),
    ("below-horizon", 0.05, -3, 0, -35.7, 0.05),
]


@pytest.mark.parametrize(
    "extinct,alth,elevation,mag,tol",
    [c[1:] for c in EXTCALC_CASES],
    ids=[c[0] for c in EXTCALC_CASES],
)
def test_extcalc_values(extinct, alth, elevation, mag, tol):
    assert quelm3.extcalc(extinct, alth, elevation) == pytest.approx(mag, abs=tol)


def test_air_mass_is_40_at_the_horizon_and_just_under_1_at_the_zenith():
    zenith = quelm3.extcalc(0.05, 90, 0)
    ext0 = (0.1451 + 2.3997100540493026 * 0.05) + 0.016
    assert 1 - zenith / ext0 == pytest.approx(4.2e-7, abs=0.05e-7)
    assert quelm3.extcalc(0.05, 0, 0) / ext0 == pytest.approx(40, abs=1e-12)


@SETTINGS
@given(extinct=st.floats(-0.1, 1), alth=st.floats(-10, 90), elevation=st.floats(-500, 5000))
def test_extcalc_follows_its_grouping(extinct, alth, elevation):
    assert bits(quelm3.extcalc(extinct, alth, elevation)) == bits(
        extinction(extinct, alth, elevation)
    )


@pytest.mark.parametrize(
    "args", [(NAN, 30, 0), (0.05, NAN, 0), (0.05, 30, NAN)], ids=["extinct", "alth", "elevation"]
)
def test_extcalc_nan_gives_nan(args):
    assert math.isnan(quelm3.extcalc(*args))
