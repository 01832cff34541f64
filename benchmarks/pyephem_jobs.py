"""The benchmark's jobs as a skilled PyEphem user would script them, and a
runner that times each beside quelm-ephem's command for the same job.

Each job runs as a fresh process, so start-up counts as it does for the tool:

    python benchmarks/pyephem_jobs.py list N-OR-FILE DATE   # tonight's list
    python benchmarks/pyephem_jobs.py ephem10y LINE-OR-DESIGNATION
    python benchmarks/pyephem_jobs.py minute-year DESIGNATION OUTFILE
    python benchmarks/pyephem_jobs.py version
    python benchmarks/pyephem_jobs.py compare [--repeats 3] [--counts 1,100,...]

A number N for the list makes an N-comet file from the bundled sample the way
bench_tool.py does (each comet's node and perihelion day turned, a designation
of its own).  The site is Kitt Peak.  `compare` runs the tool and the script
interleaved (tool, PyEphem, tool, ...) and prints the best wall time, the peak
memory and the ratio tool / PyEphem of each job.  It needs `ephem` in this
interpreter and a normal (not editable) install of the tool beside it.
"""

from __future__ import annotations

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, os.pardir, "python", "quelmkit", "data", "comets.txt")
# The whole MPC file of the benchmark, beside the repository.
MPC_FILE = os.path.join(HERE, os.pardir, os.pardir, "shared", "data", "CometEls-2026-01-03.txt")

# Kitt Peak: degrees north, degrees east, metres.
SITE = ("31.9583", "-111.5967", 2096.0)


def element_lines(path: str) -> list[str]:
    with open(path, encoding="utf-8", errors="replace") as f:
        return [ln.rstrip("\n") for ln in f if ln.strip() and not ln.startswith("#")]


def element_file(folder: str, count: int) -> str:
    """An N-comet file from the bundled sample, as bench_tool.py makes it."""
    import random

    half_months = "ABCDEFGHJKLMNOPQRSTUVWXY"
    packed_digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    lines = element_lines(SAMPLE)
    rng = random.Random(count)
    out = []
    for i in range(count):
        line = lines[i % len(lines)]
        node = (float(line[61:69]) + rng.uniform(0, 360)) % 360
        day = min(28.9999, max(1.0, float(line[22:29]) + rng.uniform(-5, 5)))
        line = line[:22] + f"{day:7.4f}" + line[29:61] + f"{node:8.4f}" + line[69:]
        half, order = half_months[i // 619 % 24], i % 619 + 1
        packed = f"    CK99{half}{packed_digits[order // 10]}{order % 10}0"
        line = packed + line[12:102] + f"C/2099 {half}{order} (bench)".ljust(56) + line[158:]
        out.append(line)
    path = os.path.join(folder, f"comets-{count}.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return path


# --- the PyEphem side: what a user's script does ---------------------------


def comet(line: str):  # -> (label, ephem body, has magnitude)
    """A PyEphem body from an MPC one-line comet entry (fixed columns)."""
    import ephem

    y, mo, d = int(line[14:18]), int(line[19:21]), float(line[22:29])
    perihelion = ephem.Date((y, mo, 1)) + d - 1  # TT, taken as UT: ~70 s
    q, e = float(line[30:39]), float(line[41:49])
    if e < 1:
        body = ephem.EllipticalBody()
        body._a, body._M, body._epoch_M = q / (1 - e), 0.0, perihelion
        body._e = e
    elif e == 1:
        body = ephem.ParabolicBody()
        body._epoch_p, body._q = perihelion, q
    else:
        body = ephem.HyperbolicBody()
        body._epoch_p, body._q, body._e = perihelion, q, e
    body._om, body._Om, body._inc = float(line[51:59]), float(line[61:69]), float(line[71:79])
    body._epoch = ephem.J2000  # elements referred to J2000.0, degrees
    h, n = line[91:95].strip(), line[96:100].strip()
    # PyEphem's g,k model is H + 5 log10(Delta) + 2.5 k log10(r): k is MPC's n.
    if h and n:
        body._g, body._k = float(h), float(n)
    label = line[102:158].strip() or line[:12].strip()
    return label, body, bool(h and n)


def observer():
    import ephem

    obs = ephem.Observer()
    obs.lat, obs.lon, obs.elevation = SITE
    obs.compute_pressure()  # the site's air for refraction
    return obs


def find(lines: list[str], query: str) -> str:
    """The line whose label is the designation or starts with it."""
    q = query.lower()
    for line in lines:
        label = line[102:158].strip().lower()
        if label == q or label.startswith(q + "/") or label.startswith(q + " ("):
            return line
    raise SystemExit(f"no comet {query!r}")


def deg(angle: float) -> float:
    return math.degrees(angle)


def tonight(source: str, date: str) -> None:
    import ephem

    if source.isdigit():
        import shutil
        import tempfile

        folder = tempfile.mkdtemp(prefix="pyephem-jobs-")
        try:
            lines = element_lines(element_file(folder, int(source)))
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    else:
        lines = element_lines(source)

    obs = observer()
    # Local mean noon at the site on the evening's date, and the next noon.
    noon = ephem.Date(ephem.Date(date) + 0.5 - float(obs.lon) / (2 * math.pi))
    noon_next = ephem.Date(noon + 1)
    sun, moon = ephem.Sun(), ephem.Moon()
    twilight = observer()
    twilight.pressure, twilight.horizon, twilight.date = 0, "-18", noon  # geometric Sun
    try:
        dark_start = twilight.next_setting(sun, use_center=True)
        dark_end = twilight.next_rising(sun, use_center=True)
    except ephem.NeverUpError:
        dark_start, dark_end = noon, noon_next  # dark all night
    except ephem.AlwaysUpError:
        print(f"Night of {date}: no dark window")
        return
    print(f"Night of {date}: dark {dark_start} - {dark_end} UT")

    rows = []
    for line in lines:
        label, body, has_mag = comet(line)
        # The highest point in the dark window: the upper transit when it
        # falls in the window, else the higher of the window's edges.
        obs.date = dark_start
        try:
            transit = obs.next_transit(body)
        except (ephem.AlwaysUpError, ephem.NeverUpError, ValueError):
            transit = None
        best_t, best_alt = None, -90.0
        for t in (dark_start, dark_end) + ((transit,) if transit and transit < dark_end else ()):
            obs.date = t
            body.compute(obs)
            if body.alt > best_alt:
                best_t, best_alt = t, float(body.alt)
        if best_alt <= 0:
            continue  # not above the horizon in the dark
        obs.date = best_t
        body.compute(obs)
        moon.compute(obs)
        mag = body.mag if has_mag else float("nan")
        az, elong = deg(body.az), deg(abs(body.elong))
        moon_sep = deg(ephem.separation(body, moon))
        obs.date = noon
        events = []
        for finder in (obs.next_rising, obs.next_transit, obs.next_setting):
            try:
                t = finder(body)
                events.append(str(ephem.Date(t))[-8:-3] if t < noon_next else "-")
            except ephem.AlwaysUpError:
                events.append("up")
            except ephem.NeverUpError:
                events.append("never")
        rows.append((mag, label, best_t, deg(best_alt), az, events, elong, moon_sep))
    rows.sort(key=lambda r: (math.isnan(r[0]), r[0]))
    print(f"{'Comet':<40} {'Mag':>5} {'Best UT':>16} {'Alt':>5} {'Az':>4}"
          f" {'Rise':>5} {'Trans':>5} {'Set':>5} {'Elong':>5} {'Moon':>4}")  # fmt: skip
    for mag, label, best_t, alt, az, (rise, transit_, set_), elong, moon_sep in rows:
        when = str(ephem.Date(best_t))[:-3]
        print(f"{label[:40]:<40} {mag:5.1f} {when:>16} {alt:5.1f} {az:4.0f}"
              f" {rise:>5} {transit_:>5} {set_:>5} {elong:5.0f} {moon_sep:4.0f}")  # fmt: skip


def one_comet(arg: str):
    line = arg if len(arg) > 100 else find(element_lines(SAMPLE), arg)
    return comet(line)


def ten_years(arg: str) -> None:
    """Daily rows 2020-01-01 to 2030-01-01 00:00 UT."""
    import ephem

    label, body, _ = one_comet(arg)
    obs = observer()
    start, end = ephem.Date("2020/1/1"), ephem.Date("2030/1/1")
    out = [f"{label}\n{'UT':<19} {'RA':>11} {'Dec':>11} {'Delta':>8} {'r':>8} {'Elong':>6}"
           f" {'Mag':>5} {'Alt':>6} {'Az':>6}"]  # fmt: skip
    for day in range(int(round(end - start)) + 1):
        obs.date = start + day
        body.compute(obs)
        out.append(f"{str(obs.date):<19} {str(body.a_ra):>11} {str(body.a_dec):>11}"
                   f" {body.earth_distance:8.4f} {body.sun_distance:8.4f}"
                   f" {deg(abs(body.elong)):6.1f} {body.mag:5.1f} {deg(body.alt):6.1f}"
                   f" {deg(body.az):6.1f}")  # fmt: skip
    print("\n".join(out))


def minute_year(arg: str, outfile: str) -> None:
    """A row a minute through 2026 (525,600 rows and the closing instant) as CSV."""
    import ephem

    _, body, _ = one_comet(arg)
    obs = observer()
    start = ephem.Date("2026/1/1")
    minutes = int(round((ephem.Date("2027/1/1") - start) * 1440))
    with open(outfile, "w", encoding="utf-8") as f:
        f.write("utc,ra_j2000_h,dec_j2000_deg,delta_au,r_au,elongation_deg,mag,alt_deg,az_deg\n")
        for i in range(minutes + 1):
            obs.date = start + i * ephem.minute
            body.compute(obs)
            f.write(f"{obs.date},{body.a_ra * 12 / math.pi:.6f},{deg(body.a_dec):.5f},"
                    f"{body.earth_distance:.6f},{body.sun_distance:.6f},"
                    f"{deg(abs(body.elong)):.3f},{body.mag:.2f},{deg(body.alt):.3f},"
                    f"{deg(body.az):.3f}\n")  # fmt: skip


def version() -> None:
    import ephem

    print(ephem.__version__)


# --- the runner --------------------------------------------------------------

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


def run_side_by_side(jobs: list, repeats: int) -> None:
    """Each job's tool command and PyEphem script in turn, `repeats` times
    each, interleaved; prints best wall times, peak memory and the ratios.

    A job: (label, tool argv, file for the tool's output or "-", script argv,
    the file the script writes or "-", runs: 0 for `repeats`)."""
    import subprocess
    import tempfile

    scratch = tempfile.mkdtemp(prefix="pyephem-bench-")
    env = dict(os.environ)
    env["QUELM_CONFIG"] = os.devnull  # no user config in the figures
    env["QUELM_CACHE_DIR"] = scratch  # and no cached elements
    script = [sys.executable, os.path.abspath(__file__)]
    tool = [os.path.join(os.path.dirname(sys.executable), "quelm-ephem")]
    print(f"best of {repeats}, whole processes, start-up included; Kitt Peak")
    print(f"{'job':<38} {'tool s':>8} {'MiB':>5} {'ephem s':>8} {'MiB':>5} {'ratio':>6}"
          f" {'out MB':>13}")  # fmt: skip
    try:
        for label, tool_argv, tool_out, ephem_argv, ephem_out, times in jobs:
            runs: dict[str, list[tuple[float, int]]] = {"tool": [], "ephem": []}
            for _ in range(times or repeats):
                for side, argv, out in (("tool", tool + tool_argv, tool_out),
                                        ("ephem", script + ephem_argv, "-")):  # fmt: skip
                    runs[side].append(measure(argv, out, env))
            # Best wall time; the highest peak memory of the runs.
            tw, tm = min(w for w, _ in runs["tool"]), max(m for _, m in runs["tool"])
            ew, em = min(w for w, _ in runs["ephem"]), max(m for _, m in runs["ephem"])
            sizes = ""
            if tool_out != "-":
                megabytes = [os.path.getsize(path) / 1e6 for path in (tool_out, ephem_out)]
                sizes = f"{megabytes[0]:5.0f} / {megabytes[1]:5.0f}"
            print(f"{label:<38} {tw:8.3f} {tm:5d} {ew:8.3f} {em:5d} {tw / ew:6.2f} {sizes:>13}",
                  flush=True)  # fmt: skip
    finally:
        subprocess.run(["rm", "-rf", scratch], check=False)


def standard_jobs(folder: str, counts: list[int], repeats: int, date: str) -> list:
    jobs = []
    for count in counts:
        path = element_file(folder, count)
        # The big lists take long in PyEphem: once is enough for them.
        times = 1 if count >= 20000 else 0
        jobs.append((f"tonight's list, {count:,} comets", ["-e", path, "--start", date], "-",
                     ["list", path, date], "-", times))  # fmt: skip
    if os.path.exists(MPC_FILE):
        n = len(element_lines(MPC_FILE))
        jobs.append((f"tonight's list, MPC file ({n:,})", ["-e", MPC_FILE, "--start", date], "-",
                     ["list", MPC_FILE, date], "-", 0))  # fmt: skip
    ten_years_argv = ["--start", "2020-01-01T00:00", "--end", "2030-01-01T00:00", "--step", "1d"]
    jobs.append(("one comet, 10 years daily", ["12P"] + ten_years_argv, "-",
                 ["ephem10y", "12P"], "-", 0))  # fmt: skip
    jobs.append(("one comet, a year of minutes to a file",
                 ["12P", "--start", "2026-01-01T00:00", "--end", "2027-01-01T00:00", "--step", "1m",
                  "--format", "csv", "--max-rows", "1000000"],
                 os.path.join(folder, "tool-minutes.csv"),
                 ["minute-year", "12P", os.path.join(folder, "ephem-minutes.csv")],
                 os.path.join(folder, "ephem-minutes.csv"), min(repeats, 2)))  # fmt: skip
    jobs.append(("--version / import ephem", ["--version"], "-", ["version"], "-", 0))
    return jobs


def compare(args: list[str]) -> None:
    import argparse
    import shutil
    import tempfile

    ap = argparse.ArgumentParser(prog="pyephem_jobs.py compare")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--counts", default="1,100,1000,20000,100000",
                    help="comets in the lists, comma-separated")  # fmt: skip
    ap.add_argument("--date", default="2026-01-05", help="the night, YYYY-MM-DD")
    ap.add_argument("--only", help="only the jobs whose label holds this text")
    opts = ap.parse_args(args)
    folder = tempfile.mkdtemp(prefix="pyephem-jobs-")
    try:
        counts = [int(c) for c in opts.counts.split(",") if c]
        jobs = standard_jobs(folder, counts, opts.repeats, opts.date)
        if opts.only:
            jobs = [j for j in jobs if opts.only in j[0]]
        run_side_by_side(jobs, opts.repeats)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main(argv: list[str]) -> None:
    jobs = {
        "list": (tonight, 2),
        "ephem10y": (ten_years, 1),
        "minute-year": (minute_year, 2),
        "version": (version, 0),
    }
    if argv and argv[0] == "compare":
        compare(argv[1:])
        return
    if not argv or argv[0] not in jobs or len(argv) - 1 != jobs[argv[0]][1]:
        raise SystemExit(__doc__)
    job, _ = jobs[argv[0]]
    job(*argv[1:])


if __name__ == "__main__":
    main(sys.argv[1:])
