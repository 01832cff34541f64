"""Nanoseconds per call of truear and finddt by orbit regime, in a plain C++ loop.

For e >= 0.9999 (e != 1) truear decides per call whether its near-parabolic
series is within 0.01" and 1e-9 of the exact conic, and solves the conic
where it is not.  This prints the cost of a call where the series is kept
(the decision is its whole overhead) and where the conic is solved, next to
the elliptic and parabolic regimes; with --baseline-build-dir (a bench build
of the code before the decision existed) it prints that build's figures on
the same arrays and the share of calls whose bits are unchanged.  The same
for finddt with e > 1.

Build the helpers first (see benchmarks/README.md), then:
    python benchmarks/bench_truear.py [--build-dir build/bench]
        [--baseline-build-dir OTHER/build/bench] [-n 200000] [--repeats 7]
"""

import argparse
import json
import os
import platform
import subprocess
import sys
import tempfile

import numpy as np
from helpers import load_helper

HERE = os.path.dirname(os.path.abspath(__file__))


def cases(n):
    """(label, routine, input columns) for each regime timed."""
    rng = np.random.default_rng(20170909)

    def u(lo, hi):
        return rng.uniform(lo, hi, n)

    def signed_log(lo, hi):
        return rng.choice([-1.0, 1.0], n) * 10 ** rng.uniform(np.log10(lo), np.log10(hi), n)

    def const(x):
        return np.full(n, x)

    angles = [u(0, 360), u(0, 360), u(0, 180)]
    out = [
        ("elliptic e 0.5-0.99", "truear", [u(0.1, 5), u(0.5, 0.99), u(-3000, 3000)] + angles),
        ("parabolic e = 1", "truear", [u(0.1, 5), const(1.0), u(-3000, 3000)] + angles),
        (
            "series kept: |1 - e| < 5e-5, |dt| < 300 d",
            "truear",
            [u(0.5, 5), u(0.99995, 1.00005), u(-300, 300)] + angles,
        ),
        (
            "series kept: 1I, |dt| < 0.5 d",
            "truear",
            [const(0.25524), const(1.199252), u(-0.5, 0.5)] + angles,
        ),
        (
            "conic: 1I, 10 d < |dt| < 1100 d",
            "truear",
            [const(0.25524), const(1.199252), signed_log(10, 1100)] + angles,
        ),
        (
            "conic: 3I-like, 10 d < |dt| < 1100 d",
            "truear",
            [const(1.3565), const(6.1396), signed_log(10, 1100)] + angles,
        ),
        (
            "conic: e 1.01-10, q 0.05-5, 1 d < |dt| < 1e5 d",
            "truear",
            [u(0.05, 5), 1 + 10 ** u(-2, 1), signed_log(1, 1e5)] + angles,
        ),
        (
            "conic: ellipse e 0.9999-0.99995, 1e3 d < |dt| < 1e5 d",
            "truear",
            [u(0.02, 0.2), u(0.9999, 0.99995), signed_log(1e3, 1e5)] + angles,
        ),
        (
            "conic: extreme, q 1e-10, e 1e6, |dt| 1e12 d",
            "truear",
            [const(1e-10), const(1e6), signed_log(1e11, 1e12)] + angles,
        ),
    ]
    q = u(0.1, 5)
    out.append(("finddt elliptic e 0.5-0.99", "finddt", [q * u(1, 3), q, u(0.5, 0.99)]))
    out.append(("finddt hyperbolic e 1.0001-3", "finddt", [q * u(1, 40), q, u(1.0001, 3)]))
    return out


def measure(build_dir, n, repeats, save):
    _bench_floor = load_helper("_bench_floor", build_dir)

    figures = []
    outputs = {}
    for i, (label, name, cols) in enumerate(cases(n)):
        nout = 3 if name == "truear" else 1
        outs = tuple(np.empty(n) for _ in range(nout))
        ins = tuple(np.ascontiguousarray(c, dtype=np.float64) for c in cols)
        figures.append(_bench_floor.run(name, ins, outs, repeats))
        for k, o in enumerate(outs):
            outputs[f"{i}_{k}"] = o
    np.savez(save, **outputs)
    return figures


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build-dir", default=os.path.join(HERE, "..", "build", "bench"))
    p.add_argument("--baseline-build-dir", help="a bench build of the code to compare with")
    p.add_argument("-n", type=int, default=200_000)
    p.add_argument("--repeats", type=int, default=7)
    p.add_argument("--child", help=argparse.SUPPRESS)
    args = p.parse_args()

    if args.child:  # run on the baseline build, in a process of its own
        figures = measure(args.build_dir, args.n, args.repeats, args.child + ".npz")
        with open(args.child + ".json", "w") as f:
            json.dump(figures, f)
        return

    with tempfile.TemporaryDirectory() as tmp:
        now = measure(args.build_dir, args.n, args.repeats, os.path.join(tmp, "now.npz"))
        ours = np.load(os.path.join(tmp, "now.npz"))
        base = None
        if args.baseline_build_dir:
            stem = os.path.join(tmp, "base")
            cmd = [sys.executable, __file__, "--build-dir", args.baseline_build_dir]
            cmd += ["-n", str(args.n), "--repeats", str(args.repeats), "--child", stem]
            subprocess.run(cmd, check=True)
            with open(stem + ".json") as f:
                base = json.load(f)
            theirs = np.load(stem + ".npz")

        print(f"{platform.processor() or platform.machine()}, {args.n} calls per case, ")
        print(f"best of {args.repeats}; nanoseconds per call in a C++ loop\n")
        head = f"{'case':56} {'ns':>8}"
        if base:
            head += f" {'before':>8} {'unchanged bits':>15}"
        print(head)
        for i, (label, name, _) in enumerate(cases(args.n)):
            line = f"{label:56} {now[i]:8.1f}"
            if base:
                keys = [k for k in ours.files if k.startswith(f"{i}_")]
                same = np.ones(args.n, bool)
                for k in keys:
                    a, b = ours[k], theirs[k]
                    same &= (a.view(np.int64) == b.view(np.int64)) | (np.isnan(a) & np.isnan(b))
                line += f" {base[i]:8.1f} {same.mean():14.1%}"
            print(line)


if __name__ == "__main__":
    main()
