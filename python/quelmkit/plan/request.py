"""What a run asks for, built and checked once: the settings of the places
and the night, the list's filters, the nights or instants of the rows, and
the whole request of the command.  The command and the Python interface
refuse the same input here, in the same words (RequestError)."""

from __future__ import annotations

from dataclasses import dataclass, field
from datetime import date, tzinfo
from typing import TYPE_CHECKING, Any, Iterator, Mapping, Sequence

from ..data.sites import Site
from ..sky.phase_models import Scattering

if TYPE_CHECKING:
    import numpy as np

    from ..data.horizon import Horizon
    from ..sky.elements import Comet

# The years the tool's time scales and the Sun's and Moon's series are kept
# for (the calendar is Gregorian throughout).
FIRST_YEAR, LAST_YEAR = 1600, 2400
# UT Julian days of 1600-01-01 0h and 2401-01-01 0h: the same span as instants.
FIRST_JD, END_JD = 2305447.5, 2598007.5
# Nights of a run at most: a century.
MAX_NIGHTS = 36600
# Rows of a run, all comets together (--max-rows raises it): a year at
# one-minute steps is 525,960 rows of a comet.
MAX_ROWS = 2_000_000
# --max-rows at most: some 150 GB of text.
MAX_ROWS_LIMIT = 1_000_000_000


class RequestError(ValueError):
    """Input the tool refuses; the message names the input and the reason."""


def year_refusal(what: str, year: int) -> RequestError | None:
    """The refusal of a date in `year` given as `what` (an option and its
    text, or an argument's value), None when the year is in range."""
    if FIRST_YEAR <= year <= LAST_YEAR:
        return None
    return RequestError(f"{what}: the year must lie in {FIRST_YEAR}-{LAST_YEAR}")


def check_instants(jd_ut: np.ndarray, shown: Any) -> None:
    """Refuse UT Julian days outside the years FIRST_YEAR to LAST_YEAR;
    `shown(i)` gives the i-th instant as the caller wrote it."""
    import numpy as np

    jd = np.asarray(jd_ut, dtype=float).ravel()
    with np.errstate(invalid="ignore"):
        bad = np.flatnonzero(~((jd >= FIRST_JD) & (jd < END_JD)))
    if len(bad):
        i = int(bad[0])
        raise RequestError(
            f"{shown(i)}: the year must lie in {FIRST_YEAR}-{LAST_YEAR}"
            if np.isfinite(jd[i])
            else f"{shown(i)} is not an instant"
        )


# --- the list's filters -----------------------------------------------------------


@dataclass(frozen=True)
class Limit:
    """One of the list's filters on a column of the night's survey: keeps a
    comet whose value is at most (or at least) `value`, and says so."""

    column: str  # the survey's column: mag (mag), elong or moon_sep (deg)
    value: float
    at_most: bool
    phrase: str  # the summary's words, with {:g} for the value
    option: str  # the command's option
    reason: str = ""  # why a comet is left out, with {:g} for the value

    def keeps(self, survey: Mapping[str, Any]) -> np.ndarray:
        import numpy as np

        values = np.asarray(survey[self.column])
        with np.errstate(invalid="ignore"):
            kept: np.ndarray = values <= self.value if self.at_most else values >= self.value
        return kept

    def says(self) -> str:
        return self.phrase.format(self.value)

    def why_not(self, survey: Mapping[str, Any], i: int) -> str | None:
        """Why comet i is left out by this filter, None if it is kept."""
        if bool(self.keeps(survey)[i]):
            return None
        return f"{self.option} {self.value:g}: {self.column} is {float(survey[self.column][i]):g}"


@dataclass
class Filters:
    """The choice and order of the night's list: None for a filter not set."""

    max_mag: float | None = None  # mag
    min_elong: float | None = None  # deg from the Sun
    min_moon_sep: float | None = None  # deg from the Moon
    show_all: bool = False  # every comet, observable or not
    sort: str = "mag"

    def limits(self) -> Iterator[Limit]:
        if self.max_mag is not None:
            yield Limit("mag", self.max_mag, True, "magnitude {:g} or brighter", "--max-mag",
                        "fainter than {:g}")  # fmt: skip
        if self.min_elong is not None:
            yield Limit("elong", self.min_elong, False, "at least {:g} deg from the Sun",
                        "--min-elong", "within {:g} deg of the Sun")  # fmt: skip
        if self.min_moon_sep is not None:
            yield Limit("moon_sep", self.min_moon_sep, False, "at least {:g} deg from the Moon",
                        "--min-moon-sep", "within {:g} deg of the Moon")  # fmt: skip

    def passes(self, survey: Mapping[str, Any]) -> np.ndarray:
        """Which comets of the survey pass: observable (above min_alt in the
        dark) and within every limit."""
        import numpy as np

        keep: np.ndarray = np.asarray(survey["observable"], dtype=bool).copy()
        for limit in self.limits():
            keep &= limit.keeps(survey)
        return keep

    def keeps(self, survey: Mapping[str, Any]) -> np.ndarray:
        """Which comets the list shows: those that pass, or every one with
        show_all (the others then with the reason they were left out)."""
        import numpy as np

        if self.show_all:
            return np.ones(len(np.asarray(survey["observable"])), dtype=bool)
        return self.passes(survey)

    def left_out(self, survey: Mapping[str, Any], unseen: Sequence[str]) -> list[str]:
        """Per comet, the first reason it fails the list ("" when it
        passes): why it is not seen in the dark (`unseen`, per comet), then
        each limit in the order above."""
        import numpy as np

        reasons = list(unseen)
        for lim in self.limits():
            why = lim.reason.format(lim.value)
            for i in np.flatnonzero(~lim.keeps(survey)).tolist():
                reasons[i] = reasons[i] or why
        return reasons

    def why_not(self, survey: Mapping[str, Any], i: int, min_alt: float) -> list[str]:
        """Every reason comet i is left out of the list; empty if it is in."""
        reasons = []
        if not self.show_all and not bool(survey["observable"][i]):
            reasons.append(f"--min-alt {min_alt:g}: not that high in the dark")
        reasons += [r for r in (lim.why_not(survey, i) for lim in self.limits()) if r]
        return reasons


# --- the settings, the nights and the request ---------------------------------------


# What the night's list counts as seen by default: 10 deg up (above the
# haze and most trees), for half an hour in one window;
MIN_ALT = 10.0  # deg
MIN_HOURS = 0.5  # h
# and, over a whole MPC file, the comets a well-equipped amateur can reach.
MAX_MAG = 15.0
# The limits a run may ask for: hours in one window (a day at most), and an
# air mass from the zenith's 1 to the horizon's 40 (the Rozenberg formula).
MIN_HOURS_RANGE = (0.0, 24.0)  # h
MAX_AIRMASS_RANGE = (1.0, 40.0)

# Days from the elements' epoch past which a two-body orbit's place is
# warned about (quelm-ephem's --epoch-span default, quelm-lightcurve's).
EPOCH_SPAN = 120.0


@dataclass
class Settings:
    depression: float = 18.0  # degrees of the Sun below the horizon
    extinction: float = 0.05  # aerosol coefficient, mag per air mass at 1 um
    phase: str = "none"  # phase model: none, dust or forward
    scattering: Scattering = field(default_factory=Scattering)
    add_extinction: bool = False
    min_alt: float = 0.0  # degrees: observable above this in darkness
    max_airmass: float | None = None  # observable only below this air mass
    min_hours: float = 0.0  # observable for at least this long in the dark
    horizon: Horizon | None = None  # the site's skyline (data.horizon)
    topocentric: bool = True  # places from the site (else the Earth's centre)
    apparent: bool = False  # also the apparent place of date
    library_chain: bool = False  # the library's Sun, Moon and refraction alone (the old places)
    pressure_hpa: float | None = None  # refraction's air: None for the ISA at the elevation
    temperature_c: float | None = None  # None for refraction.DEFAULT_TEMPERATURE_C
    twilight: bool = False  # rows through the night from sunset to sunrise
    filters: Filters = field(default_factory=Filters)
    epoch_span: float = EPOCH_SPAN
    motion: str = "perturbed"  # the orbits: "perturbed" by the planets or "two-body"


@dataclass
class Plan:
    """The nights and the row times of a run."""

    night_dates: list[date]
    instants: list[float] | None  # UT Julian days of rows from an instant, else None
    step: float  # days
    at: str
    tonight: date
    now: float | None = None  # UT Julian day of the run's "now", for the chart's line


@dataclass
class Request:
    """Everything a run needs, checked."""

    comets: list[Comet]
    source: str
    site: Site
    zone: tzinfo | None
    plan: Plan
    mode: str  # "list" or "ephemeris"
    format: str
    plot: str | None
    settings: Settings = field(default_factory=Settings)
    notes: list[str] = field(default_factory=list)  # for the header
    # Indices of the comets whose H and n come from mag_file (--mag-params).
    own_mag: frozenset[int] = frozenset()
    mag_file: str = ""
    # Text columns at most per line (0: every column, --wide).
    text_width: int = 0
