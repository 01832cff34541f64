"""quelmkit.vec against the scalar quelm3 routines: the same bits element by
element on every regime and edge input, and the usual ufunc behaviour
(broadcasting, out=, casting, scalars)."""

import math
import zlib

import numpy as np
import pytest
import quelm3
from quelmkit import vec
from support.cases import ROUTINE_CASES, SPLICED_VALUES, edge_calls, sample
from support.routines import ARITY, NAMES, ROUTINES

FORMAT = {name: fmt for name, _, fmt in ROUTINES}
DTYPE = {"d": np.float64, "i": np.int32}
NAN, INF = math.nan, math.inf
N = 1500

EDGES = np.array(SPLICED_VALUES)  # the values spliced into the columns


def u(lo, hi):
    return lambda rng, n: rng.uniform(lo, hi, n)


def const(x):
    return lambda rng, n: np.full(n, x)


def ties(lo, hi):
    """Small whole numbers, so that a pixel and the reference often agree."""
    return lambda rng, n: rng.integers(lo, hi, n).astype(np.float64)


# Per routine, one sampler per argument over the values it takes in use.
TYPICAL = {
    name: [lambda rng, n, s=s: sample(s, rng, n) for s in ROUTINE_CASES[name].spread]
    for name in NAMES
}

# Regimes chosen by an argument's value, each with its own samplers.
ORBIT_ANGLES = [u(0, 360), u(0, 360), u(0, 180)]
REGIMES = [
    ("truear", "elliptic", [u(0.1, 5), u(0, 0.9999), u(-2e4, 2e4)] + ORBIT_ANGLES),
    ("truear", "elliptic-wide", [u(0.01, 50), u(0, 0.9999), u(-1e9, 1e9)] + ORBIT_ANGLES),
    ("truear", "e-at-0.9999", [u(0.1, 5), const(0.9999), u(-2e4, 2e4)] + ORBIT_ANGLES),
    ("truear", "parabolic", [u(0.1, 5), const(1.0), u(-2e4, 2e4)] + ORBIT_ANGLES),
    ("truear", "near-parabolic", [u(0.1, 5), u(0.9999, 1), u(-2e4, 2e4)] + ORBIT_ANGLES),
    ("truear", "hyperbolic", [u(0.1, 5), u(1, 3), u(-2e4, 2e4)] + ORBIT_ANGLES),
    ("truear", "nan-e", [u(0.1, 5), const(NAN), u(-2e4, 2e4)] + ORBIT_ANGLES),
    ("finddt", "elliptic", [u(0.1, 20), u(0.1, 5), u(0, 1)]),
    ("finddt", "parabolic", [u(0.1, 20), u(0.1, 5), const(1.0)]),
    ("finddt", "hyperbolic", [u(0.1, 20), u(0.1, 5), u(1, 3)]),
    ("finddt", "nan-e", [u(0.1, 20), u(0.1, 5), const(NAN)]),
    ("transit", "equal-edges", [u(0, 360), u(-180, 180), u(0, 24), const(20.0), const(20.0)]),
    ("gdate", "calendar-switch", [u(2299159, 2299162)]),
    ("gdate", "int32-edge", [u(2147483640, 2147483660)]),
    ("lst", "int32-edge", [u(-180, 180), u(2147483640, 2147483660)]),
    ("objaltaaz", "huge-lst", [u(2e9, 3e9), u(0, 24), u(-90, 90), u(-90, 90)]),
    ("sunpos", "wide", [u(-2e9, 2e9)]),
    ("moonpos", "kepler-cap", [u(2.9e12, 3.1e12), u(0.40, 0.41)]),
    ("jday", "huge-year", [u(-1e10, 1e10), ties(1, 13), u(1, 32), u(0, 24)]),
]  # fmt: skip

# Single inputs that reach a guard of the iterations or a boundary: every
# edge call of the table.
FIXTURES = edge_calls()


def draw(samplers, seed, n=N):
    rng = np.random.default_rng(seed)
    return [s(rng, n) for s in samplers]


def spliced(cols, seed, rate=0.25):
    """The columns with a share of their elements replaced by edge values."""
    rng = np.random.default_rng(seed)
    out = []
    for c in cols:
        c = c.copy()
        hit = rng.random(c.size) < rate
        c[hit] = rng.choice(EDGES, hit.sum())
        out.append(c)
    return out


def scalar(name, cols):
    """The quelm3 routine element by element, as arrays of its result types."""
    f = getattr(quelm3, name)
    shape = np.broadcast(*cols).shape
    flat = [np.broadcast_to(c, shape).ravel().tolist() for c in cols]
    rows = [f(*args) for args in zip(*flat)]
    fmt = FORMAT[name]
    if len(fmt) == 1:
        return (np.array(rows, dtype=np.float64).reshape(shape),)
    return tuple(
        np.array([r[k] for r in rows], dtype=DTYPE[t]).reshape(shape) for k, t in enumerate(fmt)
    )


def as_tuple(result):
    return result if isinstance(result, tuple) else (result,)


def assert_same_bits(got, want, cols=()):
    assert got.dtype == want.dtype and got.shape == want.shape
    if got.dtype != np.float64:
        bad = np.flatnonzero(got.ravel() != want.ravel())
    else:
        g, w = got.ravel(), want.ravel()
        gn, wn = np.isnan(g), np.isnan(w)
        # NaN against NaN whatever the payload; every other value bit for bit.
        differ = (gn != wn) | (~gn & (g.view(np.int64) != w.view(np.int64)))
        bad = np.flatnonzero(differ)
    if bad.size:
        k = bad[0]
        args = [float(np.broadcast_to(c, got.shape).ravel()[k]).hex() for c in cols]
        pytest.fail(
            f"{bad.size} elements differ; first at {k}: args {args}, "
            f"vec {got.ravel()[k]!r} ({float(got.ravel()[k]).hex()}), "
            f"quelm3 {want.ravel()[k]!r} ({float(want.ravel()[k]).hex()})"
        )


def check(name, cols):
    got = as_tuple(getattr(vec, name)(*cols))
    want = scalar(name, cols)
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert_same_bits(g, w, cols)


@pytest.mark.parametrize("name", NAMES)
def test_typical_inputs(name):
    check(name, draw(TYPICAL[name], seed=NAMES.index(name)))


@pytest.mark.parametrize("name", NAMES)
def test_edge_values_spliced_in(name):
    seed = 100 + NAMES.index(name)
    check(name, spliced(draw(TYPICAL[name], seed), seed))


@pytest.mark.parametrize("name", NAMES)
def test_every_edge_in_every_argument(name):
    # Each argument runs through all edges while the others stay typical.
    base = draw(TYPICAL[name], seed=200 + NAMES.index(name), n=EDGES.size)
    for k in range(ARITY[name]):
        cols = [c.copy() for c in base]
        cols[k] = EDGES.copy()
        check(name, cols)


@pytest.mark.parametrize("name, regime, samplers", REGIMES, ids=[f"{n}-{r}" for n, r, _ in REGIMES])
def test_regimes(name, regime, samplers):
    seed = zlib.crc32(f"{name}-{regime}".encode())
    cols = draw(samplers, seed)
    check(name, cols)
    check(name, spliced(cols, seed, rate=0.05))


@pytest.mark.parametrize("name, case, args", FIXTURES, ids=[f"{n}-{c}" for n, c, _ in FIXTURES])
def test_fixtures(name, case, args):
    check(name, [np.array([float(a)]) for a in args])


def test_fixtures_reach_their_guards():
    # The altitude fixtures are only evidence while they hit the boundary.
    edges = {ident: args for ident, args, _ in ROUTINE_CASES["objaltaaz"].edges}
    assert math.isnan(quelm3.objaltaaz(*edges["alt-minus-5.11"])[1])
    assert quelm3.objaltaaz(*edges["alt-minus-20"])[1] == -20.0


# ---- the ufunc surface ------------------------------------------------------


def test_module_lists_the_routines_in_table_order():
    assert vec.__all__ == NAMES
    assert sorted(NAMES) == sorted(n for n in dir(quelm3) if not n.startswith("_"))


@pytest.mark.parametrize("name", NAMES)
def test_one_float64_loop_per_ufunc(name):
    f = getattr(vec, name)
    fmt = FORMAT[name]
    assert isinstance(f, np.ufunc) and f.__name__ == name
    assert (f.nin, f.nout) == (ARITY[name], len(fmt))
    assert f.types == ["d" * ARITY[name] + "->" + fmt]


@pytest.mark.parametrize("name", NAMES)
def test_scalars_give_numpy_scalars(name):
    args = [float(c[0]) for c in draw(TYPICAL[name], seed=7, n=1)]
    got = as_tuple(getattr(vec, name)(*args))
    want = as_tuple(getattr(quelm3, name)(*args))
    for g, w, t in zip(got, want, FORMAT[name]):
        assert type(g) is DTYPE[t]
        assert float(g).hex() == float(w).hex()


def test_gdate_gives_int32_year_and_month():
    year, month, day = vec.gdate(np.array([2451545.0, 2299160.5, 0.0, NAN, 3e9]))
    assert (year.dtype, month.dtype, day.dtype) == (np.int32, np.int32, np.float64)
    assert year.tolist()[:2] == [2000, 1582] and month.tolist()[:2] == [1, 10]
    assert (year[3:] == 0).all() and (month[3:] == 0).all() and np.isnan(day[3:]).all()


def test_broadcasting():
    y = np.arange(1990.0, 2010.0)[:, None, None]
    m = np.arange(1.0, 13.0)[None, :, None]
    h = np.array([0.0, 6.5, 12.0, -0.0])
    got = vec.jday(y, m, 15.0, h)
    assert got.shape == (20, 12, 4)
    assert_same_bits(got, scalar("jday", [y, m, np.array(15.0), h])[0])


def test_broadcasting_tuple_results():
    ddays = np.linspace(-5000, 5000, 7)[:, None]
    ecl = np.array([0.40, 0.41, NAN])
    got = vec.moonpos(ddays, ecl)
    assert all(g.shape == (7, 3) for g in got)
    for g, w in zip(got, scalar("moonpos", [ddays, ecl])):
        assert_same_bits(g, w)


def test_non_contiguous_and_byte_swapped_inputs():
    a, b, c = draw(TYPICAL["appradec"], seed=11, n=3000)
    want = vec.appradec(a, b, c)
    got_strided = vec.appradec(np.repeat(a, 3)[::3], b, c)
    got_swapped = vec.appradec(a.astype(">f8"), b, c.astype(">f8"))
    for w, g1, g2 in zip(want, got_strided, got_swapped):
        assert_same_bits(g1, w)
        assert_same_bits(g2, w)


def test_out_single_result():
    a, b = draw(TYPICAL["pythc"], seed=12)
    out = np.empty_like(a)
    assert vec.pythc(a, b, out=out) is out
    assert_same_bits(out, scalar("pythc", [a, b])[0])
    out2 = np.empty_like(a)
    assert vec.pythc(a, b, out2) is out2  # out given by position


def test_out_tuple_results():
    cols = draw(TYPICAL["truear"], seed=13)
    outs = tuple(np.empty(N) for _ in range(3))
    got = vec.truear(*cols, out=outs)
    assert all(g is o for g, o in zip(got, outs))
    for o, w in zip(outs, scalar("truear", cols)):
        assert_same_bits(o, w)


def test_out_gdate_int32():
    jd = draw(TYPICAL["gdate"], seed=14)[0]
    outs = (np.empty(N, np.int32), np.empty(N, np.int32), np.empty(N))
    vec.gdate(jd, out=outs)
    for o, w in zip(outs, scalar("gdate", [jd])):
        assert_same_bits(o, w)


def test_out_broadcasts_inputs_over_its_shape():
    a, b = draw(TYPICAL["pytha"], seed=15, n=50)
    out = np.empty((3, 50))
    vec.pytha(a, b, out=out)
    want = scalar("pytha", [a, b])[0]
    for row in out:
        assert_same_bits(row, want)


def test_out_may_be_a_view():
    a, b = draw(TYPICAL["pythc"], seed=16, n=100)
    base = np.zeros(300)
    vec.pythc(a, b, out=base[::3])
    assert_same_bits(base[::3], scalar("pythc", [a, b])[0])
    assert not base[1::3].any() and not base[2::3].any()


def test_out_float32_takes_the_rounded_results():
    a, b = draw(TYPICAL["pythc"], seed=17, n=100)
    out = np.empty(100, np.float32)
    vec.pythc(a, b, out=out)
    assert np.array_equal(out, scalar("pythc", [a, b])[0].astype(np.float32))


@pytest.mark.parametrize(
    "name, args, out",
    [
        ("pythc", (np.ones(5), np.ones(5)), np.empty(4)),
        ("pythc", (np.ones(5), np.ones(5)), np.empty((5, 2))),
        ("lst", (np.ones(5), np.ones(5)), (np.empty(5), np.empty(6))),
        ("lst", (np.ones(5), np.ones(5)), (np.empty(5),)),
        ("gdate", (np.ones(5),), (np.empty(5, np.int32), np.empty(5, np.int32))),
    ],
    ids=["short", "wrong-rank", "second-short", "too-few-outs", "gdate-too-few-outs"],
)
def test_out_of_wrong_shape_or_count_raises_value_error(name, args, out):
    with pytest.raises(ValueError):
        getattr(vec, name)(*args, out=out)


@pytest.mark.parametrize(
    "name, out",
    [
        ("pythc", np.empty(5, np.int64)),
        ("gdate", (np.empty(5, np.int32), np.empty(5, np.int32), np.empty(5, np.int32))),
    ],
    ids=["float-into-int", "day-into-int32"],
)
def test_out_of_unsafe_dtype_raises_type_error(name, out):
    args = (np.ones(5),) * ARITY[name]
    with pytest.raises(TypeError):
        getattr(vec, name)(*args, out=out)


@pytest.mark.parametrize(
    "bad",
    [np.ones(3, np.complex128), np.array(["1", "2", "3"]), np.ones(3, np.complex64)],
    ids=["complex128", "str", "complex64"],
)
@pytest.mark.parametrize("name", ["jday", "gdate", "truear", "pythc"])
def test_uncastable_inputs_raise_type_error(name, bad):
    args = [np.ones(3)] * ARITY[name]
    args[-1] = bad
    with pytest.raises(TypeError):  # NumPy's UFuncTypeError is one
        getattr(vec, name)(*args)


@pytest.mark.parametrize("dtype", [np.int32, np.int64, np.uint8, np.bool_, np.float32, np.float16])
def test_safely_castable_inputs_give_the_float64_bits(dtype):
    y = np.arange(-3, 40).astype(dtype)
    got = vec.jday(y, 3, y, 12)
    want = scalar("jday", [y.astype(np.float64), np.array(3.0), y.astype(np.float64),
                           np.array(12.0)])[0]  # fmt: skip
    assert_same_bits(got, want)


def test_python_ints_are_accepted():
    assert float(vec.jday(2000, 1, 1, 12)).hex() == quelm3.jday(2000, 1, 1, 12).hex()


@pytest.mark.parametrize("name", ["jday", "gdate", "moonpos"])
def test_wrong_argument_count_raises_type_error(name):
    with pytest.raises(TypeError):
        getattr(vec, name)(*([1.0] * (ARITY[name] + 1)))


def test_empty_arrays():
    got = vec.riseset(*([np.empty(0)] * 6))
    assert [g.shape for g in got] == [(0,), (0,)]


@pytest.mark.parametrize("name", NAMES)
def test_no_floating_point_warnings(name):
    # The scalar routines report nothing for NaN or overflow along the way;
    # under errstate(all="raise") a leaked flag would raise here.
    cols = spliced(draw(TYPICAL[name], seed=400 + NAMES.index(name), n=300), seed=400)
    with np.errstate(all="raise"):
        getattr(vec, name)(*cols)
