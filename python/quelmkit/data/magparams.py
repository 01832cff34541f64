"""Per-comet magnitude parameters: the H and n of the total magnitude
m = H + 5 log10(Delta) + 2.5 n log10(r) that override the element file's,
as quelm-lightcurve fits them from observers' estimates.

The file is plain text, one comet a line:

    # comments and blank lines are skipped
    12P            H  4.52  n 12.60   # huber, 2024-01-05 to 2024-06-30, 345 estimates
    C/2023 A3      H  6.80  n  3.95

the designation (as the element file writes it, spaces allowed), then the
keyword H and the absolute magnitude (mag), the keyword n and the slope
parameter (dimensionless), and optionally a # and a note.  A comet named
twice takes the later line.  A malformed line is an error naming its
number: the file is the user's own, and a guess would predict wrongly.
"""

from __future__ import annotations

import dataclasses
import errno
import io
import math
import re
from dataclasses import dataclass
from typing import IO, Iterable, Sequence

from ..files import read_regular
from ..sky import numerals
from ..sky.elements import Comet, UnknownComet, select

MAX_LINE = 1024  # characters
MAX_LINES = 100_000
MAX_BYTES = 16 << 20  # a hundred thousand lines of a few dozen characters
H_RANGE = (-10.0, 40.0)  # mag
N_RANGE = (-10.0, 30.0)

_LINE = re.compile(
    r"^\s*(?P<designation>\S.*?)\s+H\s+(?P<H>\S+)\s+n\s+(?P<n>\S+)\s*(?:#\s?(?P<note>.*))?$"
)

HEADER = (
    "# Magnitude parameters: m = H + 5 log10(Delta) + 2.5 n log10(r), H in mag.\n"
    "# designation  H <mag>  n <slope>  # note\n"
)


class MagParamsError(ValueError):
    """A line of a magnitude parameter file that cannot be read."""

    def __init__(self, message: str, lineno: int | None = None, source: str = ""):
        super().__init__(message)
        self.message = message
        self.lineno = lineno
        self.source = source

    def __str__(self) -> str:
        where = self.source + (f" line {self.lineno}" if self.lineno is not None else "")
        return f"{where}: {self.message}" if where else self.message


@dataclass(frozen=True)
class MagParams:
    designation: str
    H: float  # mag
    n: float
    note: str = ""
    lineno: int | None = None


def _number(text: str, what: str, limits: tuple[float, float]) -> float:
    try:
        value = numerals.decimal(text)  # ASCII only: no "1_0", "５.0", "inf"
    except ValueError:
        raise MagParamsError(f"{what} {text!r} is not a number") from None
    lo, hi = limits
    if not (math.isfinite(value) and lo <= value <= hi):
        raise MagParamsError(f"{what} {value:g} is outside {lo:g} to {hi:g}")
    return value


def parse_line(line: str, lineno: int | None = None) -> MagParams | None:
    """One line: MagParams, None for a blank or comment line; MagParamsError."""
    text = line.rstrip("\r\n")
    if not text.strip() or text.lstrip().startswith("#"):
        return None
    m = _LINE.match(text)
    if m is None:
        shown = text if len(text) <= 60 else text[:57] + "..."
        raise MagParamsError(
            f"expected 'designation H <mag> n <slope>', got {_printable(shown)!r}", lineno
        )
    try:
        H = _number(m.group("H"), "H", H_RANGE)
        n = _number(m.group("n"), "n", N_RANGE)
    except MagParamsError as exc:
        exc.lineno = lineno
        raise
    note = (m.group("note") or "").strip()
    return MagParams(m.group("designation").strip(), H, n, note, lineno)


def _printable(text: str) -> str:
    return re.sub(r"[\x00-\x1f\x7f-\x9f]", lambda c: f"\\x{ord(c.group()):02x}", text)


def read(source: str | IO[str]) -> list[MagParams]:
    """The parameters of a file (a path or an open text file), one per
    designation (the later line wins); MagParamsError for the first
    malformed line, OSError if the file cannot be read."""
    if isinstance(source, str):
        # Regular files only, opened without blocking: a FIFO would hang the run.
        data = read_regular(source, MAX_BYTES)
        if isinstance(data, str):
            raise OSError(errno.EINVAL, f"not a regular file ({data})", source)
        if len(data) > MAX_BYTES:
            raise MagParamsError(f"larger than {MAX_BYTES} bytes", None, source)
        return _read(io.StringIO(data.decode("utf-8", "replace")), source)
    return _read(source, getattr(source, "name", "input"))


def _read(f: IO[str], name: str) -> list[MagParams]:
    found: dict[str, MagParams] = {}
    lineno = 0
    while True:
        line = f.readline(MAX_LINE + 1)
        if not line:
            break
        lineno += 1
        if lineno > MAX_LINES:
            raise MagParamsError(f"more than {MAX_LINES} lines", lineno, name)
        if len(line) > MAX_LINE and not line.endswith("\n"):
            raise MagParamsError(f"long line (over {MAX_LINE} characters)", lineno, name)
        try:
            p = parse_line(line, lineno)
        except MagParamsError as exc:
            exc.source = name
            raise
        if p is not None:
            found.pop(p.designation, None)
            found[p.designation] = p
    return list(found.values())


def format_line(p: MagParams) -> str:
    line = f"{p.designation:<14} H {p.H:6.2f}  n {p.n:6.2f}"
    if p.note:
        line += f"   # {_printable(p.note)}"
    return line + "\n"


def write(out: IO[str], params: Iterable[MagParams], header: bool = True) -> None:
    """Write the parameters, the format's header comment first."""
    if header:
        out.write(HEADER)
    for p in params:
        if "#" in p.designation or not p.designation.strip():
            raise ValueError(f"designation {p.designation!r} cannot be written")
        out.write(format_line(p))


def merge(text: str, fitted: Sequence[tuple[MagParams, Comet]], name: str = "") -> str:
    """The text of a parameter file with the fitted comets' lines put in:
    a line that names one of them (as quelm-ephem would pick it, the
    family "73P" apart from its fragment 73P-C) is replaced where it stands,
    its repeats dropped; comments, blank lines and the other comets' lines
    stay as they are; comets not named yet are added at the end.  An
    empty text gets the header.  MagParamsError for a malformed line: a
    file that is not parameters is not overwritten."""
    out: list[str] = []
    placed: set[int] = set()
    # Lines end at line feeds only, as the reader's: a form feed stays in its line.
    for lineno, line in enumerate(io.StringIO(text, newline="\n"), 1):
        try:
            p = parse_line(line, lineno)
        except MagParamsError as exc:
            exc.source = name
            raise
        k = None if p is None else _names(p.designation, fitted)
        if k is None:
            out.append(line if line.endswith("\n") else line + "\n")
        elif k not in placed:
            placed.add(k)
            out.append(format_line(fitted[k][0]))
    if not out:
        out.append(HEADER)
    out.extend(format_line(p) for k, (p, _c) in enumerate(fitted) if k not in placed)
    return "".join(out)


def _names(designation: str, fitted: Sequence[tuple[MagParams, Comet]]) -> int | None:
    """The index of the fitted comet a line's designation stands for."""
    key = re.sub(r"\s", "", designation).casefold()
    for k, (_p, c) in enumerate(fitted):
        try:
            select([c], designation)
        except UnknownComet:
            continue
        family = c.designation.rsplit("-", 1)[0] if c.fragment else None
        if family is None or key != family.casefold():
            return k
    return None


def apply(
    comets: Sequence[Comet], params: Iterable[MagParams], strict: bool = False
) -> tuple[list[Comet], list[MagParams]]:
    """The comets with H and n replaced where the parameters name them, and
    the parameters that name none of the comets (UnknownComet with
    strict=True).  A parameter line picks the comets as quelm-ephem's
    designations do (all the fragments of "73P")."""
    by_index: dict[int, MagParams] = {}
    unused: list[MagParams] = []
    position = {id(c): i for i, c in enumerate(comets)}
    for p in params:
        try:
            found = select(comets, p.designation)
        except UnknownComet:
            if strict:
                raise
            unused.append(p)
            continue
        for c in found:
            by_index[position[id(c)]] = p
    out = [
        dataclasses.replace(c, H=by_index[i].H, n=by_index[i].n) if i in by_index else c
        for i, c in enumerate(comets)
    ]
    return out, unused
