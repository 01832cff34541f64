"""The columns quelm-ephem prints: one table for the night's list and one
for ephemerides, each column once with its field name (unit in the name)
for CSV and JSON, its heading and its text format."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable, List, Sequence

import numpy as np

if TYPE_CHECKING:
    from numpy.typing import ArrayLike

from .output import Column, blank, fixed, plain, sexagesimal

RA = sexagesimal(1, False)
# The nightly ephemeris row's note for a night the comet is not seen.
NOT_OBSERVABLE = "not observable"
DEC = sexagesimal(0, True)


def circle(decimals: int) -> Callable[[ArrayLike], list[str]]:
    """Directions in degrees, [0, 360), to `decimals`: one that rounds up to
    360 is shown as the 0 it is the same as."""
    shown = fixed(decimals)

    def fmt(values: ArrayLike) -> list[str]:
        a = np.asarray(values, dtype=float).ravel()
        with np.errstate(invalid="ignore"):
            return shown(np.where(np.round(a, decimals) >= 360, a - 360, a))

    return fmt


def _c(
    key: str,
    field: str,
    head: str,
    text: Any,
    kind: str = "number",
    align: str = ">",
    width: int = 0,
) -> Column:
    return Column(key, field, head, text, kind, align, width)


def _texts(key: str, field: str, head: str, width: int, align: str = "<") -> Column:
    return Column(key, field, head, plain, "text", align, width)


def _text_only(key: str, head: str, width: int, align: str = "<") -> Column:
    # Shown in the text table only; CSV and JSON carry the value otherwise.
    return Column(key, "", head, plain, "text", align, width)


def list_columns(local: bool) -> ColumnSet:
    """The night's list: a row per comet."""
    cols = [
        _texts("night", "night", "Night", 10),
        _texts("designation", "designation", "Designation", 12),
        _texts("name", "name", "Name", 28),
        _texts("label", "label", "Comet", 30),
        _c("observable", "observable", "Obs", plain, "bool", "<", 3),
        _c("mag", "mag", "Mag", fixed(1), width=5),
        _c("mag_from_file", "mag_from_file", "", plain, "bool"),
        _texts("best_utc", "best_utc", "Best UT", 25),
        _texts("best_local", "best_local", "Best", 25),
        _c("best_alt", "best_alt_deg", "Alt", fixed(0, True), width=4),
        _c("best_az", "best_az_deg", "Az", fixed(0), width=3),
        _c("max_alt", "max_alt_dark_deg", "MaxAlt", fixed(0, True), width=4),
        _texts("rise_utc", "rise_utc", "Rise", 25),
        _texts("transit_utc", "transit_utc", "Transit", 25),
        _texts("set_utc", "set_utc", "Set", 25),
        _c("up_all_night", "up_all_night", "Up", plain, "bool"),
        _c("never_rises", "never_rises", "Never", plain, "bool"),
        _c("hours_above", "hours_above_min_alt", "Hours", fixed(1), width=5),
        _c("moonless_hours", "moonless_hours", "NoMoon", fixed(1), width=6),
        # "evening" or "morning" for a comet seen in both (a row each), else "".
        _texts("window", "window", "Window", 7),
        _c("elong", "elongation_deg", "Elong", fixed(0), width=5),
        _c("moon_sep", "moon_separation_deg", "Moon", fixed(0), width=4),
        _texts("constellation", "constellation", "Con", 3),
        _c("ra", "ra_j2000_h", "RA J2000", RA, width=10),
        _c("de", "dec_j2000_deg", "Dec J2000", DEC, width=9),
        _c("delta", "delta_au", "Delta", fixed(3), width=6),
        _c("r", "r_au", "r", fixed(3), width=6),
        # Why --all shows a comet the filters leave out; empty for one they keep.
        _texts("left_out", "left_out", "Left out", 0),
        _texts("note", "", "", 14),
    ]
    # Without a time zone the text's times are UT, and shown once.
    text: list[Column] = LIST_TEXT if local else [c for c in LIST_TEXT if c.key != "best_ut_clock"]
    return ColumnSet(cols, text)


# The text list shows clock times (local and UT) where the data formats give
# instants; the order of the text columns.
LIST_TEXT = [
    _texts("label", "", "Comet", 29),
    # The magnitude, with "*" where its H and n come from --mag-params.
    _text_only("mag_text", "Mag", 5, ">"),
    _text_only("best_clock", "Best", 5),
    # "eve" or "morn" for a comet seen in both (shown only on such a night).
    Column("window_text", "", "Win", blank, "text", "<", 4),
    _text_only("best_ut_clock", "UT", 5),
    _c("shown_alt", "", "Alt", fixed(0, True), width=4),
    _c("best_az", "", "Az", circle(0), width=3),
    _text_only("rise_text", "Rise", 5),
    _text_only("transit_clock", "Transit", 7),
    _text_only("set_clock", "Set", 5),
    _c("hours_above", "", "Hours", fixed(1), width=5),
    _c("moonless_hours", "", "NoMoon", fixed(1), width=6),
    _c("elong", "", "Elong", fixed(0), width=5),
    _c("moon_sep", "", "Moon", fixed(0), width=4),
    _texts("constellation", "", "Con", 3),
    _c("ra", "", "RA J2000", sexagesimal(0, False), width=8),
    _c("de", "", "Dec J2000", DEC, width=9),
    Column("note", "", "", blank, "text", "<", 0),
]

# The text columns by how much an observer wants them, most first: a line
# longer than the layout's width loses them from the end of the list
# (--wide keeps all).  Columns not named here always stay.
LIST_PRIORITY = [
    "mag_text", "note", "best_clock", "shown_alt", "window_text", "ra", "de", "hours_above",
    "best_az", "moonless_hours", "elong", "moon_sep", "transit_clock", "rise_text", "set_clock",
    "constellation", "best_ut_clock",
]  # fmt: skip
EPHEMERIS_PRIORITY = [
    "night", "clock", "ra", "de", "mag", "alt", "az", "delta", "r", "elong", "best_alt",
    "best_clock", "note", "motion", "motion_pa", "moon_sep", "ut_clock", "airmass", "sky",
    "dark_text", "phase", "psang", "ra_app", "de_app", "extinction", "constellation",
]  # fmt: skip


class ColumnSet(List[Column]):
    """The data columns (CSV and JSON), with the text table's own columns
    attached as `text`: a person reads clock times and labels where a
    script reads instants and flags."""

    def __init__(self, data: Sequence[Column], text: Sequence[Column]) -> None:
        super().__init__(c for c in data if c.field)
        self.text = list(text)


def ephemeris_columns(local: bool, nightly: bool, apparent: bool, sky: bool) -> ColumnSet:
    """An ephemeris: a row per time for one comet."""
    data = [
        _texts("designation", "designation", "", 0),
        _texts("name", "name", "", 0),
        _texts("label", "label", "", 0),
        _texts("night", "night", "Night", 10),
        _texts("utc", "utc", "", 25),
        _texts("local", "local", "", 25),
        _c("jd", "jd_ut", "", fixed(5)),
        _c("ra", "ra_j2000_h", "RA J2000", RA, width=10),
        _c("de", "dec_j2000_deg", "Dec J2000", DEC, width=9),
        _c("ra_date", "ra_date_h", "", RA),
        _c("de_date", "dec_date_deg", "", DEC),
    ]
    if apparent:
        data += [
            _c("ra_app", "ra_apparent_h", "", RA),
            _c("de_app", "dec_apparent_deg", "", DEC),
        ]
    data += [
        _c("delta", "delta_au", "", fixed(4)),
        _c("r", "r_au", "", fixed(4)),
        _c("elong", "elongation_deg", "", fixed(1)),
        _c("phase", "phase_deg", "", fixed(1)),
        _c("mag", "mag", "", fixed(1)),
        _c("alt", "alt_deg", "", fixed(1, True)),
        _c("az", "az_deg", "", fixed(1)),
        _c("airmass", "airmass", "", fixed(2)),
        _c("extinction", "extinction_mag", "", fixed(2)),
        _c("motion", "motion_arcsec_per_min", "", fixed(2)),
        _c("motion_pa", "motion_pa_deg", "", fixed(0)),
        _c("psang", "antisolar_pa_deg", "", fixed(0)),
        _c("moon_sep", "moon_separation_deg", "", fixed(0)),
        _texts("constellation", "constellation", "", 3),
    ]
    if sky:
        data.append(_texts("sky", "sky", "", 5))
    if nightly:
        data += [
            _texts("dark", "dark", "", 5),
            _texts("dark_start_utc", "dark_start_utc", "", 25),
            _texts("dark_end_utc", "dark_end_utc", "", 25),
            _texts("best_utc", "best_utc", "", 25),
            _c("best_alt", "best_alt_deg", "", fixed(1, True)),
            _c("observable", "observable", "", plain, "bool"),
        ]
    text = [
        _texts("night", "", "Night", 10),
        _text_only("clock", "Local" if local else "UT", 5),
    ]
    if local:
        text.append(_text_only("ut_clock", "UT", 5))
    text += [
        _c("ra", "", "RA J2000", RA, width=10),
        _c("de", "", "Dec J2000", DEC, width=9),
    ]
    if apparent:
        text += [
            _c("ra_app", "", "RA app", RA, width=10),
            _c("de_app", "", "Dec app", DEC, width=9),
        ]
    text += [
        _c("delta", "", "Delta", fixed(4), width=7),
        _c("r", "", "r", fixed(4), width=7),
        _c("elong", "", "Elong", fixed(1), width=5),
        _c("phase", "", "Phase", fixed(1), width=5),
        _c("mag", "", "Mag", fixed(1), width=5),
        _c("alt", "", "Alt", fixed(1, True), width=5),
        _c("az", "", "Az", circle(1), width=5),
        _c("airmass", "", "AirM", fixed(2), width=5),
        _c("extinction", "", "Ext", fixed(2), width=4),
        _c("motion", "", "Motion", fixed(2), width=6),
        _c("motion_pa", "", "PA", circle(0), width=3),
        _c("psang", "", "PsAng", circle(0), width=5),
        _c("moon_sep", "", "Moon", fixed(0), width=4),
        _texts("constellation", "", "Con", 3),
    ]
    if sky:
        text.append(_texts("sky", "", "Sky", 5))
    if nightly:
        text += [
            _text_only("dark_text", "Dark", 11),
            _text_only("best_clock", "Best", 5),
            _c("best_alt", "", "BAlt", fixed(1, True), width=5),
            # Streamed rows: the layout counts the width of its one note.
            Column("note", "", "", blank, "text", "<", len(NOT_OBSERVABLE)),
        ]
    return ColumnSet(data, text)
