"""quelm-ephem beside the same jobs scripted in PyEphem (pyephem_jobs.py) and,
with --skyfield, in Skyfield (skyfield_jobs.py): whole processes, start-up
included, run interleaved (tool, PyEphem, tool, ...).  Prints each job's best
wall time, the tool's first run (its cache of carried orbits still empty),
the highest peak memory, the ratio tool / PyEphem and the goal beside it;
then the memory over a long stream of rows and the routines' share of the
compute.  Asserts nothing.

    python benchmarks/bench_tool.py [--repeats 3] [--counts 1,100,1000,20000,100000]
                                    [--skyfield] [--only TEXT] [--date YYYY-MM-DD]
                                    [--no-extras]

The jobs: tonight's list at Kitt Peak for each count of comets (made from
the bundled sample by turning each comet's node and perihelion time, each
with a designation of its own) and for the whole MPC file of
../shared/data/ when it is there, one comet over 10 years at 1-day steps, a
year at 1-minute steps into a CSV file, and --version against `import ephem`.
The tool runs with its defaults: perturbed motion, the precise chain.

It needs `ephem` (and for --skyfield `skyfield`, `skyfield-data`, `pandas`)
in this interpreter and a normal (not editable) install of the tool beside
it: an editable install checks its build at every start.
"""

from __future__ import annotations

import argparse
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from datetime import datetime

from pyephem_jobs import HERE, MPC_FILE, element_file, element_lines

__all__ = ["COMMAND", "element_file", "rss_of", "timed"]

# The installed console script beside this interpreter, as a user runs it.
_SCRIPT = os.path.join(os.path.dirname(sys.executable), "quelm-ephem")
COMMAND = [_SCRIPT] if os.path.exists(_SCRIPT) else [sys.executable, "-m", "quelmkit"]

# Ratio tool / PyEphem to reach: every job at most GOAL, the whole MPC file
# and the biggest list (the work, not the start-up) well under it.
GOAL = 1.0
GOAL_MPC = 0.5
GOAL_100K = 0.1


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
    own: RUSAGE_CHILDREN is a running maximum over all of a process's
    children.  stdout: the file the run's output goes to, "-" for none."""
    proc = subprocess.run(
        [sys.executable, "-c", _WRAPPER, stdout] + argv, capture_output=True, text=True, env=env,
        check=False,
    )  # fmt: skip
    if proc.returncode:
        raise SystemExit(f"{' '.join(argv)}: {proc.stderr.strip()}")
    wall, rss = proc.stdout.split()
    return float(wall), int(rss)


def rss_of(argv: list[str], env: dict) -> int:
    """Peak RSS (MiB) of one run of the tool."""
    return measure(COMMAND + argv, "-", env)[1]


# --- the tool beside PyEphem --------------------------------------------------


@dataclass
class Job:
    """One job: the tool's arguments and the scripts' (the same for both
    libraries), the files each writes ("-": none), how many runs (0: the
    runner's repeats), whether Skyfield runs it too, and the ratio tool /
    PyEphem to reach."""

    label: str
    tool: list[str]
    script: list[str]
    tool_file: str = "-"
    script_file: str = "-"
    runs: int = 0
    skyfield: bool = True
    goal: float = GOAL


def standard_jobs(folder: str, counts: list[int], repeats: int, date: str) -> list[Job]:
    jobs = []
    for count in counts:
        path = element_file(folder, count)
        # The big lists take long in PyEphem: once is enough for them; and
        # Skyfield takes some 30 ms a comet.
        label = f"tonight's list, {count:,} comet{'s' if count > 1 else ''}"
        jobs.append(Job(label, ["-e", path, "--start", date], ["list", path, date],
                        runs=1 if count >= 20000 else 0, skyfield=count <= 1000,
                        goal=GOAL_100K if count >= 100000 else GOAL))  # fmt: skip
    if os.path.exists(MPC_FILE):
        n = len(element_lines(MPC_FILE))
        jobs.append(Job(f"tonight's list, MPC file ({n:,})", ["-e", MPC_FILE, "--start", date],
                        ["list", MPC_FILE, date], goal=GOAL_MPC))  # fmt: skip
    ten_years = ["--start", "2020-01-01T00:00", "--end", "2030-01-01T00:00", "--step", "1d"]
    jobs.append(Job("one comet, 10 years daily", ["12P"] + ten_years, ["ephem10y", "12P"]))
    year = ["--start", "2026-01-01T00:00", "--end", "2027-01-01T00:00", "--step", "1m"]
    script_file = os.path.join(folder, "script-minutes.csv")
    jobs.append(Job("one comet, a year of minutes to a file",
                    ["12P"] + year + ["--format", "csv", "--max-rows", "1000000"],
                    ["minute-year", "12P", script_file],
                    os.path.join(folder, "tool-minutes.csv"), script_file,
                    runs=min(repeats, 2)))  # fmt: skip
    jobs.append(Job("--version / import ephem", ["--version"], ["version"]))
    return jobs


def run_side_by_side(jobs: list[Job], repeats: int, env: dict, skyfield: bool = False) -> None:
    """Each job's tool command and PyEphem script (and the Skyfield one) in
    turn, `repeats` times each, interleaved; prints best wall times, the
    tool's first, the highest peak memory, the ratios tool / PyEphem (and
    tool / Skyfield) and the goal."""
    sides = {
        "tool": COMMAND,
        "ephem": [sys.executable, os.path.join(HERE, "pyephem_jobs.py")],
        "skyfield": [sys.executable, os.path.join(HERE, "skyfield_jobs.py")],
    }
    heads = ["tool s", "first s", "MiB", "ephem s", "MiB", "ratio", "goal"]
    if skyfield:
        heads += ["skyf s", "MiB", "ratio"]
    print(f"best of {repeats} (the lists of 20,000 and more once), whole processes, start-up "
          "included; Kitt Peak; ratio = tool / PyEphem")  # fmt: skip
    print(f"{'job':<40}" + "".join(f" {h:>7}" for h in heads) + "  out MB tool/script")
    missed = []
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
        ratio = best["tool"] / best["ephem"]
        met = ratio <= job.goal
        if not met:
            missed.append(job.label)
        cells = [f"{best['tool']:7.3f}", f"{runs['tool'][0][0]:7.3f}", f"{peak['tool']:7d}",
                 f"{best['ephem']:7.3f}", f"{peak['ephem']:7d}", f"{ratio:7.2f}",
                 f"{'<=' if met else '>'}{job.goal:5.2f}"]  # fmt: skip
        if skyfield:
            if "skyfield" in best:
                cells += [f"{best['skyfield']:7.3f}", f"{peak['skyfield']:7d}",
                          f"{best['tool'] / best['skyfield']:7.2f}"]  # fmt: skip
            else:
                cells += ["-", "-", "-"]
        sizes = ""
        if job.tool_file != "-":
            megabytes = [os.path.getsize(path) / 1e6 for path in (job.tool_file, job.script_file)]
            sizes = f"  {megabytes[0]:.0f} / {megabytes[1]:.0f}"
        print(f"{job.label:<40}" + "".join(f" {c:>7}" for c in cells) + sizes, flush=True)
    print("goals met: all" if not missed else f"goals missed: {', '.join(missed)}")


# --- the tool alone -------------------------------------------------------------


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


def extras(folder: str, env: dict) -> None:
    """Memory over a long stream of rows; the routines' share of the compute."""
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
    big = element_file(folder, 5000)
    cases = [
        ("5,000 comets, tonight's list", ["-e", big]),
        ("one comet, 10 years of nights (best times)", ["12P", "--start", "2020-01-01",
                                                        "--nights", "3653"]),
    ]  # fmt: skip
    for label, argv in cases:
        routine_share(argv)  # warm the imports and caches
        total, inside, calls = routine_share(argv)
        print(f"{label:<44} {total:10.3f} {inside:11.3f} {inside / total:6.0%} {calls:7d}")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--counts", default="1,100,1000,20000,100000",
                    help="comets in the lists, comma-separated")  # fmt: skip
    ap.add_argument("--date", default="2026-01-05", help="the night, YYYY-MM-DD")
    ap.add_argument("--only", help="only the jobs whose label holds this text")
    ap.add_argument("--skyfield", action="store_true",
                    help="Skyfield's scripts too (skyfield, skyfield-data, pandas)")  # fmt: skip
    ap.add_argument("--no-extras", action="store_true",
                    help="the table beside PyEphem alone")  # fmt: skip
    args = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="quelm-bench-")
    env = dict(os.environ)
    env["QUELM_CONFIG"] = os.devnull  # no user config in the figures
    env["QUELM_CACHE_DIR"] = os.path.join(folder, "cache")  # and no cached elements
    try:
        counts = [int(c) for c in args.counts.split(",") if c]
        jobs = standard_jobs(folder, counts, args.repeats, args.date)
        if args.only:
            jobs = [j for j in jobs if args.only in j.label]
        run_side_by_side(jobs, args.repeats, env, args.skyfield)
        if not (args.no_extras or args.only):
            extras(folder, env)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
