"""A run of quelm-ephem: the night's list or the comets' ephemerides,
computed a block at a time and written as each block is ready."""

from __future__ import annotations

import math
from datetime import tzinfo
from typing import IO, TYPE_CHECKING, Any, Callable, cast

import numpy as np

from .. import __version__
from ..plan import choosing, ephemeris_rows, night_survey, night_table
from ..sky import times
from ..sky.photometry import describe as describe_magnitude
from ..sky.places import Orbits
from ..vec._arrays import Floats
from .columns import ephemeris_columns, list_columns
from .errors import PROG
from .output import CsvTable, JsonDocument, TextTable, json_records
from .text import terminal_text

if TYPE_CHECKING:
    from ..data.sites import Site
    from ..plan.night_table import NightTable
    from ..plan.request import Filters, Request, Settings
    from ..sky.elements import Comet

# Comets computed together in the night's list: bounds the memory of a run
# over a huge element file (arrays of about 30 columns x 25 samples each).
LIST_BLOCK = 20_000
# Rows computed together in an ephemeris.
ROW_BLOCK = 4096
# Epoch warnings listed one by one before they are summed up.
EPOCH_WARNINGS = 10


def run(request: Request, stdout: IO[str], stderr: IO[str]) -> int:
    settings = request.settings
    plan = request.plan
    dates = plan.night_dates
    if request.mode == "list":
        # The list is a night every --step days; an ephemeris steps its own rows.
        dates = dates[:: max(1, round(plan.step))]
    with np.errstate(invalid="ignore", divide="ignore"):
        nights = night_table.night_table(dates, request.site, settings)
    orbits = Orbits.of(request.comets)
    _warn_epochs(request, orbits, nights, stderr)
    # A NaN is an answer here (no magnitude parameters, no darkness), not
    # something to warn about.
    with np.errstate(invalid="ignore", divide="ignore"):
        if request.mode == "list":
            shown: list[np.ndarray] | None = _write_lists(request, orbits, nights, stdout)
        else:
            _write_ephemerides(request, orbits, nights, stdout)
            shown = None
    stdout.flush()
    if request.plot:
        from . import plot

        try:
            plot.draw(request, orbits, nights, shown, request.plot)
        except OSError as exc:
            raise _failure(f"cannot write {request.plot}: {exc.strerror or exc}") from None
    return 0


def _failure(message: str) -> Exception:
    from .errors import Failure

    return Failure(message)


# --- elements far from their epoch -----------------------------------------------------


def _warn_epochs(request: Request, orbits: Orbits, nights: NightTable, stderr: IO[str]) -> None:
    """Once per comet, when a date of the run is further from the epoch of
    its elements (or, without one, from perihelion) than --epoch-span."""
    if request.plan.instants is not None:
        first, last = request.plan.instants[0], request.plan.instants[-1]
    else:
        first, last = nights.noon[0], nights.noon[-1] + 1
    ref = np.where(np.isfinite(orbits.epoch), orbits.epoch, orbits.tp)
    gap = np.maximum(np.abs(first - ref), np.abs(last - ref))
    span = request.settings.epoch_span
    far = np.flatnonzero(gap > span)
    if far.size == 0:
        return
    if request.mode == "list" and len(request.comets) > EPOCH_WARNINGS:
        # A whole file: one line, not hundreds.
        stderr.write(
            f"{PROG}: warning: {far.size} of {len(orbits)} comets have elements more than "
            f"{span:g} days from their epoch on these dates; they are two-body orbits, and "
            "the planets' perturbations grow with the time from the epoch\n"
        )
        return
    for i in far.tolist():
        c = request.comets[i]
        days = round(float(gap[i]))
        if np.isfinite(orbits.epoch[i]):
            since = "the epoch {:04d}-{:02d}-{:02d} of its elements".format(*c.epoch)
        else:
            since = f"its perihelion {c.perihelion_text} (the elements give no epoch)"
        stderr.write(
            f"{PROG}: warning: {c.designation}: the dates lie up to {days} days from {since}; "
            "as a two-body orbit the place may be off by the planets' perturbations\n"
        )


# --- the night's list -----------------------------------------------------------


def _site_line(site: Site) -> str:
    code = f" (MPC {site.code})" if site.code else ""
    return f"{terminal_text(site.name)}{code}  " if site.name else ""


def _zone_text(request: Request, t0: float, t1: float) -> str:
    """How the times from t0 to t1 are given: UT, or local in the zone with
    its offset, and each change of the offset on the way ("UT-7, UT-8 from
    02:00", the clock's time before the change; dated over several days)."""
    if request.zone is None:
        return "times UT"
    name = getattr(request.zone, "key", str(request.zone))
    return f"times local ({name}, {_offsets_text(request.zone, t0, t1)}) with UT beside"


# Changes of the offset named one by one in a header; more are summed up.
NAMED_CHANGES = 2


def _offsets_text(zone: tzinfo | None, t0: float, t1: float) -> str:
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


def _clock(jd: Floats, zone: tzinfo | None) -> list[Any]:
    """HH:MM of UT Julian days on the zone's clock at each instant (UT for
    no zone): a night may hold the change to or from summer time."""
    return times.clock_strings(jd, times.offsets_minutes(jd, zone))


def _night_header(request: Request, nights: NightTable, k: int) -> list[str]:
    settings = request.settings
    d = nights.dates[k]
    tonight = " (tonight)" if d == request.plan.tonight else ""
    noon = nights.noon[k]
    zone = request.zone
    lines = [f"Night of {d:%a} {d.isoformat()}{tonight}, {_zone_text(request, noon, noon + 1)}"]
    kind = nights.kind[k]
    depth = f"Sun {settings.depression:g} deg below the horizon"
    if kind == "none":
        dark = f"Dark window ({depth}): none, the Sun never gets that low"
        dark += _no_dark_hint(request, nights, k)
    elif kind == "all":
        dark = f"Dark window ({depth}): all night, the Sun never rises that high"
    else:
        a, b = _clock(np.array([nights.dark_start[k], nights.dark_end[k]]), zone)
        dark = f"Dark window ({depth}): {a}-{b} ({nights.dark_hours[k]:.1f} h)"
    moon = nights.moon
    parts = []
    if moon["always_up"][k]:
        parts.append("up all night")
    elif moon["never_up"][k]:
        parts.append("below the horizon all night")
    else:
        rise, set_ = _clock(np.array([moon["rise"][k], moon["set"][k]]), zone)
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
        lines.append(_twilight_line(request, nights, k))
    return lines


# Depressions of the Sun to suggest where a night has no dark window.
DARKER_LEVELS = ((12.0, "nautical"), (6.0, "civil"))


def _no_dark_hint(request: Request, nights_: NightTable, k: int) -> str:
    """How low the Sun gets on a night without a dark window, and what
    would judge the comets in its twilight: the deepest usual depression
    the Sun does reach, or --twilight."""
    from ..plan.nights import sun_lowest

    site = request.site
    when, alt = sun_lowest(np.array([nights_.noon[k]]), site.lat, site.lon)
    (clock,) = _clock(when, request.zone)
    # Rounded towards zero: -17.96 is not "-18.0" on a night that misses 18.
    lowest = math.trunc(float(alt[0]) * 10) / 10
    text = f" (at its lowest {lowest:+.1f} deg, {clock})"
    if alt[0] > -night_table.SUNSET_DEPRESSION:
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


def _twilight_line(request: Request, nights_: NightTable, k: int) -> str:
    start, end = night_table.sunset_to_sunrise(nights_.noon[k : k + 1], request.site)
    head = "With --twilight the comets are judged from sunset to sunrise"
    if not np.isfinite(start[0]):
        return head + ": none tonight, the Sun does not set."
    from_noon = start[0] == nights_.noon[k]
    to_noon = end[0] == nights_.noon[k] + 1
    if from_noon and to_noon:
        return head + ": all night, the Sun does not rise."
    a, b = _clock(np.array([start[0], end[0]]), request.zone)
    text = head + f": {a}-{b} ({(end[0] - start[0]) * 24:.1f} h)"
    # An edge at noon is no sunset or sunrise: the Sun is down there.
    if from_noon:
        text += ", from noon, the Sun being down already"
    elif to_noon:
        text += ", to noon, the Sun not rising before it"
    return text + "."


def _run_header(request: Request) -> list[str]:
    settings = request.settings
    site = request.site
    where = f"lat {site.lat:+.4f}  lon {site.lon:+.4f} (east +)  elevation {site.elevation:.0f} m"
    lines = [f"{PROG} {__version__}  {_site_line(site)}{where}"]
    lines.append(f"Elements: {terminal_text(request.source)}.")
    where = "from the site" if settings.topocentric else "from the Earth's centre"
    lines.append(
        f"RA/Dec J2000: astrometric, light time applied, {where}.  Alt with refraction, Az "
        "from north through east, degrees."
    )
    lines.append(
        describe_magnitude(settings.phase, settings.scattering, settings.add_extinction) + "."
    )
    return lines


def _write_lists(
    request: Request, orbits: Orbits, nights: NightTable, stdout: IO[str]
) -> list[np.ndarray]:
    settings = request.settings
    filters = settings.filters
    fmt = request.format
    columns = list_columns(request.zone is not None)
    keys = {c.key for c in (columns.text if fmt == "text" else columns)}
    shown_all = []
    doc = None
    table = None
    if fmt == "json":
        doc = JsonDocument(stdout, _json_head(request), "nights")
    elif fmt == "csv":
        table = CsvTable(stdout, columns)
    else:
        stdout.write("\n".join(_run_header(request)) + "\n")
    for k in range(len(nights)):
        survey = night_survey.survey_night(
            orbits, nights, k, request.site, settings, block=LIST_BLOCK
        )
        keep = choosing.choose(survey, filters)
        order = choosing.order(survey, keep, filters.sort, request.comets)
        block = _list_block(request, survey, order, nights, k, keys)
        shown_all.append(order)
        if doc is not None:
            head = _json_night(request, nights, k)
            head["comets_total"] = len(orbits)
            head["comets_listed"] = len(order)
            doc.item(head, "comets")
            doc.records(json_records(columns, block))
        elif table is not None:
            table.rows(block)
        else:
            stdout.write("\n" + "\n".join(_night_header(request, nights, k)) + "\n")
            stdout.write(_list_summary(survey, keep, order, settings, filters) + "\n\n")
            if len(order):
                text = TextTable(stdout, columns.text, fit=block)
                text.heading()
                text.rows(block)
        stdout.flush()
    if doc is not None:
        doc.close()
    return shown_all


def _list_summary(
    survey: dict[str, Any],
    keep: np.ndarray,
    order: np.ndarray,
    settings: Settings,
    filters: Filters,
) -> str:
    observable = int(np.count_nonzero(survey["observable"]))
    total = len(survey["observable"])
    window = "between sunset and sunrise" if settings.twilight else "in the dark window"
    what = f"{observable} of {total} comets observable (above {settings.min_alt:g} deg {window})"
    rest = [limit.says() for limit in filters.limits()]
    if rest:
        what += "; " + ", ".join(rest)
    what += f"; {len(order)} listed"
    if not filters.show_all and observable < total:
        what += " (--all lists the others too)"
    return what + f", by {filters.sort}."


def _list_block(
    request: Request,
    survey: dict[str, Any],
    order: np.ndarray,
    nights: NightTable,
    k: int,
    shown: set[Any],
) -> dict[str, Any]:
    """The columns of the list's rows, in the order to print: those whose
    keys are in `shown` (text needs clock times, CSV and JSON instants)."""
    comets = [request.comets[i] for i in order.tolist()]
    pick = {name: np.asarray(v)[order] for name, v in survey.items()}
    block = dict(pick)
    block["designation"] = [c.designation for c in comets]
    block["name"] = [c.name for c in comets]
    block["label"] = [c.label for c in comets]
    block["night"] = [nights.dates[k].isoformat()] * len(comets)
    if "best_local" in shown:
        block["best_local"] = times.iso_strings(
            pick["best"], times.offsets_minutes(pick["best"], request.zone)
        )
    for name in ("best", "rise", "transit", "set", "max_time"):
        if name + "_utc" in shown:
            block[name + "_utc"] = times.iso_strings(pick[name])
        if name + "_clock" in shown or (name == "rise" and "rise_text" in shown):
            block[name + "_clock"] = _clock(pick[name], request.zone)
        if name + "_ut_clock" in shown:
            block[name + "_ut_clock"] = _clock(pick[name], None)
    up, never = pick["up_all_night"].tolist(), pick["never_rises"].tolist()
    if "rise_text" in shown:
        block["rise_text"] = [
            "up all night" if u else "never rises" if n else r
            for r, u, n in zip(block["rise_clock"], up, never)
        ]
    if "set_clock" in shown:
        block["set_clock"] = ["" if u or n else s for s, u, n in zip(block["set_clock"], up, never)]
    # A comet that is not observable shows its highest altitude in darkness.
    block["shown_alt"] = np.where(pick["observable"], pick["best_alt"], pick["max_alt"])
    block["note"] = ["" if ok else "not observable" for ok in pick["observable"].tolist()]
    return block


def _json_head(request: Request) -> dict[str, Any]:
    site = request.site
    s = request.settings
    return {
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
        },
    }  # fmt: skip


def _json_night(request: Request, nights: NightTable, k: int) -> dict[str, Any]:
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


# --- ephemerides ------------------------------------------------------------------


def _comet_heading(c: Comet) -> str:
    parts = [
        terminal_text(c.label),
        f"q {c.q:.6f} AU",
        f"e {c.e:.6f}",
        f"i {c.incl:.4f}",
        f"perihelion {c.perihelion_text} TT",
    ]
    if c.H is not None and c.n is not None:
        parts.append(f"H {c.H:.1f}  n {c.n:.1f}")
    else:
        parts.append("no magnitude parameters")
    if c.epoch:
        parts.append("epoch {:04d}-{:02d}-{:02d}".format(*c.epoch))
    return "   ".join(parts)


def _elements_json(c: Comet) -> dict[str, Any]:
    return {
        "perihelion_tt": c.perihelion_text, "tp_jd": c.tp, "q_au": c.q, "e": c.e,
        "peri_deg": c.peri, "node_deg": c.node, "incl_deg": c.incl,
        "epoch": "{:04d}-{:02d}-{:02d}".format(*c.epoch) if c.epoch else None,
        "H": c.H, "n": c.n, "reference": c.reference,
    }  # fmt: skip


def _write_ephemerides(
    request: Request, orbits: Orbits, nights: NightTable, stdout: IO[str]
) -> None:
    settings = request.settings
    plan = request.plan
    fmt = request.format
    nightly = plan.instants is None and plan.step >= 1
    columns = ephemeris_columns(
        local=request.zone is not None, nightly=nightly, apparent=settings.apparent,
        sky=not nightly,
    )  # fmt: skip
    doc = table = None
    if fmt == "json":
        doc = JsonDocument(stdout, _json_head(request), "comets")
    elif fmt == "csv":
        table = CsvTable(stdout, columns)
    else:
        head = _run_header(request)
        head.append(_ephemeris_zone_line(request, nights))
        head.append(_night_rows_line(request, nights) if nightly else _dark_line(request, nights))
        stdout.write("\n".join(line for line in head if line) + "\n")
    shown = {c.key for c in (columns.text if fmt == "text" else columns)}
    times_rows = None if nightly else ephemeris_rows.row_times(plan, nights, settings, request.zone)
    for i, comet in enumerate(request.comets):
        one = orbits.take(slice(i, i + 1))
        if doc is not None:
            doc.item(
                {"designation": comet.designation, "name": comet.name, "label": comet.label,
                 "elements": _elements_json(comet)},
                "rows",
            )  # fmt: skip
        elif fmt == "text":
            stdout.write("\n" + _comet_heading(comet) + "\n")
            text = TextTable(stdout, columns.text)
            text.heading()
        for block in ephemeris_rows.ephemeris_blocks(
            one, nights, times_rows, plan, request.site, settings, ROW_BLOCK
        ):
            block = _decorate(block, request, nights, comet, shown)
            if doc is not None:
                doc.records(json_records(columns, block))
            elif table is not None:
                table.rows(block)
            else:
                text.rows(block)
            stdout.flush()
    if doc is not None:
        doc.close()


def _ephemeris_zone_line(request: Request, nights: NightTable) -> str:
    if request.plan.instants is not None:
        t0, t1 = request.plan.instants[0], request.plan.instants[-1]
    else:
        t0, t1 = nights.noon[0], nights.noon[-1] + 1
    text = _zone_text(request, t0, t1)
    return text[0].upper() + text[1:] + (".  Night: the evening date of the row's night.")


def _dark_line(request: Request, nights: NightTable) -> str:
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
        line += f"\nNo dark window on {_nights_text(nights, twilit)}: the Sun never gets "
        line += f"{depth:g} deg below the horizon"
        line += "." if instants else "; rows from sunset to sunrise."
    for what, ks in whole.items():
        if not ks:
            continue
        line += f"\nNo dark window on {_nights_text(nights, ks)}: the Sun never gets "
        line += f"{depth:g} deg below the horizon, {what}"
        if instants:
            line += "."
        else:
            noon = nights.noon[ks[0]]
            a, b = _clock(np.array([noon, noon + 1]), request.zone)
            line += f"; rows through the whole night, local mean noon to noon ({a}-{b})."
    return line


def _nights_text(nights: NightTable, ks: list[Any]) -> str:
    first = nights.dates[ks[0]].isoformat()
    if len(ks) == 1:
        return f"the night of {first}"
    return f"{len(ks)} nights between {first} and {nights.dates[ks[-1]].isoformat()}"


def _night_rows_line(request: Request, nights: NightTable) -> str:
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
            f"the horizon{_no_dark_hint(request, nights, none[0])}."
        )
    return (
        f"No dark window on {len(none)} nights between {first} and "
        f"{nights.dates[none[-1]].isoformat()}: the Sun never gets {depth:g} deg below the "
        "horizon (Dark: none); --depression 12 or --twilight judges the comets in twilight."
    )


def _decorate(
    block: dict[str, Any], request: Request, nights: NightTable, comet: Comet, shown: set[Any]
) -> dict[str, Any]:
    """Texts of the row block that the columns show (keys in `shown`):
    times, nights, labels."""
    jd = block["jd"]
    offsets = times.offsets_minutes(jd, request.zone)
    k = block["night_index"]
    texts: dict[str, Callable[[], Any]] = {
        "designation": lambda: [comet.designation] * len(jd),
        "name": lambda: [comet.name] * len(jd),
        "label": lambda: [comet.label] * len(jd),
        "night": lambda: [nights.dates[i].isoformat() for i in k.tolist()],
        "utc": lambda: times.iso_strings(jd),
        "local": lambda: times.iso_strings(jd, offsets),
        "clock": lambda: times.clock_strings(jd, offsets),
        "ut_clock": lambda: _clock(jd, None),
    }
    if "best" in block:
        texts.update({
            "best_utc": lambda: times.iso_strings(block["best"]),
            "best_clock": lambda: _clock(block["best"], request.zone),
            "dark_start_utc": lambda: times.iso_strings(nights.dark_start[k]),
            "dark_end_utc": lambda: times.iso_strings(nights.dark_end[k]),
            "dark_text": lambda: _window_texts(nights, k, request.zone),
            "dark": lambda: [nights.kind[i] for i in k.tolist()],
            "note": lambda: [
                "" if ok else "not observable" for ok in np.asarray(block["observable"]).tolist()
            ],
        })  # fmt: skip
    for key, make in texts.items():
        if key in shown:
            block[key] = make()
    return block


def _window_texts(nights: NightTable, k: np.ndarray, zone: tzinfo | None) -> list[Any]:
    a = _clock(nights.dark_start[k], zone)
    b = _clock(nights.dark_end[k], zone)
    out = []
    for i, x, y in zip(k.tolist(), a, b):
        kind = nights.kind[i]
        out.append("none" if kind == "none" else "all night" if kind == "all" else f"{x}-{y}")
    return out
