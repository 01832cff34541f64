"""Comet orbital elements in the Minor Planet Center's one-line format.

One comet per line, in fixed columns (1-based, inclusive):

    1-4     periodic comet number (blank for a comet with no number)
    5       orbit type: C, P, D, X, I or A
    6-12    provisional designation in packed form; for a numbered comet
            blank but for a fragment letter in column 12
    15-18   year of perihelion passage       20-21  month
    23-29   day of perihelion passage (TT), with fraction
    31-39   perihelion distance q, AU
    42-49   eccentricity e
    52-59   argument of perihelion, degrees (J2000.0)
    62-69   longitude of the ascending node, degrees (J2000.0)
    72-79   inclination, degrees (J2000.0)
    82-89   epoch of osculation YYYYMMDD (may be blank)
    92-95   absolute magnitude H         97-100  slope parameter n
    103-158 designation and name          160-   reference

The magnitude parameters give the total magnitude
m = H + 5 log10(delta) + 2.5 n log10(r).

The package's sample, data/comets.txt, holds the lines of the MPC comet
element files of 2026 September 22 and October 31, one line per comet (the
later elements where a comet is in both).
"""

from __future__ import annotations

import difflib
import io
import math
import os
import re
import sys
from dataclasses import dataclass
from typing import IO, Iterable, Sequence, Union

import quelm3

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "comets.txt")

ORBIT_TYPES = "CPDXIA"

# The columns that separate the fields; a character there means the line's
# fields are out of place, which would otherwise parse into wrong numbers.
_BLANK_COLUMNS = (13, 14, 19, 22, 30, 40, 41, 50, 51, 60, 61, 70, 71, 80, 81, 90, 91, 96, 101, 102)

# The elements proper end with the inclination; epoch, H, n, name and
# reference may be missing from a short line.
MIN_LENGTH = 79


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
        return self.args[0]


@dataclass(frozen=True)
class Comet:
    designation: str  # as written, e.g. "1P", "3D-A", "C/2023 A3", "C/1947 X1-B"
    name: str  # "Halley", "" when the line names none
    label: str  # columns 103-158 as given, e.g. "1P/Halley"
    packed: str  # columns 1-12, stripped
    number: int | None  # periodic number
    orbit_type: str
    provisional: str | None  # unpacked provisional designation, "2023 A3"
    fragment: str  # upper-case fragment letter, "" for none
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


def _field(line: str, first: int, last: int) -> str:
    return line[first - 1 : last]


def _number(line: str, first: int, last: int, what: str, lineno: int | None) -> float:
    text = _field(line, first, last).strip()
    try:
        value = float(text)
    except ValueError:
        value = float("nan")
    if not text or not math.isfinite(value):
        raise ElementsError(
            f"{what} (columns {first}-{last}) {_field(line, first, last)!r} is not a number",
            lineno,
        )
    return value


def _optional_number(
    line: str, first: int, last: int, what: str, lineno: int | None
) -> float | None:
    if not _field(line, first, last).strip():
        return None
    return _number(line, first, last, what, lineno)


def _integer(line: str, first: int, last: int, what: str, lineno: int | None) -> int:
    text = _field(line, first, last).strip()
    if not re.fullmatch(r"[+-]?\d+", text):
        raise ElementsError(
            f"{what} (columns {first}-{last}) {_field(line, first, last)!r} is not a whole number",
            lineno,
        )
    return int(text)


_CENTURIES = {"I": 18, "J": 19, "K": 20, "L": 21}


def _packed_digit(ch: str) -> int | None:
    """0-9, then A-Z for 10-35 and a-z for 36-61, as in the packed forms."""
    if ch.isdigit():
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
    if len(packed) != 7 or packed[0] not in _CENTURIES or not packed[1:3].isdigit():
        raise ValueError(packed)
    year = _CENTURIES[packed[0]] * 100 + int(packed[1:3])
    half_month = packed[3]
    if not ("A" <= half_month <= "Z") or half_month == "I":
        raise ValueError(packed)
    high = _packed_digit(packed[4])
    if high is None or not packed[5].isdigit():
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


def _designation(line: str, lineno: int | None):
    raw = _field(line, 1, 12)
    number_text, orbit_type, provisional_text = raw[0:4], raw[4:5], raw[5:12]
    bad = ElementsError(
        f"designation (columns 1-12) {raw!r} is not a packed comet designation", lineno
    )
    if orbit_type not in ORBIT_TYPES or not orbit_type:
        raise bad
    number = None
    if number_text.strip():
        if not number_text.isdigit() or int(number_text) == 0:
            raise bad
        number = int(number_text)
    provisional = None
    fragment = ""
    if number is not None and provisional_text[:6].strip() == "":
        tail = provisional_text[6]
        if tail == " ":
            pass
        elif "a" <= tail <= "z":
            fragment = tail.upper()
        else:
            raise bad
        designation = f"{number}{orbit_type}"
    else:
        try:
            provisional, fragment = unpack_provisional(provisional_text)
        except ValueError:
            raise bad from None
        if number is not None:
            designation = f"{number}{orbit_type}"
        else:
            designation = f"{orbit_type}/{provisional}"
    if fragment:
        designation += "-" + fragment
    return raw.strip(), number, orbit_type, provisional, fragment, designation


def _name(label: str, designation: str) -> str:
    """The name from columns 103-158: "1P/Halley" -> "Halley",
    "C/1995 O1 (Hale-Bopp)" -> "Hale-Bopp", "A/2019 N2" -> ""."""
    m = re.fullmatch(r".*\((.+)\)", label)
    if m:
        return m.group(1).strip()
    if "/" in label:
        _head, tail = label.split("/", 1)
        if not re.match(r"\d{4} ", tail):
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
    for col in _BLANK_COLUMNS:
        if col <= len(line) and line[col - 1] != " ":
            raise ElementsError(f"column {col} should be blank: fields out of place", lineno)
    packed, number, orbit_type, provisional, fragment, designation = _designation(line, lineno)

    year = _integer(line, 15, 18, "perihelion year", lineno)
    month = _integer(line, 20, 21, "perihelion month", lineno)
    if not 1 <= month <= 12:
        raise ElementsError(f"perihelion month (columns 20-21) {month} is not 1 to 12", lineno)
    day = _number(line, 23, 29, "perihelion day", lineno)
    if not 0 <= day < 32:
        raise ElementsError(f"perihelion day (columns 23-29) {day!r} is not 0 to 32", lineno)
    q = _number(line, 31, 39, "perihelion distance q", lineno)
    if not q > 0:
        raise ElementsError(f"perihelion distance q (columns 31-39) {q!r} is not positive", lineno)
    e = _number(line, 42, 49, "eccentricity e", lineno)
    if not e >= 0:
        raise ElementsError(f"eccentricity e (columns 42-49) {e!r} is negative", lineno)
    angles = []
    for first, last, what, top in (
        (52, 59, "argument of perihelion", 360),
        (62, 69, "longitude of the node", 360),
        (72, 79, "inclination", 180),
    ):
        value = _number(line, first, last, what, lineno)
        if not 0 <= value <= top:
            raise ElementsError(
                f"{what} (columns {first}-{last}) {value!r} is not 0 to {top} degrees", lineno
            )
        angles.append(value)
    peri, node, incl = angles

    epoch = None
    epoch_text = _field(line, 82, 89)
    if epoch_text.strip():
        m = re.fullmatch(r"(\d{4})(\d\d)(\d\d)", epoch_text)
        if not m or not (1 <= int(m.group(2)) <= 12 and 1 <= int(m.group(3)) <= 31):
            raise ElementsError(
                f"epoch (columns 82-89) {epoch_text!r} is not a date YYYYMMDD", lineno
            )
        epoch = (int(m.group(1)), int(m.group(2)), int(m.group(3)))
    H = _optional_number(line, 92, 95, "absolute magnitude H", lineno)
    n = _optional_number(line, 97, 100, "slope parameter n", lineno)
    label = _field(line, 103, 158).strip()
    reference = line[159:].strip()
    name = _name(label, designation)
    return Comet(
        designation=designation,
        name=name,
        label=label or designation,
        packed=packed,
        number=number,
        orbit_type=orbit_type,
        provisional=provisional,
        fragment=fragment,
        perihelion=(year, month, day),
        tp=quelm3.jday(year, month, day, 0),
        q=q,
        e=e,
        peri=peri,
        node=node,
        incl=incl,
        epoch=epoch,
        H=H,
        n=n,
        reference=reference,
        lineno=lineno,
    )


Source = Union[None, str, "os.PathLike[str]", IO[str]]


def _lines(source: Source) -> tuple[str, Iterable[str]]:
    if source is None:
        with open(SAMPLE, encoding="utf-8") as f:
            return "sample elements", f.read().splitlines()
    if isinstance(source, io.TextIOBase) or hasattr(source, "read"):
        return getattr(source, "name", "input"), source.read().splitlines()  # type: ignore[union-attr]
    if str(source) == "-":
        return "standard input", sys.stdin.read().splitlines()
    with open(source, encoding="utf-8", errors="replace") as f:
        return str(source), f.read().splitlines()


def parse_lines(lines: Iterable[str]) -> tuple[list[Comet], list[ElementsError]]:
    """Parse every line; blank lines and lines starting with # are skipped.
    Returns the comets and the errors of the lines that did not parse."""
    comets: list[Comet] = []
    problems: list[ElementsError] = []
    for lineno, line in enumerate(lines, 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        try:
            comets.append(parse_line(line, lineno))
        except ElementsError as exc:
            problems.append(exc)
    return comets, problems


def read_elements(source: Source = None) -> tuple[str, list[Comet], list[ElementsError]]:
    """Read element lines from a path, "-" (standard input), an open text
    file, or the bundled sample (None).  Returns (name of the source,
    comets, errors of the malformed lines).  OSError passes through."""
    name, lines = _lines(source)
    comets, problems = parse_lines(lines)
    return name, comets, problems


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
    rules = (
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
