"""The block parser against the line parser: the same comets (to the bit),
the same errors with the same line numbers, the same warnings, over whole
MPC files, a table of malformed lines and lines mangled at random, and
through the stream, which now parses each block it reads at once."""

from __future__ import annotations

import io
import random
from pathlib import Path

import pytest
from quelmkit.sky import elements
from quelmkit.sky.elements import Comet, ElementsError, parse_block, parse_line
from test_elements import GOOD, MALFORMED, put

SHARED = Path(__file__).resolve().parents[2] / "shared" / "data"
WHOLE_FILES = ["CometEls-2024-09-07.txt", "CometEls-2026-01-03.txt"]


def _value(x: object) -> object:
    """A value as compared: floats by their bits, so -0.0 is not 0.0."""
    if isinstance(x, float):
        return ("float", x.hex())
    if isinstance(x, tuple):
        return tuple(_value(v) for v in x)
    return (type(x).__name__, x)


def _shown(item: object) -> object:
    if isinstance(item, Comet):
        return ("Comet", {k: _value(v) for k, v in vars(item).items()})
    assert isinstance(item, (ElementsError, elements.ElementsWarning))
    return (type(item).__name__, str(item), item.lineno, item.message)


def one_by_one(lines: list[str], first: int = 1) -> list[object]:
    """What parse_line makes of each line: its Comet or its ElementsError."""
    out = []
    for lineno, line in enumerate(lines, first):
        try:
            out.append(_shown(parse_line(line, lineno)))
        except ElementsError as exc:
            out.append(_shown(exc))
    return out


def by_block(lines: list[str], first: int = 1) -> list[object]:
    return [_shown(x) for x in parse_block(lines, list(range(first, first + len(lines))))]


@pytest.fixture
def handed_on(monkeypatch):
    """The lines the block pass hands to parse_line, as they are handed."""
    seen: list[str] = []

    def counted(line, lineno=None):
        seen.append(line)
        return parse_line(line, lineno)

    monkeypatch.setattr(elements, "parse_line", counted)
    return seen


def stream_one_by_one(data: bytes, cap: int | None = elements.MAX_PROBLEMS) -> list[object]:
    """The stream as a reader of one line at a time gives it: each line
    decoded (Windows-1252 with one warning, if not UTF-8), blank lines and
    comments skipped, parse_line, the problems past `cap` counted."""
    out: list[object] = []
    problems = 0
    warned = False
    lines = data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    for lineno, raw in enumerate(lines, 1):
        if len(raw) > elements.MAX_LINE:
            if raw.lstrip().startswith(b"#"):
                continue
            problem = ElementsError(
                f"long line ({len(raw)} bytes; lines are read up to {elements.MAX_LINE})", lineno
            )
        else:
            try:
                line = raw.decode("utf-8")
            except UnicodeDecodeError:
                line = raw.decode("cp1252", "quelmkit.latin-1")
                if not warned:
                    warned = True
                    message = (
                        f"is not UTF-8: line {lineno} and any like it are read as "
                        "Windows-1252 (Latin-1)"
                    )
                    out.append(_shown(elements.ElementsWarning(message, lineno)))
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            try:
                out.append(_shown(parse_line(line, lineno)))
                continue
            except ElementsError as exc:
                problem = exc
        problems += 1
        if cap is None or problems <= cap:
            out.append(_shown(problem))
    if cap is not None and problems > cap:
        out.append(_shown(elements.MoreProblems(problems - cap)))
    return out


def streamed(data: bytes, **kw: object) -> list[object]:
    return [_shown(x) for x in elements.iter_elements(io.BytesIO(data), **kw)]


@pytest.mark.parametrize("name", WHOLE_FILES)
def test_whole_files_parse_to_the_same_comets(name, handed_on):
    path = SHARED / name
    if not path.is_file():
        pytest.skip(f"{name} is not in ../shared/data")
    data = path.read_bytes()
    lines = data.decode("utf-8", "replace").splitlines()
    block = by_block(lines)
    assert len(handed_on) < 0.02 * len(lines)  # the block pass read nearly all
    assert block == one_by_one(lines)
    assert sum(x[0] == "Comet" for x in block) > 900  # the file's comets, not its errors
    assert streamed(data) == stream_one_by_one(data)
    comets, problems = elements.parse_lines(lines)
    assert [_shown(c) for c in comets + problems] == sorted(
        (x for x, line in zip(block, lines) if line.strip() and not line.startswith("#")),
        key=lambda x: x[0] != "Comet",
    )


# Lines the block pass must leave to parse_line, which reads them or not.
ODD = [
    ("sample-line", elements.SAMPLE),
    ("two-fragment-letters", put(GOOD, 11, "aa")),
    ("second-letter", put(put(GOOD, 1, "    C"), 6, "K14UR1N")),
    ("numbered-provisional", put(GOOD, 6, "K23A030")),
    ("name-beyond-ascii", put(GOOD, 103, "12P/Pons–Brooks é".ljust(56))),
    ("cr-at-end", GOOD + "\r"),
    ("signed-year", put(GOOD, 15, "+024")),
    ("negative-zero-e", put(GOOD, 42, "-0.00000")),
    ("point-first", put(GOOD, 42, "    .954")),
    ("point-last", put(GOOD, 42, "      0.")),
    ("signs-two", put(GOOD, 42, "  +-0.95")),
    ("sign-alone", put(GOOD, 92, "   -")),
    ("point-alone", put(GOOD, 97, "   .")),
    ("blank-epoch", put(GOOD, 82, " " * 8)),
    ("short-epoch", put(GOOD, 82, "2026103 ")),
    ("epoch-day-0", put(GOOD, 82, "20261000")),
    ("blank-H-n", put(GOOD, 92, " " * 9)),
    ("no-name", GOOD[:101]),
    ("to-the-epoch", GOOD[:89]),
    ("shortest", GOOD[: elements.MIN_LENGTH]),
    ("epoch-cut", GOOD[:85]),
    ("H-negative-zero", put(GOOD, 92, "-0.0")),
    ("reference-long", GOOD + " and more"),
    ("day-31.99999", put(GOOD, 23, "31.9999")),
    ("day-32", put(GOOD, 23, "32.0000")),
    ("nul-in-q", put(GOOD, 33, "\0")),
    ("lower-half-month", put(put(GOOD, 1, "    C"), 6, "K23a030")),
    ("order-zero", put(put(GOOD, 1, "    C"), 6, "K23A000")),
    ("fragment-zero", put(GOOD, 12, "0")),
    ("fragment-early", put(GOOD, 11, "a ")),
    ("fragment-in-provisional", put(GOOD, 8, "a")),
    ("number-blank-led", put(GOOD, 1, " 012")),
    ("provisional-with-blank", put(put(GOOD, 1, "    C"), 6, "K23 030")),
    ("year-in-century-letters", put(put(GOOD, 1, "    C"), 6, "M23A030")),
]  # fmt: skip


def test_malformed_and_odd_lines_say_the_same(monkeypatch):
    lines = [m[1] for m in MALFORMED] + [
        (Path(line).read_text().splitlines()[0] if line == elements.SAMPLE else line)
        for _, line in ODD
    ]
    assert by_block(lines, 7) == one_by_one(lines, 7)
    # Each also alone, so that no line's neighbours decide for it.
    monkeypatch.setattr(elements, "BLOCK_MIN_LINES", 1)
    for line in lines:
        assert by_block([line], 3) == one_by_one([line], 3)


def test_lines_mangled_at_random_say_the_same(handed_on):
    """Characters a number may hold, and a few it may not, thrown into the
    numeric columns: the block pass must take exactly the lines that
    parse_line takes, to the same bits."""
    rng = random.Random(24)
    chars = " 0123456789.+-" * 3 + "x\t"
    lines = []
    for _ in range(4000):
        line = list(GOOD)
        for _ in range(rng.randint(1, 4)):
            line[rng.randrange(12, 100)] = rng.choice(chars)
        lines.append("".join(line))
    # Digits only, where the values vary but every line is valid.
    for _ in range(2000):
        line = GOOD
        for c in elements.COLUMNS:
            if c.kind == "decimal" and c.last is not None and rng.random() < 0.5:
                width = c.last - c.first + 1
                text = f"{rng.uniform(0, 1.2):.{rng.randint(0, width - 2)}f}"[:width]
                line = put(line, c.first, text.rjust(width))
        lines.append(line)
    block = by_block(lines)
    # Only the lines parse_line refuses are left to it: the block pass
    # reads every valid line of this shape itself.
    assert {x[0] for x in one_by_one(handed_on)} == {"ElementsError"}
    assert block == one_by_one(lines)
    assert 0 < sum(x[0] == "Comet" for x in block[:4000]) < 4000


@pytest.mark.parametrize("cap", [None, 3, elements.MAX_PROBLEMS])
def test_the_stream_gives_the_same_items_in_the_same_order(cap):
    """Good, bad, blank, comment, long and not-UTF-8 lines mixed, over
    several blocks of the reader: items, line numbers and the count of
    problems past the cap as read one line at a time."""
    bad = [m[1].encode() for m in MALFORMED]
    rng = random.Random(7)
    latin = put(GOOD, 103, "12P/Pons\xe9").encode("cp1252")
    long_line, long_comment = b"x" * (elements.MAX_LINE + 10), b"#" * (elements.MAX_LINE + 1)
    pool = [GOOD.encode()] * 20 + [b"", b"# a comment", b"   ", *bad, latin, long_comment]
    lines = [rng.choice(pool) for _ in range(3000)]
    lines[1500] = long_line
    data = b"\n".join(lines) + b"\n"
    assert len(data) > 3 * elements.BLOCK
    assert streamed(data, max_problems=cap) == stream_one_by_one(data, cap)
