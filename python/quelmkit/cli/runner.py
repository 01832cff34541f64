"""A run of quelm-ephem: the night's list or the comets' ephemerides,
computed a block at a time and written as each block is ready."""

from __future__ import annotations

from typing import IO, TYPE_CHECKING, Any, Callable

import numpy as np

from .. import workers
from ..plan import choosing, ephemeris_rows, limits, motion, night_survey, night_table
from ..sky import times
from ..sky.places import Orbits
from .columns import (
    EPHEMERIS_PRIORITY,
    LIST_PRIORITY,
    NOT_OBSERVABLE,
    ephemeris_columns,
    list_columns,
)
from .csv_table import CsvTable
from .day_marks import day_offsets, marked
from .errors import PROG
from .headers import (
    clock_texts,
    comet_heading,
    dark_line,
    elements_json,
    ephemeris_zone_line,
    json_head,
    json_night,
    list_summary,
    night_header,
    night_rows_line,
    nothing_listed,
    orbits_line,
    run_header,
    window_texts,
)
from .json_document import JsonDocument, json_records
from .layout import wrapped
from .output import fixed
from .text_table import TextTable

if TYPE_CHECKING:
    from ..plan.motion import Carrying
    from ..plan.night_survey import Survey
    from ..plan.night_table import NightTable
    from ..plan.request import Request
    from ..sky.elements import Comet

# Comets computed together in the night's list: bounds the memory of a run
# over a huge element file (arrays of about 30 columns x 25 samples each).
LIST_BLOCK = 20_000
# Rows computed together in an ephemeris.
ROW_BLOCK = 4096
# Blocks of one comet from which they are made in forked workers (some
# 32,000 rows; fewer gain less than the forks cost): a year at one-minute
# steps to CSV in 1.5 s, not 8.3.
POOL_BLOCKS = 8


def _row_workers(blocks: int) -> int:
    return workers.processes_for(blocks) if blocks >= POOL_BLOCKS else 1


# Epoch warnings listed one by one before they are summed up.
EPOCH_WARNINGS = 10
# Comets named in the one line that sums up a whole file's epoch warnings.
NAMED_COMETS = 5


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
    nightly = plan.instants is None and plan.step >= 1
    rows = None
    if request.mode == "ephemeris" and not nightly:
        rows = ephemeris_rows.row_times(plan, nights, settings, request.zone)
    carrying = _carry(request, nights, rows)
    _warn_motion(request, carrying, stderr)
    _warn_epochs(request, orbits, nights, carrying, stderr)
    # A NaN is an answer here (no magnitude parameters, no darkness), not
    # something to warn about.
    with np.errstate(invalid="ignore", divide="ignore"):
        if request.mode == "list":
            shown: list[np.ndarray] | None = _write_lists(request, carrying, nights, stdout)
        else:
            _write_ephemerides(request, orbits, carrying, nights, rows, stdout)
            shown = None
    stdout.flush()
    if request.plot:
        from . import plot

        try:
            plot.draw(request, carrying, nights, shown, request.plot)
        except OSError as exc:
            raise _failure(f"cannot write {request.plot}: {exc.strerror or exc}") from None
    return 0


def _failure(message: str) -> Exception:
    from .errors import Failure

    return Failure(message)


# --- the orbits carried to the nights ----------------------------------------------


def _carry(
    request: Request, nights: NightTable, rows: tuple[np.ndarray, np.ndarray] | None
) -> Carrying:
    """The comets at the midpoint of each night of the run: the list's
    nights, an ephemeris' nights of its rows; through the cache when they
    are few (a night's ephemeris run again skips the integration)."""
    from ..data.update import cache_dir

    lon = request.site.lon
    cache = cache_dir()
    if request.mode == "list":
        evenings = nights.evenings
    elif rows is None:
        evenings = nights.evenings[ephemeris_rows.nightly_rows(request.plan, len(nights))]
    else:
        evenings = motion.evenings(rows[0], lon)
    return motion.carry(request.comets, request.settings.motion, lon, evenings, cache)


def _warn_motion(request: Request, carrying: Carrying, stderr: IO[str]) -> None:
    """Once: perturbed motion asked and not available; each comet the
    integrator could not carry (up to EPOCH_WARNINGS, then a count)."""
    if carrying.why_not:
        stderr.write(f"{PROG}: warning: {carrying.why_not}; the orbits are two-body\n")
    failed = sorted(carrying.failures)
    for i in failed[:EPOCH_WARNINGS]:
        stderr.write(
            f"{PROG}: warning: {request.comets[i].designation}: the planets' perturbations "
            f"cannot be followed: {carrying.failures[i]}; its places are two-body from "
            "its elements\n"
        )
    if len(failed) > EPOCH_WARNINGS:
        stderr.write(
            f"{PROG}: warning: and {len(failed) - EPOCH_WARNINGS} more comets whose places "
            "are two-body for the same reason\n"
        )


# --- elements far from their epoch -----------------------------------------------------


def _warn_epochs(
    request: Request, orbits: Orbits, nights: NightTable, carrying: Carrying, stderr: IO[str]
) -> None:
    """Once per comet, when a date of the run is further from the epoch of
    its elements (or, without one, from perihelion) than --epoch-span: a
    two-body orbit misses the planets' pull, a carried one the comet's own
    non-gravitational forces.  A comet that failed has had its line."""
    if request.plan.instants is not None:
        first, last = request.plan.instants[0], request.plan.instants[-1]
    else:
        first, last = nights.noon[0], nights.noon[-1] + 1
    ref = np.where(np.isfinite(orbits.epoch), orbits.epoch, orbits.tp)
    gap = np.maximum(np.abs(first - ref), np.abs(last - ref))
    span = request.settings.epoch_span
    far = np.flatnonzero(gap > span)
    if carrying.perturbed:
        far = np.array([i for i in far.tolist() if i not in carrying.failures], dtype=int)
    if far.size == 0:
        return
    if request.mode == "list" and len(request.comets) > EPOCH_WARNINGS:
        # A whole file: one line, not hundreds.
        if carrying.perturbed:
            why = (
                "they are carried by the planets' pull, but their non-gravitational forces "
                "are not modelled (the MPC file does not carry them)"
            )
        else:
            why = (
                "they are two-body orbits, and the planets' perturbations grow with the time "
                "from the epoch"
            )
        stderr.write(
            f"{PROG}: warning: {far.size} of {len(orbits)} comets have elements more than "
            f"{span:g} days from their epoch on these dates ({_named(request.comets, far)}); "
            f"{why}\n"
        )
        return
    for i in far.tolist():
        stderr.write(
            f"{PROG}: warning: "
            f"{epoch_warning(request.comets[i], float(gap[i]), carrying.perturbed)}\n"
        )


def _named(comets: list[Comet], which: np.ndarray) -> str:
    """The first NAMED_COMETS of the comets picked, then how many more."""
    names = [comets[i].designation for i in which[:NAMED_COMETS].tolist()]
    more = len(which) - len(names)
    return ", ".join(names) + (f" and {more} more" if more > 0 else "")


def epoch_warning(c: Comet, days: float, perturbed: bool = False) -> str:
    """The warning for dates up to `days` from the epoch of c's elements
    (from its perihelion, where they give none): what the place still
    misses, carried by the planets' pull or as a two-body orbit."""
    if c.epoch is not None:
        since = "the epoch {:04d}-{:02d}-{:02d} of its elements".format(*c.epoch)
    else:
        since = f"its perihelion {c.perihelion_text} (the elements give no epoch)"
    if perturbed:
        why = (
            "carried by the planets' pull, the place still misses the comet's "
            "non-gravitational forces (the MPC file does not carry them)"
        )
    else:
        why = "as a two-body orbit the place may be off by the planets' perturbations"
    return f"{c.designation}: the dates lie up to {round(days)} days from {since}; {why}"


# --- the night's list -----------------------------------------------------------


def _write_lists(
    request: Request, carrying: Carrying, nights: NightTable, stdout: IO[str]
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
        doc = JsonDocument(stdout, json_head(request, carrying), "nights")
    elif fmt == "csv":
        table = CsvTable(stdout, columns)
    else:
        prose = wrapped(run_header(request, orbits_line(carrying)), request.text_width)
        stdout.write("\n".join(prose) + "\n")
    for k in range(len(nights)):
        orbits = carrying.orbits(float(nights.evenings[k]))
        survey = night_survey.survey_night(
            orbits, nights, k, request.site, settings, block=LIST_BLOCK, processes=True
        )
        entries, comet_of = night_survey.window_entries(survey, orbits, request.site, settings)
        keep = choosing.choose(entries, filters)
        named = [request.comets[i] for i in comet_of.tolist()]
        order = choosing.order(entries, keep, filters.sort, named, filters, comet_of)
        block = _list_block(request, entries, comet_of[order], order, nights, k, keys)
        if carrying.failures:
            block["note"] = [
                "; ".join(filter(None, (note, "two-body" if i in carrying.failures else "")))
                for note, i in zip(block["note"], comet_of[order].tolist())
            ]
        # The comets shown, once each, in the list's order (for the plot).
        listed = comet_of[order]
        shown_all.append(listed[np.sort(np.unique(listed, return_index=True)[1])])
        if doc is not None:
            head = json_night(request, nights, k)
            head["comets_total"] = len(orbits)
            head["comets_listed"] = int(np.unique(listed).size)
            doc.item(head, "comets")
            doc.records(json_records(columns, block))
        elif table is not None:
            table.rows(block)
        else:
            prose = night_header(request, nights, k)
            prose.append(list_summary(survey, entries, comet_of, order, settings, filters))
            stdout.write("\n" + "\n".join(wrapped(prose, request.text_width)) + "\n\n")
            if len(order):
                shown = [c for c in columns.text if c.key != "window_text" or any(block["window"])]
                text = TextTable(stdout, shown, fit=block, limit=request.text_width,
                                 priority=LIST_PRIORITY, shrink=("label",))  # fmt: skip
                text.heading()
                text.rows(block)
                if any(block["mag_from_file"]) and "mag_text" not in text.dropped:
                    stdout.write(f"* H and n from {request.mag_file}\n")
            elif len(orbits):
                # An empty table says nothing: say how to see what was left out.
                hint = nothing_listed(filters)
                stdout.write("\n".join(wrapped([hint], request.text_width)) + "\n")
        stdout.flush()
    if doc is not None:
        doc.close()
    return shown_all


def _list_block(
    request: Request,
    survey: Survey,
    chosen: np.ndarray,
    order: np.ndarray,
    nights: NightTable,
    k: int,
    shown: set[Any],
) -> dict[str, Any]:
    """The columns of the list's rows, in the order to print: entries
    `order` of the survey, of the comets `chosen`; those whose keys are in
    `shown` (text needs clock times, CSV and JSON instants)."""
    comets = [request.comets[i] for i in chosen.tolist()]
    pick = {name: np.asarray(v)[order] for name, v in survey.items()}
    block = dict(pick)
    block["designation"] = [c.designation for c in comets]
    block["name"] = [c.name for c in comets]
    block["label"] = [c.label for c in comets]
    block["night"] = [nights.dates[k].isoformat()] * len(comets)
    block["mag_from_file"] = [i in request.own_mag for i in chosen.tolist()]
    if "mag_text" in shown:
        mags = fixed(1)(pick["mag"])
        if request.own_mag:
            mags = [t + ("*" if own else " ") for t, own in zip(mags, block["mag_from_file"])]
        block["mag_text"] = mags
    if "best_local" in shown:
        block["best_local"] = times.iso_strings(
            pick["best"], times.offsets_minutes(pick["best"], request.zone)
        )
    for name in ("best", "rise", "transit", "set", "max_time"):
        if name + "_utc" in shown:
            block[name + "_utc"] = times.iso_strings(pick[name])
        if name + "_clock" in shown or (name == "rise" and "rise_text" in shown):
            block[name + "_clock"] = clock_texts(pick[name], request.zone)
        if name + "_ut_clock" in shown:
            block[name + "_ut_clock"] = clock_texts(pick[name], None)
    # The text's rise, transit and set name their day when it is not the evening's.
    for name in ("rise", "transit", "set"):
        if name + "_clock" in block:
            days = day_offsets(pick[name], request.zone, nights.dates[k])
            block[name + "_clock"] = marked(block[name + "_clock"], days.tolist())
    up, never = pick["up_all_night"].tolist(), pick["never_rises"].tolist()
    if "rise_text" in shown:
        block["rise_text"] = [
            "up all night" if u else "never rises" if n else r
            for r, u, n in zip(block["rise_clock"], up, never)
        ]
    if "set_clock" in shown:
        block["set_clock"] = ["" if u or n else s for s, u, n in zip(block["set_clock"], up, never)]
    if "window_text" in shown:
        block["window_text"] = [
            {"evening": "eve", "morning": "morn"}.get(w, "") for w in pick["window"].tolist()
        ]
    # A comet that is not observable shows its highest altitude in darkness.
    block["shown_alt"] = np.where(pick["observable"], pick["best_alt"], pick["max_alt"])
    # --all shows the comets the filters leave out, each with the first reason.
    unseen = limits.unseen_reasons(survey, request.settings)
    why = request.settings.filters.left_out(survey, unseen)
    block["left_out"] = [why[i] for i in order.tolist()]
    block["note"] = list(block["left_out"])
    return block


# --- ephemerides ------------------------------------------------------------------


def _write_ephemerides(
    request: Request,
    orbits: Orbits,
    carrying: Carrying,
    nights: NightTable,
    times_rows: tuple[np.ndarray, np.ndarray] | None,
    stdout: IO[str],
) -> None:
    settings = request.settings
    plan = request.plan
    fmt = request.format
    nightly = times_rows is None
    columns = ephemeris_columns(
        local=request.zone is not None, nightly=nightly, apparent=settings.apparent,
        sky=not nightly,
    )  # fmt: skip
    doc = table = text = None
    if fmt == "json":
        doc = JsonDocument(stdout, json_head(request, carrying), "comets")
    elif fmt == "csv":
        table = CsvTable(stdout, columns)
    else:
        head = run_header(request, orbits_line(carrying))
        head.append(ephemeris_zone_line(request, nights))
        head.append(night_rows_line(request, nights) if nightly else dark_line(request, nights))
        stdout.write("\n".join(wrapped([line for line in head if line], request.text_width)) + "\n")
    shown = {c.key for c in (columns.text if fmt == "text" else columns)}
    for i, comet in enumerate(request.comets):
        one = orbits.take(slice(i, i + 1))
        failure = carrying.failures.get(i)
        carried = None
        if carrying.perturbed:
            carried = _rows_of(carrying, i)
        if doc is not None:
            item: dict[str, Any] = {"designation": comet.designation, "name": comet.name,
                    "label": comet.label, "elements": elements_json(comet)}  # fmt: skip
            item["mag_from_file"] = i in request.own_mag
            if carrying.perturbed:
                item["motion"] = "two-body" if failure else "perturbed"
                item["motion_failure"] = failure
            doc.item(item, "rows")
        elif fmt == "text":
            heading = comet_heading(comet, request.mag_file if i in request.own_mag else "")
            if failure:
                heading += "   two-body: not carried by the integrator"
            stdout.write("\n" + "\n".join(wrapped([heading], request.text_width)) + "\n")
            text = TextTable(stdout, columns.text, limit=request.text_width,
                             priority=EPHEMERIS_PRIORITY)  # fmt: skip
            text.heading()

        made = _block_maker(request, one, nights, times_rows, carried, comet, shown, columns,
                            None if doc is not None else table or text)  # fmt: skip
        starts = ephemeris_rows.block_starts(nights, times_rows, plan, ROW_BLOCK)
        for made_block in workers.ordered(made, starts, _row_workers(len(starts))):
            if doc is not None:
                doc.records(made_block)
            else:
                stdout.write(made_block)
            stdout.flush()
    if doc is not None:
        doc.close()


def _block_maker(
    request: Request,
    one: Orbits,
    nights: NightTable,
    times_rows: tuple[np.ndarray, np.ndarray] | None,
    carried: Callable[[np.ndarray], Orbits] | None,
    comet: Comet,
    shown: set[Any],
    columns: Any,
    table: CsvTable | TextTable | None,
) -> Callable[[int], Any]:
    """The block of rows from row a, computed, decorated and formatted (the
    table's text, or the JSON records when table is None): the work a
    forked worker can do, leaving the writing in order to the run."""

    def made(a: int) -> Any:
        block = ephemeris_rows.ephemeris_block(
            a, one, nights, times_rows, request.plan, request.site, request.settings, ROW_BLOCK,
            carried,
        )  # fmt: skip
        block = _decorate(block, request, nights, comet, shown)
        return json_records(columns, block) if table is None else table.format(block)

    return made


def _rows_of(carrying: Carrying, i: int) -> Callable[[np.ndarray], Orbits]:
    """Comet i's elements for rows on the nights of the evenings given."""
    return lambda numbers: carrying.rows(i, numbers)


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
        "ut_clock": lambda: clock_texts(jd, None),
    }
    if "best" in block:
        texts.update({
            "best_utc": lambda: times.iso_strings(block["best"]),
            "best_clock": lambda: clock_texts(block["best"], request.zone),
            "dark_start_utc": lambda: times.iso_strings(nights.dark_start[k]),
            "dark_end_utc": lambda: times.iso_strings(nights.dark_end[k]),
            "dark_text": lambda: window_texts(nights, k, request.zone),
            "dark": lambda: [nights.kind[i] for i in k.tolist()],
            "note": lambda: [
                "" if ok else NOT_OBSERVABLE for ok in np.asarray(block["observable"]).tolist()
            ],
        })  # fmt: skip
    for key, make in texts.items():
        if key in shown:
            block[key] = make()
    return block
