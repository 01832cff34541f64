"""quelm-ephem: which comets can be seen tonight from a site, when, and
where to point; ephemerides and night plans from comet elements in the
Minor Planet Center's one-line format."""

from __future__ import annotations

import argparse
import math
import os
import re
import sys
from datetime import date, datetime, timedelta, timezone, tzinfo
from typing import IO, TYPE_CHECKING, Iterable, Sequence

from ..data.sites import Site
from ..plan.request import (
    LAST_YEAR,
    MAX_AIRMASS_RANGE,
    MAX_MAG,
    MAX_NIGHTS,
    MAX_ROWS,
    MAX_ROWS_LIMIT,
    MIN_HOURS_RANGE,
    Filters,
    Plan,
    Request,
    Settings,
    year_refusal,
)
from ..sky.phase_models import Scattering
from .errors import PROG, Failure, UsageError
from .parser import apply_defaults, build_parser, refuse_negative_step
from .text import terminal_text

if TYPE_CHECKING:
    from ..data.config import Config
    from ..data.horizon import Horizon
    from ..sky import elements


# Bytes a row takes, measured on ephemerides (a night's list is a little
# shorter), for the size a refused run would have written.
ROW_BYTES = {"text": 150, "csv": 400, "json": 800}


# --- arguments ----------------------------------------------------------------


def _within(name: str, value: float | None, lo: float, hi: float) -> None:
    if value is not None and not (lo <= value <= hi):
        raise UsageError(f"{name} {value:g} is outside {lo:g} to {hi:g}")


def _no_config_note() -> str:
    """Where the user's sites would be, when the file is not there: a site
    not found may be a config file not found ($QUELM_CONFIG mistyped)."""
    from ..data.config import config_path

    path = config_path()
    return "" if path.exists() else f" (no config file {path})"


def user_config() -> Config:
    """The user's config file, read; Failure naming what is wrong in it."""
    from ..data.config import ConfigError, load_config

    try:
        return load_config()
    except ConfigError as exc:
        raise Failure(f"config file {exc}") from None


def site_of(args: argparse.Namespace, config: Config | None) -> Site:
    from ..data.sites import ELEVATION_RANGE, LAT_RANGE, LON_RANGE, default_site, find_site

    _within("--lat", args.lat, *LAT_RANGE)
    _within("--lon", args.lon, *LON_RANGE)
    _within("--elevation", args.elevation, *ELEVATION_RANGE)
    if args.site is not None:
        try:
            base = find_site(args.site, config)
        except LookupError as exc:
            raise UsageError(f"{exc}{_no_config_note()}") from None
    elif args.lat is None and args.lon is None:
        base = default_site(config)
    elif args.lat is None or args.lon is None:
        raise UsageError("give both --lat and --lon (or --site)")
    else:
        base = Site(args.lat, args.lon, 0.0, "")
    lat = base.lat if args.lat is None else args.lat
    lon = base.lon if args.lon is None else args.lon
    if lon > 180:
        lon -= 360
    elevation = base.elevation if args.elevation is None else args.elevation
    moved = (args.lat, args.lon) != (None, None)
    custom = moved or args.elevation is not None
    name = base.name + (" (changed)" if custom and base.name else "")
    # A site moved elsewhere keeps no zone or code of the one it started from.
    tz = base.tz if not moved else None
    code = base.code if not custom else None
    # Nor its skyline, which belongs to the place.
    horizon = base.horizon if not moved else None
    return Site(lat, lon, elevation, name, tz, code, horizon)


def zone_of(args: argparse.Namespace, site: Site) -> tzinfo | None:
    """The zone of local times, None for UT."""
    from ..data.zones import get_zone

    name = args.tz if args.tz is not None else site.tz
    if name is None or name.strip().upper() in ("UT", "UTC", "Z", "GMT"):
        if args.tz is not None and args.tz.strip().upper() == "GMT":
            return get_zone("UTC")
        return None
    try:
        return get_zone(name.strip())
    except ValueError as exc:
        raise UsageError(str(exc)) from None


# ASCII digits only (re.ASCII): \d would take "２０２６" and other scripts'.
_DATE = re.compile(
    r"(\d{4})-(\d{1,2})-(\d{1,2})(?:[T ](\d{1,2}):(\d{2})(?::(\d{2}(?:\.\d*)?))?Z?)?", re.ASCII
)


def parse_when(
    text: str, option: str, site: Site, now: datetime, zone: tzinfo | None
) -> date | datetime:
    """A date (a night, by its evening) or a datetime (an instant, UT)."""
    from ..plan.evening import tonight

    t = text.strip().lower()
    if t in ("tonight", "today"):
        return tonight(site, now, zone)
    if t == "now":
        return now.replace(tzinfo=None)
    m = _DATE.fullmatch(text.strip())
    if not m:
        raise UsageError(f"{option} {text!r} is not a date YYYY-MM-DD or YYYY-MM-DDTHH:MM")
    y, mo, d = int(m.group(1)), int(m.group(2)), int(m.group(3))
    refused = year_refusal(f"{option} {text!r}", y)
    if refused:
        raise UsageError(str(refused))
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


_STEP = re.compile(r"(\d+(?:\.\d*)?|\.\d+)\s*([dhm])", re.ASCII)


def parse_step(text: str) -> float:
    m = _STEP.fullmatch(text.strip().lower())
    if not m:
        raise UsageError(
            f"--step {text!r} is not a number with d, h or m (for example 1d, 2h, 30m)"
        )
    days = float(m.group(1)) / {"d": 1, "h": 24, "m": 1440}[m.group(2)]
    if not days <= MAX_NIGHTS:  # a run holds no more nights; inf refused too
        raise UsageError(f"--step {text!r} is longer than {MAX_NIGHTS} days")
    if days < 1 / 1440 - 1e-12:
        raise UsageError(f"--step {text!r} is shorter than a minute")
    if days >= 1 and abs(days - round(days)) > 1e-9:
        raise UsageError(f"--step {text!r}: steps of a day or more are whole days")
    return days


def parse_at(text: str) -> str:
    t = text.strip().lower()
    if t in ("best", "midnight"):
        return t
    m = re.fullmatch(r"(\d{1,2}):(\d{2})", t, re.ASCII)
    if not m or int(m.group(1)) > 23 or int(m.group(2)) > 59:
        raise UsageError(f"--at {text!r} is not best, midnight or HH:MM")
    return f"{int(m.group(1)):02d}:{int(m.group(2)):02d}"


def parse_scattering(text: str | None) -> Scattering:
    if text is None:
        return Scattering()
    parts = text.replace(" ", "").split(",")
    try:
        values = [float(p) for p in parts]
    except ValueError:
        values = []
    if len(values) != 4 or not all(math.isfinite(v) for v in values):
        raise UsageError(f"--scattering {text!r} is not four numbers D2G,GF,GB,KK")
    d2g, gf, gb, kk = values
    if not d2g > 0:
        raise UsageError(f"--scattering: the dust-to-gas ratio {d2g:g} is not positive")
    if not (-1 < gf < 1 and -1 < gb < 1):
        raise UsageError("--scattering: the asymmetry parameters lie between -1 and 1")
    if not 0 <= kk <= 1:
        raise UsageError(f"--scattering: the forward weight {kk:g} is outside 0 to 1")
    return Scattering(d2g, gf, gb, kk)


def _size_text(rows: int, fmt: str) -> str:
    size = rows * ROW_BYTES.get(fmt, ROW_BYTES["text"])
    for unit, scale in (("TB", 1e12), ("GB", 1e9), ("MB", 1e6), ("kB", 1e3)):
        if size >= scale:
            return f"{size / scale:.1f} {unit}"
    return f"{size} bytes"


def _too_many(rows: int, max_rows: int, fmt: str, narrower: str, comets: int = 1) -> str:
    """The one line that refuses a run over --max-rows: its size, and the
    ways to narrow it or go past the limit."""
    what = f"{rows:,} rows" if comets == 1 else f"{rows:,} rows ({comets} comets)"
    return (
        f"up to {what} is too many (about {_size_text(rows, fmt)} of {fmt}; the limit is "
        f"{max_rows:,} rows): use a longer --step, {narrower} or fewer comets, or raise the "
        "limit with --max-rows"
    )


def rows_per_comet(plan: Plan, mode: str) -> int:
    """Rows a comet takes in the run, at most: a row per listed night in the
    night's list, else the ephemeris rows (every step through whole days,
    more than the dark window holds)."""
    if mode == "list":
        return len(plan.night_dates[:: max(1, round(plan.step))])
    if plan.instants is not None:
        return len(plan.instants)
    if plan.step >= 1:
        return len(plan.night_dates[:: max(1, round(plan.step))])
    return len(plan.night_dates) * math.ceil(1 / plan.step)


def plan_of(args: argparse.Namespace, site: Site, now: datetime, zone: tzinfo | None) -> Plan:
    step = parse_step(args.step)
    at = parse_at(args.at)
    max_rows = getattr(args, "max_rows", MAX_ROWS)
    if not 1 <= max_rows <= MAX_ROWS_LIMIT:
        raise UsageError(f"--max-rows {max_rows} is outside 1 to {MAX_ROWS_LIMIT:,}")
    if args.nights is not None and args.end is not None:
        raise UsageError("give --nights or --end, not both")
    if args.nights is not None and not 1 <= args.nights <= MAX_NIGHTS:
        raise UsageError(f"--nights {args.nights} is outside 1 to {MAX_NIGHTS}")
    # Loaded once the options are checked: a usage error never waits for NumPy.
    from ..data.zones import get_zone
    from ..plan.evening import night_of, tonight
    from ..sky.times import julian_day

    # Nights turn at the site's noon, whatever clock --tz shows them in.
    clock = get_zone(site.tz) if site.tz else None
    night_now = tonight(site, now, clock)
    start = parse_when(args.start, "--start", site, now, clock) if args.start else night_now
    end = parse_when(args.end, "--end", site, now, clock) if args.end else None
    if isinstance(start, datetime):
        t0 = julian_day(start)
        if end is None:
            # Rows over the next N days, the last one short of the N-th.
            count = max(1, math.ceil((args.nights or 1) / step - 1e-9))
        else:
            t1 = julian_day(
                end if isinstance(end, datetime) else datetime.combine(end, start.time())
            )
            if t1 < t0:
                raise UsageError("--end is before --start")
            # Julian days near 2.46e6 hold some 40 us: an end on the step's
            # grid must count even when it falls a hair short of it.
            count = math.floor((t1 - t0) / step + 1e-6) + 1
        if count > max_rows:
            raise UsageError(_too_many(count, max_rows, args.format, "a shorter span"))
        instants = [t0 + k * step for k in range(count)]
        first = night_of(site, start, clock)
        last = night_of(site, start + timedelta(days=(count - 1) * step), clock)
        dates = [first + timedelta(days=k) for k in range((last - first).days + 1)]
        return Plan(dates, instants, step, at, night_now, julian_day(now))
    if isinstance(end, datetime):
        end = end.date()
    if end is None:
        count = args.nights or 1
    else:
        count = (end - start).days + 1
        if count < 1:
            raise UsageError("--end is before --start")
    if count > MAX_NIGHTS:
        raise UsageError(f"{count} nights is too many (at most {MAX_NIGHTS})")
    last = start + timedelta(days=count - 1)
    if last.year > LAST_YEAR:
        raise UsageError(f"the nights run past {LAST_YEAR}")
    rows = count * (1 if step >= 1 else math.ceil(1 / step))
    if rows > max_rows:
        raise UsageError(_too_many(rows, max_rows, args.format, "fewer nights"))
    days = [start + timedelta(days=k) for k in range(count)]
    return Plan(days, None, step, at, night_now, julian_day(now))


def settings_of(args: argparse.Namespace) -> Settings:

    _within("--depression", args.depression, 0, 30)
    _within("--extinction", args.extinction, 0, 5)
    _within("--min-alt", args.min_alt, -5, 90)
    _within("--min-hours", args.min_hours, *MIN_HOURS_RANGE)
    _within("--max-airmass", args.max_airmass, *MAX_AIRMASS_RANGE)
    _within("--min-elong", args.min_elong, 0, 180)
    _within("--min-moon-sep", args.min_moon_sep, 0, 180)
    _within("--max-mag", args.max_mag, -30, 40)
    _within("--pressure", args.pressure, 0, 1200)
    _within("--temperature", args.temperature, -80, 60)
    if args.library_chain and (args.pressure is not None or args.temperature is not None):
        raise UsageError("--library-chain refracts for sea level: it takes no --pressure or "
                         "--temperature")  # fmt: skip
    if not (math.isfinite(args.epoch_span) and args.epoch_span > 0):
        raise UsageError(f"--epoch-span {args.epoch_span:g} is not a positive number of days")
    phase = args.phase
    if args.forward_scattering:
        if phase not in ("none", "forward"):
            raise UsageError("--forward-scattering is --phase forward: give one phase model")
        phase = "forward"
    if args.scattering is not None and phase != "forward":
        raise UsageError("--scattering sets the parameters of --phase forward")
    return Settings(
        depression=args.depression,
        extinction=args.extinction,
        phase=phase,
        scattering=parse_scattering(args.scattering),
        add_extinction=args.add_extinction,
        min_alt=args.min_alt,
        max_airmass=args.max_airmass,
        min_hours=args.min_hours,
        topocentric=not args.geocentric,
        apparent=args.apparent,
        twilight=args.twilight,
        library_chain=args.library_chain,
        pressure_hpa=args.pressure,
        temperature_c=args.temperature,
    )


def horizon_of(option: str | None, site: Site) -> Horizon | None:
    """The skyline of the run: --horizon's file, else the config site's;
    "none" for neither.  A file that cannot be used stops the run."""
    path = (
        getattr(site, "horizon", None)
        if option is None
        else None
        if option.lower() == "none"
        else option
    )
    if path is None:
        return None
    from ..data.horizon import HorizonError, read_horizon

    try:
        return read_horizon(path)
    except HorizonError as exc:
        where = "" if option is not None else " (the site's horizon in the config file)"
        raise Failure(f"{exc}{where}") from None


def check_plot_path(path: str) -> str:
    """The format the plot's file name asks for; refuse a path that cannot be
    written before any work is done."""
    ext = os.path.splitext(path)[1].lower().lstrip(".")
    if ext not in ("png", "svg", "pdf"):
        raise UsageError(f"--plot {path!r}: name a .png, .svg or .pdf file")
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise Failure(f"cannot write {path}: no directory {folder}")
    if os.path.isdir(path):
        raise Failure(f"cannot write {path}: it is a directory")
    if not os.access(folder, os.W_OK) or (os.path.exists(path) and not os.access(path, os.W_OK)):
        raise Failure(f"cannot write {path}: permission denied")
    return ext


# --- running ------------------------------------------------------------------


def _listing(comets: Iterable[elements.Comet], stdout: IO[str]) -> None:
    for c in comets:
        # Escaped before padding, so that the columns stay aligned.
        designation, name = terminal_text(c.designation), terminal_text(c.name)
        stdout.write(
            f"{designation:<14} {name:<28} perihelion {c.perihelion_text}  "
            f"q {c.q:9.6f}  e {c.e:.6f}\n"
        )


def _do_update(args: argparse.Namespace, stdout: IO[str]) -> int:
    from ..data import update

    try:
        result = update.update(args.url, force=args.force)
    except update.UpdateError as exc:
        raise Failure(str(exc)) from None
    if result.status == "not-modified":
        stdout.write(f"{PROG}: {result.path} is up to date ({result.url} has not changed)\n")
    else:
        stdout.write(
            f"{PROG}: fetched {result.comets} comets ({result.bytes} bytes) "
            f"from {result.url} into {result.path}{result.rejected_note()}\n"
        )
    return 0


def _mag_params(
    path: str, source: str, comets: list[elements.Comet], stderr: IO[str]
) -> tuple[str, list[elements.Comet], frozenset[int]]:
    """The comets with the file's H and n, the source naming it, and the
    indices of the comets it gave H and n."""
    from ..data import magparams

    try:
        params = magparams.read(path)
    except magparams.MagParamsError as exc:
        raise Failure(str(exc)) from None
    except OSError as exc:
        raise Failure(f"cannot read {path}: {exc.strerror or exc}") from None
    changed, unused = magparams.apply(comets, params)
    for p in unused:
        stderr.write(f"{PROG}: warning: {path} line {p.lineno}: {p.designation!r} is none of "
                     "the comets; not used\n")  # fmt: skip
    own = frozenset(i for i, (a, b) in enumerate(zip(changed, comets)) if a is not b)
    return f"{source}; H and n of {len(own)} comet(s) from {path}", changed, own


def _config_said(message: str, argv: Sequence[str], applied: dict[str, object],
                 config: Config) -> str:  # fmt: skip
    """A refusal of an option's value ("--min-alt 100 is outside ...") that
    the config's [defaults] gave, not the command line: it says where from."""
    option = re.match(r"--([a-z-]+)", message)
    if option is None or option.group(1).replace("-", "_") not in applied:
        return message
    flag = "--" + option.group(1)
    if any(a == flag or a.startswith(flag + "=") for a in argv):
        return message
    return f"{message} (from [defaults] in config file {config.path})"


def _chosen(args: argparse.Namespace, dest: str, unset: object) -> bool:
    """The option set on the command line: the config's defaults choose
    nothing where the option does not apply (a filter in an ephemeris)."""
    value = getattr(args, dest)
    return bool(value != unset and value != getattr(args, "config_defaults", {}).get(dest, unset))


def request_of(
    args: argparse.Namespace, stderr: IO[str], now: datetime, config: Config | None = None
) -> Request:
    config = user_config() if config is None else config
    site = site_of(args, config)
    zone = zone_of(args, site)
    settings = settings_of(args)
    settings.horizon = horizon_of(args.horizon, site)
    plan = plan_of(args, site, now, zone)
    if args.plot:
        check_plot_path(args.plot)
        from . import plot

        try:
            plot.check_available()
        except plot.PlotUnavailable as exc:
            raise Failure(str(exc)) from None
    from .loading import load_comets  # the element reader: not for --help

    source, comets = load_comets(args.elements, args.comets, stderr)
    own_mag: frozenset[int] = frozenset()
    if args.mag_params is not None:
        source, comets, own_mag = _mag_params(args.mag_params, source, comets, stderr)
    several = len(comets) > 1
    rows_in_night = plan.step < 1 or plan.instants is not None
    mode = "list" if several and not (args.ephemeris or rows_in_night) else "ephemeris"
    list_only = (("max_mag", MAX_MAG), ("all", False), ("sort", "mag"))
    if mode == "ephemeris" and any(_chosen(args, dest, unset) for dest, unset in list_only):
        raise UsageError("--max-mag, --sort and --all choose the comets of the night's list")
    rows = len(comets) * rows_per_comet(plan, mode)
    if rows > args.max_rows:
        raise UsageError(
            _too_many(rows, args.max_rows, args.format, "fewer nights", comets=len(comets))
        )
    settings.filters = Filters(
        max_mag=args.max_mag,
        min_elong=args.min_elong,
        min_moon_sep=args.min_moon_sep,
        show_all=args.all,
        sort=args.sort,
    )
    settings.epoch_span = args.epoch_span
    settings.motion = "two-body" if args.two_body else "perturbed"
    request = Request(comets, source, site, zone, plan, mode, args.format, args.plot, settings)
    request.own_mag, request.mag_file = own_mag, args.mag_params or ""
    return request


def run(
    argv: Sequence[str] | None, stdout: IO[str], stderr: IO[str], now: datetime | None = None
) -> int:
    refuse_negative_step(sys.argv[1:] if argv is None else argv)
    parser = build_parser()
    try:
        config = user_config()
        applied = apply_defaults(parser, config)
    except Failure:
        build_parser().parse_args(argv)  # --help and --version answer whatever the config holds
        raise
    args = parser.parse_args(argv)
    args.config_defaults = applied
    if args.update:
        # It fetches and stops: comets or a file asked for beside it would
        # be dropped without a word.
        if args.comets or args.elements is not None:
            raise UsageError("--update fetches the elements and stops: give comets and -e in a "
                             "run of their own")  # fmt: skip
        return _do_update(args, stdout)
    if args.force:
        raise UsageError("--force is for --update")
    if args.url is not None:
        stderr.write(f"{PROG}: warning: --url is for --update; this run reads the elements "
                     "it already has\n")  # fmt: skip
    if args.list:
        from .loading import load_comets

        _, comets = load_comets(args.elements, args.comets, stderr)
        _listing(comets, stdout)
        return 0
    now = now or datetime.now(timezone.utc).replace(tzinfo=None)
    try:
        request = request_of(args, stderr, now, config)
    except UsageError as exc:
        raise UsageError(_config_said(str(exc), argv or [], applied, config)) from None
    from . import runner
    from .layout import line_width

    request.text_width = 0 if args.wide else line_width(stdout)
    return runner.run(request, stdout, stderr)
