"""quelm-ephem's picture (--plot): the altitude of the listed comets through
the first night of the run's rows, against local time, over the twilight and
the dark window, with the Moon and --min-alt; over several nights also each
comet's magnitude and altitude at its best time against date, on the nights
the rows are on.

matplotlib is optional (the "plot" extra).  The figure is drawn on the Agg
canvas, without pyplot, and written in the format the file name asks for.
"""

from __future__ import annotations

import os
from datetime import date, datetime, timedelta, timezone, tzinfo
from pathlib import Path
from typing import TYPE_CHECKING, Any, Sequence

import numpy as np

from ..files import write_atomic
from ..plan import comet_track, ephemeris_rows, limits, night_survey, night_table, observation
from ..plan import nights as sky
from ..sky import times
from ..vec._arrays import Floats
from .errors import PLOT_INSTALL

if TYPE_CHECKING:
    from ..data.sites import Site
    from ..plan.motion import Carrying
    from ..plan.night_table import NightTable
    from ..plan.request import Request
    from ..sky.elements import Comet

# Comets drawn at most: the brightest of those listed.
CAP = 12

# Altitude curves: a point every 5 minutes, from an hour before sunset to an
# hour after sunrise (else local mean noon to noon).
CURVE_STEP = 5 / 1440  # days
MARGIN = 1 / 24  # days

# Nights drawn at most in the date panels; a longer run takes every k-th.
MAX_DATE_POINTS = 600
# The Moon's phase is drawn against date over a few lunations, no more.
MOON_NIGHTS = 200
# Rows (comet-nights) surveyed together: bounds the memory of long runs.
SURVEY_BLOCK = 2000

# The Sun's depression (degrees) at which each band of the sky begins, from
# sunset (refraction and semidiameter) to night, and its shade.
BANDS = (
    (night_table.SUNSET_DEPRESSION, "civil twilight", "#eef1f6"),
    (6.0, "nautical twilight", "#dce2ec"),
    (12.0, "astronomical twilight", "#c6cfdd"),
    (18.0, "night", "#b0bbcc"),
)

# Twelve colours that stay apart on white and on the twilight shades, with
# no grey (the Moon's).
COLOURS = (
    "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b",
    "#e377c2", "#bcbd22", "#17becf", "#000000", "#d000d0", "#7fd13b",
)  # fmt: skip

DPI = 110
LABEL_WIDTH = 34  # characters of a comet's name in the legend

_UNIX_EPOCH_JD = 2440587.5


class PlotUnavailable(RuntimeError):
    pass


def _matplotlib() -> tuple[Any, Any]:
    try:
        import matplotlib  # noqa: F401
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
    except ImportError:
        raise PlotUnavailable(f"--plot needs matplotlib: {PLOT_INSTALL}") from None
    return Figure, FigureCanvasAgg


def check_available() -> None:
    _matplotlib()


def draw(
    request: Request,
    orbits: Carrying,
    nights: NightTable,
    shown: list[np.ndarray] | None,
    path: str,
) -> None:
    """Write the run's picture to path, as PNG, SVG or PDF by its extension."""
    fig = figure(request, orbits, nights, shown)
    save(fig, path)


# Temporaries of a plot being written, beside the target.
TEMP_PREFIX = ".quelm-plot-"


def save(fig: Any, path: str, dpi: float = DPI) -> None:
    """Write the figure to path in the format of its extension, whole or
    not at all: a full disk, a signal or a second run writing the same path
    leaves the old file or the new one."""
    ext = os.path.splitext(path)[1].lower().lstrip(".")
    write_atomic(Path(path), lambda f: fig.savefig(f, format=ext, dpi=dpi), prefix=TEMP_PREFIX)


def figure(
    request: Request, orbits: Carrying, nights: NightTable, shown: list[np.ndarray] | None
) -> Any:
    """The picture as a matplotlib Figure: the altitude chart of the first
    night with rows, and below it the date panels when rows are on several
    nights."""
    Figure, FigureCanvasAgg = _matplotlib()
    with np.errstate(invalid="ignore", divide="ignore"):
        listed = _listed(request, nights, shown)
        held, daylight = _row_nights(request, nights)
        # The run's table holds every night from the first to the last; the
        # picture is of the nights the rows are on (every 7th of a weekly
        # ephemeris; not the night before an afternoon start, whose rows on
        # it are in daylight).
        table, nights = nights, nights.take(held)
        per_night = [listed[k] for k in held.tolist()]
        chosen, candidates = _choose(request, orbits, nights, per_night)
        stride = max(1, -(-len(nights) // MAX_DATE_POINTS))
        which = np.arange(0, len(nights), stride)
        survey = _survey(request, orbits, nights, chosen, which)
        several = len(nights) > 1
        fig = Figure(figsize=(11.5, 10.5 if several else 6.2), constrained_layout=True)
        FigureCanvasAgg(fig)
        if several:
            grid = fig.add_gridspec(3, 1, height_ratios=(5, 2.6, 2.6))
            ax_alt = fig.add_subplot(grid[0])
            ax_mag = fig.add_subplot(grid[1])
            ax_best = fig.add_subplot(grid[2], sharex=ax_mag)
        else:
            ax_alt = fig.add_subplot(1, 1, 1)
        tonight = [i for i in chosen.tolist() if i in set(per_night[0].tolist())]
        colours = {i: COLOURS[j % len(COLOURS)] for j, i in enumerate(chosen.tolist())}
        sky_handles, down, beyond = _altitude_chart(ax_alt, request, orbits, nights, tonight,
                                                    colours, survey)  # fmt: skip
        _chart_title(ax_alt, request, nights, len(per_night[0]), len(tonight), candidates,
                     len(chosen), several, len(held) < len(table), daylight)  # fmt: skip
        _legend(ax_alt, request, chosen, colours, survey, several, sky_handles, down, beyond)
        if several:
            _date_panels(ax_mag, ax_best, request, nights, chosen, colours, survey, which)
            first, last = nights.dates[which[0]], nights.dates[which[-1]]
            span = (last - first).days
            if span < MOON_NIGHTS:
                # The phase from every night of the span: rows a week apart
                # are too few to follow a lunation.  A list a week apart has
                # only its own nights in the run's table.
                days = [first + timedelta(days=d) for d in range(span + 1)]
                if set(days) <= set(table.dates):
                    moon = table.take([table.dates.index(d) for d in days])
                else:
                    moon = night_table.night_table(days, request.site, request.settings)
                _moon_phase(ax_best, _night_numbers(moon.dates), moon.moon["illuminated"])
    return fig


def _row_nights(request: Request, nights: NightTable) -> tuple[np.ndarray, bool]:
    """(the indices of the nights the run's rows are on; whether those are
    only nights whose rows all fall in daylight).  A list has rows on every
    night, an ephemeris with a row per night on every step-th; other rows
    count for the night they fall in between its sunset and sunrise (at any
    time where the Sun does not set), so that a start in the afternoon does
    not put the night before on top."""
    plan = request.plan
    if request.mode == "list":
        return np.arange(len(nights)), False
    if plan.instants is None and plan.step >= 1:
        return ephemeris_rows.nightly_rows(plan, len(nights)), False
    t, k = ephemeris_rows.row_times(plan, nights, request.settings, request.zone)
    sets = np.isfinite(nights.sunset)
    first = np.where(sets, nights.sunset, nights.noon)[k]
    last = np.where(sets, nights.sunrise, nights.noon + 1)[k]
    dark = np.unique(k[(t >= first) & (t <= last)])
    if dark.size:
        return dark, False
    return np.unique(k), True


# --- which comets --------------------------------------------------------------------


def _listed(request: Request, nights: NightTable, shown: list[np.ndarray] | None) -> list[Any]:
    """Indices into request.comets of the comets listed on each night."""
    if shown is None:
        every = np.arange(len(request.comets))
        return [every] * len(nights)
    return [np.asarray(s, dtype=int).reshape(-1) for s in shown]


def _middle(nights: NightTable) -> Floats:
    """Middle of each night's dark window, else local mean midnight (UT JD)."""
    mid = (nights.dark_start + nights.dark_end) / 2
    return np.where(np.isfinite(mid), mid, nights.noon + 0.5)


def _choose(
    request: Request, orbits: Carrying, nights: NightTable, per_night: Any
) -> tuple[np.ndarray, int]:
    """(the comets to draw, brightest first; how many were listed in all).
    Brightness is the least magnitude at the middle of a few of the nights
    each comet is listed on; comets without magnitudes come last, in the
    list's order."""
    union, first = _union(per_night)
    if len(union) <= CAP:
        return union, len(union)
    sampled = np.unique(np.linspace(0, len(per_night) - 1, min(len(per_night), 16)).round())
    rows: list[np.ndarray] = []
    on: list[np.ndarray] = []
    for k in sampled.astype(int).tolist():
        rows.append(per_night[k])
        on.append(np.full(len(per_night[k]), k))
    rows.append(union)
    on.append(first)
    all_rows, all_on = np.concatenate(rows), np.concatenate(on)
    middle = _middle(nights)
    least = np.full(len(request.comets), np.inf)
    for a in range(0, len(all_rows), SURVEY_BLOCK):
        r = all_rows[a : a + SURVEY_BLOCK]
        on_k = all_on[a : a + SURVEY_BLOCK]
        at = middle[on_k]
        rows_k = orbits.pairs(r, nights.evenings[on_k])
        mag = observation.observe(rows_k, at, request.site, request.settings)["mag"]
        np.minimum.at(least, r, np.where(np.isfinite(mag), mag, np.inf))
    order = np.argsort(least[union], kind="stable")
    return union[order][:CAP], len(union)


def _union(per_night: Any) -> tuple[np.ndarray, np.ndarray]:
    """(indices listed on any night, in order of first appearance; the
    night each first appears on), without joining the nights' lists."""
    seen = np.zeros(0, dtype=bool)
    index, night = [], []
    for k, s in enumerate(per_night):
        s = np.asarray(s, dtype=int).reshape(-1)
        if s.size == 0:
            continue
        if s.max() >= seen.size:
            seen = np.concatenate([seen, np.zeros(s.max() + 1 - seen.size, dtype=bool)])
        _, at = np.unique(s, return_index=True)
        s = s[np.sort(at)]
        fresh = s[~seen[s]]
        seen[fresh] = True
        index.append(fresh)
        night.append(np.full(fresh.size, k))
    if not index:
        return np.zeros(0, dtype=int), np.zeros(0, dtype=int)
    return np.concatenate(index), np.concatenate(night)


def _survey(
    request: Request, orbits: Carrying, nights: NightTable, chosen: Any, which: Any
) -> dict[str, Any]:
    """The chosen comets on the nights `which`: best time, its altitude, the
    highest altitude in the dark, the magnitude (at the best time, else the
    highest point in the dark) and whether observable, as (comets, nights)
    arrays."""
    n, m = len(chosen), len(which)
    out = {key: np.full((n, m), np.nan) for key in ("best", "best_alt", "max_alt", "mag",
                                                     "other_best")}  # fmt: skip
    out["observable"] = np.zeros((n, m), dtype=bool)
    if n == 0 or m == 0:
        return out
    comet = np.repeat(chosen, m)
    night = np.tile(which, n)
    flat = {key: np.full(n * m, np.nan) for key in ("best", "best_alt", "max_alt", "mag",
                                                     "other_best")}  # fmt: skip
    flat["observable"] = np.zeros(n * m, dtype=bool)
    for a in range(0, n * m, SURVEY_BLOCK):
        part = slice(a, a + SURVEY_BLOCK)
        k = night[part]
        rows = orbits.pairs(comet[part], nights.evenings[k])
        s = night_survey.survey_rows(rows, nights.noon[k], nights.dark_start[k], nights.dark_end[k],
                                request.site, request.settings)  # fmt: skip
        at = night_survey.reference_times(s)
        cols = observation.observe(rows, at, request.site, request.settings)
        flat["best"][part] = s["best"]
        flat["other_best"][part] = s["other_best"]  # the evening's or morning's too
        flat["best_alt"][part] = np.where(s["observable"], cols["alt"], np.nan)
        flat["max_alt"][part] = s["max_alt"]
        flat["mag"][part] = cols["mag"]
        flat["observable"][part] = s["observable"]
    return {key: v.reshape(n, m) for key, v in flat.items()}


# --- the night's altitude chart -------------------------------------------------------


def moon_altitude(t: np.ndarray, site: Any, air: Any) -> Floats:
    """The Moon's centre, refracted altitude (deg), of the night's chain."""
    if air is None:
        from ..sky.moon import moon_place

        return moon_place(t, site.lat, site.lon, site.elevation).alt_refracted
    from ..sky import observing, refraction

    track = observing.moon_track(float(t[0]), float(t[-1]) + observing.MOON_STEP)
    h, _ = track.topocentric(t, site.lat, site.lon, site.elevation)
    return refraction.refracted(h, air.pressure_hpa, air.temperature_c)


def _mdates(jd: Floats) -> Floats:
    """matplotlib's date numbers of UT Julian days."""
    import matplotlib.dates as mdates

    base = mdates.date2num(datetime(1970, 1, 1, tzinfo=timezone.utc))
    return base + (np.asarray(jd, dtype=float) - _UNIX_EPOCH_JD)


def _span(nights: NightTable, k: int) -> tuple[float, float]:
    """(first, last) UT JD of the chart: sunset less an hour to sunrise plus
    an hour, within the night's noon-to-noon span."""
    noon = nights.noon[k]
    if np.isfinite(nights.sunset[k]):
        return max(noon, nights.sunset[k] - MARGIN), min(noon + 1, nights.sunrise[k] + MARGIN)
    return noon, noon + 1


def _altitude_chart(
    ax: Any,
    request: Request,
    orbits: Carrying,
    nights: NightTable,
    tonight: Any,
    colours: Any,
    survey: Any,
) -> tuple[list[Any], set[int], float]:
    """Draw the chart; return the legend's handles of the sky, the Moon and
    --min-alt, the comets that stay below the horizon all through it, and
    the axes fraction its curves' labels take beyond the right edge."""
    import matplotlib.dates as mdates
    from matplotlib.patches import Patch

    site, settings = request.site, request.settings
    air = nights.air
    t0, t1 = _span(nights, 0)
    t = np.linspace(t0, t1, int(np.ceil((t1 - t0) / CURVE_STEP)) + 1)
    x = _mdates(t)
    noon = nights.noon[0]

    sky_handles = []
    for depression, name, shade in BANDS:
        if depression == night_table.SUNSET_DEPRESSION:
            s, e = nights.sunset[0], nights.sunrise[0]
            window = None if not np.isfinite(s) else (s, e)
        else:
            s, e, kind = sky.dark_windows(
                np.array([noon]), site.lat, site.lon, depression, air is not None
            )
            window = None if kind[0] == "none" else (s[0], e[0])
        if window is None:
            continue
        a, b = _mdates(max(window[0], t0)), _mdates(min(window[1], t1))
        ax.axvspan(a, b, color=shade, lw=0, zorder=0, gid="sky")
        if depression == settings.depression:
            # The same span as the dark window's bar: one entry for both.
            name = f"night, the dark window (Sun {depression:g}° below)"
        sky_handles.append(Patch(color=shade, label=name))
    if np.isfinite(nights.dark_start[0]):
        # The list's dark window, as a bar under the horizon.
        a = _mdates(max(nights.dark_start[0], t0))
        b = _mdates(min(nights.dark_end[0], t1))
        ax.axvspan(a, b, ymin=0, ymax=0.025, color="#1b2a44", lw=0, zorder=1, gid="dark")
        if settings.depression not in [d for d, _, _ in BANDS]:
            sky_handles.append(
                Patch(color="#1b2a44", label=f"dark window (Sun {settings.depression:g}° below)")
            )

    if request.plan.instants is not None:
        # Rows from an instant may begin or end inside the night: the rest
        # of it is veiled.
        r0, r1 = request.plan.instants[0], request.plan.instants[-1]
        veiled = [(a, b) for a, b in ((t0, min(r0, t1)), (max(r1, t0), t1)) if b > a]
        for a, b in veiled:
            ax.axvspan(_mdates(a), _mdates(b), facecolor="white", alpha=0.65, hatch="//",
                       edgecolor="0.7", lw=0, zorder=2.5, gid="no-rows")  # fmt: skip
        if veiled:
            sky_handles.append(Patch(facecolor="white", hatch="//", edgecolor="0.7",
                                     label="no rows asked for"))  # fmt: skip

    now = request.plan.now
    if now is not None and nights.dates[0] == request.plan.tonight and t0 <= now <= t1:
        # Where tonight stands: only on tonight's chart, and only within it.
        clock = _clock_text(now, request.zone)
        line = ax.axvline(_mdates(now), color="#c0392b", lw=1.3, zorder=3.5, gid="now",
                          label=f"now, {clock}")  # fmt: skip
        ax.annotate("now", (_mdates(now), 90), xytext=(2, -2), textcoords="offset points",
                    ha="left", va="top", color="#c0392b", fontsize="small",
                    gid="now-label")  # fmt: skip
        sky_handles.append(line)

    if not np.isfinite(nights.sunset[0]):
        # The midnight Sun: its curve says why there is no night.
        if air is None:
            sun = sky.sun_altitude(t, site.lat, site.lon)
        else:
            sun = sky.precise_sun_altitude(t, site.lat, site.lon)
        (line,) = ax.plot(x, _above(sun, min(-5.0, settings.min_alt - 2)), color="#e8a200", lw=1.3,
                          ls="-.", zorder=2, gid="sun", label="Sun (geometric)")  # fmt: skip
        sky_handles.append(line)
    bottom = min(-5.0, settings.min_alt - 2)
    lit = nights.moon["illuminated"][0]
    (line,) = ax.plot(x, _above(moon_altitude(t, site, air), bottom), color="0.45", ls="--", lw=1.3,
                      zorder=2, gid="moon", label=f"Moon, {100 * lit:.0f}% lit")  # fmt: skip
    sky_handles.append(line)
    floor, floor_name = _floor_line(settings)
    line = ax.axhline(floor, color="0.15", lw=0.9, ls=":", zorder=2, gid="min-alt",
                      label=floor_name)  # fmt: skip
    sky_handles.append(line)
    if settings.min_alt != 0:
        ax.axhline(0, color="0.55", lw=0.7, zorder=1, gid="horizon")

    down = set()
    ends: list[tuple[float, float, str, str]] = []
    if tonight:
        idx = np.asarray(tonight, dtype=int)
        tonight_orbits = orbits.pairs(idx, np.full(len(idx), nights.evenings[0])).column()
        track = comet_track.Track(tonight_orbits, np.full(len(idx), noon), 1.0, site,
                                  settings)  # fmt: skip
        # Refracted, as the list's Alt and the best-time dots are.
        alt = comet_track.refracted(track.altitude(np.broadcast_to(t, (len(idx), len(t)))), air)
        pos = {i: j for j, i in enumerate(colours)}
        for row, i in enumerate(idx.tolist()):
            if not np.nanmax(alt[row]) > 0:
                down.add(i)
            c = colours[i]
            curve = _above(alt[row], bottom)
            ax.plot(x, curve, color=c, lw=1.8, zorder=3, gid=f"comet:{i}")
            seen = np.flatnonzero(np.isfinite(curve))
            if seen.size:
                ends.append((x[seen[-1]], curve[seen[-1]], request.comets[i].designation, c))
            best, best_alt = survey["best"][pos[i], 0], survey["best_alt"][pos[i], 0]
            if np.isfinite(best):
                ax.plot(_mdates(best), best_alt, "o", color=c, ms=5, mec="white", mew=0.8,
                        zorder=4, gid="best")  # fmt: skip
            other = survey["other_best"][pos[i], 0]
            if np.isfinite(other):  # seen in the evening and the morning: both best times
                ax.plot(_mdates(other), np.interp(other, t, alt[row]), "o", color=c, ms=5,
                        mec="white", mew=0.8, zorder=4, gid="best")  # fmt: skip

    ax.set_ylim(bottom, 90)
    ax.set_xlim(x[0], x[-1])
    beyond = _end_labels(ax, ends, x[-1], 90 - bottom)
    ax.set_yticks(np.arange(0, 91, 10))
    ax.set_ylabel("altitude (degrees, refracted)")
    ax.grid(True, color="white", lw=0.6, alpha=0.8, zorder=1)
    ax.set_axisbelow(True)

    zone = request.zone
    tz = zone if zone is not None else timezone.utc
    locator = mdates.AutoDateLocator(tz=tz, minticks=6, maxticks=14)
    ax.xaxis.set_major_locator(locator)
    ax.xaxis.set_major_formatter(mdates.DateFormatter("%H:%M", tz=tz))
    ax.set_xlabel(_clock_label(zone, t0, t1))
    if zone is not None:
        top = ax.secondary_xaxis("top")
        top.xaxis.set_major_locator(mdates.AutoDateLocator(tz=timezone.utc, minticks=6,
                                                           maxticks=14))  # fmt: skip
        top.xaxis.set_major_formatter(mdates.DateFormatter("%H", tz=timezone.utc))
        top.set_xlabel("UT (h)", fontsize="small")
        top.tick_params(labelsize="small")

    return sky_handles, down, beyond


# Labels at the curves' ends: a line of small text apart (points), and
# those of curves leaving through the foot apart by this much of its width.
LABEL_GAP_PT = 9.5
FOOT_GAP = 0.016


def _end_labels(ax: Any, ends: Sequence[tuple[float, float, str, str]], right: float,
                height: float) -> float:  # fmt: skip
    """Name each curve where it ends, in its colour: beside the right edge
    for one that runs to it (spread apart, in the curves' order there), else
    upright beside the point where it leaves through the foot of the chart.
    Returns the axes fraction the labels at the right take beyond the edge."""
    from matplotlib import patheffects

    halo = [patheffects.withStroke(linewidth=2.2, foreground="white", alpha=0.8)]
    x0, x1 = ax.get_xlim()
    width = x1 - x0
    # The axes' height in points, from the figure's layout before drawing.
    tall = ax.get_position().height * ax.figure.get_figheight() * 72
    gap = min(0.2, LABEL_GAP_PT / max(tall, 1.0))
    # Worked with the top of the axis up (a magnitude axis has it down).
    up = 1.0 if ax.get_ylim()[1] >= ax.get_ylim()[0] else -1.0
    edge = sorted((e for e in ends if e[0] >= right), key=lambda e: -up * e[1])
    foot = sorted((e for e in ends if e[0] < right), key=lambda e: e[0])
    y, last = [], np.inf
    for _x, alt, _t, _c in edge:
        last = min(up * alt, last - gap * height)
        y.append(last)
    lo = up * ax.get_ylim()[0] + 0.01 * height
    if y and y[-1] < lo:  # pushed off the foot: move the stack up
        y = [v + lo - y[-1] for v in y]
    y = [up * v for v in y]
    for (_x, _alt, text, colour), v in zip(edge, y):
        ax.text(1.006, v, text, transform=ax.get_yaxis_transform(), ha="left", va="center",
                color=colour, fontsize="small", clip_on=False, gid="end-label")  # fmt: skip
    at = -np.inf
    for xe, _alt, text, colour in foot:
        at = max(xe, at + FOOT_GAP * width)
        ax.text(at, ax.get_ylim()[0] + up * 0.06 * height, text, rotation=90, ha="left",
                va="bottom", color=colour, fontsize="small", gid="end-label",
                path_effects=halo)  # fmt: skip
    # Small text runs some 5.5 points a character, with 8 points of margin.
    longest = max((len(e[2]) for e in edge), default=0)
    wide = ax.get_position().width * ax.figure.get_figwidth() * 72
    return (8 + 5.5 * longest) / max(wide, 1.0) if edge else 0.0


def _clock_text(jd: float, zone: tzinfo | None) -> str:
    """HH:MM of a UT Julian day on the zone's clock ("UT" added without one)."""
    clock = times.clock_strings(np.array([jd]), times.offsets_minutes(np.array([jd]), zone))[0]
    return clock if zone is not None else clock + " UT"


def _above(alt: Floats, bottom: float) -> Floats:
    """The curve with its parts below the chart cut out (NaN), so that no
    viewer needs the SVG's clip path to keep them off the axis labels."""
    return np.where(alt >= bottom, alt, np.nan)


def _clock_label(zone: tzinfo | None, t0: float, t1: float) -> str:
    if zone is None:
        return "UT"
    name = getattr(zone, "key", None) or str(zone)
    labels = []
    for minutes in times.offsets_minutes(np.array([t0, t1]), zone).tolist():
        text = times.zone_label(int(minutes))
        if text not in labels:
            labels.append(text)
    return f"local time, {name} ({' then '.join(labels)})"


def _where(site: Site) -> str:
    ns = "N" if site.lat >= 0 else "S"
    ew = "E" if site.lon >= 0 else "W"
    place = f"{abs(site.lat):.2f}° {ns}, {abs(site.lon):.2f}° {ew}"
    if site.name:
        code = f" (MPC {site.code})" if site.code else ""
        return f"{site.name}{code}, {place}"
    return place


def _chart_title(ax: Any, request: Request, nights: NightTable, listed: int, drawn: int,
                 candidates: int, chosen: int, several: bool, fewer: bool,
                 daylight: bool) -> None:  # fmt: skip
    d = nights.dates[0]
    tonight = " (tonight)" if d == request.plan.tonight else ""
    first = ""
    if several:
        first = f", the first of {len(nights)}"
        apart = _days_apart(nights.dates)
        if apart > 1:
            first += f", {apart} days apart"
        elif fewer and not daylight:
            first += " with rows between sunset and sunrise"
    head = f"{_where(request.site)}: night of {d:%a} {d.isoformat()}{tonight}{first}"
    settings = request.settings
    kind = nights.kind[0]
    notes = []
    if not np.isfinite(nights.sunset[0]):
        notes.append("the Sun does not set")
    elif nights.sunset[0] <= nights.noon[0] and nights.sunrise[0] >= nights.noon[0] + 1:
        notes.append("the Sun does not rise")
    if kind == "none":
        notes.append(f"no dark window: the Sun stays above -{settings.depression:g}°")
    elif kind == "all":
        notes.append("dark all night")
    if daylight:
        notes.append("the rows asked for all fall in daylight")
    word = "listed" if request.mode == "list" else "in the ephemeris"
    if candidates > chosen:
        over = f" over the {len(nights)} nights" if several else ""
        notes.append(f"the {chosen} brightest of the {candidates} comets {word}{over}")
        if several and drawn < min(chosen, listed):
            notes.append(f"{drawn} of them {word} on this night")
    elif listed == 0:
        hidden = request.mode == "list" and not settings.filters.show_all
        notes.append("no comet listed on this night" + (" (--all draws them)" if hidden else ""))
        if several and chosen:
            notes.append(f"{chosen} on the others")
    else:
        notes.append(f"{listed} comet{'s' if listed != 1 else ''} {word}")
        if several and chosen > listed:
            notes[-1] += f" on this night, {chosen} over the {len(nights)} nights"
    ax.set_title(head + "\n" + "; ".join(notes), fontsize="medium", loc="left")


def _label(comet: Comet) -> str:
    text = comet.label if comet.label != comet.designation else comet.designation
    return text if len(text) <= LABEL_WIDTH else text[: LABEL_WIDTH - 1] + "…"


def _legend(
    ax: Any,
    request: Request,
    chosen: Any,
    colours: Any,
    survey: Any,
    several: Any,
    sky_handles: Any,
    down: Any,
    beyond: float = 0.0,
) -> None:
    """One legend, outside the chart on the right: the comets (with the
    magnitude when there is one night), a gap, then the sky."""
    from matplotlib.lines import Line2D

    handles = []
    for j, i in enumerate(chosen.tolist()):
        label = _label(request.comets[i])
        if not several:
            mag = survey["mag"][j, 0]
            label += f"  {mag:.1f}" if np.isfinite(mag) else "  -"
        if i in down:
            label += " (not up)"
        handles.append(Line2D([], [], color=colours[i], lw=2, label=label))
    if handles:
        handles.append(Line2D([], [], ls="none", marker="o", color="0.3", mec="white",
                              label="best time"))  # fmt: skip
        handles.append(Line2D([], [], visible=False, label=" "))  # a gap
    title = "comet, mag at best" if not several else "comet"
    ax.legend(handles=handles + sky_handles, loc="upper left", bbox_to_anchor=(1.01 + beyond, 1.0),
              borderaxespad=0, fontsize="small", title=title if chosen.size else None,
              title_fontsize="small", frameon=False)  # fmt: skip


# --- several nights ----------------------------------------------------------------------


def _date_panels(
    ax_mag: Any,
    ax_best: Any,
    request: Request,
    nights: NightTable,
    chosen: Any,
    colours: Any,
    survey: Any,
    which: Any,
) -> None:

    dates = [nights.dates[k] for k in which.tolist()]
    x = _night_numbers(dates)
    settings = request.settings
    ends = []
    for j, i in enumerate(chosen.tolist()):
        c = colours[i]
        seen = np.flatnonzero(np.isfinite(survey["mag"][j]))
        if seen.size:
            ends.append((x[seen[-1]], survey["mag"][j][seen[-1]], request.comets[i].designation, c))
        ok = survey["observable"][j]
        # Thin: every night; thick: the nights the comet is observable, with
        # a dot where such a night stands alone and a line would not show.
        for ax, thin, thick, key in (
            (ax_mag, survey["mag"][j], survey["mag"][j], "mag"),
            (ax_best, survey["max_alt"][j], survey["best_alt"][j], "best"),
        ):
            if not np.isfinite(thin).any():
                continue
            ax.plot(x, thin, color=c, lw=0.9, alpha=0.35, zorder=2, gid=f"{key}-all:{i}")
            shown = np.where(ok, thick, np.nan)
            ax.plot(x, shown, color=c, lw=1.8, zorder=3, gid=f"{key}:{i}")
            alone = _alone(np.isfinite(shown))
            if alone.any():
                ax.plot(
                    x[alone], shown[alone], "o", color=c, ms=3, zorder=3, gid=f"{key}-alone:{i}"
                )
        _window_moves(ax_best, x, survey["best"][j], survey["best_alt"][j], ok, nights, which, c)
    every = ""
    apart = _days_apart(nights.dates)
    if len(which) < len(nights):
        every = f", one in {which[1] - which[0]} of the {len(nights)} nights"
        if apart > 1:
            every += f" ({apart} days apart)"
    elif apart > 1:
        every = f", {apart} days apart"
    bottom, lowest = _altitude_floor(survey, settings.min_alt)
    first, last = nights.dates[0], nights.dates[-1]
    ax_mag.set_title(
        f"Nights {first.isoformat()} to {last.isoformat()}{every}: at the best time\n"
        "thin: not observable, the highest point in the dark"
        + ("; grey: below the horizon" if lowest < 0 else ""),
        fontsize="medium", loc="left",
    )  # fmt: skip
    ax_mag.set_ylabel("magnitude")
    _magnitude_scale(ax_mag, survey["mag"], chosen.size)
    if len(x) > 1:
        ax_mag.set_xlim(x[0], x[-1])
        low, high = ax_mag.get_ylim()
        _end_labels(ax_mag, ends, x[-1], abs(high - low))
    ax_best.axhline(_floor_line(settings)[0], color="0.15", lw=0.9, ls=":", zorder=2, gid="min-alt")
    ax_best.set_ylim(bottom, 91)  # a comet at the zenith stays off the frame
    tick = _altitude_tick(bottom)
    ax_best.set_yticks(np.arange(np.ceil(bottom / tick) * tick, 91, tick))
    if bottom < 0:
        # The thin line below the horizon says how far down the comet stays.
        ax_best.axhspan(bottom, 0, color="0.86", alpha=0.5, lw=0, zorder=1, gid="below-horizon")
        ax_best.axhline(0, color="0.55", lw=0.7, zorder=1, gid="horizon")
    ax_best.set_ylabel("altitude at best (deg)")
    if not np.isfinite(nights.dark_start[which]).any():
        ax_best.text(0.5, 0.5,
                     f"no dark window on these nights (Sun {settings.depression:g}° below)",
                     transform=ax_best.transAxes, ha="center", va="center",
                     color="0.4")  # fmt: skip
    for ax in (ax_mag, ax_best):
        ax.grid(True, color="0.9", lw=0.6)
        ax.set_axisbelow(True)
    if len(x) > 1:
        ax_best.set_xlim(x[0], x[-1])
    _date_axis(ax_best, first, last)
    ax_mag.tick_params(labelbottom=False)


# A best time that moves by more than this from one drawn night to the
# next, beyond the sky's turn of 3.94 minutes a day, has changed windows:
# a comet's own motion shifts it by minutes a day.
WINDOW_JUMP = 3 / 24  # days
SIDEREAL_DRIFT = 1 - 1 / 1.0027379093  # days earlier per day


def _window_moves(
    ax: Any, x: Floats, best: Floats, alt: Floats, ok: Any, nights: NightTable, which: Any, c: Any
) -> None:
    """Name the side of the night the best time jumps to where it jumps
    from the evening to the morning (or back): the line's kink there is
    the window changing, not the comet."""
    into = np.where(ok & np.isfinite(best), best - nights.noon[which], np.nan)
    seen = np.flatnonzero(np.isfinite(into))
    for a, b in zip(seen[:-1].tolist(), seen[1:].tolist()):
        days = nights.noon[which][b] - nights.noon[which][a]
        # Both within their nights, noon to noon: no turn to wrap.
        moved = into[b] - into[a] + SIDEREAL_DRIFT * days
        if abs(moved) > WINDOW_JUMP:
            ax.annotate("→ morning" if moved > 0 else "→ evening", (x[b], alt[b]), xytext=(0, 8),
                        textcoords="offset points", ha="left", va="bottom", fontsize="small",
                        color=c, gid="window-move")  # fmt: skip
            ax.plot([x[b]], [alt[b]], "|", color=c, ms=10, mew=1.2, zorder=4, gid="window-move")


def _night_numbers(dates: Sequence[date]) -> Floats:
    """matplotlib's date numbers of evening dates (their midnights)."""
    import matplotlib.dates as mdates

    return mdates.date2num([datetime(d.year, d.month, d.day) for d in dates])


def _days_apart(dates: Sequence[date]) -> int:
    """The days between consecutive nights when that is the same all
    through (a row every 7th night), else 1."""
    gaps = np.unique(np.diff([d.toordinal() for d in dates]))
    return int(gaps[0]) if len(gaps) == 1 else 1


def _floor_line(settings: Any) -> tuple[float, str]:
    """The altitude (deg) a comet must pass and its legend: --min-alt, or
    --max-airmass where that is higher (a skyline, which varies with the
    azimuth, has no one line)."""
    floor = limits.floor_altitude(settings)
    if floor > settings.min_alt:
        return floor, f"--max-airmass {settings.max_airmass:g} ({floor:.1f}°)"
    return floor, f"--min-alt {settings.min_alt:g}°"


def _altitude_floor(survey: Any, min_alt: float) -> tuple[float, float]:
    """(the foot of the best-altitude panel, the lowest altitude drawn): the
    foot lies under --min-alt and, on a tick, under the lowest altitude, so
    that how far a comet stays below the horizon can be read off."""
    bottom = min(0.0, min_alt - 2)
    values = np.concatenate([survey["max_alt"].ravel(), survey["best_alt"].ravel()])
    values = values[np.isfinite(values)]
    lowest = float(values.min()) if values.size else np.inf
    if lowest < bottom + 1:
        tick = _altitude_tick(lowest - 2)
        bottom = tick * np.floor((lowest - 2) / tick)
    return max(bottom, -90.0), lowest


def _altitude_tick(bottom: float) -> int:
    """Degrees between the panel's altitude ticks: 15, or 30 where the axis
    reaches far below the horizon and 15 would crowd it."""
    return 15 if bottom >= -60 else 30


def _alone(on: Any) -> Any:
    """Which of a run of flags are set with neither neighbour set."""
    before = np.concatenate([[False], on[:-1]])
    after = np.concatenate([on[1:], [False]])
    return on & ~before & ~after


# The magnitude axis spans at least this much (mag): a comet that changes by
# a hundredth over the run must not look like one that flares up.
MAG_SPAN = 2.0


def _magnitude_scale(ax: Any, mag: Any, drawn: int) -> None:
    """Bright at the top, at least MAG_SPAN tall, or a note where there is
    nothing to draw."""
    finite = mag[np.isfinite(mag)]
    if finite.size == 0:
        text = ("no comet listed on these nights" if drawn == 0
                else "no magnitudes: the elements give no H and n")  # fmt: skip
        ax.text(0.5, 0.5, text, transform=ax.transAxes, ha="center", va="center", color="0.4")
        ax.set_yticks([])
        return
    lo, hi = float(finite.min()), float(finite.max())
    pad = max(0.05 * (hi - lo), (MAG_SPAN - (hi - lo)) / 2, 0.0)
    ax.set_ylim(hi + pad, lo - pad)


def _night_dates() -> Any:
    """A tick formatter of evening dates that always names the month and
    year: years as 2027; months as Apr, with the year at January and on the
    first tick; days as 21, with the month on the first tick and where it
    changes (the years are in the axis label then)."""
    from matplotlib.ticker import Formatter

    class NightDates(Formatter):
        def __call__(self, value: Any, pos: Any | None = None) -> str:
            return _date_of(value).isoformat()

        def format_ticks(self, values: Any) -> list[str]:
            # Ticks just outside the axis are formatted too but not drawn.
            lo, hi = sorted(self.axis.get_view_interval()) if self.axis else (-np.inf, np.inf)
            inside = [lo - 1e-6 <= v <= hi + 1e-6 for v in values]
            return _tick_labels([_date_of(v) for v in values], inside)

    return NightDates()


def _date_of(value: Any) -> date:
    import matplotlib.dates as mdates

    day: date = mdates.num2date(value).date()
    return day


def _tick_labels(days: Sequence[date], visible: Any) -> list[Any]:
    shown = [d for d, v in zip(days, visible) if v]
    first = shown[0] if shown else None
    if all(d.day == 1 and d.month == 1 for d in shown):
        return [f"{d.year}" for d in days]
    if all(d.day == 1 for d in shown):
        return [f"{d.year}" if d.month == 1 else
                f"{d:%b} {d.year}" if d == first else f"{d:%b}" for d in days]  # fmt: skip
    labels, month = [], None
    for d, v in zip(days, visible):
        if v and (d.year, d.month) != month:
            labels.append(f"{d:%b} {d.day}")
            month = (d.year, d.month)
        else:
            labels.append(f"{d.day}")
    return labels


def _date_axis(ax: Any, first: Any, last: Any) -> None:
    """Ticks on whole nights, never finer than a day, labelled by _night_dates."""
    import matplotlib.dates as mdates

    days = (last - first).days
    if days <= 12:
        locator: Any = mdates.DayLocator(interval=max(1, -(-(days + 1) // 8)))
    else:
        # Over a fortnight this picks days or coarser.
        locator = mdates.AutoDateLocator(minticks=4, maxticks=10)
    ax.xaxis.set_major_locator(locator)
    ax.xaxis.set_major_formatter(_night_dates())
    years = f"{first.year}" if first.year == last.year else f"{first.year}-{last.year}"
    ax.set_xlabel(f"night (evening date, {years})")


def _moon_phase(ax: Any, x: Any, lit: Any) -> None:
    """The Moon's illuminated fraction on a scale of its own, at the right."""
    ax_moon = ax.twinx()
    ax_moon.plot(x, 100 * lit, color="0.55", ls="--", lw=1.0, zorder=1, gid="moon-lit")
    ax_moon.set_ylim(0, 100)
    ax_moon.set_yticks([0, 50, 100])
    ax_moon.set_ylabel("Moon lit (%)", color="0.45")
    ax_moon.tick_params(axis="y", colors="0.45", labelsize="small")
    ax.set_zorder(ax_moon.get_zorder() + 1)
    ax.patch.set_visible(False)
