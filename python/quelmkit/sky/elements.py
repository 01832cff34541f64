"""Comet orbital elements in the Minor Planet Center's one-line format.

One comet per line, in fixed columns (1-based, inclusive):

{columns}

Every column between two fields, up to column {last_separator}, is blank; a
line that is shorter than {min_length} characters lacks elements proper.

The magnitude parameters give the total magnitude
m = H + 5 log10(delta) + 2.5 n log10(r).

Files are read as a stream, in bounded memory, the lines of each block
read parsed together (parse_block); lines end in LF, CR LF or a CR alone
(an old Mac file).  A line longer than MAX_LINE bytes, or one that does
not parse, is reported and skipped; a file whose first block is not text
is refused at once; a UTF-8 byte-order mark is dropped; a line that is not
UTF-8 is read as Windows-1252 (Latin-1 where that code has a gap), with
one warning per file.

The package's sample, data/comets.txt, holds the lines of the MPC comet
element files of 2026 September 22 and October 31, one line per comet (the
later elements where a comet is in both).
"""

from __future__ import annotations

import codecs
import difflib
import errno
import functools
import itertools
import math
import operator
import os
import re
import sys
import textwrap
from dataclasses import dataclass
from typing import (
    IO,
    TYPE_CHECKING,
    Any,
    Callable,
    Generator,
    Iterable,
    Iterator,
    NamedTuple,
    Sequence,
    Union,
)  # fmt: skip

import quelm3

from . import numerals

if TYPE_CHECKING:
    import numpy as np
    from numpy.typing import NDArray

SAMPLE = os.path.join(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data", "comets.txt"
)

ORBIT_TYPES = "CPDXIA"

# Bounds of the reader.  The format's lines are about 170 characters; a
# longer line is skipped unread, so memory stays under MAX_LINE + BLOCK bytes.
MAX_LINE = 4096  # bytes (characters for a text stream)
BLOCK = 65536  # bytes read at a time; the first block decides text or not
MAX_PROBLEMS = 20  # malformed lines reported one by one; the rest are counted
PARSE_CHUNK = 4096  # lines parse_lines parses together
# Fewer lines than this are parsed one by one: NumPy's fixed cost of a block
# (some 200 us) passes the 7 us a line saves at about 32 lines.
BLOCK_MIN_LINES = 32
NOT_TEXT_SHARE = 0.3  # control bytes (and, if not UTF-8, bytes >= 0x80) beyond this: binary


class ElementsError(ValueError):
    """A line that is not a valid comet element line."""

    def __init__(self, message: str, lineno: int | None = None):
        super().__init__(message)
        self.message = message
        self.lineno = lineno

    def __str__(self) -> str:
        if self.lineno is None:
            return self.message
        return f"line {self.lineno}: {self.message}"


class MoreProblems(ElementsError):
    """The malformed lines past the ones reported, counted: "and 7 more malformed lines"."""

    def __init__(self, count: int):
        super().__init__(f"and {count} more malformed line{'s' if count != 1 else ''}")
        self.count = count


class ElementsWarning(UserWarning):
    """Something about a source that is worth saying but skips nothing."""

    def __init__(self, message: str, lineno: int | None = None):
        super().__init__(message)
        self.message = message
        self.lineno = lineno

    def __str__(self) -> str:
        return self.message


class NotText(ElementsError, OSError):
    """A source that is not a text file: binary, UTF-16, a device of zeros.

    Both an ElementsError and an OSError, so that a caller that reports
    either reports this one; str() is the whole sentence, strerror the part
    after the source's name."""

    def __init__(self, source: str, reason: str):
        super().__init__(f"{source} is not a text file ({reason})")
        self.strerror = f"not a text file ({reason})"
        self.source = source
        self.reason = reason


class UnknownComet(LookupError):
    """A name or designation that matches no comet of the elements."""

    def __init__(self, query: str, closest: Sequence[str]):
        self.query = query
        self.closest = list(closest)
        text = f"no comet matches {query!r}"
        if self.closest:
            text += "; closest: " + ", ".join(self.closest)
        super().__init__(text)

    def __str__(self) -> str:
        return str(self.args[0])


@dataclass(frozen=True)
class Comet:
    designation: str  # as written, e.g. "1P", "3D-A", "C/2023 A3", "C/1947 X1-B"
    name: str  # "Halley", "" when the line names none
    label: str  # columns 103-158 as given, e.g. "1P/Halley"
    packed: str  # columns 1-12, stripped
    number: int | None  # periodic number
    orbit_type: str
    provisional: str | None  # unpacked provisional designation, "2023 A3"
    fragment: str  # upper-case fragment letters, "B" or "AA"; "" for none
    perihelion: tuple[int, int, float]  # year, month, day with fraction (TT)
    tp: float  # Julian day of perihelion passage (TT)
    q: float  # AU
    e: float
    peri: float  # degrees
    node: float  # degrees
    incl: float  # degrees
    epoch: tuple[int, int, int] | None  # epoch of osculation
    H: float | None  # absolute magnitude
    n: float | None  # slope parameter (activity index)
    reference: str
    lineno: int | None = None

    @property
    def regime(self) -> str:
        """Which kind of orbit the eccentricity makes."""
        if self.e < 1:
            return "elliptic"
        if self.e == 1:
            return "parabolic"
        return "hyperbolic"

    @property
    def perihelion_text(self) -> str:
        """Perihelion date as YYYY-MM-DD.dddd (TT)."""
        return "{:04d}-{:02d}-{:07.4f}".format(*self.perihelion)


# --- the columns ---------------------------------------------------------------


class Bounds(NamedTuple):
    """A field's range, low <= v <= high (< where open); called on a value
    or on a NumPy array of them, as the block reader does."""

    low: float = -math.inf
    high: float = math.inf
    low_open: bool = False
    high_open: bool = False

    def __call__(self, v: Any) -> Any:
        above = v > self.low if self.low_open else v >= self.low
        below = v < self.high if self.high_open else v <= self.high
        return above & below


class Column(NamedTuple):
    """One field of the element line."""

    name: str  # key of the parsed value
    first: int  # first column, 1-based
    last: int | None  # last column, inclusive; None: to the end of the line
    kind: str  # conversion: designation, whole, decimal, date or text
    required: bool  # the line must reach this field (a blank optional one is None)
    what: str  # the field in messages
    check: Bounds | None = None  # the value's range
    demand: str = ""  # what the message says of a value that fails the check
    doc: str = ""  # the field in the module's column list, if not `what`

    @property
    def span(self) -> str:
        if self.last is None:
            return f"{self.first}-"
        if self.last == self.first:
            return str(self.first)
        return f"{self.first}-{self.last}"


_ORBIT_TYPE_LIST = ", ".join(ORBIT_TYPES[:-1]) + " or " + ORBIT_TYPES[-1]

COLUMNS = (
    Column(
        "designation", 1, 12, "designation", True, "designation",
        doc="designation, packed: the periodic number in 1-4 (blank for none), the orbit "
        f"type {_ORBIT_TYPE_LIST} in 5, the provisional designation in 6-12 (for a "
        "numbered comet blank but for a fragment letter in 12, or two in 11-12)",
    ),
    Column("year", 15, 18, "whole", True, "perihelion year",
           doc="year of perihelion passage"),
    Column("month", 20, 21, "whole", True, "perihelion month",
           Bounds(1, 12), "is not 1 to 12", doc="month of perihelion passage"),
    Column("day", 23, 29, "decimal", True, "perihelion day",
           Bounds(0, 32, high_open=True), "is not 0 to 32",
           doc="day of perihelion passage (TT), with fraction"),
    Column("q", 31, 39, "decimal", True, "perihelion distance q",
           Bounds(0, low_open=True), "is not positive", doc="perihelion distance q, AU"),
    Column("e", 42, 49, "decimal", True, "eccentricity e",
           Bounds(0), "is negative"),
    Column("peri", 52, 59, "decimal", True, "argument of perihelion",
           Bounds(0, 360), "is not 0 to 360 degrees",
           doc="argument of perihelion, degrees (J2000.0)"),
    Column("node", 62, 69, "decimal", True, "longitude of the node",
           Bounds(0, 360), "is not 0 to 360 degrees",
           doc="longitude of the ascending node, degrees (J2000.0)"),
    Column("incl", 72, 79, "decimal", True, "inclination",
           Bounds(0, 180), "is not 0 to 180 degrees",
           doc="inclination, degrees (J2000.0)"),
    Column("epoch", 82, 89, "date", False, "epoch",
           doc="epoch of osculation YYYYMMDD"),
    Column("H", 92, 95, "decimal", False, "absolute magnitude H"),
    Column("n", 97, 100, "decimal", False, "slope parameter n"),
    Column("label", 103, 158, "text", False, "designation and name"),
    Column("reference", 160, None, "text", False, "reference"),
)  # fmt: skip


def _separator_columns(columns: Sequence[Column]) -> tuple[int, ...]:
    """The columns between two fields, which must be blank: a character there
    means the fields are out of place and would parse into wrong numbers.
    The column after free text is not one of them (a long name may run on)."""
    gaps: list[int] = []
    for left, right in zip(columns, columns[1:]):
        if left.kind != "text" and left.last is not None:
            gaps.extend(range(left.last + 1, right.first))
    return tuple(gaps)


_BLANK_COLUMNS = _separator_columns(COLUMNS)

# The elements proper end with the last required field; epoch, H, n, name
# and reference may be missing from a short line.
MIN_LENGTH = max(c.last for c in COLUMNS if c.required and c.last is not None)


def _column_list(columns: Sequence[Column]) -> str:
    lines = []
    for c in columns:
        doc = c.doc or c.what
        if not c.required:
            doc += " (may be blank)"
        lines.extend(
            textwrap.wrap(
                doc, width=76, initial_indent=f"    {c.span:<8}", subsequent_indent=" " * 12
            )
        )
    return "\n".join(lines)


if __doc__:
    __doc__ = __doc__.format(
        columns=_column_list(COLUMNS),
        last_separator=_BLANK_COLUMNS[-1],
        min_length=MIN_LENGTH,
    )


# --- converting the fields --------------------------------------------------------


# The fixed columns hold ASCII digits, a sign and a point (sky.numerals).
_decimal, _whole, _DIGITS = numerals.decimal, numerals.whole, numerals.DIGITS
# Columns 13-100 hold only numbers and blanks; a line with anything else
# there goes the slow way, which names the field.
_NUMERIC_CHARS = re.compile(r"[ 0-9.+-]*")
_NUMERIC_SPAN = (12, 100)  # 0-based slice of those columns


def _date(raw: str) -> tuple[int, int, int]:
    """YYYYMMDD in eight digits."""
    if len(raw) != 8 or not _DIGITS.fullmatch(raw):
        raise ValueError(raw)
    year, month, day = int(raw[:4]), int(raw[4:6]), int(raw[6:])
    if not (1 <= month <= 12 and 1 <= day <= 31):
        raise ValueError(raw)
    return year, month, day


_CENTURIES = {"I": 18, "J": 19, "K": 20, "L": 21}
_FRAGMENT_LETTERS = re.compile("[a-z]{1,2}")


def _packed_digit(ch: str) -> int | None:
    """0-9, then A-Z for 10-35 and a-z for 36-61, as in the packed forms."""
    if "0" <= ch <= "9":
        return int(ch)
    if "A" <= ch <= "Z":
        return ord(ch) - ord("A") + 10
    if "a" <= ch <= "z":
        return ord(ch) - ord("a") + 36
    return None


def unpack_provisional(packed: str) -> tuple[str, str]:
    """Unpack a 7-character provisional designation into ("2023 A3", fragment).

    The last character is "0", a lower-case fragment letter, or (for the
    minor-planet style of C/2014 UN271) the second upper-case letter.
    """
    if len(packed) != 7 or packed[0] not in _CENTURIES or not _DIGITS.fullmatch(packed[1:3]):
        raise ValueError(packed)
    year = _CENTURIES[packed[0]] * 100 + int(packed[1:3])
    half_month = packed[3]
    if not ("A" <= half_month <= "Z") or half_month == "I":
        raise ValueError(packed)
    high = _packed_digit(packed[4])
    if high is None or not "0" <= packed[5] <= "9":
        raise ValueError(packed)
    order = high * 10 + int(packed[5])
    last = packed[6]
    fragment = ""
    second = ""
    if last == "0":
        pass
    elif "a" <= last <= "z":
        fragment = last.upper()
    elif "A" <= last <= "Z":
        second = last
    else:
        raise ValueError(packed)
    if second:
        text = f"{year} {half_month}{second}{order if order else ''}"
    else:
        if order == 0:
            raise ValueError(packed)
        text = f"{year} {half_month}{order}"
    return text, fragment


def _designation(raw: str) -> tuple[str, int | None, str, str | None, str, str]:
    """Columns 1-12 -> (packed, number, orbit type, provisional, fragment,
    designation as written); ValueError if they are no packed designation."""
    number_text, orbit_type, provisional_text = raw[0:4], raw[4:5], raw[5:12]
    if orbit_type not in ORBIT_TYPES or not orbit_type:
        raise ValueError(raw)
    number = None
    if number_text.strip():
        if not _DIGITS.fullmatch(number_text) or int(number_text) == 0:
            raise ValueError(raw)
        number = int(number_text)
    provisional = None
    fragment = ""
    if number is not None and provisional_text[:5].strip() == "":
        # A numbered comet's fragment: one letter in column 12 ("      b" ->
        # 73P-B) or, past Z, two in 11-12 ("     aa" -> 73P-AA).
        tail = provisional_text[5:7].lstrip()
        if tail and not _FRAGMENT_LETTERS.fullmatch(tail):
            raise ValueError(raw)
        fragment = tail.upper()
        designation = f"{number}{orbit_type}"
    else:
        provisional, fragment = unpack_provisional(provisional_text)
        if number is not None:
            designation = f"{number}{orbit_type}"
        else:
            designation = f"{orbit_type}/{provisional}"
    if fragment:
        designation += "-" + fragment
    return raw.strip(), number, orbit_type, provisional, fragment, designation


_KINDS: dict[str, tuple[Callable[[str], Any], str]] = {
    "designation": (_designation, "is not a packed comet designation"),
    "whole": (_whole, "is not a whole number"),
    "decimal": (_decimal, "is not a number"),
    "date": (_date, "is not a date YYYYMMDD"),
    "text": (str.strip, ""),
}


def _blank_is_none(convert: Callable[[str], Any]) -> Callable[[str], Any]:
    def optional(raw: str) -> Any:
        return None if not raw or raw.isspace() else convert(raw)

    return optional


_SEPARATORS = operator.itemgetter(*(col - 1 for col in _BLANK_COLUMNS))
_SEPARATORS_BLANK = (" ",) * len(_BLANK_COLUMNS)
_SEPARATORS_END = _BLANK_COLUMNS[-1]
_CONVERTERS = tuple(
    _KINDS[c.kind][0] if c.required or c.kind == "text" else _blank_is_none(_KINDS[c.kind][0])
    for c in COLUMNS
)


def _walk(line: str, lineno: int | None) -> dict[str, Any]:
    """The values of the columns by name, converted and checked in column
    order; ElementsError for the first field that is wrong."""
    values: dict[str, Any] = {}
    for column, convert in zip(COLUMNS, _CONVERTERS):
        raw = line[column.first - 1 : column.last]
        where = f"{column.what} (columns {column.span})"
        try:
            value = convert(raw)
        except ValueError:
            raise ElementsError(f"{where} {raw!r} {_KINDS[column.kind][1]}", lineno) from None
        if column.check is not None and value is not None and not column.check(value):
            raise ElementsError(f"{where} {value!r} {column.demand}", lineno)
        values[column.name] = value
    return values


def _compile_fast_path(columns: Sequence[Column]) -> tuple[Callable[[str], Any], str]:
    """The walk of the table written out as one function, as namedtuple does
    for its class: without the loop and most calls a line costs half as much.
    It returns None (or raises ValueError) for any line it does not take,
    which _walk then reads and diagnoses.  It takes a subset of what _walk
    takes, with the same converters: whole numbers only as plain digits,
    decimals only if their sum is finite (so is each of them then)."""
    namespace: dict[str, Any] = {"_isfinite": math.isfinite}
    body, checks, decimals = [], [], []
    for i, c in enumerate(columns):
        convert = f"_convert{i}"
        namespace[convert] = _KINDS[c.kind][0]
        body.append(f"    raw = line[{c.first - 1}:{'' if c.last is None else c.last}]")
        if c.kind == "text":
            expr = "raw.strip()"
        elif c.kind == "decimal":
            expr = "float(raw)"
            decimals.append(c.name if c.required else f"({c.name} or 0.0)")
        elif c.kind == "whole":
            expr = f"int(raw) if raw.isdecimal() else {convert}(raw)"
        else:
            expr = f"{convert}(raw)"
        if not c.required and c.kind != "text":
            expr = f"{expr} if raw and not raw.isspace() else None"
        body.append(f"    {c.name} = {expr}")
        if c.check is not None:
            namespace[f"_check{i}"] = c.check
            checks.append(f"_check{i}({c.name})")
    checks.append(f"_isfinite({' + '.join(decimals)})")
    source = "\n".join(
        ["def _fast_fields(line):", *body, "    if " + " and ".join(checks) + ":"]
        + ["        return {" + ", ".join(f"{c.name!r}: {c.name}" for c in columns) + "}"]
    )
    exec(source, namespace)  # noqa: S102 -- the source is the table's, not the input's
    return namespace["_fast_fields"], source


_fast_fields, _FAST_SOURCE = _compile_fast_path(COLUMNS)


def _fields(line: str, lineno: int | None) -> dict[str, Any]:
    if len(line) < _SEPARATORS_END:
        line = line.ljust(_SEPARATORS_END)  # columns past the end count as blank
    if _SEPARATORS(line) != _SEPARATORS_BLANK:
        for col in _BLANK_COLUMNS:
            if line[col - 1] != " ":
                raise ElementsError(f"column {col} should be blank: fields out of place", lineno)
    values = None
    if _NUMERIC_CHARS.fullmatch(line, *_NUMERIC_SPAN):
        try:
            values = _fast_fields(line)
        except ValueError:
            pass
    return values if values is not None else _walk(line, lineno)


_NAME_IN_PARENTHESES = re.compile(r".*\((.+)\)")
_YEAR_FIRST = re.compile(r"\d{4} ")


def _name(label: str, designation: str) -> str:
    """The name from the label: "1P/Halley" -> "Halley",
    "C/1995 O1 (Hale-Bopp)" -> "Hale-Bopp", "A/2019 N2" -> ""."""
    if label.endswith(")"):
        m = _NAME_IN_PARENTHESES.fullmatch(label)
        if m:
            return m.group(1).strip()
    if "/" in label:
        _head, tail = label.split("/", 1)
        if not _YEAR_FIRST.match(tail):
            return tail.strip()
    return ""


def parse_line(line: str, lineno: int | None = None) -> Comet:
    """Parse one element line; raise ElementsError saying what is wrong."""
    line = line.rstrip("\r\n")
    if "\t" in line:
        raise ElementsError("tab character: the format is in fixed columns", lineno)
    if len(line) < MIN_LENGTH:
        raise ElementsError(
            f"short line ({len(line)} characters; the elements run to column {MIN_LENGTH})", lineno
        )
    v = _fields(line, lineno)
    packed, number, orbit_type, provisional, fragment, designation = v["designation"]
    year, month, day = v["year"], v["month"], v["day"]
    label = v["label"]
    # The frozen dataclass's __init__ sets its 20 fields one at a time, a
    # quarter of the cost of a line; the instance built from its dict is the
    # same value.
    comet = object.__new__(Comet)
    object.__setattr__(
        comet,
        "__dict__",
        {
            "designation": designation,
            "name": _name(label, designation),
            "label": label or designation,
            "packed": packed,
            "number": number,
            "orbit_type": orbit_type,
            "provisional": provisional,
            "fragment": fragment,
            "perihelion": (year, month, day),
            "tp": quelm3.jday(year, month, day, 0),
            "q": v["q"],
            "e": v["e"],
            "peri": v["peri"],
            "node": v["node"],
            "incl": v["incl"],
            "epoch": v["epoch"],
            "H": v["H"],
            "n": v["n"],
            "reference": v["reference"],
            "lineno": lineno,
        },
    )
    return comet


# --- many lines at once ---------------------------------------------------------
#
# The lines of a block as one array of bytes in the fixed columns of COLUMNS,
# each field checked and converted for every line in one NumPy pass.  A
# line the block pass does not take as plainly valid (not ASCII, a tab, too
# short, a character out of place, a field it cannot read or out of its
# range) is handed to parse_line, which reads it, or says what is wrong
# with it, as it always has: the block pass takes only lines parse_line
# takes, and gives the same Comet for each.


# The block pass holds columns 1 to the last blank separator of each line
# in an array of bytes; the texts past it (label, reference) are cut from
# the line itself.  NumPy is imported when a block is first parsed.
_BLOCK_WIDTH = _SEPARATORS_END
_SPACE, _PLUS, _MINUS, _POINT = (ord(c) for c in " +-.")
_SEPARATOR_INDEX = [col - 1 for col in _BLANK_COLUMNS]
# The text fields, cut from each line by the table's own columns.
_TEXT = {c.name: slice(c.first - 1, c.last) for c in COLUMNS if c.kind in ("designation", "text")}


# A field's digits make an integer below 10**15 and a power of ten up to
# 10**15: both exact doubles, so that one division is the correctly
# rounded value, the double float() reads from the text.
_MAX_DIGITS = 15
_NUMERIC = tuple(c for c in COLUMNS if c.kind in ("whole", "decimal", "date"))
assert all(c.last is not None and c.last - c.first < _MAX_DIGITS for c in _NUMERIC)
_POWERS = [float(10**k) for k in range(_MAX_DIGITS + 1)]
_SPANS = [(c.first - 1, c.last or 0) for c in _NUMERIC]  # 0-based slices
# The widest numeric field: the fields are stacked right-aligned in it.
_FIELD_WIDTH = max(last - first for first, last in _SPANS)
# Points a field's number may hold: numerals.DECIMAL one, WHOLE none.
_POINTS = [[1 if c.kind == "decimal" else 0] for c in _NUMERIC]


def _numbers(
    rows: NDArray[np.uint8], ok: NDArray[np.bool_]
) -> tuple[dict[str, Any], NDArray[np.bool_]]:
    """Each numeric field of every row converted (whole numbers and the
    epoch's digits as int64, decimals as float64; a blank optional field
    as NaN, the epoch as -1), and which rows the block pass takes: those
    whose every field is blanks around an optionally signed run of digits
    with at most one point (none in a whole number) and at least one digit,
    as numerals.DECIMAL and WHOLE take them, or blank where it may be.

    The fields are stacked, blanks in front, into one array (position in
    the field, field, row), so that each step runs over all of them."""
    import numpy as np

    count = rows.shape[1]
    chars = np.full((_FIELD_WIDTH, len(_NUMERIC), count), _SPACE, dtype=np.uint8)
    for f, (first, last) in enumerate(_SPANS):
        chars[_FIELD_WIDTH - (last - first) :, f] = rows[first:last]
    digit = (chars >= ord("0")) & (chars <= ord("9"))
    filled = chars != _SPACE
    starts = filled.copy()
    starts[1:] &= ~filled[:-1]
    minus = chars == _MINUS
    point = chars == _POINT
    signs = minus | (chars == ord("+"))
    blank = ~filled.any(axis=0)
    shaped = (
        ~(filled & ~(digit | signs | point)).any(axis=0)
        & (starts.sum(axis=0) == 1)  # one run of characters, no blank within
        & ~(signs & ~starts).any(axis=0)  # a sign only in front
        & (point.sum(axis=0) <= np.array(_POINTS))
        & digit.any(axis=0)
    )  # fmt: skip
    # The digits as one integer (Horner's rule along the field), and how
    # many of them follow the point.
    whole = np.zeros(shaped.shape, dtype=np.int64)
    after = np.zeros(shaped.shape, dtype=np.int64)
    past_point = np.zeros(shaped.shape, dtype=bool)
    for j in range(_FIELD_WIDTH):
        whole = np.where(digit[j], whole * 10 + (chars[j] - ord("0")), whole)
        after += digit[j] & past_point
        past_point |= point[j]
    negative = minus.any(axis=0)
    decimal = np.where(negative, -1.0, 1.0) * (whole / np.array(_POWERS)[after])  # "-0.0" is -0.0
    whole = np.where(negative, -whole, whole)
    values: dict[str, Any] = {}
    for f, c in enumerate(_NUMERIC):
        if c.kind == "date":
            # Eight digits (_date); month and day checked below.
            first, last = _SPANS[f]
            shaped[f] &= digit[_FIELD_WIDTH - (last - first) :, f].all(axis=0)
        ok &= shaped[f] if c.required else shaped[f] | blank[f]
        v = decimal[f] if c.kind == "decimal" else whole[f]
        if c.check is not None:
            ok &= c.check(v) | blank[f]
        values[c.name] = np.where(blank[f], np.nan, v) if c.kind == "decimal" else v
        if c.kind == "date":
            month, day = v // 100 % 100, v % 100
            ok &= blank[f] | ((month >= 1) & (month <= 12) & (day >= 1) & (day <= 31))
            values[c.name] = np.where(blank[f], -1, v)
    return values, ok


@functools.lru_cache(maxsize=None)
def _lookup(chars: str, values: tuple[int, ...] = ()) -> NDArray[np.int64]:
    """A table from byte to the value of each of `chars` (its index, or
    the value given), -1 for any other byte."""
    import numpy as np

    table = np.full(256, -1, dtype=np.int64)
    table[[ord(c) for c in chars]] = values or range(len(chars))
    return table


_HALF_MONTHS = "ABCDEFGHJKLMNOPQRSTUVWXYZ"
_PACKED_DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
_FRAGMENTS = "0abcdefghijklmnopqrstuvwxyz"  # "0": none


def _designations(rows: NDArray[np.uint8], packed: list[str]) -> list[Any]:
    """_designation of columns 1-12 of each row, unpacked for all
    rows at once in the two shapes nearly every comet has: a periodic
    number with no provisional designation (and at most one fragment
    letter), or a provisional designation without a number (its last
    character "0" or a fragment letter).  None for a row of any other
    shape, left to _designation."""
    import numpy as np

    field = rows[:12]
    century = _lookup("".join(_CENTURIES), tuple(_CENTURIES.values()))[field[5]]
    high = _lookup(_PACKED_DIGITS)[field[9]]
    digit = field.astype(np.int64) - ord("0")
    is_digit = (digit >= 0) & (digit <= 9)
    blank = field == _SPACE
    kind = _lookup(ORBIT_TYPES)[field[4]]
    number = ((digit[0] * 10 + digit[1]) * 10 + digit[2]) * 10 + digit[3]
    fragment = _lookup(_FRAGMENTS)[field[11]]
    numbered = (
        is_digit[:4].all(axis=0) & (number != 0) & (kind >= 0) & blank[5:11].all(axis=0)
        & (blank[11] | (fragment > 0))
    )  # fmt: skip
    year = century * 100 + digit[6] * 10 + digit[7]
    order = high * 10 + digit[10]
    provisional = (
        blank[:4].all(axis=0) & (kind >= 0) & (century >= 0) & is_digit[6:8].all(axis=0)
        & (_lookup(_HALF_MONTHS)[field[8]] >= 0) & (high >= 0) & is_digit[10] & (order > 0)
        & (fragment >= 0)
    )  # fmt: skip
    types = ORBIT_TYPES
    letters = " ABCDEFGHIJKLMNOPQRSTUVWXYZ"  # fragment value -> its letter
    out: list[Any] = [None] * len(packed)
    rows_n = np.flatnonzero(numbered)
    for i, n, k, f in zip(rows_n.tolist(), number[rows_n].tolist(), kind[rows_n].tolist(),
                          np.where(blank[11, rows_n], 0, fragment[rows_n]).tolist()):  # fmt: skip
        letter = letters[f].strip()
        designation = f"{n}{types[k]}" + (f"-{letter}" if letter else "")
        out[i] = (packed[i], n, types[k], None, letter, designation)
    rows_p = np.flatnonzero(provisional)
    half = field[8, rows_p].tobytes().decode("ascii")
    for i, y, h, o, k, f in zip(rows_p.tolist(), year[rows_p].tolist(), half,
                                order[rows_p].tolist(), kind[rows_p].tolist(),
                                fragment[rows_p].tolist()):  # fmt: skip
        text = f"{y} {h}{o}"
        letter = letters[f].strip()
        designation = f"{types[k]}/{text}" + (f"-{letter}" if letter else "")
        out[i] = (packed[i], None, types[k], text, letter, designation)
    return out


def parse_block(lines: Sequence[str], linenos: Sequence[int | None]) -> list[Comet | ElementsError]:
    """For each line (without its line end), the Comet it holds or the
    ElementsError that parse_line raises for it, with its line number."""
    result: list[Comet | ElementsError | None] = [None] * len(lines)
    fast = [
        i
        for i, line in enumerate(lines)
        if len(line) >= MIN_LENGTH
        and line.isascii()
        and "\t" not in line
        and not line.endswith(("\r", "\n"))
    ]
    if len(fast) < BLOCK_MIN_LINES:
        fast = []  # a pipe's few lines: NumPy's set-up would cost more than it saves
    taken: list[int] = []
    if fast:
        import numpy as np

        width = _BLOCK_WIDTH
        text = "".join([lines[i][:width].ljust(width) for i in fast]).encode("ascii")
        # A column of the format per row of the array: each field's test
        # then runs along the lines, not along a few characters.
        rows = np.frombuffer(text, dtype=np.uint8).reshape(len(fast), width).T.copy()
        ok = (rows[_SEPARATOR_INDEX] == _SPACE).all(axis=0)
        values, ok = _numbers(rows, ok)
        keep = np.flatnonzero(ok)
        taken = [fast[k] for k in keep.tolist()]
        at = _TEXT["designation"]
        designations = _designations(rows[:, keep], [lines[i][at].strip() for i in taken])
        _comets(
            lines, linenos, taken, {k: v[keep] for k, v in values.items()}, designations, result
        )
    for i, line in enumerate(lines):
        if result[i] is None:
            try:
                result[i] = parse_line(line, linenos[i])
            except ElementsError as exc:
                result[i] = exc
    return result  # type: ignore[return-value]  # every slot filled


def _comets(
    lines: Sequence[str],
    linenos: Sequence[int | None],
    taken: list[int],
    values: dict[str, Any],
    designations: list[Any],
    result: list[Comet | ElementsError | None],
) -> None:
    """The Comets of the lines taken, into their slots of `result`; a line
    whose designation does not unpack is left for parse_line."""
    from .. import vec  # the same jday, over arrays

    year, month, day = values["year"], values["month"], values["day"]
    tp = vec.jday(year, month, day, 0).tolist()
    epoch = [
        None if e < 0 else (e // 10000, e // 100 % 100, e % 100) for e in values["epoch"].tolist()
    ]
    optional = {name: [None if v != v else v for v in values[name].tolist()] for name in ("H", "n")}
    columns = zip(
        taken, tp, year.tolist(), month.tolist(), day.tolist(), values["q"].tolist(),
        values["e"].tolist(), values["peri"].tolist(), values["node"].tolist(),
        values["incl"].tolist(), epoch, optional["H"], optional["n"], designations,
    )  # fmt: skip
    unpack, name_of = _designation, _name
    new, setattr_ = object.__new__, object.__setattr__
    at_designation, at_label, at_reference = (
        _TEXT[k] for k in ("designation", "label", "reference")
    )
    for i, tp_i, y, m, d, q, e, peri, node, incl, ep, H, n, designated in columns:
        line = lines[i]
        if designated is None:
            try:
                designated = unpack(line[at_designation])
            except ValueError:
                continue
        packed, number, orbit_type, provisional, fragment, designation = designated
        label = line[at_label].strip()
        comet = new(Comet)
        # As parse_line builds it: the instance from its dict.
        setattr_(
            comet,
            "__dict__",
            {
                "designation": designation,
                "name": name_of(label, designation),
                "label": label or designation,
                "packed": packed,
                "number": number,
                "orbit_type": orbit_type,
                "provisional": provisional,
                "fragment": fragment,
                "perihelion": (y, m, d),
                "tp": tp_i,
                "q": q,
                "e": e,
                "peri": peri,
                "node": node,
                "incl": incl,
                "epoch": ep,
                "H": H,
                "n": n,
                "reference": line[at_reference].strip(),
                "lineno": linenos[i],
            },
        )
        result[i] = comet


# --- reading a source -----------------------------------------------------------------

Source = Union[None, str, "os.PathLike[str]", IO[str], IO[bytes]]
Item = Union[Comet, ElementsError, ElementsWarning]

_BOM = b"\xef\xbb\xbf"
# Control bytes that text does not hold: all below 0x20 but backspace, tab,
# line feed, vertical tab, form feed, carriage return and escape; and DEL.
_CONTROL_BYTES = re.compile(rb"[\x00-\x07\x0e-\x1a\x1c-\x1f\x7f]")
_CONTROL_CHARS = re.compile("[\x00-\x07\x0e-\x1a\x1c-\x1f\x7f]")
_HIGH_BYTES = re.compile(rb"[\x80-\xff]")


def _windows_1252_gap(error: UnicodeError) -> tuple[str, int]:
    """The five bytes Windows-1252 leaves undefined, read as Latin-1."""
    assert isinstance(error, UnicodeDecodeError)
    return error.object[error.start : error.end].decode("latin-1"), error.end


codecs.register_error("quelmkit.latin-1", _windows_1252_gap)


def _not_text(block: bytes | str) -> str | None:
    """Why the first block of a source is not text, or None if it is."""
    if isinstance(block, str):
        if "\0" in block:
            return f"a NUL character at offset {block.index(chr(0))}"
        controls = len(_CONTROL_CHARS.findall(block))
        if controls > NOT_TEXT_SHARE * len(block):
            return f"{controls} of its first {len(block)} characters are control characters"
        return None
    if block[:2] in (b"\xff\xfe", b"\xfe\xff"):
        return "UTF-16 or UTF-32: save it as UTF-8"
    if b"\0" in block:
        return f"a NUL byte at offset {block.index(0)}"
    odd = len(_CONTROL_BYTES.findall(block))
    try:
        codecs.getincrementaldecoder("utf-8")().decode(block, final=False)
    except UnicodeDecodeError:
        odd += len(_HIGH_BYTES.findall(block))  # not UTF-8: count them against it
    if odd > NOT_TEXT_SHARE * len(block):
        return f"{odd} of its first {len(block)} bytes are not text"
    return None


def _open(source: Source) -> tuple[str, Any, bool]:
    """(name, file, whether we opened it) for a source."""
    if source is None:
        return "sample elements", open(SAMPLE, "rb", buffering=0), True
    if hasattr(source, "read"):
        name = getattr(source, "name", "input")
        return (name if isinstance(name, str) else "input"), source, False
    if str(source) == "-":
        stdin = sys.stdin
        if stdin is None:  # started with standard input closed
            raise OSError(errno.EBADF, os.strerror(errno.EBADF), "-")
        return "standard input", getattr(stdin, "buffer", stdin), False
    return str(source), open(source, "rb", buffering=0), True


def _one_newline(blocks: Iterable[Any]) -> Iterator[Any]:
    """The blocks with every line end, CR LF, CR alone or LF, made one LF,
    so that a file from any system reads line by line with the right line
    numbers.  A CR that ends a block waits for the next, which may start
    with its LF."""
    held: Any = None
    for block in blocks:
        cr: Any = "\r" if isinstance(block, str) else b"\r"
        lf: Any = "\n" if isinstance(block, str) else b"\n"
        if held:
            block = held + block
            held = None
        if block.endswith(cr):
            block, held = block[:-1], cr
        if cr in block:
            block = block.replace(cr + lf, lf).replace(cr, lf)
        yield block
    if held:
        yield b"\n" if isinstance(held, bytes) else "\n"


class ElementStream:
    """The comets of a source as they are read, with the problems among them.

    Iterating yields, in the order of the lines: a Comet for each good line,
    an ElementsError for each malformed one (the first `max_problems`; then
    one MoreProblems at the end counts the rest), and an ElementsWarning the
    first time a line is not UTF-8.  Blank lines and lines starting with #
    are skipped.  Opening raises OSError (a missing file, a directory);
    iterating raises NotText at once if the first block of the source is
    not text, and OSError if reading fails.  Memory stays under
    max_line + BLOCK bytes whatever the size of the source: a FIFO, a pipe
    or a terminal is read as a stream."""

    def __init__(
        self,
        source: Source = None,
        max_line: int = MAX_LINE,
        max_problems: int | None = MAX_PROBLEMS,
    ):
        self.name, self._file, self._owned = _open(source)
        self.max_line = max_line
        self.max_problems = max_problems
        self.lines = 0  # lines read so far
        self.problems = 0  # malformed lines so far, reported or not
        self.not_utf8: int | None = None  # number of the first line that is not UTF-8
        self._unit = "bytes"
        self._items = self._read()

    def __iter__(self) -> Iterator[Item]:
        return self._items

    def __next__(self) -> Item:
        return next(self._items)

    def __enter__(self) -> ElementStream:  # noqa: PYI034 -- Self is 3.11+
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        self._items.close()
        if self._owned:
            self._file.close()

    def _blocks(self) -> Iterator[bytes | str]:
        # read1 returns what one read of a pipe or terminal brings, not
        # waiting for a whole block; a plain file opened unbuffered reads
        # a block per call already.
        read = getattr(self._file, "read1", None) or self._file.read
        while True:
            block = read(BLOCK)
            if not block:
                return
            yield block

    def _read(self) -> Generator[Item, None, None]:
        try:
            yield from self._items_of(self._lines())
        finally:
            if self._owned:
                self._file.close()

    def _lines(self) -> Iterator[list[tuple[int, Any, int]]]:
        """The lines of each block read, as lists of (line number, the line
        without its newline, or None if it is longer than max_line, and its
        length); a long line is counted through, never held whole.  A list
        holds what one read brought, so a pipe's lines come as they are
        written."""
        blocks = self._blocks()
        first: Any = next(blocks, None)  # str or bytes, as the source gives
        if first is None:
            return
        while len(first) < 4:  # enough to see a byte-order mark
            more = next(blocks, None)
            if more is None:
                break
            first += more
        reason = _not_text(first)
        if reason is not None:
            raise NotText(self.name, reason)
        newline: Any
        hash_: Any
        empty: Any
        bom: Any
        if isinstance(first, str):
            newline, hash_, empty, bom = "\n", "#", "", "\ufeff"
            self._unit = "characters"
        else:
            newline, hash_, empty, bom = b"\n", b"#", b"", _BOM
        if first.startswith(bom):
            first = first[len(bom) :]
        blocks = _one_newline(itertools.chain((first,), blocks))
        limit = self.max_line
        lineno = 0
        pending = empty  # the start of a line that runs on into the next block
        skipping = -1  # length so far of a line past the limit; -1: in none
        comment = False  # that line starts with #
        for block in blocks:
            parts = block.split(newline)
            batch: list[tuple[int, Any, int]] = []
            for part in parts[:-1]:  # each of these ends a line
                lineno += 1
                if skipping >= 0:
                    if not comment:
                        batch.append((lineno, None, skipping + len(part)))
                    skipping = -1
                    continue
                if pending:
                    part, pending = pending + part, empty
                if len(part) <= limit:
                    batch.append((lineno, part, len(part)))
                elif not part.lstrip().startswith(hash_):
                    batch.append((lineno, None, len(part)))
            if batch:
                yield batch
            if skipping >= 0:
                skipping += len(parts[-1])
            else:
                pending += parts[-1]
                if len(pending) > limit:
                    skipping, comment = len(pending), pending.lstrip().startswith(hash_)
                    pending = empty
        if skipping >= 0 and not comment:
            yield [(lineno + 1, None, skipping)]
        elif skipping < 0 and pending:
            yield [(lineno + 1, pending, len(pending))]

    def _items_of(self, batches: Iterator[list[tuple[int, Any, int]]]) -> Iterator[Item]:
        cap = self.max_problems
        for batch in batches:
            # Per line, in order: its number and a problem or a warning, or
            # its place among the lines the block parses.
            entries: list[tuple[int, Any]] = []
            texts: list[str] = []
            numbers: list[int | None] = []
            for lineno, line in self._decoded(batch, entries):
                stripped = line.lstrip()
                if stripped and stripped[0] != "#":  # not blank, not a comment
                    entries.append((lineno, len(texts)))
                    texts.append(line)
                    numbers.append(lineno)
            parsed = parse_block(texts, numbers) if texts else []
            self.lines = batch[-1][0]  # the block is read
            if len(parsed) == len(entries) and all(type(c) is Comet for c in parsed):
                yield from parsed  # the common block: comets only
                continue
            for _lineno, what in entries:
                item = parsed[what] if isinstance(what, int) else what
                if isinstance(item, (Comet, ElementsWarning)):
                    yield item
                    continue
                self.problems += 1
                if cap is None or self.problems <= cap:
                    yield item
        if cap is not None and self.problems > cap:
            yield MoreProblems(self.problems - cap)

    def _decoded(
        self, batch: list[tuple[int, Any, int]], entries: list[tuple[int, Any]]
    ) -> Iterator[tuple[int, str]]:
        """(line number, text) of each line of the batch that is read; a
        long line, and the warning at the first that is not UTF-8, go into
        `entries` in their place."""
        if isinstance(batch[0][1], bytes) and all(raw is not None for _, raw, _ in batch):
            # UTF-8 never holds a line feed within a character: the lines
            # joined decode as each would, or one of them is not UTF-8.
            try:
                texts = b"\n".join([raw for _, raw, _ in batch]).decode("utf-8")
            except UnicodeDecodeError:
                pass
            else:
                yield from zip([n for n, _, _ in batch], texts.split("\n"))
                return
        for lineno, raw, size in batch:
            if raw is None:
                entries.append((lineno, self._long_line(lineno, size)))
                continue
            if isinstance(raw, bytes):
                try:
                    line = raw.decode("utf-8")
                except UnicodeDecodeError:
                    line = raw.decode("cp1252", "quelmkit.latin-1")
                    if self.not_utf8 is None:
                        self.not_utf8 = lineno
                        entries.append((lineno, self._not_utf8_warning(lineno)))
            else:
                line = raw
            yield lineno, line

    def _long_line(self, lineno: int, size: int) -> ElementsError:
        return ElementsError(
            f"long line ({size} {self._unit}; lines are read up to {self.max_line})", lineno
        )

    @staticmethod
    def _not_utf8_warning(lineno: int) -> ElementsWarning:
        return ElementsWarning(
            f"is not UTF-8: line {lineno} and any like it are read as Windows-1252 (Latin-1)",
            lineno,
        )


def iter_elements(
    source: Source = None, max_line: int = MAX_LINE, max_problems: int | None = MAX_PROBLEMS
) -> ElementStream:
    """Open element lines for reading as a stream: a path, "-" (standard
    input), an open binary or text file, or the bundled sample (None).
    The name of the source is the stream's .name; see ElementStream for
    what iterating yields and raises."""
    return ElementStream(source, max_line, max_problems)


def parse_lines(lines: Iterable[str]) -> tuple[list[Comet], list[ElementsError]]:
    """Parse every line; blank lines and lines starting with # are skipped.
    Returns the comets and the errors of the lines that did not parse."""
    comets: list[Comet] = []
    problems: list[ElementsError] = []
    numbered = enumerate(lines, 1)
    while True:
        read = list(itertools.islice(numbered, PARSE_CHUNK))
        if not read:
            return comets, problems
        chunk = [
            (lineno, line.rstrip("\r\n"))
            for lineno, line in read
            if line.strip() and not line.lstrip().startswith("#")
        ]
        for item in parse_block([line for _, line in chunk], [n for n, _ in chunk]):
            (comets if isinstance(item, Comet) else problems).append(item)  # type: ignore[arg-type]


def read_elements(source: Source = None) -> tuple[str, list[Comet], list[ElementsError]]:
    """Read element lines from a path, "-" (standard input), an open file,
    or the bundled sample (None).  Returns (name of the source, comets,
    errors of the malformed lines: the first MAX_PROBLEMS, then one
    MoreProblems).  OSError passes through, NotText among them; the warning
    that a file is not UTF-8 is left to iter_elements."""
    comets: list[Comet] = []
    problems: list[ElementsError] = []
    with iter_elements(source) as stream:
        for item in stream:
            if isinstance(item, Comet):
                comets.append(item)
            elif isinstance(item, ElementsError):
                problems.append(item)
    return stream.name, comets, problems


class OnePerDesignation:
    """One comet per designation, kept as the comets stream in: where files
    of elements are put together, the elements of the latest epoch (of the
    later line, on the same epoch) stand for the comet.  Memory grows with
    the designations, not the lines: a file of a million copies of one line
    keeps one comet."""

    def __init__(self) -> None:
        # designation -> [position of the kept line, the comet, lines seen]
        self._kept: dict[str, list[Any]] = {}
        self._added = 0

    def add(self, comet: Comet) -> None:
        position = self._added
        self._added += 1
        entry = self._kept.get(comet.designation)
        if entry is None:
            self._kept[comet.designation] = [position, comet, 1]
            return
        entry[2] += 1
        if (comet.epoch or (0, 0, 0)) >= (entry[1].epoch or (0, 0, 0)):
            entry[0], entry[1] = position, comet

    @property
    def dropped(self) -> int:
        """Lines whose comet another line of its designation stands for."""
        return self._added - len(self._kept)

    @property
    def repeated(self) -> list[str]:
        """The designations of more than one line, in the order they first came."""
        return [d for d, entry in self._kept.items() if entry[2] > 1]

    def comets(self) -> list[Comet]:
        """The comets kept, in the order of their lines."""
        return [entry[1] for entry in sorted(self._kept.values(), key=operator.itemgetter(0))]


def _key(text: str) -> str:
    """Case, spaces and the quote marks of names like `Oumuamua do not count."""
    return re.sub(r"[\s`'\u2018\u2019]", "", text).casefold()


def select(comets: Sequence[Comet], query: str) -> list[Comet]:
    """The comets that a designation or name picks, case-insensitively:
    "1P", "1p/halley", "Halley", "C/2023 A3", "3D" (all its fragments),
    "Tsuchinshan" (part of a name), or the packed form "CK23A030".
    Raises UnknownComet, naming the closest designations, when none does."""
    key = _key(query)
    if not key:
        raise UnknownComet(query, [])
    rules: tuple[Callable[[Comet], object], ...] = (
        lambda c: key in (_key(c.designation), _key(c.label), _key(c.packed)),
        lambda c: c.provisional is not None and key == _key(c.provisional),
        lambda c: c.fragment and key == _key(c.designation.rsplit("-", 1)[0]),
        lambda c: bool(c.name) and key == _key(c.name),
        lambda c: bool(c.name) and key in _key(c.name),
    )
    for rule in rules:
        found = [c for c in comets if rule(c)]
        if found:
            return found
    raise UnknownComet(query, closest(comets, query))


def closest(comets: Sequence[Comet], query: str, count: int = 3) -> list[str]:
    """Designations of the comets whose designation or name is most like
    the query."""
    keys: dict[str, str] = {}
    for c in comets:
        for text in (c.designation, c.name, c.label):
            if text:
                keys.setdefault(_key(text), c.designation)
    near = difflib.get_close_matches(_key(query), list(keys), n=6, cutoff=0.3)
    found: list[str] = []
    for k in near:
        if keys[k] not in found:
            found.append(keys[k])
    return found[:count]
