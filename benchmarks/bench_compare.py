"""quelm-ephem beside the same jobs scripted in PyEphem (pyephem_jobs.py)
and, with --skyfield, in Skyfield (skyfield_jobs.py): whole processes,
start-up included, run interleaved (tool, PyEphem, tool, ...); prints the
best wall time, the highest peak memory and the ratios tool / library.
Asserts nothing.

    python benchmarks/bench_compare.py [--repeats 3] [--counts 1,100,1000,20000,100000]
                                       [--skyfield] [--only TEXT] [--date YYYY-MM-DD]

It needs `ephem` (and for --skyfield `skyfield`, `skyfield-data`, `pandas`)
in this interpreter and a normal (not editable) install of the tool beside
it: an editable install checks its build at every start.
"""

from __future__ import annotations

import os
import sys
from dataclasses import dataclass

from pyephem_jobs import HERE, MPC_FILE, element_file, element_lines

_WRAPPER = (
    "import resource, subprocess, sys, time\n"
    "out = open(sys.argv[1], 'wb') if sys.argv[1] != '-' else subprocess.DEVNULL\n"
    "t0 = time.perf_counter()\n"
    "proc = subprocess.run(sys.argv[2:], stdout=out, stderr=subprocess.PIPE)\n"
    "wall = time.perf_counter() - t0\n"
    "if proc.returncode:\n"
    "    sys.exit(proc.stderr.decode(errors='replace')[-400:])\n"
    "print(wall, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)\n"
)


def measure(argv: list[str], stdout: str, env: dict[str, str]) -> tuple[float, int]:
    """(wall seconds, peak RSS MiB) of one run, from a wrapper process of its
    own: RUSAGE_CHILDREN is a running maximum over all of a process's children."""
    import subprocess

    proc = subprocess.run(
        [sys.executable, "-c", _WRAPPER, stdout] + argv, capture_output=True, text=True, env=env,
    )  # fmt: skip
    if proc.returncode:
        raise SystemExit(f"{' '.join(argv)}: {proc.stderr.strip()}")
    wall, rss = proc.stdout.split()
    return float(wall), int(rss)


@dataclass
class Job:
    """One job: the tool's arguments and the scripts' (the same for both
    libraries), the files each writes ("-": none), how many runs (0: the
    runner's repeats) and whether Skyfield runs it too."""

    label: str
    tool: list[str]
    script: list[str]
    tool_file: str = "-"
    script_file: str = "-"
    runs: int = 0
    skyfield: bool = True


def run_side_by_side(jobs: list[Job], repeats: int, skyfield: bool = False) -> None:
    """Each job's tool command and PyEphem script (and the Skyfield one) in
    turn, `repeats` times each, interleaved; prints best wall times, the
    highest peak memory and the ratios tool / PyEphem (and tool / Skyfield)."""
    import shutil
    import tempfile

    scratch = tempfile.mkdtemp(prefix="pyephem-bench-")
    env = dict(os.environ)
    env["QUELM_CONFIG"] = os.devnull  # no user config in the figures
    env["QUELM_CACHE_DIR"] = scratch  # and no cached elements
    sides = {
        "tool": [os.path.join(os.path.dirname(sys.executable), "quelm-ephem")],
        "ephem": [sys.executable, os.path.join(HERE, "pyephem_jobs.py")],
        "skyfield": [sys.executable, os.path.join(HERE, "skyfield_jobs.py")],
    }
    heads = ["tool s", "MiB", "ephem s", "MiB", "ratio"]
    if skyfield:
        heads += ["skyf s", "MiB", "ratio"]
    print(f"best of {repeats}, whole processes, start-up included; Kitt Peak")
    print(f"{'job':<38}" + "".join(f" {h:>7}" for h in heads) + "  out MB tool/script")
    try:
        for job in jobs:
            names = ["tool", "ephem"] + (["skyfield"] if skyfield and job.skyfield else [])
            runs: dict[str, list[tuple[float, int]]] = {name: [] for name in names}
            for _ in range(job.runs or repeats):
                for name in names:
                    argv = job.tool if name == "tool" else job.script
                    out = job.tool_file if name == "tool" else "-"
                    runs[name].append(measure(sides[name] + argv, out, env))
            best = {name: min(w for w, _ in got) for name, got in runs.items()}
            peak = {name: max(m for _, m in got) for name, got in runs.items()}
            cells = [f"{best['tool']:7.3f}", f"{peak['tool']:7d}"]
            for name in ("ephem", "skyfield") if skyfield else ("ephem",):
                if name in best:
                    cells += [f"{best[name]:7.3f}", f"{peak[name]:7d}",
                              f"{best['tool'] / best[name]:7.2f}"]  # fmt: skip
                else:
                    cells += ["-", "-", "-"]
            sizes = ""
            if job.tool_file != "-":
                megabytes = [
                    os.path.getsize(path) / 1e6 for path in (job.tool_file, job.script_file)
                ]
                sizes = f"  {megabytes[0]:.0f} / {megabytes[1]:.0f}"
            print(f"{job.label:<38}" + "".join(f" {c:>7}" for c in cells) + sizes, flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def standard_jobs(folder: str, counts: list[int], repeats: int, date: str) -> list[Job]:
    jobs = []
    for count in counts:
        path = element_file(folder, count)
        # The big lists take long in PyEphem: once is enough for them; and
        # Skyfield takes some 30 ms a comet.
        label = f"tonight's list, {count:,} comet{'s' if count > 1 else ''}"
        jobs.append(Job(label, ["-e", path, "--start", date], ["list", path, date],
                        runs=1 if count >= 20000 else 0, skyfield=count <= 1000))  # fmt: skip
    if os.path.exists(MPC_FILE):
        n = len(element_lines(MPC_FILE))
        jobs.append(Job(f"tonight's list, MPC file ({n:,})", ["-e", MPC_FILE, "--start", date],
                        ["list", MPC_FILE, date]))  # fmt: skip
    ten_years = ["--start", "2020-01-01T00:00", "--end", "2030-01-01T00:00", "--step", "1d"]
    jobs.append(Job("one comet, 10 years daily", ["12P"] + ten_years, ["ephem10y", "12P"]))
    year = ["--start", "2026-01-01T00:00", "--end", "2027-01-01T00:00", "--step", "1m"]
    script_file = os.path.join(folder, "script-minutes.csv")
    jobs.append(Job("one comet, a year of minutes to a file",
                    ["12P"] + year + ["--format", "csv", "--max-rows", "1000000"],
                    ["minute-year", "12P", script_file],
                    os.path.join(folder, "tool-minutes.csv"), script_file,
                    runs=min(repeats, 2)))  # fmt: skip
    jobs.append(Job("--version / import", ["--version"], ["version"]))
    return jobs


def compare(args: list[str]) -> None:
    import argparse
    import shutil
    import tempfile

    ap = argparse.ArgumentParser(prog="bench_compare.py")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--counts", default="1,100,1000,20000,100000",
                    help="comets in the lists, comma-separated")  # fmt: skip
    ap.add_argument("--date", default="2026-01-05", help="the night, YYYY-MM-DD")
    ap.add_argument("--only", help="only the jobs whose label holds this text")
    ap.add_argument("--skyfield", action="store_true",
                    help="Skyfield's scripts too (skyfield, skyfield-data, pandas)")  # fmt: skip
    opts = ap.parse_args(args)
    folder = tempfile.mkdtemp(prefix="pyephem-jobs-")
    try:
        counts = [int(c) for c in opts.counts.split(",") if c]
        jobs = standard_jobs(folder, counts, opts.repeats, opts.date)
        if opts.only:
            jobs = [j for j in jobs if opts.only in j.label]
        run_side_by_side(jobs, opts.repeats, opts.skyfield)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    compare(sys.argv[1:])
