"""quelm-ephem: ephemerides and night plans for comets, from MPC elements."""

from __future__ import annotations

import argparse
import math
import os
import re
import sys
from datetime import date, datetime, timedelta, timezone
from typing import IO, Sequence

import numpy as np

from . import elements, ephemeris, report
from .ephemeris import Settings
from .sites import DEFAULT_SITE, SITES, Site

PROG = "quelm-ephem"

# Dates the tool accepts: the Sun's series and the precession polynomials
# are fitted around 2000 and lose accuracy centuries away.
FIRST_YEAR, LAST_YEAR = 1600, 2400
MAX_ROWS = 200_000

DESCRIPTION = f"""\
Ephemerides and night plans for comets from their orbital elements in the
Minor Planet Center's one-line format: where each comet is, how bright it
should be, and when to look at it from a site.

With no arguments: every comet of the bundled sample elements, tonight, at
{SITES[DEFAULT_SITE].name}."""

EPILOG = """\
units and conventions:
  times           UT (perihelion times of the elements are TT)
  RA J2000        astrometric right ascension and declination, equator and
  Dec J2000       equinox of J2000.0, corrected for light time
  RA/Dec date     the same place precessed to the mean equator and equinox of
                  the date (no nutation or aberration), as used for Alt/Az
  Delta, r        distance from the Earth and from the Sun, AU
  Elong, Phase    solar elongation and Sun-comet-Earth angle, degrees
  Alt             altitude in degrees at the row's time, geocentric, with
                  refraction
  Az              azimuth in degrees from north through east (the library
                  counts from south through west; the tool turns it by 180)
  AirM, Ext       air mass and extinction in magnitudes ("-" below the
                  horizon), for --extinction and the site's elevation
  Mag             total magnitude H + 5 log10(Delta) + 2.5 n log10(r), less
                  the phase correction; --forward-scattering also takes off
                  the dust forward-scattering term, --add-extinction adds
                  the extinction ("-" below the horizon then)
  Dark UT         the dark window: the Sun below --depression degrees
                  ("none": it never gets that low; "all day": it never rises
                  that high)
  Best, BAlt      time to observe (the meridian transit if it falls in the
                  dark window, else the nearer edge) and the altitude then
  !               truear's near-parabolic series (hyperbolic and nearly
                  parabolic orbits) is outside its range: the place may be
                  off by more than an arcminute

dates: YYYY-MM-DD names a night by its evening; YYYY-MM-DDTHH:MM is an
instant in UT.  "tonight" is the night of the site's local date.
steps: 1d, 2d, ... one row per night; 2h, 30m, ... rows through each night's
dark window (or, from an instant --start, rows every step).

sites: {}
""".format(", ".join(SITES))


class UsageError(Exception):
    """Bad arguments: one line to standard error, exit status 2."""


class Failure(Exception):
    """Could not do what was asked: one line to standard error, exit 1."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str):  # one line, no usage block
        raise UsageError(message)


def _parser() -> argparse.ArgumentParser:
    p = _Parser(
        prog=PROG,
        description=DESCRIPTION,
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    p.add_argument(
        "comets",
        nargs="*",
        metavar="COMET",
        help='designation or name, any case: "1P", "Halley", "C/2023 A3" (default: every comet of the file)',
    )
    p.add_argument(
        "-e", "--elements", metavar="FILE",
        help='MPC one-line comet elements; "-" for standard input (default: the bundled sample)',
    )  # fmt: skip
    p.add_argument("--list", action="store_true", help="list the comets of the elements and stop")
    g = p.add_argument_group("site")
    g.add_argument(
        "--site",
        metavar="NAME",
        help="a named observatory (default {}): {}".format(DEFAULT_SITE, ", ".join(SITES)),
    )
    g.add_argument("--lat", type=float, metavar="DEG", help="latitude, degrees, north positive")
    g.add_argument("--lon", type=float, metavar="DEG", help="longitude, degrees, east positive")
    g.add_argument(
        "--elevation",
        type=float,
        metavar="M",
        help="height above sea level, metres (default: the site's, else 0)",
    )
    g = p.add_argument_group("time")
    g.add_argument(
        "--start",
        metavar="DATE",
        help="first night YYYY-MM-DD, or an instant YYYY-MM-DDTHH:MM UT (default tonight)",
    )
    g.add_argument("--nights", type=int, metavar="N", help="number of nights (default 1)")
    g.add_argument("--end", metavar="DATE", help="last night (or instant), instead of --nights")
    g.add_argument(
        "--step",
        default="1d",
        metavar="STEP",
        help="1d, 7d: a row per night; 2h, 30m: rows through the night (default 1d)",
    )
    g.add_argument(
        "--at", default="best", metavar="WHEN",
        help='time of the nightly row: "best" (the best time; local midnight when there is no dark time), '
        '"midnight" (local mean midnight) or HH:MM UT (default best)',
    )  # fmt: skip
    g.add_argument(
        "--depression",
        type=float,
        default=18.0,
        metavar="DEG",
        help="the Sun this far below the horizon makes the dark window (default 18)",
    )
    g = p.add_argument_group("brightness")
    g.add_argument(
        "--extinction",
        type=float,
        default=0.05,
        metavar="K",
        help="aerosol extinction coefficient at sea level, mag per air mass at 1 um (default 0.05)",
    )
    g.add_argument(
        "--forward-scattering",
        action="store_true",
        help="add the dust forward-scattering term to the magnitude",
    )
    g.add_argument(
        "--add-extinction",
        action="store_true",
        help="add the extinction at the row's altitude to the magnitude",
    )
    g = p.add_argument_group("output")
    g.add_argument(
        "--format",
        choices=("text", "csv", "json"),
        default="text",
        help="text table for people, csv or json for scripts (default text)",
    )
    g.add_argument(
        "--plot",
        metavar="FILE.png",
        help="also draw altitude through the first night and magnitude over the nights (needs matplotlib)",
    )
    return p


# --- arguments ----------------------------------------------------------------


def _finite(name: str, value: float | None, lo: float, hi: float) -> None:
    if value is not None and not (lo <= value <= hi):
        raise UsageError(f"{name} {value} is outside {lo:g} to {hi:g}")


def site_of(args: argparse.Namespace) -> Site:
    _finite("--lat", args.lat, -90, 90)
    _finite("--lon", args.lon, -180, 360)
    _finite("--elevation", args.elevation, -500, 9000)
    if args.site is not None:
        key = args.site.strip().lower().replace(" ", "-").replace("_", "-")
        if key not in SITES:
            raise UsageError("unknown site {!r}; known: {}".format(args.site, ", ".join(SITES)))
        base = SITES[key]
    elif args.lat is None and args.lon is None:
        base = SITES[DEFAULT_SITE]
    elif args.lat is None or args.lon is None:
        raise UsageError("give both --lat and --lon (or --site)")
    else:
        base = Site(args.lat, args.lon, 0.0, "")
    lat = base.lat if args.lat is None else args.lat
    lon = base.lon if args.lon is None else args.lon
    if lon > 180:
        lon -= 360
    elevation = base.elevation if args.elevation is None else args.elevation
    custom = (args.lat, args.lon, args.elevation) != (None, None, None)
    name = base.name + (" (changed)" if custom and base.name else "")
    return Site(lat, lon, elevation, name)


_DATE = re.compile(
    r"(\d{4})-(\d{1,2})-(\d{1,2})(?:[T ](\d{1,2}):(\d{2})(?::(\d{2}(?:\.\d*)?))?Z?)?"
)


def parse_when(text: str, option: str, site: Site, now: datetime):
    """A date (a night, by its evening) or a datetime (an instant, UT)."""
    t = text.strip().lower()
    if t in ("tonight", "today"):
        return tonight(site, now)
    if t == "now":
        return now.replace(tzinfo=None)
    m = _DATE.fullmatch(text.strip())
    if not m:
        raise UsageError(f"{option} {text!r} is not a date YYYY-MM-DD or YYYY-MM-DDTHH:MM")
    y, mo, d = int(m.group(1)), int(m.group(2)), int(m.group(3))
    if not FIRST_YEAR <= y <= LAST_YEAR:
        raise UsageError(f"{option} {text!r}: the year must lie in {FIRST_YEAR}-{LAST_YEAR}")
    try:
        day = date(y, mo, d)
        if m.group(4) is None:
            return day
        seconds = float(m.group(6) or 0)
        if seconds >= 60:
            raise ValueError("seconds")
        return datetime(y, mo, d, int(m.group(4)), int(m.group(5))) + timedelta(seconds=seconds)
    except ValueError:
        raise UsageError(f"{option} {text!r} is not a valid date") from None


def tonight(site: Site, now: datetime) -> date:
    """The night in progress or to come: local mean time less 12 hours, so
    the date changes at local noon."""
    local = now.replace(tzinfo=None) + timedelta(hours=site.lon / 15 - 12)
    return local.date()


_STEP = re.compile(r"(\d+(?:\.\d*)?|\.\d+)\s*([dhm])")


def parse_step(text: str) -> float:
    m = _STEP.fullmatch(text.strip().lower())
    if not m:
        raise UsageError(
            f"--step {text!r} is not a number with d, h or m (for example 1d, 2h, 30m)"
        )
    days = float(m.group(1)) / {"d": 1, "h": 24, "m": 1440}[m.group(2)]
    if days < 1 / 1440:
        raise UsageError(f"--step {text!r} is shorter than a minute")
    if days >= 1 and abs(days - round(days)) > 1e-9:
        raise UsageError(f"--step {text!r}: steps of a day or more are whole days")
    return days


def parse_at(text: str) -> str:
    t = text.strip().lower()
    if t in ("best", "midnight"):
        return t
    m = re.fullmatch(r"(\d{1,2}):(\d{2})", t)
    if not m or int(m.group(1)) > 23 or int(m.group(2)) > 59:
        raise UsageError(f"--at {text!r} is not best, midnight or HH:MM")
    return f"{int(m.group(1)):02d}:{int(m.group(2)):02d}"


class Plan:
    """The nights and the row times of a run."""

    def __init__(self, night_dates: list[date], instants: np.ndarray | None, step: float, at: str):
        self.night_dates = night_dates
        self.instants = instants  # None: rows follow the nights
        self.step = step
        self.at = at


def plan_of(args: argparse.Namespace, site: Site, now: datetime) -> Plan:
    step = parse_step(args.step)
    at = parse_at(args.at)
    if args.nights is not None and args.end is not None:
        raise UsageError("give --nights or --end, not both")
    if args.nights is not None and not 1 <= args.nights <= 36600:
        raise UsageError(f"--nights {args.nights} is outside 1 to 36600")
    start = parse_when(args.start, "--start", site, now) if args.start else tonight(site, now)
    end = parse_when(args.end, "--end", site, now) if args.end else None
    if isinstance(start, datetime):
        t0 = ephemeris.julian_day(start)
        if end is None:
            # Rows over the next N days, the last one short of the N-th.
            count = max(1, math.ceil((args.nights or 1) / step - 1e-9))
        else:
            t1 = ephemeris.julian_day(
                end if isinstance(end, datetime) else datetime.combine(end, start.time())
            )
            if t1 < t0:
                raise UsageError("--end is before --start")
            count = math.floor((t1 - t0) / step + 1e-9) + 1
        if count > MAX_ROWS:
            raise UsageError(f"{count} rows is too many: use a longer --step or a shorter span")
        instants = t0 + np.arange(count) * step
        first = _night_date(instants[0], site)
        last = _night_date(instants[-1], site)
        dates = [first + timedelta(days=k) for k in range((last - first).days + 1)]
        return Plan(dates, instants, step, at)
    if isinstance(end, datetime):
        end = end.date()
    if end is None:
        count = args.nights or 1
    else:
        count = (end - start).days + 1
        if count < 1:
            raise UsageError("--end is before --start")
    if count > 36600:
        raise UsageError(f"{count} nights is too many")
    last = start + timedelta(days=count - 1)
    if last.year > LAST_YEAR:
        raise UsageError(f"the nights run past {LAST_YEAR}")
    rows = count * (1 if step >= 1 else math.ceil(1 / step))
    if rows > MAX_ROWS:
        raise UsageError(f"about {rows} rows is too many: use a longer --step or fewer nights")
    return Plan([start + timedelta(days=k) for k in range(count)], None, step, at)


def _night_date(jd: float, site: Site) -> date:
    return tonight(site, ephemeris.datetime_of(jd))


def settings_of(args: argparse.Namespace) -> Settings:
    _finite("--depression", args.depression, 0, 30)
    _finite("--extinction", args.extinction, 0, 5)
    return Settings(
        depression=args.depression,
        extinction=args.extinction,
        forward_scattering=args.forward_scattering,
        add_extinction=args.add_extinction,
    )


# --- running ------------------------------------------------------------------


class Progress:
    """A counter on standard error for long runs, only on a terminal."""

    THRESHOLD = 400

    def __init__(self, total: int, stream: IO[str]):
        self.total = total
        self.done = 0
        self.stream = stream
        isatty = getattr(stream, "isatty", None)
        self.active = bool(isatty and isatty()) and total >= self.THRESHOLD
        self.shown = -1

    def __call__(self, count: int) -> None:
        self.done += count
        if not self.active:
            return
        percent = int(100 * self.done / self.total) if self.total else 100
        if percent != self.shown:
            self.shown = percent
            self.stream.write(f"\r{PROG}: computing {percent:3d}%")
            self.stream.flush()

    def close(self) -> None:
        if self.active and self.shown >= 0:
            self.stream.write("\r\033[K")
            self.stream.flush()


def _load(args: argparse.Namespace, stderr: IO[str]) -> list[elements.Comet]:
    try:
        source, comets, problems = elements.read_elements(args.elements)
    except OSError as exc:
        raise Failure(f"cannot read {args.elements}: {exc.strerror or exc}") from None
    except UnicodeDecodeError as exc:
        raise Failure(f"cannot read {args.elements}: not text ({exc.reason})") from None
    for problem in problems:
        stderr.write(f"{PROG}: {source} {problem}; skipped\n")
    if not comets:
        raise Failure(f"no valid comet elements in {source}")
    if not args.comets:
        return comets
    chosen: list[elements.Comet] = []
    for query in args.comets:
        try:
            found = elements.select(comets, query)
        except elements.UnknownComet as exc:
            raise UsageError(str(exc)) from None
        chosen.extend(c for c in found if c not in chosen)
    return chosen


def _listing(comets: Sequence[elements.Comet]) -> str:
    lines = []
    for c in comets:
        lines.append(
            f"{c.designation:<14} {c.name:<28} perihelion {c.perihelion_text}  q {c.q:9.6f}  e {c.e:.6f}"
        )
    return "\n".join(lines) + "\n"


def _header(site: Site, settings: Settings) -> list[str]:
    mag = "Mag: H + 5 log Delta + 2.5 n log r, less the phase correction"
    if settings.forward_scattering:
        mag += ", less the forward-scattering term"
    if settings.add_extinction:
        mag += ", plus the extinction"
    return [
        f"{PROG}  {site.describe()}",
        "Times UT.  RA/Dec J2000: astrometric, light time applied.  RA/Dec date: precessed.",
        (
            "Delta, r: AU.  Alt, Az: degrees, azimuth from north through east.  "
            f"Extinction k = {settings.extinction:g}."
        ),
        (
            f"Dark: Sun {settings.depression:g} deg below the horizon.  "
            "Best: time to observe; BAlt: the altitude then."
        ),
        mag + ".",
    ]


def run(
    argv: Sequence[str] | None, stdout: IO[str], stderr: IO[str], now: datetime | None = None
) -> int:
    args = _parser().parse_args(argv)
    if args.list:
        stdout.write(_listing(_load(args, stderr)))
        return 0
    now = now or datetime.now(timezone.utc).replace(tzinfo=None)
    site = site_of(args)
    settings = settings_of(args)
    plan = plan_of(args, site, now)
    if args.plot:
        from . import plot

        try:
            plot.check_available()
        except plot.PlotUnavailable as exc:
            raise Failure(str(exc)) from None
    comets = _load(args, stderr)

    night = ephemeris.nights(plan.night_dates, site, settings.depression)
    times: np.ndarray | None
    which: np.ndarray | None
    if plan.instants is not None:
        index = {d: i for i, d in enumerate(plan.night_dates)}
        times = plan.instants
        which = np.array([index[_night_date(t, site)] for t in times.tolist()], dtype=int)
    elif plan.step < 1:
        # Rows through the dark windows: the same times for every comet.
        times, which = ephemeris.row_times(night, plan.step)
    else:
        times = which = None
    if times is not None:
        nrows = len(times)
    else:
        nrows = len(range(0, len(plan.night_dates), round(plan.step)))
    progress = Progress(len(comets) * (nrows + len(plan.night_dates)), stderr)
    results = []
    try:
        for comet in comets:
            best = ephemeris.all_best_times(comet, site, night, progress)
            if plan.instants is None and plan.step >= 1:
                times, which = ephemeris.row_times(night, plan.step, plan.at, best[0])
            results.append(
                ephemeris.ephemeris(comet, site, night, times, which, settings, best, progress)
            )
    finally:
        progress.close()

    if args.format == "csv":
        stdout.write(report.to_csv(results))
    elif args.format == "json":
        stdout.write(
            report.to_json(
                results,
                site,
                {
                    "depression_deg": settings.depression,
                    "extinction_coefficient": settings.extinction,
                    "phase_correction": settings.phase,
                    "forward_scattering": settings.forward_scattering,
                    "add_extinction": settings.add_extinction,
                    "step_days": plan.step,
                },
                ephemeris.BACKEND,
            )
        )
    else:
        stdout.write(report.to_text(results, _header(site, settings)))
    stdout.flush()
    if args.plot:
        from . import plot

        try:
            plot.plot(results, args.plot)
        except OSError as exc:
            raise Failure(f"cannot write {args.plot}: {exc.strerror or exc}") from None
    for eph in results:
        worst = float(np.max(eph.columns["series_error"], initial=0.0))
        if worst > ephemeris.SERIES_WARNING_ARCSEC:
            stderr.write(
                f"{PROG}: warning: {eph.comet.designation}: truear's near-parabolic series is outside its range on some rows (marked !)\n"
            )
    return 0


def main(argv: Sequence[str] | None = None) -> int:
    """Entry point of the quelm-ephem command; returns the exit status."""
    try:
        return run(argv, sys.stdout, sys.stderr)
    except UsageError as exc:
        sys.stderr.write(f"{PROG}: error: {exc} (see {PROG} --help)\n")
        return 2
    except Failure as exc:
        sys.stderr.write(f"{PROG}: error: {exc}\n")
        return 1
    except KeyboardInterrupt:
        sys.stderr.write("\n")
        return 130
    except BrokenPipeError:
        # The reader went away (| head): nothing more to say, and nothing
        # left for the interpreter to flush at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0
    except SystemExit as exc:  # --help
        return exc.code if isinstance(exc.code, int) else 0
    except Exception as exc:  # noqa: BLE001 -- the promise is one line, never a traceback
        sys.stderr.write(f"{PROG}: internal error: {type(exc).__name__}: {exc}\n")
        return 1


if __name__ == "__main__":
    sys.exit(main())
