"""The prose around the tables: the run's and each night's header, the
list's summary line, the comet's heading, and their JSON counterparts."""

from __future__ import annotations

import math
from datetime import tzinfo
from typing import TYPE_CHECKING, Any, cast

import numpy as np

from .. import __version__
from ..plan import night_table
from ..plan.limits import limits_phrase
from ..plan.sky_model import air_of, sunset_depression
from ..sky import times
from ..sky.photometry import describe as describe_magnitude
from ..vec._arrays import Floats
from .errors import PROG
from .text import terminal_text

if TYPE_CHECKING:
    from ..data.sites import Site
    from ..plan.motion import Carrying
    from ..plan.night_survey import Survey
    from ..plan.night_table import NightTable
    from ..plan.request import Filters, Request, Settings
    from ..sky.elements import Comet


def site_line(site: Site) -> str:
    code = f" (MPC {site.code})" if site.code else ""
    return f"{terminal_text(site.name)}{code}  " if site.name else ""


def zone_text(request: Request, t0: float, t1: float) -> str:
    """How the times from t0 to t1 are given: UT, or local in the zone with
    its offset, and each change of the offset on the way ("UT-7, UT-8 from
    02:00", the clock's time before the change; dated over several days)."""
    if request.zone is None:
        return "times UT"
    name = getattr(request.zone, "key", str(request.zone))
    return f"times local ({name}, {offsets_text(request.zone, t0, t1)}) with UT beside"


# Changes of the offset named one by one in a header; more are summed up.
NAMED_CHANGES = 2


def offsets_text(zone: tzinfo | None, t0: float, t1: float) -> str:
    dated = t1 - t0 > 1.5
    changes = times.offset_changes(t0, t1, zone, 0.25 if not dated else 1.0)
    if len(changes) - 1 > NAMED_CHANGES:
        seen = list(dict.fromkeys(times.zone_label(m) for _, m in changes))
        return " and ".join(seen) + " as in force at each time"
    parts = [times.zone_label(changes[0][1])]
    for (_, before), (t, after) in zip(changes, changes[1:]):
        when = cast(str, times.iso_strings(np.array([t]), np.array([before]), "m")[0])
        when = when[:16].replace("T", " ") if dated else when[11:16]
        parts.append(f"{times.zone_label(after)} from {when}")
    return ", ".join(parts)


def clock_texts(jd: Floats, zone: tzinfo | None) -> list[Any]:
    """HH:MM of UT Julian days on the zone's clock at each instant (UT for
    no zone): a night may hold the change to or from summer time."""
    return times.clock_strings(jd, times.offsets_minutes(jd, zone))


def night_header(request: Request, nights: NightTable, k: int) -> list[str]:
    settings = request.settings
    d = nights.dates[k]
    tonight = " (tonight)" if d == request.plan.tonight else ""
    noon = nights.noon[k]
    zone = request.zone
    lines = [f"Night of {d:%a} {d.isoformat()}{tonight}, {zone_text(request, noon, noon + 1)}"]
    kind = nights.kind[k]
    depth = f"Sun {settings.depression:g} deg below the horizon"
    if kind == "none":
        dark = f"Dark window ({depth}): none, the Sun never gets that low"
        dark += no_dark_hint(request, nights, k)
    elif kind == "all":
        dark = f"Dark window ({depth}): all night, the Sun never rises that high"
    else:
        a, b = clock_texts(np.array([nights.dark_start[k], nights.dark_end[k]]), zone)
        dark = f"Dark window ({depth}): {a}-{b} ({nights.dark_hours[k]:.1f} h)"
    moon = nights.moon
    parts = []
    if moon["always_up"][k]:
        parts.append("up all night")
    elif moon["never_up"][k]:
        parts.append("below the horizon all night")
    else:
        rise, set_ = clock_texts(np.array([moon["rise"][k], moon["set"][k]]), zone)
        events = sorted(
            (t, text)
            for t, text in ((moon["rise"][k], f"rises {rise}"), (moon["set"][k], f"sets {set_}"))
            if math.isfinite(t)
        )
        parts.extend(text for _, text in events)
    parts.append(f"{100 * moon['illuminated'][k]:.0f}% illuminated")
    lines.append(
        f"{dark}.  Moon: {', '.join(parts)}; moonless dark time {moon['moonless_hours'][k]:.1f} h."
    )
    if settings.twilight:
        lines.append(twilight_line(request, nights, k))
    return lines


# Depressions of the Sun to suggest where a night has no dark window.
DARKER_LEVELS = ((12.0, "nautical"), (6.0, "civil"))


def no_dark_hint(request: Request, nights_: NightTable, k: int) -> str:
    """How low the Sun gets on a night without a dark window, and what
    would judge the comets in its twilight: the deepest usual depression
    the Sun does reach, or --twilight."""
    from ..plan.nights import sun_lowest

    site = request.site
    when, alt = sun_lowest(
        np.array([nights_.noon[k]]), site.lat, site.lon, not request.settings.library_chain
    )
    (lowest_at,) = clock_texts(when, request.zone)
    # Rounded towards zero: -17.96 is not "-18.0" on a night that misses 18.
    lowest = math.trunc(float(alt[0]) * 10) / 10
    text = f" (at its lowest {lowest:+.1f} deg, {lowest_at})"
    if alt[0] > -sunset_depression(nights_.air):
        return text + ", nor does it set"
    if request.settings.twilight:
        return text
    depression = request.settings.depression
    options = [
        f"--depression {level:g} ({name})"
        for level, name in DARKER_LEVELS
        if level < depression and alt[0] < -level
    ][:1]
    options.append("--twilight")
    return text + "; " + " or ".join(options) + " judges the comets in twilight"


def twilight_line(request: Request, nights_: NightTable, k: int) -> str:
    start, end = night_table.sunset_to_sunrise(nights_.noon[k : k + 1], request.site, nights_.air)
    head = "With --twilight the comets are judged from sunset to sunrise"
    if not np.isfinite(start[0]):
        return head + ": none tonight, the Sun does not set."
    from_noon = start[0] == nights_.noon[k]
    to_noon = end[0] == nights_.noon[k] + 1
    if from_noon and to_noon:
        return head + ": all night, the Sun does not rise."
    a, b = clock_texts(np.array([start[0], end[0]]), request.zone)
    text = head + f": {a}-{b} ({(end[0] - start[0]) * 24:.1f} h)"
    # An edge at noon is no sunset or sunrise: the Sun is down there.
    if from_noon:
        text += ", from noon, the Sun being down already"
    elif to_noon:
        text += ", to noon, the Sun not rising before it"
    return text + "."


def run_header(request: Request, orbits: str = "") -> list[str]:
    settings = request.settings
    site = request.site
    where = f"lat {site.lat:+.4f}  lon {site.lon:+.4f} (east +)  elevation {site.elevation:.0f} m"
    lines = [f"{PROG} {__version__}  {site_line(site)}{where}"]
    lines.append(f"Elements: {terminal_text(request.source)}.")
    where = "from the site" if settings.topocentric else "from the Earth's centre"
    if settings.library_chain:
        lines.append(
            f"RA/Dec J2000: astrometric, light time applied, {where}.  Alt with refraction, Az "
            "from north through east, degrees."
        )
        lines.append(
            "Library chain: Earth and Sun from sunpos, Moon from moonpos, Alt/Az from the mean "
            "place of date, objaltaaz's sea-level refraction."
        )
    else:
        lines.append(
            f"RA/Dec J2000: astrometric, light time applied, {where}.  " + alt_az(settings)
        )
        lines.append(chain_line(request))
    lines.append(
        describe_magnitude(settings.phase, settings.scattering, settings.add_extinction) + "."
    )
    if orbits:
        lines.append(orbits)
    if settings.horizon is not None:
        sky = settings.horizon
        lines.append(
            f"Horizon: {terminal_text(sky.source)} ({len(sky.azimuth)} points, up to "
            f"{sky.highest:g} deg); a comet counts only above it."
        )
    return lines


def orbits_line(carrying: Carrying) -> str:
    """The header's line on how the orbits were carried to the nights."""
    if carrying.perturbed:
        planets = "/".join(sorted(carrying.ephemeris)) or "DE421"
        line = (
            f"Orbits: perturbed by the planets (REBOUND IAS15, {planets} planets, IAU 2009 "
            "masses) from each comet's epoch; non-gravitational forces not modelled."
        )
        if carrying.failures:
            line += f"  Two-body: {len(carrying.failures)} comet(s) the integrator could not carry."
        return line
    if carrying.why_not:
        return f"Orbits: two-body from each comet's elements; {carrying.why_not}."
    return "Orbits: two-body from each comet's elements (--two-body), without the planets' pull."


def alt_az(settings: Settings) -> str:
    """What the header says of Alt/Az in the precise chain."""
    where = "from the site" if settings.topocentric else "still from the site (not the centre)"
    return (
        f"Alt/Az {where}, of the apparent place; Alt refracted, Az from north through east, "
        "degrees."
    )


def chain_line(request: Request) -> str:
    """Where the Earth, the Moon and the refraction come from."""
    from ..sky import bodies

    air = air_of(request.site, request.settings)
    assert air is not None
    given = request.settings.pressure_hpa is not None
    origin = "" if given or not air.pressure_hpa else " (ISA at the elevation)"
    return (
        f"Earth: {bodies.earth_source()}; Moon: {bodies.moon_source()}; "
        f"{air.describe()[0].upper()}{air.describe()[1:]}{origin}."
    )


def list_summary(
    survey: Survey,
    entries: Survey,
    comet_of: np.ndarray,
    order: np.ndarray,
    settings: Settings,
    filters: Filters,
) -> str:
    """The night's counts: comets seen above the limits, passing the
    filters, and listed (a comet seen in the evening and the morning is one
    comet of two entries)."""
    observable = int(np.count_nonzero(survey.observable))
    total = len(survey.observable)
    window = "between sunset and sunrise" if settings.twilight else "in the dark"
    what = f"{observable} of {total} comets observable ({limits_phrase(settings)} {window})"
    rest = [limit.says() for limit in filters.limits()]
    if rest:
        what += "; " + ", ".join(rest)
    passing = int(np.unique(comet_of[filters.passes(entries)]).size)
    if rest:
        what += f"; {passing} pass"
    listed = int(np.unique(comet_of[order]).size)
    what += f"; {listed} listed"
    if filters.show_all and passing < listed:
        what += f" ({listed - passing} with the reason they are left out)"
    if not filters.show_all and passing < total:
        what += " (--all lists the others too)"
    twice = len(order) - listed
    if twice:
        what += f"; {twice} seen both evening and morning, in two rows"
    return what + f", by {filters.sort}."


def nothing_listed(filters: Filters) -> str:
    """The text list's line where no comet passes: the ways to see more."""
    ways = ["--all lists every comet with the reason it is left out"]
    if filters.max_mag is not None:
        ways.append(f"--max-mag none lifts the magnitude limit ({filters.max_mag:g})")
    ways.append("--min-alt and --min-hours lower the others")
    return "No comet passes the limits this night: " + "; ".join(ways) + "."


def json_head(request: Request, carrying: Carrying | None = None) -> dict[str, Any]:
    site = request.site
    s = request.settings
    head = {
        "tool": f"{PROG} {__version__}",
        "site": {
            "name": site.name, "code": site.code, "lat_deg": site.lat, "lon_deg": site.lon,
            "elevation_m": site.elevation, "tz": getattr(request.zone, "key", None),
        },
        "elements": request.source,
        "settings": {
            "depression_deg": s.depression, "min_alt_deg": s.min_alt,
            "extinction_coefficient": s.extinction, "phase_model": s.phase,
            "scattering": vars(s.scattering) if s.phase == "forward" else None,
            "add_extinction": s.add_extinction, "topocentric": s.topocentric,
            "apparent": s.apparent, "twilight": s.twilight, "step_days": request.plan.step,
            "min_hours": s.min_hours, "max_airmass": s.max_airmass,
            "horizon_file": None if s.horizon is None else s.horizon.source,
        },
        "chain": chain_json(request),
    }  # fmt: skip
    if carrying is not None:
        head["orbits"] = {"motion": carrying.used, "text": orbits_line(carrying)}
    return head


def chain_json(request: Request) -> dict[str, Any]:
    """Where the places come from, for scripts."""
    from ..sky import bodies, refraction

    air = air_of(request.site, request.settings)
    if air is None:
        return {"name": "library", "earth": "library sunpos", "moon": "library moonpos",
                "refraction": "objaltaaz (sea level)", "pressure_hpa": None,
                "temperature_c": None}  # fmt: skip
    return {
        "name": "precise", "earth": bodies.earth_source(), "moon": bodies.moon_source(),
        "refraction": refraction.MODEL if air.pressure_hpa else None,
        "pressure_hpa": float(air.pressure_hpa), "temperature_c": float(air.temperature_c),
    }  # fmt: skip


def json_night(request: Request, nights: NightTable, k: int) -> dict[str, Any]:
    moon = nights.moon

    def iso(t: float) -> str | None:
        return times.iso_strings(np.array([t]))[0]

    # A polar night has no sunset or sunrise to give (null), though its
    # window from sunset to sunrise runs from noon to noon.
    sunset, sunrise = nights.sun_events
    return {
        "night": nights.dates[k].isoformat(),
        "tonight": nights.dates[k] == request.plan.tonight,
        "dark": nights.kind[k],
        "dark_start_utc": iso(nights.dark_start[k]),
        "dark_end_utc": iso(nights.dark_end[k]),
        "dark_hours": float(nights.dark_hours[k]),
        "sunset_utc": iso(sunset[k]),
        "sunrise_utc": iso(sunrise[k]),
        "moon_rise_utc": iso(moon["rise"][k]),
        "moon_set_utc": iso(moon["set"][k]),
        "moon_illuminated": float(moon["illuminated"][k]),
        "moonless_dark_hours": float(moon["moonless_hours"][k]),
    }


def comet_heading(c: Comet, mag_file: str = "") -> str:
    """The ephemeris' line above a comet's rows; mag_file: the file its H
    and n come from (--mag-params), "" for the elements' own."""
    parts = [
        terminal_text(c.label),
        f"q {c.q:.6f} AU",
        f"e {c.e:.6f}",
        f"i {c.incl:.4f}",
        f"perihelion {c.perihelion_text} TT",
    ]
    if c.H is not None and c.n is not None:
        parts.append(f"H {c.H:.1f}  n {c.n:.1f}" + (f" from {mag_file}" if mag_file else ""))
    else:
        parts.append("no magnitude parameters")
    if c.epoch:
        parts.append("epoch {:04d}-{:02d}-{:02d}".format(*c.epoch))
    return "   ".join(parts)


def elements_json(c: Comet) -> dict[str, Any]:
    return {
        "perihelion_tt": c.perihelion_text, "tp_jd": c.tp, "q_au": c.q, "e": c.e,
        "peri_deg": c.peri, "node_deg": c.node, "incl_deg": c.incl,
        "epoch": "{:04d}-{:02d}-{:02d}".format(*c.epoch) if c.epoch else None,
        "H": c.H, "n": c.n, "reference": c.reference,
    }  # fmt: skip


def ephemeris_zone_line(request: Request, nights: NightTable) -> str:
    if request.plan.instants is not None:
        t0, t1 = request.plan.instants[0], request.plan.instants[-1]
    else:
        t0, t1 = nights.noon[0], nights.noon[-1] + 1
    text = zone_text(request, t0, t1)
    return text[0].upper() + text[1:] + (".  Night: the evening date of the row's night.")


def dark_line(request: Request, nights: NightTable) -> str:
    depth = request.settings.depression
    line = (
        f"Dark: the Sun {depth:g} deg below the horizon; "
        "Sky: dark, astronomical (astro), nautical (naut) or civil twilight, or day."
    )
    # Rows through a night that never gets dark would otherwise say so only
    # in their Sky column; where the Sun does not set either, the rows have
    # no sunset to start from and run through the whole night.
    none = [k for k, kind in enumerate(nights.kind) if kind == "none"]
    if not none:  # sunsets cost a second search of the Sun over every night
        return line
    sunset, sunrise = nights.sun_events
    happens = np.isfinite(sunset) | np.isfinite(sunrise)
    twilit = [k for k in none if happens[k]]
    # No sunset nor sunrise: the Sun is up all night, or (a polar night's
    # twilight) down all night; either way the rows run noon to noon.
    down = np.isfinite(nights.sunset)  # the Sun below the horizon at some time of the night
    whole = {
        "nor does it set": [k for k in none if not happens[k] and not down[k]],
        "nor does it rise": [k for k in none if not happens[k] and down[k]],
    }
    instants = request.plan.instants is not None
    if twilit:
        line += f"\nNo dark window on {nights_text(nights, twilit)}: the Sun never gets "
        line += f"{depth:g} deg below the horizon"
        line += "." if instants else "; rows from sunset to sunrise."
    for what, ks in whole.items():
        if not ks:
            continue
        line += f"\nNo dark window on {nights_text(nights, ks)}: the Sun never gets "
        line += f"{depth:g} deg below the horizon, {what}"
        if instants:
            line += "."
        else:
            noon = nights.noon[ks[0]]
            a, b = clock_texts(np.array([noon, noon + 1]), request.zone)
            line += f"; rows through the whole night, local mean noon to noon ({a}-{b})."
    return line


def nights_text(nights: NightTable, ks: list[Any]) -> str:
    first = nights.dates[ks[0]].isoformat()
    if len(ks) == 1:
        return f"the night of {first}"
    return f"{len(ks)} nights between {first} and {nights.dates[ks[-1]].isoformat()}"


def night_rows_line(request: Request, nights: NightTable) -> str:
    """A row per night says "none" in its Dark column when the night has no
    dark window; the header says what that means, once."""
    shown = range(0, len(nights), max(1, round(request.plan.step)))
    none = [k for k in shown if nights.kind[k] == "none"]
    if not none:
        return ""
    depth = request.settings.depression
    first = nights.dates[none[0]].isoformat()
    if len(none) == 1:
        return (
            f"No dark window on the night of {first}: the Sun never gets {depth:g} deg below "
            f"the horizon{no_dark_hint(request, nights, none[0])}."
        )
    return (
        f"No dark window on {len(none)} nights between {first} and "
        f"{nights.dates[none[-1]].isoformat()}: the Sun never gets {depth:g} deg below the "
        "horizon (Dark: none); --depression 12 or --twilight judges the comets in twilight."
    )


def window_texts(nights: NightTable, k: np.ndarray, zone: tzinfo | None) -> list[Any]:
    a = clock_texts(nights.dark_start[k], zone)
    b = clock_texts(nights.dark_end[k], zone)
    out = []
    for i, x, y in zip(k.tolist(), a, b):
        kind = nights.kind[i]
        out.append("none" if kind == "none" else "all night" if kind == "all" else f"{x}-{y}")
    return out
