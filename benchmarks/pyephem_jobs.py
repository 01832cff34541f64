"""The benchmark's jobs as a skilled PyEphem user would script them.

Each job runs as a fresh process, so start-up counts as it does for the tool:

    python benchmarks/pyephem_jobs.py list N-OR-FILE DATE   # tonight's list
    python benchmarks/pyephem_jobs.py ephem10y LINE-OR-DESIGNATION
    python benchmarks/pyephem_jobs.py minute-year DESIGNATION OUTFILE
    python benchmarks/pyephem_jobs.py version

A number N for the list makes an N-comet file from the bundled sample with
element_file (each comet's node and perihelion day turned, a designation of
its own), the files of bench_tool.py's lists.  The site is Kitt Peak.
bench_tool.py times these jobs beside the tool's commands for the same jobs.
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
    """An N-comet file from the bundled sample: the lists of the benchmarks."""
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
        # 619 comets a half-month, 14,856 a year: then the year before
        # (C/2099, C/2098, ...), so that no two lines share a designation.
        half, order = half_months[i // 619 % 24], i % 619 + 1
        year = 99 - i // (619 * 24)
        packed = f"    CK{year:02d}{half}{packed_digits[order // 10]}{order % 10}0"
        label = f"C/20{year:02d} {half}{order} (bench)"
        line = packed + line[12:102] + label.ljust(56) + line[158:]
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


def main(argv: list[str]) -> None:
    jobs = {
        "list": (tonight, 2),
        "ephem10y": (ten_years, 1),
        "minute-year": (minute_year, 2),
        "version": (version, 0),
    }
    if not argv or argv[0] not in jobs or len(argv) - 1 != jobs[argv[0]][1]:
        raise SystemExit(__doc__)
    job, _ = jobs[argv[0]]
    job(*argv[1:])


if __name__ == "__main__":
    main(sys.argv[1:])
