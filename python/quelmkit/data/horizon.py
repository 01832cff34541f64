"""The site's local horizon: the skyline of trees, houses or a dome, as the
apparent altitude it hides up to at each azimuth.

The file is the two-column text that planetarium and imaging programs
export, one point a line:

    # Backyard, measured with a phone clinometer     (comments: # or //)
    az, alt                                          (an optional heading)
    0     12.5
    90;   25      # trees
    180,  30
    180   8       # the same azimuth twice: a wall's edge, 30 then 8

azimuth in degrees from north through east (0 to 360), then altitude in
degrees (-90 to 90: a mountain site may look down), separated by blanks, a
comma or a semicolon.  Points may come in any order.  Between points the
skyline is linear in azimuth, and wraps from the last point through north
to the first.  A line that cannot be read is an error naming its number:
a guessed skyline would count comets behind a roof.
"""

from __future__ import annotations

import math
import re
from dataclasses import dataclass, field
from typing import Any, Iterable

import numpy as np

from ..files import read_regular
from ..sky import numerals

# A skyline is a few hundred points; past this size it is the wrong file.
MAX_BYTES = 1 << 20
MAX_POINTS = 100_000
AZIMUTH_RANGE = (0.0, 360.0)  # degrees, north 0, east 90
ALTITUDE_RANGE = (-90.0, 90.0)  # degrees

# Lines end at LF, CRLF or a lone CR (old Mac exports); nothing else (a
# form feed or U+2028 stays inside its line and so keeps the numbering).
_LINE_END = re.compile(r"\r\n|\r|\n")
_SEPARATOR = re.compile(r"[ \t]*[,;][ \t]*|[ \t]+")
_LETTER = re.compile(r"[A-Za-z]")
_UNPRINTABLE = re.compile(r"[\x00-\x1f\x7f-\x9f]")
_TWO_NUMBERS = "expected two numbers: azimuth and altitude"


class HorizonError(ValueError):
    """A horizon file that cannot be used: "PATH:LINE: problem", or
    "PATH: problem" when no one line is at fault."""

    def __init__(self, source: str, problem: str, line: int | None = None):
        self.source = source
        self.line = line
        self.problem = problem
        # An empty name ("--horizon ''") shows as such, not as nothing.
        where = (_printable(source) or "''") + ("" if line is None else f":{line}")
        super().__init__(f"{where}: {problem}")

    def __str__(self) -> str:
        return str(self.args[0])


@dataclass(frozen=True)
class Horizon:
    """A skyline: points (azimuth, altitude) in degrees, sorted by azimuth
    when built (stably: equal azimuths keep their order, a vertical step
    from the first to the last of them)."""

    azimuth: tuple[float, ...]  # degrees from north through east, 0 to 360
    altitude: tuple[float, ...]  # degrees, apparent altitude of the skyline
    source: str = ""  # the file as the user named it
    # The points unrolled over one turn on either side, for the look-ups.
    _az: Any = field(init=False, repr=False, compare=False)
    _alt: Any = field(init=False, repr=False, compare=False)

    def __post_init__(self) -> None:
        az = tuple(float(a) for a in self.azimuth)
        alt = tuple(float(h) for h in self.altitude)
        if len(az) != len(alt):
            raise ValueError(f"{len(az)} azimuths but {len(alt)} altitudes")
        if not az:
            raise ValueError("a horizon needs at least one point")
        for what, values, (lo, hi) in (
            ("azimuth", az, AZIMUTH_RANGE),
            ("altitude", alt, ALTITUDE_RANGE),
        ):
            bad = [v for v in values if not lo <= v <= hi]  # NaN fails too
            if bad:
                raise ValueError(f"{what} {bad[0]!r} is outside {lo:g} to {hi:g}")
        order = sorted(range(len(az)), key=az.__getitem__)  # stable
        az = tuple(az[k] for k in order)
        alt = tuple(alt[k] for k in order)
        object.__setattr__(self, "azimuth", az)
        object.__setattr__(self, "altitude", alt)
        # The last point one turn back and the first one turn on: every
        # azimuth in [0, 360) then lies between two entries.
        object.__setattr__(self, "_az", np.array((az[-1] - 360.0, *az, az[0] + 360.0)))
        object.__setattr__(self, "_alt", np.array((alt[-1], *alt, alt[0])))

    @property
    def highest(self) -> float:
        """The skyline's greatest altitude (degrees): a body above it is
        clear of the skyline at every azimuth."""
        return max(self.altitude)

    def altitude_at(self, az: Any) -> np.ndarray:
        """The skyline's altitude (degrees) at azimuths `az` (degrees, any
        shape, any value: taken modulo 360), linear between points; NaN for
        a NaN or infinite azimuth.  At a step (points of equal azimuth) the
        value is the earlier point's just below it and the later point's at
        and after it."""
        with np.errstate(invalid="ignore"):
            x = np.mod(np.asarray(az, dtype=np.float64), 360.0)
        # A tiny negative azimuth rounds to 360 itself: it is north.
        x = np.where(x >= 360.0, 0.0, x)
        finite = np.isfinite(x)
        x = np.where(finite, x, 0.0)
        # The last entry at or below x and the next one above it, which
        # passes over every point of a step but the last.
        hi = np.searchsorted(self._az, x, side="right")
        lo = hi - 1
        x0, x1 = self._az[lo], self._az[hi]
        y0, y1 = self._alt[lo], self._alt[hi]
        y = y0 + (y1 - y0) * ((x - x0) / (x1 - x0))
        result: np.ndarray = np.where(finite, y, np.nan)
        return result


def _printable(text: str) -> str:
    # One line, whatever a file name holds.
    return _UNPRINTABLE.sub(lambda c: f"\\x{ord(c.group()):02x}", text)


def _shown(field_text: str) -> str:
    # repr escapes what would not print, so the message stays one line.
    return repr(field_text if len(field_text) <= 40 else field_text[:37] + "...")


def _is_number(text: str) -> bool:
    try:
        numerals.decimal(text)
    except ValueError:
        return False
    return True


def _fields(line: str) -> list[str] | None:
    """The fields of a line, None for a blank or comment line."""
    text = line.strip(" \t")
    if not text or text.startswith(("#", "//")):
        return None
    text = text.split("#", 1)[0].strip(" \t")
    return _SEPARATOR.split(text)


def _is_heading(fields: list[str]) -> bool:
    # "az,alt", "Azimuth Altitude", "Azimuth (deg); Altitude (deg)": two or
    # more words and no number among them.
    return len(fields) >= 2 and all(_LETTER.search(f) and not _is_number(f) for f in fields)


def _value(text: str, what: str, limits: tuple[float, float]) -> float:
    try:
        value = numerals.decimal(text)  # ASCII decimals only: no "1e2", "inf", "1_0"
    except ValueError:
        raise ValueError(f"{what} {_shown(text)} is not a number") from None
    lo, hi = limits
    if not (math.isfinite(value) and lo <= value <= hi):
        # As written: "360.0001" would print as 360 with :g.
        raise ValueError(f"{what} {text} is outside {lo:g} to {hi:g} degrees")
    return value


def parse_horizon(lines: Iterable[str], source: str = "horizon") -> Horizon:
    """The Horizon of a file's lines (their ends removed or not); HorizonError
    naming the first line that cannot be read."""
    azimuth: list[float] = []
    altitude: list[float] = []
    first = True
    for number, line in enumerate(lines, 1):
        fields = _fields(line.rstrip("\r\n"))
        if fields is None:
            continue
        if first:
            first = False
            if _is_heading(fields):
                continue
        if len(fields) != 2:
            raise HorizonError(source, f"{_TWO_NUMBERS} (found {len(fields)} fields)", number)
        if len(azimuth) == MAX_POINTS:
            raise HorizonError(source, f"more than {MAX_POINTS} points", number)
        try:
            azimuth.append(_value(fields[0], "azimuth", AZIMUTH_RANGE))
            altitude.append(_value(fields[1], "altitude", ALTITUDE_RANGE))
        except ValueError as exc:
            raise HorizonError(source, str(exc), number) from None
    if not azimuth:
        raise HorizonError(source, f"no points ({_TWO_NUMBERS} on a line)")
    return Horizon(tuple(azimuth), tuple(altitude), source)


def read_horizon(path: str) -> Horizon:
    """The skyline in the file at `path`; HorizonError (one line, naming the
    file and where it can, the line) for a file that is missing, not a
    regular file, too big, not UTF-8 or not a skyline."""
    try:
        data = read_regular(path, MAX_BYTES)  # without blocking: a FIFO cannot hang the run
    except FileNotFoundError:
        raise HorizonError(path, "no such file") from None
    except OSError as exc:
        raise HorizonError(path, f"cannot read: {exc.strerror or exc}") from None
    except ValueError:  # a NUL in the name
        raise HorizonError(path, "cannot read: not a file name") from None
    if isinstance(data, str):
        raise HorizonError(path, f"cannot read: not a regular file ({data})")
    if len(data) > MAX_BYTES:
        raise HorizonError(path, f"larger than {MAX_BYTES} bytes: not a horizon file")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as exc:
        good = data[: exc.start].decode("utf-8")
        line = len(_LINE_END.findall(good)) + 1
        raise HorizonError(path, f"not UTF-8 text (byte {exc.start})", line) from None
    if text.startswith("\ufeff"):  # the byte order mark of Windows editors
        text = text[1:]
    return parse_horizon(_LINE_END.split(text), path)
