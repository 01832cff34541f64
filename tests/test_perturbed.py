"""Perturbed motion (quelmkit.sky): the conics in universal variables, the
integration against an independent one of the same forces, the carried
elements against the later real elements of the same comets, and every
kind of orbit ending in a place or a clear reason within a bounded time."""

from __future__ import annotations

import dataclasses
import time
from pathlib import Path

import numpy as np
import pytest
from quelmkit.sky import conics, perturbed, planets
from quelmkit.sky.constants import ASEC2RAD, K_GAUSS
from quelmkit.sky.elements import parse_line, read_elements
from quelmkit.sky.places import Q

pytest.importorskip("rebound")

DATA = Path(__file__).resolve().parents[2] / "shared" / "data"

# Agreement with DOP853 over ten years, AU: measured 2.3e-13 (3I), so 1e-11
# is well inside the 1e-9 (150 m) asked and still above rounding.
DOP853_AGREEMENT = 1e-11

# Whole MPC lines of the 2026-01-03 file.
LINES = {
    "67P": "0067P         2028 04  9.3549  1.211619  0.649696   22.2275   36.3029    3.8672  20260103  11.0  4.0  67P/Churyumov-Gerasimenko                                MPEC 2025-W75",
    "Hale-Bopp": "    CJ95O010  1997 03 30.4304  0.912227  0.994925  130.4142  281.9511   89.6364  20260103  -2.0  4.0  C/1995 O1 (Hale-Bopp)                                    MPEC 2022-S20",
    "3I": "0003I         2025 10 29.4827  1.356487  6.139686  128.0071  322.1547  175.1129  20251121  11.8  4.0  3I/ATLAS                                                 MPEC 2025-YF1",
    "1I": "0001I         2017 09  9.4886  0.255240  1.199252  241.6845   24.5997  122.6778  20170904  23.0  2.0  1I/`Oumuamua                                             MPC107687",
    "C/2024 S1": "    CK24S010  2024 10 28.4134  0.007965  0.999907   70.1146  348.3493  142.2394  20260103  15.5  4.0  C/2024 S1 (ATLAS)                                        MPC188412",
    "1P": "0001P         2061 08 12.2783  0.572150  0.967961  112.3878   59.4893  162.1619  20260103   5.5  3.2  1P/Halley                                                MPEC 2025-W75",
}
COMETS = {key: parse_line(line) for key, line in LINES.items()}


def elements_of(c):
    return c.q, c.e, c.tp, c.peri, c.node, c.incl


def arcsec_between(u, v):
    cross = np.linalg.norm(np.cross(u, v), axis=-1)
    return np.arctan2(cross, np.einsum("...i,...i->...", u, v)) / ASEC2RAD


# --- the conics ----------------------------------------------------------------

# (q, e) of each regime: ellipse, near-parabolic both sides, parabola, hyperbola.
CONICS = [(1.2, 0.65), (0.9, 0.99995), (0.39, 1.000154), (0.5, 1.0), (1.36, 6.14), (5.8, 0.043)]


@pytest.mark.parametrize(
    "q,e", CONICS, ids=["ellipse", "near-1-", "near-1+", "parabola", "3I", "29P"]
)
def test_state_is_the_librarys_conic_and_inverts(q, e):
    # Positions agree with truear within its own stated tolerances (0.01"
    # in direction, 1e-9 in r, where it keeps its near-parabolic series);
    # the velocity is the derivative; elements of the state give it back.
    dt = np.array([-4000.0, -300.0, -1.0, 0.0, 0.5, 40.0, 900.0, 7300.0])
    n = len(dt)
    tp = 0.0  # near zero, so that the dates' rounding does not swamp the differences
    ang = (np.full(n, 22.2), np.full(n, 36.3), np.full(n, 3.9))
    qq, ee = np.full(n, q), np.full(n, e)
    pos, vel = conics.state(qq, ee, np.full(n, tp), *ang, tp + dt)
    r, lon, lat = Q.truear(qq, ee, dt, *ang)
    lib = np.stack(
        [r * np.cos(lat) * np.cos(lon), r * np.cos(lat) * np.sin(lon), r * np.sin(lat)], -1
    )
    assert np.all(arcsec_between(pos, lib) < 0.01)
    np.testing.assert_allclose(np.linalg.norm(pos, axis=1), r, rtol=1e-9)
    h = 1e-2  # days
    ahead, _ = conics.state(qq, ee, np.full(n, tp), *ang, tp + dt + h)
    behind, _ = conics.state(qq, ee, np.full(n, tp), *ang, tp + dt - h)
    np.testing.assert_allclose((ahead - behind) / (2 * h), vel, atol=1e-9)
    back = conics.elements(pos, vel, tp + dt)
    again, again_v = conics.state(*back, tp + dt)
    np.testing.assert_allclose(again, pos, atol=1e-11)
    np.testing.assert_allclose(again_v, vel, atol=1e-13)
    np.testing.assert_allclose(back[0], q, rtol=1e-12)
    np.testing.assert_allclose(back[1], e, rtol=1e-12)


# --- against an independent integration of the same forces ------------------------


def dop853_helio(comet, t_days):
    """Heliocentric positions of the comet t_days after its epoch by SciPy's
    DOP853: the Sun and the planets of the engine (same states, masses and
    G = k^2) as massive bodies, the comet massless."""
    from scipy.integrate import solve_ivp

    t0 = perturbed.reference_epoch(comet)
    pl = planets.planet_states(t0)
    p0, v0 = conics.state(*(np.array([x]) for x in elements_of(comet)), np.array([t0]))
    gm = K_GAUSS**2 * np.array([1.0, *pl.masses])
    pos = np.vstack([np.zeros(3), pl.position, p0])
    vel = np.vstack([np.zeros(3), pl.velocity, v0])
    nb = len(pos)

    def rhs(t, y):
        x = y[: 3 * nb].reshape(nb, 3)
        d = x[None, :9, :] - x[:, None, :]  # to each massive body
        r2 = np.einsum("ijk,ijk->ij", d, d)
        np.fill_diagonal(r2[:9, :9], np.inf)
        acc = np.einsum("ij,ijk->ik", gm / (r2 * np.sqrt(r2)), d)
        return np.concatenate([y[3 * nb :], acc.ravel()])

    y0 = np.concatenate([pos.ravel(), vel.ravel()])
    sol = solve_ivp(rhs, (0.0, t_days[-1]), y0, method="DOP853", t_eval=t_days,
                    rtol=1e-13, atol=1e-16)  # fmt: skip
    x = sol.y[: 3 * nb].T.reshape(len(t_days), nb, 3)
    return x[:, -1] - x[:, 0]


@pytest.mark.parametrize("key", ["67P", "Hale-Bopp", "3I"])
def test_positions_agree_with_dop853_over_ten_years(key):
    comet = COMETS[key]
    t0 = perturbed.reference_epoch(comet)
    t_days = np.linspace(365.25, 3652.5, 10)
    got = perturbed.integrate([comet], t0 + t_days)
    assert got.failure == [None]
    ref = dop853_helio(comet, t_days)
    np.testing.assert_array_less(np.linalg.norm(got.position[0] - ref, axis=1), DOP853_AGREEMENT)


@pytest.mark.parametrize("key", ["67P", "Hale-Bopp", "3I", "1P"])
def test_carried_ten_years_and_back_returns_to_the_start(key):
    # Forward to a 0h TT date, then from those elements back: the planets
    # restart from the ephemeris there, so the loop closes to the
    # ephemeris' agreement with the integrated planets: measured 3.8e-8 AU
    # for 67P (which passes Jupiter), 3e-9 AU for the others.
    comet = COMETS[key]
    t0 = perturbed.reference_epoch(comet)
    there = perturbed.carry([comet], t0 + 3653)[0]
    assert there.how == "perturbed"
    assert perturbed.reference_epoch(there.comet) == t0 + 3653
    back = perturbed.carry([there.comet], t0)[0]
    start, _ = conics.state(*(np.array([x]) for x in elements_of(comet)), np.array([t0]))
    end, _ = conics.state(*(np.array([x]) for x in elements_of(back.comet)), np.array([t0]))
    assert np.linalg.norm(start - end) < 1e-7


# --- against later real elements ------------------------------------------------


def test_older_file_carried_meets_the_later_files_elements():
    first_path = DATA / "CometEls-2024-09-07.txt"
    later_path = DATA / "CometEls-2026-01-03.txt"
    if not (first_path.exists() and later_path.exists()):
        pytest.skip("the shared element files are not beside the repository")
    _, first, _ = read_elements(first_path)
    _, later, _ = read_elements(later_path)
    by = {c.packed: c for c in later}
    pairs = [(c, by[c.packed]) for c in first if c.orbit_type == "P" and c.packed in by]
    pairs = [(a, b) for a, b in pairs if b.epoch is not None]
    assert len(pairs) > 600
    old = [a for a, _ in pairs]
    jd = np.array([perturbed.reference_epoch(b) for _, b in pairs])
    dates = np.unique(jd)
    got = perturbed.integrate(old, dates)
    assert got.failure == [None] * len(old)
    carried = got.position[np.arange(len(old)), np.searchsorted(dates, jd)]

    def conic(cs):
        return conics.state(*(np.array(x) for x in zip(*map(elements_of, cs))), jd)[0]

    truth = conic([b for _, b in pairs])
    perturbed_off = arcsec_between(carried, truth)
    two_body_off = arcsec_between(conic(old), truth)
    # Measured with DE421 (plan94): median 0.435" (0.667"), 90th percentile
    # 57.7" (65.4"); two-body 30.8" and 293"; closer for 94 %.
    median, p90 = (0.5, 62.0) if got.ephemeris == {planets.DE421} else (0.75, 70.0)
    assert np.median(perturbed_off) < median
    assert np.percentile(perturbed_off, 90) < p90
    assert 29.0 < np.median(two_body_off) < 33.0
    assert 280.0 < np.percentile(two_body_off, 90) < 305.0
    assert np.mean(perturbed_off < two_body_off) > 0.92


# --- every kind of orbit, in bounded time -----------------------------------------

J2026 = 2461043.5  # 2026-01-03 0h TT


def _with(key, **change):
    return dataclasses.replace(COMETS[key], **change)


HARD = [
    ("1I ten years on", COMETS["1I"], J2026 + 3650, None),
    ("3I twenty years on", COMETS["3I"], J2026 + 7305, None),
    ("parabola", _with("Hale-Bopp", e=1.0), J2026 + 400, None),
    ("sungrazer through perihelion", COMETS["C/2024 S1"], J2026 - 500, None),
    ("Halley twenty years back", COMETS["1P"], J2026 - 7305, None),
    ("no epoch: from perihelion", _with("67P", epoch=None), J2026, None),
    ("inside the Sun", _with("C/2024 S1", q=1e-7), J2026 - 500, "falls into the Sun on 2026-01-03"),
    (
        "a perihelion at 0.005 AU every 4 days",
        _with("C/2024 S1", q=0.005, e=0.9),
        J2026 + 7305,
        perturbed.OVER_BUDGET,
    ),
    ("before the planets' theory", _with("1P", epoch=(900, 1, 1)), J2026, "from 1000 to 3000"),
    ("no conic", _with("1P", q=-1.0), J2026 + 30, "no finite starting state"),
]


@pytest.mark.parametrize("comet,jd,reason", [h[1:] for h in HARD], ids=[h[0] for h in HARD])
def test_every_orbit_ends_in_a_place_or_a_reason(comet, jd, reason):
    budget = 1.0
    start = time.monotonic()
    (got,) = perturbed.carry([comet], jd, alone_budget_s=budget, batch_budget_s=budget)
    assert time.monotonic() - start < budget + 2.0
    if reason is None:
        assert (got.how, got.failure) == ("perturbed", None)
        c = got.comet
        assert all(np.isfinite([c.q, c.e, c.tp, c.peri, c.node, c.incl]))
        assert c.q > 0
    else:
        assert got.how == "two-body"
        assert reason in got.failure
        assert got.comet is comet


def test_a_failed_comet_does_not_take_its_batch_down():
    comets = [COMETS["67P"], _with("C/2024 S1", q=1e-7), COMETS["Hale-Bopp"]]
    got = perturbed.carry(comets, J2026 - 500, alone_budget_s=0.5)
    assert [g.how for g in got] == ["perturbed", "two-body", "perturbed"]


def test_near_the_epoch_the_elements_stay_as_they_are():
    comet = COMETS["67P"]
    (got,) = perturbed.carry([comet], J2026 + perturbed.STILL_OSCULATING_DAYS)
    assert got.how == "osculating" and got.comet is comet


def test_without_rebound_every_comet_says_so(monkeypatch):
    monkeypatch.setattr(perturbed, "unavailable", lambda: "perturbed motion needs rebound")
    got = perturbed.carry([COMETS["67P"], COMETS["3I"]], J2026 + 100)
    assert {(g.how, g.failure) for g in got} == {("two-body", "perturbed motion needs rebound")}


def test_plan94_is_used_where_de421_stops():
    # 2060 is beyond DE421's end (2053): the planets' source says so.
    assert planets.ephemeris(J2026 + 365.25 * 34) == planets.PLAN94
    states = planets.planet_states(J2026, planets.PLAN94)
    assert states.source == planets.PLAN94
    # The Earth-Moon barycentre about 1 AU from the Sun, in the ecliptic.
    emb = states.position[2]
    assert abs(np.linalg.norm(emb) - 0.983) < 0.002
    assert abs(emb[2]) < 1e-4


# --- the cache of carried elements ------------------------------------------------


def test_the_cache_answers_the_same_night_and_distrusts_a_changed_file(tmp_path, monkeypatch):
    from quelmkit.sky import carried_cache

    comets = [COMETS["67P"], COMETS["3I"]]
    jd = J2026 + 100.5
    first = carried_cache.carry(comets, jd, tmp_path)
    (path,) = tmp_path.glob("carried-*.json")
    real_carry = perturbed.carry

    def refuse(*args, **kwargs):
        raise AssertionError("carried again")

    monkeypatch.setattr(perturbed, "carry", refuse)
    assert carried_cache.carry(comets, jd, tmp_path) == first
    # Another date, other elements, a damaged or foreign file: carried afresh.
    calls = []
    monkeypatch.setattr(perturbed, "carry", lambda *a: calls.append(a) or real_carry(*a))
    carried_cache.carry(comets, jd + 1, tmp_path)
    carried_cache.carry([_with("67P", q=1.2117), COMETS["3I"]], jd, tmp_path)
    text = path.read_text()
    damage = (
        text[:-7],
        text.replace('"key": "', '"key": "0', 1),
        text.replace('"perturbed"', '"sideways"', 1),
        "[]",
        "\x00\xff",
    )
    for damaged in damage:
        path.write_text(damaged, encoding="latin-1")
        assert carried_cache.carry(comets, jd, tmp_path) == first
    assert len(calls) == 7
    assert list(tmp_path.glob("*.part")) == []


def test_the_api_carries_through_the_users_cache(own_dirs, tmp_path):
    from quelmkit import api

    (got,) = api.carry(COMETS["67P"], J2026 + 365)
    assert got.how == "perturbed" and got.comet.designation == "67P"
    assert len(list((tmp_path / "cache").glob("carried-*.json"))) == 1
    assert api.carry([COMETS["67P"]], J2026 + 365, cache=False) == [got]
    with pytest.raises(TypeError, match="carry"):
        api.carry("67P", J2026)


# --- close passes by Jupiter ------------------------------------------------------


def _beside_jupiter(offset_au, dv):
    """A comet at the 2026-01-03 epoch offset_au from Jupiter along x, with
    Jupiter's velocity plus dv (AU/day)."""
    jp = planets.planet_states(J2026)
    p = jp.position[4] + np.array([offset_au, 0.0, 0.0])
    v = jp.velocity[4] + np.array(dv)
    q, e, tp, peri, node, incl = (
        float(a[0]) for a in conics.elements(p[None], v[None], np.array([J2026]))
    )
    return _with("67P", q=q, e=e, tp=tp, peri=peri, node=node, incl=incl)


PASSES = [
    # On a near-circular orbit 0.002 AU (300,000 km) about Jupiter.
    ("captured", _beside_jupiter(0.002, [0.0, K_GAUSS * np.sqrt(9.548e-4 / 0.002), 0.0]), None),
    # Falling straight at Jupiter's centre from 0.05 AU.
    ("plunging", _beside_jupiter(0.05, [-0.004, 0.0, 0.0]), "it falls into Jupiter on 2026-01-"),
]


@pytest.mark.parametrize("comet,reason", [p[1:] for p in PASSES], ids=[p[0] for p in PASSES])
def test_a_pass_by_jupiter_leaves_its_batch_as_it_would_be_without_it(comet, reason):
    others = [COMETS[k] for k in ("67P", "Hale-Bopp", "1P", "3I")]
    start = time.monotonic()
    got = perturbed.integrate([*others, comet], [J2026 + 365], alone_budget_s=1.0)
    assert time.monotonic() - start < 5.0
    alone = perturbed.integrate(others, [J2026 + 365], batch_budget_s=1.0)
    # Measured 2.9e-12 AU: the batches' steps differ, their rounding too.
    np.testing.assert_allclose(got.position[:4], alone.position, rtol=0, atol=1e-10)
    fail = got.failure[4]
    if reason is None:
        assert fail is None and np.all(np.isfinite(got.position[4]))
    else:
        assert fail.startswith(reason) and np.all(np.isnan(got.position[4]))


def test_batches_on_threads_carry_as_one_batch(monkeypatch):
    # Six comets, epochs 2017 to 2026, to dates on both sides of them: in
    # batches of two on threads, as in one batch but for the steps' rounding.
    comets = [COMETS[k] for k in ("67P", "Hale-Bopp", "3I", "1I", "1P")]
    comets.append(_with("67P", node=100.0, epoch=(2021, 6, 1)))
    dates = [J2026 - 2000, J2026 + 400]
    whole = perturbed.integrate(comets, dates)
    monkeypatch.setattr(perturbed, "BATCH_SIZE", 2)
    split = perturbed.integrate(comets, dates)
    assert whole.failure == split.failure == [None] * len(comets)
    assert split.ephemeris == whole.ephemeris
    # Measured 1.5e-10 AU (Hale-Bopp at 27 AU after 2,000 days: 2e-6") and
    # 4e-13 AU/day, inside the 1e-9 AU (150 m) asked of the integration.
    np.testing.assert_allclose(split.position, whole.position, rtol=0, atol=1e-9)
    np.testing.assert_allclose(split.velocity, whole.velocity, rtol=0, atol=1e-11)
