"""Observers' comet magnitude estimates in the ICQ/COBS 80-column record
(the International Comet Quarterly's observation format, which the Comet
Observation Database exports).

One estimate per line, in fixed columns (1-based, inclusive):

{columns}

Blank lines and lines starting with # are skipped.  Files are read as a
stream, a line at a time in bounded memory: a line longer than MAX_LINE
characters, or one that does not parse, is reported with its number and
skipped.  Bytes that are not UTF-8 are read as Latin-1.

Limits ("[" or "<" before the magnitude: the comet was fainter than it) and
uncertain estimates (":" after it) are kept, flagged, and never fitted as
measurements.
"""

from __future__ import annotations

import calendar
import io
import re
import sys
from dataclasses import dataclass
from typing import IO, Any, Iterator, NamedTuple, Union

from ..cli.text import terminal_text
from ..sky import numerals
from ..sky.times import calendar_jd

MAX_LINE = 512  # characters; a record is 80
MAX_PROBLEMS = 20  # malformed records reported one by one; the rest are counted

# Magnitude methods (column 27); others are kept as given.
METHODS = {
    "S": "in-out (Vsekhsvyatskij-Steavenson-Sidgwick)",
    "B": "Bobrovnikoff (out-out)",
    "M": "Morris",
    "I": "in-focus",
    "E": "extrafocal-extinction (Beyer)",
    "C": "CCD, unfiltered",
    "V": "CCD or photoelectric, V filter",
    "R": "CCD, R filter",
    "P": "photographic",
    "Y": "other electronic detector",
}
VISUAL_METHODS = "SBMIE"

# Reference catalogues of comparison-star magnitudes (columns 34-35); others
# are kept as given.
REFERENCES = {
    "AA": "AAVSO charts",
    "TK": "Tycho-2",
    "TT": "Tycho-2 (V-band transformed)",
    "TI": "Tycho-1",
    "HS": "Hubble Guide Star Catalogue",
    "SC": "Sky Catalogue 2000.0",
    "S": "Sky Catalogue 2000.0",
    "Y": "Yale Bright Star Catalogue",
    "NP": "Norton's / North Polar Sequence",
    "GA": "Gaia",
    "UC": "UCAC",
    "AP": "APASS",
}

# Column 28: the comet was not seen and is fainter than the magnitude.
LIMIT_FLAGS = "[<"
# Column 33: the observer marks the estimate uncertain.
UNCERTAIN_FLAG = ":"
# Column 26: the observer has already corrected the magnitude for the
# atmosphere's extinction; no correction is applied to it again.
EXTINCTION_CORRECTED = "*"


class Field(NamedTuple):
    """One field of the record."""

    name: str
    first: int  # 1-based
    last: int  # inclusive
    what: str  # the field in messages and in the column list

    @property
    def span(self) -> str:
        return str(self.first) if self.first == self.last else f"{self.first}-{self.last}"

    def of(self, line: str) -> str:
        return line[self.first - 1 : self.last]


FIELDS = (
    Field("designation", 1, 11, "comet: periodic number in 1-3 and orbit type in 4 "
          "(12P in 2-4; 73Pc with a fragment letter), or the provisional "
          "designation year, half-month letter and number (\"2023A3\", \"C2023A3\")"),
    Field("year", 12, 15, "year of the estimate (UT)"),
    Field("month", 17, 18, "month"),
    Field("day", 20, 25, "day with decimals, UT (DD.dd, a third decimal in 25)"),
    Field("note", 26, 26, f"special note; \"{EXTINCTION_CORRECTED}\": already corrected "
          "for extinction"),
    Field("method", 27, 27, "magnitude method: " + ", ".join(
        f"{k} {v}" for k, v in METHODS.items())),
    Field("limit", 28, 28, "\"[\" or \"<\": not seen, fainter than the magnitude"),
    Field("magnitude", 29, 32, "total visual magnitude (mm.m)"),
    Field("uncertain", 33, 33, "\":\" uncertain"),
    Field("reference", 34, 35, "comparison-star catalogue code (TK, AA, HS, SC, ...)"),
    Field("aperture", 36, 40, "aperture, cm (blank: naked eye)"),
    Field("instrument", 41, 41, "instrument type (E eye, B binoculars, R refractor, "
          "L reflector, T Schmidt-Cassegrain, ...)"),
    Field("focal_ratio", 42, 43, "focal ratio f/"),
    Field("power", 44, 47, "magnification"),
    Field("coma_flag", 49, 49, "coma diameter flag (& approximate, < or > bound)"),
    Field("coma", 50, 54, "coma diameter, arcmin"),
    Field("dc", 56, 57, "degree of condensation 0-9 (\"/\" after it: uncertain)"),
    Field("tail_flag", 59, 59, "tail length flag"),
    Field("tail", 60, 63, "tail length, degrees"),
    Field("tail_unit", 64, 64, "\"m\": the tail length is in arcmin"),
    Field("tail_pa", 65, 67, "tail position angle, degrees"),
    Field("publication", 69, 74, "publication code (\"ICQ XX\")"),
    Field("observer", 76, 80, "observer code (3 letters, 2 digits)"),
)  # fmt: skip

FIELD = {f.name: f for f in FIELDS}
RECORD_LENGTH = 80


def _column_list() -> str:
    import textwrap

    lines: list[str] = []
    for f in FIELDS:
        lines.extend(
            textwrap.wrap(f.what, width=76, initial_indent=f"    {f.span:<8}",
                          subsequent_indent=" " * 12)
        )  # fmt: skip
    return "\n".join(lines)


if __doc__:
    __doc__ = __doc__.format(columns=_column_list())


class RecordError(ValueError):
    """A line that is not a valid record."""

    def __init__(self, message: str, lineno: int | None = None):
        super().__init__(message)
        self.message = message
        self.lineno = lineno

    def __str__(self) -> str:
        return self.message if self.lineno is None else f"line {self.lineno}: {self.message}"


class MoreProblems(RecordError):
    """The malformed records past the ones reported, counted."""

    def __init__(self, count: int):
        super().__init__(f"and {count} more malformed record{'s' if count != 1 else ''}")
        self.count = count


@dataclass(frozen=True)
class Estimate:
    """One observer's estimate of a comet's total magnitude."""

    comet: str  # the query for the element file: "12P", "73P-C", "2023 A3", "C/2023 A3"
    jd: float  # UT Julian day
    magnitude: float  # mag, as reported (a limit when `limit`)
    method: str  # column 27 letter
    limit: bool  # fainter than `magnitude`
    uncertain: bool
    reference: str
    observer: str
    extinction_corrected: bool  # the observer has corrected it already
    note: str = ""
    aperture: float | None = None  # cm
    instrument: str = ""
    focal_ratio: int | None = None
    power: int | None = None
    coma: float | None = None  # arcmin
    coma_flag: str = ""
    dc: int | None = None  # 0-9
    dc_uncertain: bool = False
    tail: float | None = None  # degrees
    tail_pa: float | None = None  # degrees
    publication: str = ""
    lineno: int | None = None

    @property
    def measured(self) -> bool:
        """A measurement to fit: neither a limit nor uncertain."""
        return not (self.limit or self.uncertain)


# "  2P", " 12P", "73Pc", "73P-C", "1P"; fragment letters one or two.
_NUMBERED = re.compile(r"^([0-9]{1,4})([PDI])(?:-?([A-Za-z]{1,2}))?$")
# "2023A3", "C2023A3", "C/2023 A3", "2023A3a"
_PROVISIONAL = re.compile(
    r"^(?:([CPDXA])/?)?([0-9]{4}) ?([A-HJ-Y])([0-9]{1,3})(?:-?([A-Za-z]{1,2}))?$"
)


# ASCII only: str.isalpha and isdigit would take "Ä", "Σ" and "٣".
_METHOD = re.compile(r"[A-Z]")
_DC = re.compile(r"[0-9]")


def designation(raw: str) -> str:
    """The element file's designation of the record's comet field, as
    quelmkit.elements.select takes it; RecordError if it is none."""
    text = raw.strip()
    m = _NUMBERED.match(text)
    if m:
        number, kind, frag = m.groups()
        return f"{int(number)}{kind}" + (f"-{frag.upper()}" if frag else "")
    m = _PROVISIONAL.match(text)
    if m:
        kind, year, half, order, frag = m.groups()
        base = f"{year} {half}{int(order)}" + (f"-{frag.upper()}" if frag else "")
        return f"{kind}/{base}" if kind else base
    raise RecordError(f"comet {text!r} in columns 1-11 is not a designation")


# The bounds of the optional fields, in their units: aperture cm, coma
# arcmin, tail as written (degrees, or arcmin with "m"), position angle
# degrees; focal ratio and power whole.  Outside them a field is a typo.
RANGES: dict[str, tuple[float, float]] = {
    "aperture": (0.0, 1000.0),
    "focal_ratio": (0, 99),
    "power": (0, 9999),
    "coma": (0.0, 9999.0),
    "tail": (0.0, 9999.0),
    "tail_pa": (0.0, 360.0),
}


def _number(line: str, name: str, kind: type = float, required: bool = False) -> Any:
    """The field as a number in the record's own syntax: ASCII digits, a
    sign and a point (no exponent, "nan" or other scripts' digits)."""
    f = FIELD[name]
    raw = f.of(line).strip()
    if not raw:
        if required:
            raise RecordError(f"{f.name} (columns {f.span}) is blank")
        return None
    try:
        value = numerals.whole(raw) if kind is int else numerals.decimal(raw)
    except ValueError:
        what = "a whole number" if kind is int else "a number"
        raise RecordError(f"{f.name} {raw!r} (columns {f.span}) is not {what}") from None
    bounds = RANGES.get(name)
    if bounds is not None and not bounds[0] <= value <= bounds[1]:
        raise RecordError(
            f"{f.name} {raw} (columns {f.span}) is outside {bounds[0]:g} to {bounds[1]:g}"
        )
    return value


def _flag(line: str, name: str, allowed: str) -> str:
    f = FIELD[name]
    raw = f.of(line).strip()
    if raw and raw not in allowed:
        raise RecordError(f"{f.name} flag {raw!r} (column {f.span}) is not one of {allowed!r}")
    return raw


def parse_record(line: str, lineno: int | None = None) -> Estimate:
    """One record; RecordError (with the line number) if it is malformed."""
    try:
        return _parse(line.rstrip("\r\n"), lineno)
    except RecordError as exc:
        exc.lineno = lineno
        raise


def _parse(line: str, lineno: int | None) -> Estimate:
    if len(line.rstrip()) < FIELD["magnitude"].last:
        raise RecordError(f"short record ({len(line.rstrip())} characters): it ends before "
                          f"the magnitude in columns {FIELD['magnitude'].span}")  # fmt: skip
    line = line.ljust(RECORD_LENGTH)
    comet = designation(FIELD["designation"].of(line))
    year = _number(line, "year", int, True)
    month = _number(line, "month", int, True)
    day = _number(line, "day", float, True)
    if not 1600 <= year <= 2400:
        raise RecordError(f"year {year} (columns 12-15) is outside 1600 to 2400")
    if not 1 <= month <= 12:
        raise RecordError(f"month {month} (columns 17-18) is not 1 to 12")
    # Day 31.5 of February is no date: calendar_jd would roll it into March.
    days = calendar.monthrange(year, month)[1]
    if not 1 <= day < days + 1:
        raise RecordError(
            f"day {day:g} (columns 20-25) is not 1 to {days + 1} ({days} days in month {month})"
        )
    method = FIELD["method"].of(line).strip()
    if not _METHOD.fullmatch(method):
        raise RecordError(f"method {method!r} (column 27) is not a capital letter A-Z")
    magnitude = _number(line, "magnitude", float, True)
    if not -30 <= magnitude <= 30:
        raise RecordError(f"magnitude {magnitude:g} (columns 29-32) is outside -30 to 30")
    limit = _flag(line, "limit", LIMIT_FLAGS)
    uncertain = _flag(line, "uncertain", UNCERTAIN_FLAG)
    reference = FIELD["reference"].of(line).strip()
    observer = FIELD["observer"].of(line).strip()
    if not observer:
        raise RecordError("observer code (columns 76-80) is blank")
    note = FIELD["note"].of(line).strip()
    dc_raw = FIELD["dc"].of(line).strip()
    dc_uncertain = dc_raw.endswith("/")
    dc_digits = dc_raw.rstrip("/")
    if dc_digits and not _DC.fullmatch(dc_digits):
        raise RecordError(f"degree of condensation {dc_raw!r} (columns 56-57) is not 0-9")
    tail = _number(line, "tail")
    if tail is not None and FIELD["tail_unit"].of(line) == "m":
        tail /= 60.0  # arcmin to degrees
    return Estimate(
        comet=comet, jd=calendar_jd(year, month, day), magnitude=magnitude, method=method,
        limit=bool(limit), uncertain=bool(uncertain), reference=reference, observer=observer,
        extinction_corrected=note == EXTINCTION_CORRECTED, note=note,
        aperture=_number(line, "aperture"), instrument=FIELD["instrument"].of(line).strip(),
        focal_ratio=_number(line, "focal_ratio", int), power=_number(line, "power", int),
        coma=_number(line, "coma"), coma_flag=FIELD["coma_flag"].of(line).strip(),
        dc=int(dc_digits) if dc_digits else None, dc_uncertain=dc_uncertain,
        tail=tail, tail_pa=_number(line, "tail_pa"),
        publication=FIELD["publication"].of(line).strip(), lineno=lineno,
    )  # fmt: skip


Source = Union[str, IO[str], IO[bytes], None]
Item = Union[Estimate, RecordError]


def _text(source: Any) -> tuple[str, IO[str], bool | None]:
    """(name, text stream, whether we opened it: True, we close it; None,
    a wrapper of ours over a stream we borrowed, to detach, not close)."""
    if hasattr(source, "read"):
        name = getattr(source, "name", "input")
        name = name if isinstance(name, str) else "input"
        if isinstance(source, io.TextIOBase):
            return name, source, False  # type: ignore[return-value]
        return name, io.TextIOWrapper(source, "utf-8", "quelmkit.icq-latin-1"), None
    if str(source) == "-":
        stdin = sys.stdin
        if stdin is None:
            raise OSError(9, "Bad file descriptor", "-")
        raw = getattr(stdin, "buffer", None)
        if raw is None:
            return "standard input", stdin, False
        return "standard input", io.TextIOWrapper(raw, "utf-8", "quelmkit.icq-latin-1"), None
    f = open(source, "rb")  # noqa: SIM115 -- closed by the stream
    return str(source), io.TextIOWrapper(f, "utf-8", "quelmkit.icq-latin-1"), True


def _latin1(error: UnicodeError) -> tuple[str, int]:
    # Bytes that are not UTF-8 are taken one by one as Latin-1, into which
    # every byte maps (an observer's name in an old 8-bit file).
    assert isinstance(error, UnicodeDecodeError)
    return error.object[error.start : error.end].decode("latin-1"), error.end


import codecs  # noqa: E402 -- registered right after its handler

codecs.register_error("quelmkit.icq-latin-1", _latin1)


class RecordStream:
    """The estimates of a source as they are read.  Iterating yields an
    Estimate for each good record and a RecordError for each malformed one
    (the first max_problems, then one MoreProblems counting the rest).
    Opening raises OSError."""

    def __init__(self, source: Source, max_line: int = MAX_LINE,
                 max_problems: int | None = MAX_PROBLEMS):  # fmt: skip
        self.name, self._file, self._owned = _text(source)
        self.max_line = max_line
        self.max_problems = max_problems
        self.lines = 0
        self.problems = 0
        self.estimates = 0

    def __enter__(self) -> RecordStream:  # noqa: PYI034 -- Self is 3.11+
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        if self._owned:
            self._file.close()
        elif self._owned is None and not self._file.closed:
            # A wrapper closes the stream under it when collected: standard
            # input would be closed for the next reader.
            self._file.detach()  # type: ignore[attr-defined]

    def _lines(self) -> Iterator[tuple[int, str | None, int]]:
        """(line number, the line or None when too long, its length)."""
        readline = self._file.readline
        lineno = 0
        while True:
            line = readline(self.max_line + 1)
            if not line:
                return
            lineno += 1
            if len(line) > self.max_line and not line.endswith("\n"):
                size = len(line)
                while True:  # count the rest through, never holding it
                    more = readline(self.max_line)
                    size += len(more)
                    if not more or more.endswith("\n"):
                        break
                yield lineno, None, size
                continue
            yield lineno, line.rstrip("\r\n"), len(line)

    def __iter__(self) -> Iterator[Item]:
        cap = self.max_problems
        for lineno, line, size in self._lines():
            self.lines = lineno
            if line is None:
                problem = RecordError(f"long line ({size} characters; a record is 80)", lineno)
            else:
                if not line.strip() or line.lstrip().startswith("#"):
                    continue
                try:
                    estimate = parse_record(line, lineno)
                except RecordError as exc:
                    problem = RecordError(terminal_text(exc.message), lineno)
                else:
                    self.estimates += 1
                    yield estimate
                    continue
            self.problems += 1
            if cap is None or self.problems <= cap:
                yield problem
        if cap is not None and self.problems > cap:
            yield MoreProblems(self.problems - cap)


def iter_records(source: Source, max_line: int = MAX_LINE,
                 max_problems: int | None = MAX_PROBLEMS) -> RecordStream:  # fmt: skip
    """Open ICQ records for reading as a stream: a path, "-" (standard
    input) or an open file."""
    return RecordStream(source, max_line, max_problems)


def read_records(source: Source) -> tuple[str, list[Estimate], list[RecordError]]:
    """(name of the source, estimates, problems) of a whole source."""
    found: list[Estimate] = []
    problems: list[RecordError] = []
    with iter_records(source) as stream:
        for item in stream:
            if isinstance(item, Estimate):
                found.append(item)
            else:
                problems.append(item)
    return stream.name, found, problems


def format_record(e: Estimate, designation_field: str) -> str:
    """An 80-column record of an estimate (the fields the fit reads, and the
    instrument), for writing test and sample files."""
    import math

    from ..sky.times import to_datetime64

    jd0 = math.floor(e.jd + 0.5) - 0.5  # 0h UT of the day
    frac = round(e.jd - jd0, 3)  # the three decimals written
    if frac >= 1:  # 23:59:59.9 is the next day's 0h
        jd0, frac = jd0 + 1, 0.0
    stamp = str(to_datetime64(jd0 + 0.25, "s"))  # YYYY-MM-DDT06:00:00
    y, mo, d = int(stamp[:4]), int(stamp[5:7]), int(stamp[8:10])
    day = d + frac
    chars = [" "] * RECORD_LENGTH

    def put(name: str, text: str) -> None:
        f = FIELD[name]
        width = f.last - f.first + 1
        chars[f.first - 1 : f.last] = list(text.rjust(width)[:width])

    chars[0:11] = list(designation_field.rjust(4).ljust(11)[:11])
    put("year", f"{y:04d}")
    put("month", f"{mo:02d}")
    put("day", f"{day:06.3f}")
    put("note", EXTINCTION_CORRECTED if e.extinction_corrected else e.note[:1])
    put("method", e.method)
    put("limit", "[" if e.limit else "")
    put("magnitude", f"{e.magnitude:4.1f}")
    put("uncertain", UNCERTAIN_FLAG if e.uncertain else "")
    chars[33:35] = list(e.reference.ljust(2)[:2])
    if e.aperture is not None:
        put("aperture", f"{e.aperture:5.1f}")
    put("instrument", e.instrument[:1])
    put("publication", e.publication)
    put("observer", e.observer)
    return "".join(chars)
