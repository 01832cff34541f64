"""The benchmark's jobs as a skilled Skyfield user would script them (DE421
from skyfield-data, the elements read with Skyfield's MPC reader, which
needs pandas), each run as a fresh process:

    python benchmarks/skyfield_jobs.py list N-OR-FILE DATE   # tonight's list
    python benchmarks/skyfield_jobs.py ephem10y DESIGNATION
    python benchmarks/skyfield_jobs.py minute-year DESIGNATION OUTFILE
    python benchmarks/skyfield_jobs.py version

The jobs and the element files are those of pyephem_jobs.py; `bench_tool.py
--skyfield` times these beside the other two.
"""

from __future__ import annotations

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pyephem_jobs import SAMPLE, SITE, element_file, element_lines, find  # noqa: E402

SITE_LON = float(SITE[1])
# Refraction in the site's air: 15 C and the standard atmosphere's pressure
# at 2,096 m, as the PyEphem scripts take it (mbar).
AIR = {"temperature_C": 15.0, "pressure_mbar": 1013.25 * (1 - 2.25577e-5 * SITE[2]) ** 5.25588}


def setting():  # -> (timescale, ephemeris, site, observer)
    import warnings

    from skyfield.api import Loader, wgs84
    from skyfield_data import get_skyfield_data_path

    # skyfield-data's Earth orientation table is out of date; the UT1 of
    # its last entries does for a comet's place.
    warnings.filterwarnings("ignore", "The file finals2000A.all has expired")
    load = Loader(get_skyfield_data_path())  # bundled files: no download
    ts = load.timescale(builtin=True)
    eph = load("de421.bsp")
    site = wgs84.latlon(float(SITE[0]), float(SITE[1]), elevation_m=SITE[2])
    return ts, eph, site, eph["earth"] + site


def comets(lines: list[str]):
    """Skyfield's MPC reader (a pandas frame) over the lines."""
    import io

    from skyfield.data import mpc

    return mpc.load_comets_dataframe(io.BytesIO("\n".join(lines).encode()))


def tonight(source: str, date: str) -> None:
    import numpy as np
    from skyfield import almanac
    from skyfield.constants import GM_SUN_Pitjeva_2005_km3_s2 as GM_SUN
    from skyfield.data import mpc

    if source.isdigit():
        import shutil
        import tempfile

        folder = tempfile.mkdtemp(prefix="skyfield-jobs-")
        try:
            lines = element_lines(element_file(folder, int(source)))
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    else:
        lines = element_lines(source)
    frame = comets(lines)
    ts, eph, site, obs = setting()
    sun, moon = eph["sun"], eph["moon"]
    y, m, d = (int(x) for x in date.split("-"))
    noon = ts.utc(y, m, d, 12 - SITE_LON / 15)  # local mean noon
    noon_next = noon + 1
    # The dark window: Sun below -18 deg (dark_twilight_day's 0).
    times, states = almanac.find_discrete(noon, noon_next, almanac.dark_twilight_day(eph, site))
    starts = [t for t, s in zip(times, states) if s == 0]
    ends = [t for t, s in zip(times, states) if s != 0 and t.tt > (starts[0].tt if starts else 0)]
    if not starts:
        print(f"Night of {date}: no dark window")
        return
    dark_start, dark_end = starts[0], ends[0] if ends else noon_next
    print(f"Night of {date}: dark {dark_start.utc_iso()} - {dark_end.utc_iso()}")
    # The altitude every 10 minutes through the dark window.
    steps = int((dark_end.tt - dark_start.tt) * 144) + 1
    samples = ts.tt_jd(np.append(dark_start.tt + np.arange(steps) / 144, dark_end.tt))
    rows = []
    for _, row in frame.iterrows():
        body = sun + mpc.comet_orbit(row, ts, GM_SUN)
        alt, _, _ = obs.at(samples).observe(body).apparent().altaz(**AIR)
        best = int(np.argmax(alt.degrees))
        if alt.degrees[best] <= 0:
            continue
        t = samples[best]
        here = obs.at(t)
        place = here.observe(body).apparent()
        alt_, az, delta = place.altaz(**AIR)
        r = (body - sun).at(t).distance().au
        mag = row.magnitude_g + 5 * np.log10(delta.au) + 2.5 * row.magnitude_k * np.log10(r)
        elong = place.separation_from(here.observe(sun).apparent()).degrees
        moon_sep = place.separation_from(here.observe(moon).apparent()).degrees
        events = []
        for finder in (almanac.find_risings, almanac.find_settings):
            found, crossed = finder(obs, body, noon, noon_next)
            events.append(found[0].utc_strftime("%H:%M") if len(found) and crossed[0] else "-")
        transits = almanac.find_transits(obs, body, noon, noon_next)
        transit = transits[0].utc_strftime("%H:%M") if len(transits) else "-"
        rows.append((mag, row.designation, t, alt_.degrees, az.degrees, events, transit, elong,
                     moon_sep))  # fmt: skip
    rows.sort(key=lambda r: (np.isnan(r[0]), r[0]))
    for mag, label, t, alt, az, (rise, set_), transit, elong, moon_sep in rows:
        when = t.utc_strftime("%Y-%m-%d %H:%M")
        print(f"{label[:40]:<40} {mag:5.1f} {when} {alt:5.1f} {az:4.0f}"
              f" {rise:>5} {transit:>5} {set_:>5} {elong:5.0f} {moon_sep:4.0f}")  # fmt: skip


def one_comet(designation: str):  # -> (label, body relative to the barycentre, H, n, ts, eph, obs)
    from skyfield.constants import GM_SUN_Pitjeva_2005_km3_s2 as GM_SUN
    from skyfield.data import mpc

    row = comets([find(element_lines(SAMPLE), designation)]).iloc[0]
    ts, eph, _, obs = setting()
    body = eph["sun"] + mpc.comet_orbit(row, ts, GM_SUN)
    return row.designation, body, row.magnitude_g, row.magnitude_k, ts, eph, obs


def table(ts, eph, obs, body, h: float, n: float, jd):
    """Columns UT, RA h, Dec deg, Delta, r, elongation, mag, alt, az over
    the instants (Julian dates UT)."""
    import numpy as np

    t = ts.ut1_jd(jd)
    here = obs.at(t)
    place = here.observe(body)
    ra, dec, delta = place.radec()
    apparent = place.apparent()
    alt, az, _ = apparent.altaz(**AIR)
    r = (body - eph["sun"]).at(t).distance().au
    elong = apparent.separation_from(here.observe(eph["sun"]).apparent()).degrees
    mag = h + 5 * np.log10(delta.au) + 2.5 * n * np.log10(r)
    return t, ra.hours, dec.degrees, delta.au, r, elong, mag, alt.degrees, az.degrees


def ten_years(designation: str) -> None:
    import numpy as np

    label, body, h, n, ts, eph, obs = one_comet(designation)
    start = ts.utc(2020, 1, 1).ut1
    t, *columns = table(ts, eph, obs, body, h, n, start + np.arange(3654.0))
    out = [label]
    for iso, *values in zip(t.utc_iso(), *columns):
        out.append(iso + " " + " ".join(f"{v:10.5f}" for v in values))
    print("\n".join(out))


def minute_year(designation: str, outfile: str) -> None:
    """A row a minute through 2026 as CSV, ten days at a time."""
    import numpy as np

    _, body, h, n, ts, eph, obs = one_comet(designation)
    start = ts.utc(2026, 1, 1).ut1
    minutes = np.arange(365 * 1440 + 1) / 1440
    with open(outfile, "w", encoding="utf-8") as f:
        f.write("utc,ra_j2000_h,dec_j2000_deg,delta_au,r_au,elongation_deg,mag,alt_deg,az_deg\n")
        for first in range(0, len(minutes), 14400):
            t, *columns = table(ts, eph, obs, body, h, n, start + minutes[first : first + 14400])
            for iso, *v in zip(t.utc_iso(), *columns):
                f.write(f"{iso},{v[0]:.6f},{v[1]:.5f},{v[2]:.6f},{v[3]:.6f},{v[4]:.3f},"
                        f"{v[5]:.2f},{v[6]:.3f},{v[7]:.3f}\n")  # fmt: skip


def version() -> None:
    import skyfield.api

    print(skyfield.__version__)


def main(argv: list[str]) -> None:
    jobs = {"list": (tonight, 2), "ephem10y": (ten_years, 1),
            "minute-year": (minute_year, 2), "version": (version, 0)}  # fmt: skip
    if not argv or argv[0] not in jobs or len(argv) - 1 != jobs[argv[0]][1]:
        raise SystemExit(__doc__)
    job, _ = jobs[argv[0]]
    job(*argv[1:])


if __name__ == "__main__":
    main(sys.argv[1:])
