"""Wall time and memory of quelm-ephem runs, and the routines' share of the
compute.  Prints a table; asserts nothing.

Each run is a fresh process of the installed command (start-up included),
timed best-of-repeats; the peak resident memory is the child's maximum RSS.
The element files of 1,000 and 5,000 comets are made from the bundled sample
by turning each comet's node and perihelion time, so that every row differs,
and giving each a designation of its own.

    python benchmarks/bench_tool.py [--repeats 5]

Run it against a normal (not editable) install: an editable install checks
its build on every import.
"""

from __future__ import annotations

import argparse
import io
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
from datetime import datetime

# The installed console script beside this interpreter, as a user runs it.
_SCRIPT = os.path.join(os.path.dirname(sys.executable), "quelm-ephem")
COMMAND = [_SCRIPT] if os.path.exists(_SCRIPT) else [sys.executable, "-m", "quelmkit"]


HALF_MONTHS = "ABCDEFGHJKLMNOPQRSTUVWXY"
PACKED = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def element_file(folder: str, count: int) -> str:
    from quelmkit.sky import elements

    with open(elements.SAMPLE, encoding="utf-8") as f:
        lines = [ln.rstrip("\n") for ln in f if ln.strip() and not ln.startswith("#")]
    rng = random.Random(count)
    out = []
    for i in range(count):
        line = lines[i % len(lines)]
        node = (float(line[61:69]) + rng.uniform(0, 360)) % 360
        day = min(28.9999, max(1.0, float(line[22:29]) + rng.uniform(-5, 5)))
        line = line[:22] + f"{day:7.4f}" + line[29:61] + f"{node:8.4f}" + line[69:]
        # A designation of its own (C/2099 A1, A2, ...): the tool keeps one
        # set of elements per designation.
        # 619 a half-month, 24 half-months a year: past 14,856 comets the year
        # goes back from 2099, so that every line keeps a designation of its own.
        year, half, order = 99 - i // (619 * 24), HALF_MONTHS[i // 619 % 24], i % 619 + 1
        packed = f"    CK{year:02d}{half}{PACKED[order // 10]}{order % 10}0"
        line = (
            packed + line[12:102] + f"C/20{year:02d} {half}{order} (bench)".ljust(56) + line[158:]
        )
        out.append(line)
    path = os.path.join(folder, f"comets-{count}.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return path


def timed(argv: list[str], repeats: int, env: dict) -> tuple[float, float]:
    """(best wall seconds, median) of the command."""
    walls = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        proc = subprocess.run(
            COMMAND + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
            check=False,
        )  # fmt: skip
        walls.append(time.perf_counter() - t0)
        if proc.returncode != 0:
            raise SystemExit(f"{argv}: exit {proc.returncode}: {proc.stderr.decode()[-400:]}")
    walls.sort()
    return walls[0], walls[len(walls) // 2]


def rss_of(argv: list[str], env: dict) -> int:
    """Peak RSS (MB) of one run.  The children's maximum RSS is a running
    maximum over all of a process's children, so each run is measured from
    a wrapper process of its own."""
    code = (
        "import resource, subprocess, sys;"
        "subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True);"
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)"
    )
    out = subprocess.run(
        [sys.executable, "-c", code] + COMMAND + argv, capture_output=True, text=True, env=env,
        check=True,
    )  # fmt: skip
    return int(out.stdout.strip())


class Timer:
    """The vec routines with a clock around each call."""

    def __init__(self, module):
        self._module = module
        self.seconds = 0.0
        self.calls = 0

    def __getattr__(self, name):
        routine = getattr(self._module, name)

        def timed_routine(*args, **kwargs):
            t0 = time.perf_counter()
            try:
                return routine(*args, **kwargs)
            finally:
                self.seconds += time.perf_counter() - t0
                self.calls += 1

        return timed_routine


def routine_share(argv: list[str]) -> tuple[float, float, int]:
    """(wall seconds, of which in the routines, calls) of one run in this
    process, with every module's routines behind one timer.  The survey runs
    on one thread here: routine time summed over several threads is no part
    of the wall time (it counted 33 % on 4 cores and 21 % on one for the same
    work)."""
    from quelmkit.cli import command as cli
    from quelmkit.plan import night_survey
    from quelmkit.sky import places

    timer = Timer(places.Q)
    modules = [m for name, m in sys.modules.items() if name.startswith("quelmkit.")]
    saved = [(m, m.Q) for m in modules if getattr(m, "Q", None) is places.Q]
    threads = night_survey._threads
    for m, _ in saved:
        m.Q = timer
    night_survey._threads = lambda blocks: 1  # type: ignore[assignment]
    try:
        t0 = time.perf_counter()
        cli.run(argv, io.StringIO(), io.StringIO(), now=datetime(2026, 12, 22, 2, 0))
        total = time.perf_counter() - t0
    finally:
        for m, q in saved:
            m.Q = q
        night_survey._threads = threads  # type: ignore[assignment]
    return total, timer.seconds, timer.calls


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeats", type=int, default=5)
    args = ap.parse_args()
    env = dict(os.environ)
    env.setdefault("QUELM_CONFIG", os.devnull)  # no user config in the figures
    folder = tempfile.mkdtemp(prefix="quelm-bench-")
    env["QUELM_CACHE_DIR"] = folder  # and no cached elements
    try:
        big = element_file(folder, 5000)
        thousand = element_file(folder, 1000)
        cases = [
            ("default run (13 sample comets, tonight)", []),
            ("1,000 comets, tonight's list", ["-e", thousand]),
            ("5,000 comets, tonight's list", ["-e", big]),
            ("5,000 comets, tonight's list, CSV", ["-e", big, "--format", "csv"]),
            ("one comet, 10 years of nights (best times)", ["12P", "--start", "2020-01-01",
                                                            "--nights", "3653"]),
            ("one comet, 10 years of nights, CSV", ["12P", "--start", "2020-01-01",
                                                    "--nights", "3653", "--format", "csv"]),
            ("one comet, 10 years at 1-day steps", ["12P", "--start", "2020-01-01T00:00",
                                                    "--end", "2030-01-01T00:00", "--step", "1d"]),
        ]  # fmt: skip
        print(f"quelm-ephem wall time, best (median) of {args.repeats}, start-up included")
        print(f"{'run':<44} {'best s':>8} {'median s':>9} {'peak MB':>8}")
        for label, argv in cases:
            best, median = timed(argv, args.repeats, env)
            print(f"{label:<44} {best:8.3f} {median:9.3f} {rss_of(argv, env):8d}")
        start, _ = timed(["--version"], args.repeats, env)
        print(f"{'start-up alone (--version)':<44} {start:8.3f}")

        print("\nmemory over a long stream: 10 comets, 1-minute steps through the nights, CSV")
        print(f"{'nights':>8} {'rows':>10} {'peak MB':>8} {'wall s':>8}")
        ten = ["1P", "12P", "161P", "C/2023 A3", "C/1995 O1", "3D", "332P", "A/2019 N2",
               "P/2026 R2", "C/2014 UN271"]  # fmt: skip
        for nights in (2, 14, 138):
            argv = ten + ["--start", "2026-01-05", "--nights", str(nights), "--step", "1m",
                          "--format", "csv"]  # fmt: skip
            t0 = time.perf_counter()
            peak = rss_of(argv, env)
            wall = time.perf_counter() - t0
            rows = subprocess.run(COMMAND + argv, capture_output=True, env=env, check=True)
            count = rows.stdout.count(b"\n") - 1
            print(f"{nights:8d} {count:10d} {peak:8d} {wall:8.1f}")

        print("\nthe routines' share of the wall time (in this process, one survey thread,")
        print("routines timed per call)")
        print(f"{'run':<44} {'wall s':>10} {'routines s':>11} {'share':>6} {'calls':>7}")
        os.environ.update({"QUELM_CONFIG": env["QUELM_CONFIG"], "QUELM_CACHE_DIR": folder})
        for label, argv in (cases[2], cases[4]):
            routine_share(argv)  # warm the imports and caches
            total, inside, calls = routine_share(argv)
            print(f"{label:<44} {total:10.3f} {inside:11.3f} {inside / total:6.0%} {calls:7d}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
