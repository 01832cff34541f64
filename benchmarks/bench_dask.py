"""quelmkit.vec on Dask: truear, sunpos and appradec over 10^8 elements.

For each routine: one NumPy call (on --numpy-n elements, at most 10^7 by
default, scaled to n: a single call over 10^8 would hold gigabytes of
arguments and results); then the same n elements as chunked Dask arrays,
computed on Dask's threaded scheduler and on a dask.distributed LocalCluster
of single-threaded worker processes, for each worker count, with the
speed-up over the NumPy call.  The inputs are lazy linspaces and each result
is summed block by block, so memory stays at a few chunks per worker.

First, the per-call cost on small arrays and scalars of the routines as they
are (a ufunc subtype that hands Dask arrays to Dask) and of plain NumPy
ufuncs with the same loops, which is what the routines were before.

    python benchmarks/bench_dask.py [-n 100000000] [--chunk 1000000]
                                    [--workers 1,2,4,8,15] [routine ...]
"""

import argparse
import os
import platform
import sys
import time
import timeit

import numpy as np
from quelmkit import _vec, vec

# Per routine, the (lo, hi) of a linspace for each argument: values in use.
RANGES = {
    "truear": [(0.3, 5), (0, 0.99), (-1e4, 1e4), (0, 360), (0, 360), (0, 180)],
    "sunpos": [(-2e5, 2e5)],
    "appradec": [(0, 24), (-89, 89), (2.3e6, 2.6e6)],
}


def per_call_ns(f, args, number=20000, repeats=7):
    return min(timeit.repeat(lambda: f(*args), number=number, repeat=repeats)) / number * 1e9


def overhead_table():
    print("Per call, ns (best of 7): the routine as shipped / a plain NumPy ufunc, same loop")
    print(f"{'routine':<10}{'arguments':<22}{'routine':>10}{'plain':>10}{'extra':>10}")
    small = np.linspace(0.1, 0.9, 10)
    for name, ranges in RANGES.items():
        f, plain = getattr(vec, name), _vec._numpy[name]
        for label, args in (
            ("10-element arrays", [small] * len(ranges)),
            ("Python floats", [0.5] * len(ranges)),
        ):
            a, b = per_call_ns(f, args), per_call_ns(plain, args)
            print(f"{name:<10}{label:<22}{a:>10.0f}{b:>10.0f}{a - b:>+10.0f}")
    print()


def lazy_sums(da, name, n, chunk):
    cols = [da.linspace(lo, hi, n, chunks=chunk) for lo, hi in RANGES[name]]
    out = getattr(vec, name)(*cols)
    return [r.sum() for r in (out if isinstance(out, tuple) else (out,))]


def numpy_ns_per_element(name, n):
    cols = [np.linspace(lo, hi, n) for lo, hi in RANGES[name]]
    f = getattr(vec, name)
    best = min(timed(f, *cols) for _ in range(2))
    return best / n * 1e9


def timed(run, *args, **kwargs):
    t = time.perf_counter()
    run(*args, **kwargs)
    return time.perf_counter() - t


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("routines", nargs="*", help=f"some of {', '.join(RANGES)} (default all)")
    p.add_argument("-n", type=float, default=1e8, help="elements (default 1e8)")
    p.add_argument("--numpy-n", type=float, default=1e7, help="elements of the NumPy call")
    p.add_argument("--chunk", type=float, default=1e6, help="elements per chunk (8 MB)")
    p.add_argument("--workers", default="1,2,4,8,15", help="worker counts, comma-separated")
    p.add_argument("--no-cluster", action="store_true", help="threads only")
    args = p.parse_args()
    args.routines = args.routines or list(RANGES)
    for name in set(args.routines) - set(RANGES):
        p.error(f"no inputs for {name!r}: choose among {', '.join(RANGES)}")
    n, chunk = int(args.n), int(args.chunk)
    numpy_n = min(n, int(args.numpy_n))
    counts = [int(w) for w in args.workers.split(",")]

    import dask
    import dask.array as da

    print(f"Python {platform.python_version()}, NumPy {np.__version__}, Dask {dask.__version__}")
    print(f"{os.cpu_count()} CPUs; n = {n:.0e}, chunks of {chunk:.0e} ({chunk * 8 / 1e6:.0f} MB)")
    print()
    overhead_table()

    base = {name: numpy_ns_per_element(name, numpy_n) for name in args.routines}
    rows = []  # (routine, scheduler, workers, seconds)
    for w in counts:
        for name in args.routines:
            sums = lazy_sums(da, name, n, chunk)
            s = timed(dask.compute, *sums, scheduler="threads", num_workers=w)
            rows.append((name, "threads", w, s))
            print(f"  {name} threads x{w}: {s:.2f} s", file=sys.stderr)
    if not args.no_cluster:
        from distributed import Client, LocalCluster

        for w in counts:
            with LocalCluster(
                n_workers=w,
                threads_per_worker=1,
                processes=True,
                dashboard_address=None,
                host="127.0.0.1",
            ) as cluster, Client(cluster) as client:
                # Workers import quelmkit on their first task: not timed.
                client.compute(lazy_sums(da, "sunpos", 4 * w, 1), sync=True)
                for name in args.routines:
                    sums = lazy_sums(da, name, n, chunk)
                    s = timed(client.compute, sums, sync=True)
                    rows.append((name, "processes", w, s))
                    print(f"  {name} processes x{w}: {s:.2f} s", file=sys.stderr)

    print(f"NumPy, one call over {numpy_n:.0e} elements, scaled to {n:.0e}:")
    for name in args.routines:
        print(f"  {name:<10}{base[name]:8.1f} ns/element  {base[name] * n / 1e9:8.2f} s")
    print()
    print(f"Dask over {n:.0e} elements (each result summed), speed-up over the NumPy call:")
    print(f"{'routine':<10}{'scheduler':<11}{'workers':>8}{'s':>9}{'ns/el':>8}{'speed-up':>10}")
    for name, sched, w, s in rows:
        ns = s / n * 1e9
        print(f"{name:<10}{sched:<11}{w:>8}{s:>9.2f}{ns:>8.1f}{base[name] / ns:>9.2f}x")


if __name__ == "__main__":
    main()
