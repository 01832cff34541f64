"""quelmkit.vec on Dask arrays and xarray DataArrays: lazy graphs whose blocks
give the NumPy path's bits (and so quelm3's), whatever the chunks and the mix
of Dask arrays, NumPy arrays and scalars; xarray's dims and coordinates kept;
the tasks run on the worker processes of a dask.distributed cluster."""

import os
import pickle
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from quelmkit import vec
from support.routines import NAMES
from test_vec import FORMAT, TYPICAL, as_tuple, assert_same_bits, draw, scalar, spliced

da = pytest.importorskip("dask.array")
import dask  # noqa: E402  (only once Dask is known to be there)
from dask.callbacks import Callback  # noqa: E402

SHAPE = (40, 25)
# Uneven on purpose, and different per argument so that Dask unifies them.
CHUNKS = [((7, 33), (10, 1, 14)), ((40,), (3, 22)), ((1, 19, 20), (25,))]


def grid(name, seed):
    """Known-good arguments of the routine with edge values spliced in, as
    NumPy arrays of SHAPE."""
    cols = spliced(draw(TYPICAL[name], seed=seed, n=SHAPE[0] * SHAPE[1]), seed=seed, rate=0.1)
    return [c.reshape(SHAPE) for c in cols]


def layout(kind, cols):
    """The same arguments as Dask arrays (lazy) and as NumPy values (eager)."""
    lazy, eager = [], []
    for k, c in enumerate(cols):
        role = "dask" if kind == "uneven" or k == 0 else ("numpy", "scalar", "dask")[k % 3]
        if kind == "outer" and k == 0:
            c = c[:, :1]  # a column against rows: broadcast over size-1 axes
            lazy.append(da.from_array(c, chunks=((13, 27), 1)))
        elif kind == "outer" and role == "dask":
            c = c[0]
            lazy.append(da.from_array(c, chunks=((4, 21),)))
        elif role == "dask":
            lazy.append(da.from_array(c, chunks=CHUNKS[k % 3]))
        elif role == "numpy":
            c = c[0]  # one row, broadcast over the first axis
            lazy.append(c)
        else:
            c = float(c[0, 0])
            lazy.append(c)
        eager.append(c)
    return lazy, eager


@pytest.mark.parametrize("kind", ["uneven", "mixed", "outer"])
@pytest.mark.parametrize("name", NAMES)
def test_dask_gives_the_numpy_and_quelm3_bits(name, kind):
    f = getattr(vec, name)
    lazy, eager = layout(kind, grid(name, seed=NAMES.index(name)))
    got = as_tuple(f(*lazy))
    want = as_tuple(f(*eager))
    assert len(got) == len(FORMAT[name])
    for g, w in zip(got, want):
        assert isinstance(g, da.Array)
        assert g.dtype == w.dtype  # known before computing: gdate's int32
    got = dask.compute(*got, scheduler="threads")
    for g, w, q in zip(got, want, scalar(name, eager)):
        assert_same_bits(g, w, eager)
        assert_same_bits(g, q, eager)


class Count(Callback):
    """Tasks run, by the name of their layer."""

    def __init__(self):
        super().__init__()
        self.names = []

    def _pretask(self, key, dsk, state):
        self.names.append(key[0] if isinstance(key, tuple) else key)


@pytest.mark.parametrize("name", ["truear", "gdate", "pytha"])
def test_nothing_runs_before_compute_and_each_block_once(name):
    f = getattr(vec, name)
    lazy, eager = layout("uneven", grid(name, seed=7))
    with Count() as count:
        results = as_tuple(f(*lazy))
        assert count.names == []
        got = dask.compute(*results, scheduler="sync")
    # One call of the routine per block, however many results it has.
    assert sum(n.startswith(f"{name}-") for n in count.names) == results[0].npartitions > 1
    for g, w in zip(got, as_tuple(f(*eager))):
        assert_same_bits(g, w, eager)


def test_zero_dimensional_and_empty_dask_arrays():
    r, _, _ = vec.truear(da.from_array(np.array(1.0)), 0.5, 10.0, 0, 0, 0)
    assert r.shape == () and r.compute() == vec.truear(1.0, 0.5, 10.0, 0, 0, 0)[0]
    got = vec.riseset(*([da.zeros((0, 3), chunks=2)] * 6))
    assert [g.compute().shape for g in got] == [(0, 3), (0, 3)]


@pytest.mark.parametrize(
    "name, args",
    [
        ("sunpos", (da.ones(4, dtype=complex, chunks=2),)),  # as NumPy: no complex loop
        ("sunpos", (da.ones(4, chunks=2), 1.0)),  # one argument too many
        ("pytha", (da.ones(4, chunks=2), "x")),
        ("pytha", (da.ones(4, chunks=2), np.ones(3))),  # shapes that do not broadcast
    ],
)
def test_bad_arguments_raise_at_the_call_not_at_compute(name, args):
    with pytest.raises((TypeError, ValueError)):
        getattr(vec, name)(*args)


def test_routines_pickle_by_name():
    for name in NAMES:
        f = getattr(vec, name)
        assert pickle.loads(pickle.dumps(f)) is f
        assert isinstance(f, np.ufunc)


def test_numpy_calls_import_neither_dask_nor_xarray():
    code = textwrap.dedent(
        """
        import sys
        import numpy as np
        from quelmkit import vec
        x = np.linspace(2.4e6, 2.5e6, 10)
        vec.sunpos(x); vec.gdate(x); vec.truear(1.0, 0.5, x, 0, 0, 0)
        vec.appradec([1.0, 2.0], 3.0, x[:2]); vec.pytha(np.float32(3), 4)
        try:
            vec.pytha(object(), 1.0)
        except TypeError:
            pass
        print([m for m in sys.modules if m.split(".")[0] in ("dask", "xarray", "distributed")])
        """
    )
    out = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=120, check=True
    )
    assert out.stdout.splitlines()[-1] == "[]"


# --- xarray --------------------------------------------------------------------


def comets_and_times(chunked):
    """Elements along "comet" and times along "time", with coordinates."""
    xr = pytest.importorskip("xarray")
    rng = np.random.default_rng(11)
    comets = ["1P", "2P", "C/2023 A3"]
    times = np.arange(2460000.5, 2460000.5 + 30)

    def on(dim, values):
        coords = {"comet": comets} if dim == "comet" else {"time": times}
        a = xr.DataArray(values, dims=dim, coords=coords)
        return a.chunk({dim: 7}) if chunked and dim == "time" else a

    q = on("comet", rng.uniform(0.3, 3, 3))
    e = on("comet", np.array([0.97, 0.5, 1.0]))
    tp = on("comet", rng.uniform(2459990, 2460020, 3))
    jd = on("time", times)
    return q, e, tp, jd


@pytest.mark.parametrize("chunked", [False, True])
def test_xarray_keeps_dims_and_coordinates(chunked):
    q, e, tp, jd = comets_and_times(chunked)
    r, lon, lat = vec.truear(q, e, jd - tp, 112.0, 59.0, 162.0)
    gy, gm, gd = vec.gdate(jd)
    for a in (r, lon, lat):
        assert a.dims == ("comet", "time")
        assert list(a.comet.values) == list(q.comet.values)
        np.testing.assert_array_equal(a.time.values, jd.time.values)
        assert isinstance(a.data, da.Array) == chunked
    assert [a.dtype for a in (gy, gm, gd)] == [np.int32, np.int32, np.float64]
    assert isinstance(gy.data, da.Array) == chunked and gy.dims == ("time",)
    want = vec.truear(
        q.values[:, None], e.values[:, None], jd.values - tp.values[:, None], 112.0, 59.0, 162.0
    )
    for g, w in zip((r, lon, lat), want):
        assert_same_bits(g.values, w)
    for g, w in zip((gy, gm, gd), vec.gdate(jd.values)):
        assert_same_bits(g.values, w)


@pytest.mark.parametrize("name", NAMES)
def test_xarray_of_every_routine_gives_the_numpy_bits(name):
    xr = pytest.importorskip("xarray")
    cols = grid(name, seed=200 + NAMES.index(name))
    coords = {"a": np.arange(SHAPE[0]), "b": np.arange(SHAPE[1]) * 0.5}
    # Dask-backed in uneven chunks but for one argument left NumPy-backed,
    # and one given as the transpose: xarray aligns by name.
    args = []
    for k, c in enumerate(cols):
        a = xr.DataArray(c, dims=("a", "b"), coords=coords)
        if k % 3 == 1:
            a = a.T
        args.append(a if k == 2 else a.chunk(dict(zip("ab", CHUNKS[k % 3]))))
    got = as_tuple(getattr(vec, name)(*args))
    want = as_tuple(getattr(vec, name)(*cols))
    for g, w in zip(got, want):
        assert isinstance(g, xr.DataArray) and isinstance(g.data, da.Array)
        assert g.dtype == w.dtype
        g = g.transpose("a", "b")
        np.testing.assert_array_equal(g.b.values, coords["b"])
        assert_same_bits(g.values, w, cols)


# --- dask.distributed ----------------------------------------------------------


def test_worker_processes_compute_the_same_bits():
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(
        host="127.0.0.1",
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
    )
    try:
        with distributed.Client(cluster) as client:
            for name in ("truear", "gdate", "appradec"):
                f = getattr(vec, name)
                lazy, eager = layout("mixed", grid(name, seed=30))
                futures = client.compute(list(as_tuple(f(*lazy))))
                got = client.gather(futures)
                for g, w in zip(got, as_tuple(f(*eager))):
                    assert_same_bits(g, w, eager)
            pids = set(client.run(os.getpid).values())
            assert len(pids) == 2 and os.getpid() not in pids
    finally:
        cluster.close()


# --- the guide -----------------------------------------------------------------

GUIDE = os.path.join(os.path.dirname(__file__), os.pardir, "docs", "dask.md")


def test_the_guide_runs_as_written():
    pytest.importorskip("distributed")
    pytest.importorskip("xarray")
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    code = "\n".join(re.findall(r"```python\n(.*?)```", text, flags=re.DOTALL))
    # Two days and two workers keep it quick; the rest runs as printed.
    for line, small in [("HOURS = 365 * 24", "HOURS = 48"), ("N_WORKERS = 4", "N_WORKERS = 2")]:
        assert line in code
        code = code.replace(line, small, 1)
    exec(compile(code, GUIDE, "exec"), {"__name__": "guide"})  # noqa: S102 (the guide as printed)
