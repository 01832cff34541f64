"""The options of quelm-ephem: the argument parser, its help text and the
choices it offers."""

from __future__ import annotations

import argparse
from typing import TYPE_CHECKING, NoReturn, Sequence

from .. import __version__
from ..data.sites import SITES
from ..plan.request import EPOCH_SPAN, MAX_MAG, MAX_ROWS, MIN_ALT, MIN_HOURS
from ..sky import numerals
from ..sky.phase_models import PHASE_MODELS
from ..sky.refraction import DEFAULT_TEMPERATURE_C
from .errors import PLOT_INSTALL, PROG, Failure, UsageError

if TYPE_CHECKING:
    from ..data.config import Config

SORT_KEYS = ("mag", "alt", "ra", "name", "best", "transit")


DESCRIPTION = """\
Which comets can be seen tonight from a site, when, and where to point:
night plans and ephemerides from orbital elements in the Minor Planet
Center's one-line format.

With several comets (the default: every comet of the file) it prints
tonight's list: one row per comet that can be seen, sorted by magnitude
(over several nights, a list a night, or every 7th night with --step 7d).
With one comet, or --ephemeris, it prints each comet's ephemeris table; so
does a --step under a day or a --start instant, whose rows run through the
night.
The elements are those fetched by --update when there are any, else the
bundled sample."""


EPILOG = """\
the night:
  A night is named by its evening date ("tonight" is the night in progress
  or to come at the site: last night's until its sunrise, then the coming
  evening's; where the Sun neither rises nor sets, the night turns at local
  noon) and its times are local when the site has a time zone (--tz, the
  named sites' own), with UT beside, each on the offset in force at its
  instant: the header names a change to or from summer time.
  Dark window    the Sun's centre below --depression degrees (default 18,
                 astronomical darkness), from the Sun's geometric altitude;
                 "none": the Sun never gets that low (the header gives its
                 lowest altitude and a --depression it does reach);
                 "all night": it never rises that high.
  --twilight     the night runs from sunset to sunrise instead of the dark
                 window: the list's best times, Alt, Hours and which comets
                 are observable, the nightly rows' best times, and rows
                 through the night.
  Observable     a comet above all of the list's limits in the dark window
                 for at least --min-hours (default 0.5) in one window: the
                 refracted altitude --min-alt (default 10), the air mass
                 --max-airmass if given, and the site's horizon profile
                 (--horizon FILE, or horizon = "FILE" in the config's site:
                 azimuth and altitude in degrees, a pair a line, separated
                 by spaces, a comma or a semicolon, "#" comments, as
                 planetarium and imaging programs export a skyline; read
                 in straight lines between the points in azimuth, round
                 through north).  The list holds, by default, the comets of
                 magnitude 15 or brighter (--max-mag; "none" for all).
                 --all lists the others after them, each with the first
                 reason it is left out: no dark window (with --twilight, no
                 sunset), not above --min-alt, not within the air mass,
                 behind the horizon (profile), up less than --min-hours, too
                 faint, too close to the Sun or the Moon.
  Best           the highest point of the comet in the dark window above the
                 limits (usually its meridian transit; an edge of the window
                 when the comet climbs or sinks all through it, as near the
                 pole a changing declination can make it).
  Win            a comet that is seen after dusk, sinks below the limits
                 and is seen again before dawn has a row for each window,
                 "eve" and "morn" (CSV and JSON: window = "evening",
                 "morning"), each with its own best time, place, hours and
                 moonless hours.
  Rise, Set      the comet at the horizon (refracted altitude 0) within the
                 night (local noon to noon); "up all night", "never rises".
                 In the text list rise, transit and set on another day than
                 the evening's date say so: "07:37+1d" is the next morning
                 (a set at 14:18 unmarked is the afternoon before the night).
  Transit        its upper meridian passage (hour angle 0) within the night,
                 above the horizon or not; not always its highest point.
  Hours, NoMoon  hours above the limits in the dark window (in the row's
                 window), and those of them with the Moon below the horizon
                 (CSV, JSON: hours_above_min_alt, moonless_hours).
  Moon           the Moon's rise and set, illuminated fraction and the dark
                 time without the Moon above the horizon; Moon sep: the
                 comet's distance from the Moon, degrees.

places:
  RA/Dec J2000   astrometric place: equator and equinox of J2000.0, light
                 time applied, as seen from the site (parallax; --geocentric
                 for the Earth's centre), as catalogues and charts use it.
                 The comet's orbit is the elements' two-body conic; the
                 Earth and the Moon come from JPL DE421 (ERFA's epv00 and
                 moon98 outside 1899-2053).  Against Skyfield with DE421
                 from the same elements: within 0.5" from 0.05 AU out
                 (46P at 0.078 AU: 0.001"), the Moon's separation within
                 10" (measured 0.002"), its rise and set within a minute
                 (1 s) up to 66 deg of latitude.
  ra_date_h, dec_date_deg
                 (CSV and JSON) the mean place of date: mean equator and
                 equinox of date, from the site, no nutation or aberration
                 (from the Earth's centre with --geocentric).
  RA/Dec app     with --apparent: the apparent place of date (precession-
                 nutation IAU 2006/2000B, the Sun's light deflection and the
                 aberration of the site's motion) for pointing a telescope.
  Alt, Az        altitude and azimuth (from north through east, degrees) of
                 the apparent place from the site with the apparent sidereal
                 time, also with --geocentric.  Alt is refracted by Bennett's
                 formula scaled for the air: --pressure (hPa; default the
                 standard atmosphere at the elevation: 1013 at sea level,
                 786 at 2,096 m; 0: no refraction) and --temperature (C,
                 default 10).  Below a geometric -1 deg, where the formula
                 fails, the altitude is geometric.  Within 5" of Skyfield's
                 refracted altitude above 10 deg (0.2" measured), 30" from 3
                 to 10 deg, sea level to 4,200 m.  Rise, set, transit, best,
                 the dark window, sunset (the Sun's upper limb at the
                 refracted horizon) and the Moon use the same altitudes.
                 (The library's objaltaaz counts azimuth from south through
                 west; the tool turns it by 180.)  Azimuths and position
                 angles lie in [0, 360); the text shows one that rounds up
                 to 360 as 0.
  --library-chain
                 the library's own chain alone, for comparison: its Sun and
                 Moon series (the Earth up to 1.5e-4 AU off: 13" x 1 AU /
                 Delta), Alt/Az of the mean place of date with objaltaaz's
                 sea-level refraction (the tool's output before DE421).
  Delta, r       distance from the observer and from the Sun, AU.
  Elong, Phase   solar elongation and Sun-comet-observer angle, degrees.
  Motion, PA     rate of motion on the sky, arcsec per minute, and its
                 position angle (north through east), for tracking.
  PsAng          position angle of the anti-solar direction, where a tail
                 points.
  AirM, Ext      air mass and extinction in magnitudes ("-" below the
                 horizon), for --extinction and the site's elevation.

brightness:
  Mag            total magnitude H + 5 log10(Delta) + 2.5 n log10(r) from
                 the elements' H and n, as the Minor Planet Center and
                 Horizons give it; --phase dust subtracts the library's dust
                 phase correction, --phase forward applies the dust
                 forward-scattering model (its parameters: --scattering);
                 one model at a time.  --add-extinction adds the extinction.

elements:
  Elements osculate at their epoch.  Each comet more than 2 days from it is
  carried to the middle of each night by the planets' pull (the Sun and
  the eight planets, REBOUND's IAS15 integrator, DE421 planets, IAU 2009
  masses) from its epoch, or from its perihelion time where a line has no
  epoch; the library's two-body routines move it over the night.  An old
  file's periodic comets so land within 0.4" (median; 58" at the 90th
  percentile) of where a file 483 days newer puts them, against 31" (293")
  as two-body orbits.  Not modelled: non-gravitational forces (the file
  does not carry them), so the tool warns when a date is more than
  --epoch-span days (default 120) from the epoch.  --two-body keeps the
  elements' conic, as before; without the rebound package (Python 3.8)
  the orbits are two-body and the header says so.  A designation
  given more than once (files put together) is taken once, with the
  elements of the latest epoch; a warning counts the lines dropped.

output: CSV and JSON carry the comet's designation, name and label
("1P", "Halley", "1P/Halley") in the list and in ephemerides alike, and
times as ISO 8601 instants with their offset (UT; local in *_local fields).
A JSON night's sunset_utc and sunrise_utc are null where the Sun does not
set or rise within the night (polar night, midnight Sun); a dark window of
"all night" runs from noon to noon in dark_start_utc, dark_end_utc.

dates: YYYY-MM-DD names a night by its evening; YYYY-MM-DDTHH:MM is an
instant in UT; "tonight", "now".
steps: 1d, 7d: every night or every 7th night from --start: the night's list
for each, or in an ephemeris one row per night at the best time (--at);
2h, 30m: an ephemeris for each comet (as --ephemeris), with rows on round
times through each night's dark window (--twilight: from sunset to
sunrise; a night with no dark window takes sunset to sunrise, one where the
Sun does not set the whole night, local mean noon to noon), or from an
instant --start, rows every step.

sites: {sites}
your sites: {config} (TOML: home = "key", and a [sites.key] table per
site with lat, lon and optionally name, elevation, tz, code, horizon; the
environment variable QUELM_CONFIG names another file, which must exist).
defaults: a [defaults] table of the config file sets any option's default,
named as the option without its dashes and checked as on the command line,
which still wins: max-mag = 12, min-alt = 15, min-hours = 1, sort = "alt",
tz = "UT", format = "csv", all = true.  A key or table the file does not know is an
error naming its line and the closest known key.
"""


def whole(text: str) -> int:
    """An option's whole number: ASCII digits (int() takes "1_0" and "１")."""
    try:
        return numerals.whole(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None


def real(text: str) -> float:
    """An option's number as float() reads it, but ASCII with no "_" (float()
    takes "1_0" and "５"); nan and inf are left to each option's range."""
    try:
        if not text.isascii() or "_" in text:
            raise ValueError(text)
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None


def real_or_none(text: str) -> float | None:
    """real(), or None for "none": an option whose limit can be lifted."""
    return None if text.strip().lower() == "none" else real(text)


def refuse_negative_step(argv: Sequence[str]) -> None:
    """argparse takes "--step -1m" for two options ("expected one
    argument"); say what is wrong instead."""
    for option, value in zip(argv, argv[1:]):
        if option == "--step" and value[:1] == "-" and value[1:2].isdigit():
            raise UsageError(f"--step {value!r} is negative: steps are positive (1d, 2h, 30m)")


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:  # one line, no usage block
        raise UsageError(message)


def build_parser() -> argparse.ArgumentParser:
    p = Parser(
        prog=PROG,
        description=DESCRIPTION,
        epilog=EPILOG.format(
            sites=", ".join(f"{k} ({s.code})" for k, s in SITES.items()), config=config_place()
        ),
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    p.add_argument(
        "comets",
        nargs="*",
        metavar="COMET",
        help='designation or name, any case: "1P", "Halley", "C/2023 A3" (default: every comet)',
    )
    p.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    g = p.add_argument_group("elements")
    g.add_argument(
        "-e", "--elements", metavar="FILE",
        help='MPC one-line comet elements; "-" for standard input '
        "(default: the file --update fetched, else the bundled sample)",
    )  # fmt: skip
    g.add_argument(
        "--update",
        action="store_true",
        help="fetch the Minor Planet Center's comet file into the cache and stop",
    )
    g.add_argument(
        "--force",
        action="store_true",
        help="with --update: take the fetched file even if it holds fewer than half the "
        "cached file's comets",
    )
    g.add_argument(
        "--url",
        metavar="URL",
        help=(
            "where --update fetches from"
            " (default: $QUELM_ELEMENTS_URL, else the MPC's CometEls.txt)"
        ),
    )
    g.add_argument("--list", action="store_true", help="list the comets of the elements and stop")
    g.add_argument(
        "--mag-params", metavar="FILE",
        help="H and n per comet overriding the elements' (as quelm-lightcurve --write-params "
        'writes them: "designation H <mag> n <slope>" a line); their magnitudes are marked '
        '"*" in the list and "from FILE" in the ephemeris heading',
    )  # fmt: skip
    g.add_argument(
        "--epoch-span",
        type=real,
        default=EPOCH_SPAN,
        metavar="DAYS",
        help="warn when a date is further than this from the elements' epoch (default 120)",
    )
    g.add_argument(
        "--two-body",
        action="store_true",
        help="move each comet on its elements' conic, without the planets' perturbations",
    )
    g = p.add_argument_group("site")
    g.add_argument(
        "--site",
        metavar="NAME",
        help="a site of your config file or a named observatory, by name or MPC code "
        "(default: your config's home, else kitt-peak)",
    )
    g.add_argument("--lat", type=real, metavar="DEG", help="latitude, degrees, north positive")
    g.add_argument("--lon", type=real, metavar="DEG", help="longitude, degrees, east positive")
    g.add_argument(
        "--elevation",
        type=real,
        metavar="M",
        help="height above sea level, metres (default: the site's, else 0)",
    )
    g.add_argument(
        "--tz",
        metavar="ZONE",
        help='time zone for local times, an IANA name such as "Europe/Berlin", or UT '
        "(default: the site's own zone, which --lat or --lon moving it drops; else UT)",
    )
    g = p.add_argument_group("time")
    g.add_argument(
        "--start",
        metavar="DATE",
        help="first night YYYY-MM-DD, or an instant YYYY-MM-DDTHH:MM UT (default tonight)",
    )
    g.add_argument("--nights", type=whole, metavar="N", help="number of nights (default 1)")
    g.add_argument("--end", metavar="DATE", help="last night (or instant), instead of --nights")
    g.add_argument(
        "--step",
        default="1d",
        metavar="STEP",
        help="1d, 7d: a list (or a row) every night or every 7th night; 2h, 30m: rows "
        "through the night, an ephemeris for each comet (default 1d)",
    )
    g.add_argument(
        "--at", default="best", metavar="WHEN",
        help='time of the nightly row: "best", "midnight" (local mean midnight) or HH:MM UT',
    )  # fmt: skip
    g.add_argument(
        "--depression",
        type=real,
        default=18.0,
        metavar="DEG",
        help="the Sun this far below the horizon makes the dark window (default 18)",
    )
    g.add_argument(
        "--twilight",
        action="store_true",
        help="judge the comets and run rows through the night from sunset to sunrise, not "
        "just in the dark window (for nights with little or no darkness)",
    )
    g = p.add_argument_group("choosing comets (tonight's list)")
    g.add_argument(
        "--max-mag",
        type=real_or_none,
        default=MAX_MAG,
        metavar="MAG",
        help=f'only comets this bright or brighter ("none": any; default {MAX_MAG:g})',
    )
    g.add_argument(
        "--min-alt",
        type=real,
        default=MIN_ALT,
        metavar="DEG",
        help=f"observable: above this refracted altitude in the dark (default {MIN_ALT:g})",
    )
    g.add_argument(
        "--max-airmass",
        type=real_or_none,
        metavar="X",
        help='observable: within this air mass too (2 is 30 deg up; "none", the default: no limit)',
    )
    g.add_argument(
        "--horizon",
        metavar="FILE",
        help="the site's skyline: azimuth/altitude pairs in degrees, a pair a line, as "
        'planetarium and imaging programs export them; observable only above it ("none": '
        "no profile; default: the config site's horizon, if any)",
    )
    g.add_argument(
        "--min-hours",
        type=real,
        default=MIN_HOURS,
        metavar="H",
        help=f"observable: above those limits this long in one window (default {MIN_HOURS:g})",
    )
    g.add_argument(
        "--min-elong", type=real, metavar="DEG", help="only comets this far from the Sun"
    )
    g.add_argument(
        "--min-moon-sep",
        type=real,
        metavar="DEG",
        help="only comets this far from the Moon",
    )
    g.add_argument(
        "--all",
        action="store_true",
        help="list every comet, the ones the filters leave out last with the first reason "
        "(not high enough, too faint, too close to the Sun or the Moon)",
    )
    g.add_argument(
        "--sort",
        choices=SORT_KEYS,
        default="mag",
        help="order of the list (default mag: brightest first)",
    )
    g.add_argument(
        "--ephemeris",
        action="store_true",
        help="an ephemeris table for each comet instead of the night's list",
    )
    g = p.add_argument_group("places")
    g.add_argument(
        "--geocentric", action="store_true", help="places from the Earth's centre (no parallax)"
    )
    g.add_argument(
        "--apparent",
        action="store_true",
        help="add the apparent place of date (nutation, aberration), for pointing",
    )
    g.add_argument(
        "--pressure",
        type=float,
        metavar="HPA",
        help="air pressure at the site for refraction, hPa (default: the standard atmosphere "
        "at the elevation, 1013 at sea level, 786 at 2,096 m); 0 for no refraction",
    )
    g.add_argument(
        "--temperature",
        type=float,
        metavar="C",
        help=f"air temperature at the site for refraction, C (default {DEFAULT_TEMPERATURE_C:g})",
    )
    g.add_argument(
        "--library-chain",
        action="store_true",
        help="the library's own chain alone, for comparison: its Sun and Moon series, Alt/Az "
        "of the mean place, sea-level refraction (arcseconds to arcminutes off)",
    )
    g = p.add_argument_group("brightness")
    g.add_argument(
        "--phase",
        choices=PHASE_MODELS,
        default="none",
        help="phase model on top of the total magnitude: none (default), dust (phase "
        "correction) or forward (dust forward scattering)",
    )
    g.add_argument(
        "--scattering",
        metavar="D2G,GF,GB,KK",
        help="parameters of --phase forward: dust-to-gas ratio, forward and backward "
        "asymmetry, forward weight (default 1,0.9,-0.6,0.95)",
    )
    g.add_argument(
        "--forward-scattering",
        action="store_true",
        help="the same as --phase forward",
    )
    g.add_argument(
        "--extinction",
        type=real,
        default=0.05,
        metavar="K",
        help="aerosol extinction coefficient at sea level, mag per air mass at 1 um (default 0.05)",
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
        "--wide",
        action="store_true",
        help="text: every column, however long the lines (by default the columns that fit "
        "COLUMNS, or the terminal, or 80 characters, in a fixed priority)",
    )
    g.add_argument(
        "--max-rows",
        type=whole,
        default=MAX_ROWS,
        metavar="N",
        help=f"refuse a run of more rows than this, all comets together, before it starts "
        f"(default {MAX_ROWS:,}: some 300 MB of text, 800 MB of CSV)",
    )
    g.add_argument(
        "--plot",
        metavar="FILE",
        help="also draw the night's altitudes (and over several nights the magnitude and best "
        f"altitude) to FILE.png, .svg or .pdf (needs matplotlib: {PLOT_INSTALL})",
    )
    return p


# Options that are acts of one run, not settings a config file could hold.
NOT_DEFAULTS = ("help", "version", "update", "force", "list")


def default_options(parser: argparse.ArgumentParser) -> dict[str, argparse.Action]:
    """The options a config's [defaults] table may set, by long name without dashes."""
    options = {}
    for action in parser._actions:  # noqa: SLF001 -- argparse lists its actions nowhere else
        for flag in action.option_strings:
            if flag.startswith("--") and flag[2:] not in NOT_DEFAULTS:
                options[flag[2:]] = action
    return options


def _default_value(action: argparse.Action, value: object) -> object:
    """A config value as the option's own type and choices take it; ValueError
    saying what is wrong."""
    if action.nargs == 0:  # a switch: true or false
        if not isinstance(value, bool):
            raise ValueError("is not true or false")
        return value
    if isinstance(value, bool):
        raise ValueError("is a switch's true/false, not a value")
    convert = action.type
    if convert is None:
        if not isinstance(value, str):
            raise ValueError('is not a string (write it in quotes: "...")')
        converted: object = value
    else:
        try:
            converted = convert(str(value))  # type: ignore[operator]
        except (TypeError, ValueError, argparse.ArgumentTypeError):
            name = getattr(convert, "__name__", "value")
            kind = {"real": "a number", "whole": "a whole number"}.get(name, f"a {name}")
            raise ValueError(f"is not {kind}") from None
    if action.choices is not None and converted not in action.choices:
        raise ValueError("is not one of " + ", ".join(map(str, action.choices)))
    return converted


def apply_defaults(parser: argparse.ArgumentParser, config: Config) -> dict[str, object]:
    """Set the parser's defaults from the config's [defaults] table, each
    value checked as the command line checks it (the command line still
    wins).  The values set, by dest; Failure naming the file and line."""
    from ..data.config import at_line, unknown_key

    options = default_options(parser)
    applied: dict[str, object] = {}
    for d in config.defaults:
        where = f"config file {config.path}: {at_line(d.line)}"
        action = options.get(d.key)
        if action is None:
            raise Failure(where + "defaults: " + unknown_key(d.key, list(options), None,
                                                                 "option"))  # fmt: skip
        try:
            applied[action.dest] = _default_value(action, d.value)
        except ValueError as exc:
            raise Failure(f"{where}defaults: {d.key} {d.value!r} {exc}") from None
    parser.set_defaults(**applied)
    return applied


def config_place() -> str:
    from ..data.config import config_path

    try:
        return str(config_path())
    except Exception:  # noqa: BLE001 -- help text must not fail on an odd home directory
        return "config.toml in your config directory"
