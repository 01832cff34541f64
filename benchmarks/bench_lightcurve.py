"""Wall time and peak memory of quelm-lightcurve runs: 10,000 estimates of
one comet and 100,000 of 50 comets, with and without the bootstrap.
Prints a table; asserts nothing.

Each run is a fresh process of the command (start-up included), reading a
record file made with known H and n, noise and 10 % outliers for comets of
bench_tool's element file (made from the bundled sample); the peak memory
is the child's maximum RSS.

    python benchmarks/bench_lightcurve.py [--repeats 3]
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

_SCRIPT = os.path.join(os.path.dirname(sys.executable), "quelm-lightcurve")
COMMAND = (
    [_SCRIPT] if os.path.exists(_SCRIPT) else [sys.executable, "-m", "quelmkit.lightcurve.command"]
)


def record_file(folder: str, comets: int, estimates: int) -> tuple[str, str]:
    """(records, elements): the elements of `comets` comets made from the
    sample (as bench_tool makes them), and `estimates` records among them."""
    from bench_tool import element_file
    from quelmkit.lightcurve import synthetic
    from quelmkit.sky.elements import read_elements

    elements = element_file(folder, comets)
    _, found, _ = read_elements(elements)
    path = os.path.join(folder, f"records-{comets}x{estimates}.txt")
    truth = synthetic.Truth(6.0, 4.0, noise=0.3, outliers=0.1, limits=0.03, uncertain=0.05,
                            observers=40)  # fmt: skip
    each = estimates // comets
    with open(path, "w", encoding="utf-8") as f:
        for k, c in enumerate(found):
            jd = np.sort(np.random.default_rng(k).uniform(c.tp - 200, c.tp + 150, each))
            f.write("\n".join(synthetic.records(c, jd, truth, seed=k)) + "\n")
    return path, elements


def run(args: list[str]) -> tuple[float, float]:
    """(seconds, peak RSS in MiB) of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen([*COMMAND, *args], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)  # fmt: skip
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    err = proc.stderr.read().decode() if proc.stderr else ""
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"{' '.join(args)} failed ({proc.returncode}): {err[:300]}")
    return seconds, usage.ru_maxrss / 1024.0  # KiB on Linux


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--repeats", type=int, default=3)
    opts = p.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        cases = []
        for comets, estimates in ((1, 10_000), (50, 100_000)):
            t0 = time.perf_counter()
            path, elements = record_file(folder, comets, estimates)
            made = time.perf_counter() - t0
            size = os.path.getsize(path) / 1e6
            print(f"made {estimates:,} records of {comets} comet(s): {size:.1f} MB in {made:.1f} s")
            for boot in (0, 200):
                name = f"{estimates:,} estimates, {comets} comet(s), bootstrap {boot}"
                args = [path, "-e", elements, "--format", "json", "--bootstrap", str(boot)]
                cases.append((name, args))
        print(f"\n{'run':<48} {'best s':>8} {'median s':>9} {'peak MiB':>9}")
        for name, args in cases:
            results = [run(args) for _ in range(opts.repeats)]
            times = sorted(t for t, _ in results)
            peak = max(m for _, m in results)
            print(f"{name:<48} {times[0]:8.2f} {times[len(times) // 2]:9.2f} {peak:9.0f}")
        print(f"\n(each run fits 3 arcs by least squares and Huber; {COMMAND[0]})")


if __name__ == "__main__":
    main()
