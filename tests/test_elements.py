"""Reading MPC one-line comet elements: every sample line, every field, every
way a line can be wrong, and choosing comets by designation or name."""

import errno
import io
import os
import sys
import threading
import tracemalloc
from pathlib import Path

import pytest
import quelm3
from quelmkit.sky import elements
from quelmkit.sky.elements import Comet, ElementsError, UnknownComet, parse_line, select

# The bundled sample, one row per line:
# (packed, designation, name, orbit type, number, provisional, fragment, regime, epoch, H, n)
SAMPLE = [
    ("CJ95O010", "C/1995 O1", "Hale-Bopp", "C", None, "1995 O1", "", "elliptic", (2026, 9, 22), -2.0, 4.0),
    ("CK14R030", "C/2014 R3", "PANSTARRS", "C", None, "2014 R3", "", "parabolic", (2026, 9, 22), 6.5, 4.0),
    ("0001P", "1P", "Halley", "P", 1, None, "", "elliptic", (2026, 9, 22), 5.5, 3.2),
    ("0003D      a", "3D-A", "Biela", "D", 3, None, "A", "elliptic", (2026, 9, 22), 11.0, 6.0),
    ("0332P      b", "332P-B", "Ikeya-Murakami", "P", 332, None, "B", "elliptic", None, 19.0, 4.0),
    ("AK19N020", "A/2019 N2", "", "A", None, "2019 N2", "", "elliptic", (2026, 9, 22), 12.5, 2.0),
    ("CK14UR1N", "C/2014 UN271", "Bernardinelli-Bernstein", "C", None, "2014 UN271", "", "hyperbolic", (2026, 9, 22), 2.5, 3.2),
    ("0001I", "1I", "`Oumuamua", "I", 1, None, "", "hyperbolic", (2017, 9, 4), 23.0, 2.0),
    ("PK26R020", "P/2026 R2", "Leonard", "P", None, "2026 R2", "", "elliptic", (2026, 10, 31), 16.0, 4.0),
    ("0161P", "161P", "Hartley-IRAS", "P", 161, None, "", "elliptic", (2026, 10, 31), 8.5, 6.0),
    ("0012P", "12P", "Pons-Brooks", "P", 12, None, "", "elliptic", (2026, 10, 31), 5.0, 6.0),
    ("CK23A030", "C/2023 A3", "Tsuchinshan-ATLAS", "C", None, "2023 A3", "", "hyperbolic", (2026, 10, 31), 6.5, 3.2),
    ("CJ47X01b", "C/1947 X1-B", "Southern comet", "C", None, "1947 X1", "B", "elliptic", (2026, 10, 31), 9.0, 4.0),
]  # fmt: skip

# A real line (12P) to mutate; columns are 1-based in the names below.
GOOD = (
    "0012P         2024 04 21.2101  0.781945  0.954750  199.0363  255.8681   74.1453  20261031"
    "   5.0  6.0  12P/Pons-Brooks                                          MPC194091"
)


TIMEOUT = 30  # seconds: a guard against a hang, not a measure


def sample_lines():
    with open(elements.SAMPLE, encoding="utf-8") as f:
        return f.read().splitlines()


def put(line: str, first: int, text: str) -> str:
    """The line with text written from column `first` on."""
    return line[: first - 1] + text + line[first - 1 + len(text) :]


@pytest.fixture(scope="module")
def sample():
    _source, comets, problems = elements.read_elements()
    assert problems == []
    return comets


def test_sample_reads_as_the_table(sample):
    got = [
        (
            c.packed,
            c.designation,
            c.name,
            c.orbit_type,
            c.number,
            c.provisional,
            c.fragment,
            c.regime,
            c.epoch,
            c.H,
            c.n,
        )
        for c in sample
    ]
    assert got == SAMPLE


def test_sample_has_one_line_per_comet(sample):
    assert len({c.designation for c in sample}) == len(sample) == 13


@pytest.mark.parametrize("row", SAMPLE, ids=[r[1] for r in SAMPLE])
def test_each_sample_line_round_trips_its_fields(sample, row):
    """The numbers are exactly the decimals of their columns."""
    comet = next(c for c in sample if c.designation == row[1])
    with open(elements.SAMPLE, encoding="utf-8") as f:
        line = f.read().splitlines()[comet.lineno - 1]
    assert comet.q == float(line[30:39])
    assert comet.e == float(line[41:49])
    assert (comet.peri, comet.node, comet.incl) == (
        float(line[51:59]),
        float(line[61:69]),
        float(line[71:79]),
    )
    y, m, d = int(line[14:18]), int(line[19:21]), float(line[22:29])
    assert comet.perihelion == (y, m, d)
    assert comet.tp == quelm3.jday(y, m, d, 0)
    assert comet.label == line[102:158].strip()


def test_parabolic_is_exactly_one(sample):
    # truear's closed form is taken only for e == 1 exactly.
    r3 = next(c for c in sample if c.designation == "C/2014 R3")
    assert r3.e == 1.0 and r3.regime == "parabolic"


def test_reference_runs_past_column_168(sample):
    a3 = next(c for c in sample if c.designation == "C/2023 A3")
    assert a3.reference == "MPEC 2026-K60"


@pytest.mark.parametrize(
    "packed, text, fragment",
    [
        ("K23A030", "2023 A3", ""),
        ("J95O010", "1995 O1", ""),
        ("J47X01b", "1947 X1", "B"),
        ("K14UR1N", "2014 UN271", ""),
        ("K19X00Y", "2019 XY", ""),
        ("I98A120", "1898 A12", ""),
        ("K05Ka10", "2005 K361", ""),
    ],
    ids=["plain", "1990s", "fragment", "cycle-271", "cycle-0", "1800s", "letter-cycle"],
)
def test_unpack_provisional(packed, text, fragment):
    assert elements.unpack_provisional(packed) == (text, fragment)


@pytest.mark.parametrize(
    "packed",
    ["Z23A030", "K2XA030", "K23I010", "K23A000", "K23a030", "K23A03!", "K23A03"],
    ids=["century", "year", "half-month-I", "order-0", "half-month-case", "last-char", "short"],
)
def test_unpack_provisional_rejects(packed):
    with pytest.raises(ValueError):
        elements.unpack_provisional(packed)


MALFORMED = [
    ("short", GOOD[:70], "short line (70 characters"),
    ("empty-q", put(GOOD, 31, " " * 9), "perihelion distance q (columns 31-39)"),
    ("text-q", put(GOOD, 31, "  0.78x45"), "perihelion distance q (columns 31-39) '  0.78x45' is not a number"),
    ("zero-q", put(GOOD, 31, " 0.000000"), "is not positive"),
    ("negative-e", put(GOOD, 42, "-0.95475"), "eccentricity e (columns 42-49) -0.95475 is negative"),
    ("nan-e", put(GOOD, 42, "     nan"), "eccentricity e (columns 42-49) '     nan' is not a number"),
    ("month-13", put(GOOD, 20, "13"), "perihelion month (columns 20-21) 13 is not 1 to 12"),
    ("year-text", put(GOOD, 15, "20x4"), "perihelion year (columns 15-18) '20x4' is not a whole number"),
    ("day-text", put(GOOD, 23, "21.21a1"), "perihelion day (columns 23-29)"),
    ("day-40", put(GOOD, 23, "40.2101"), "perihelion day (columns 23-29) 40.2101 is not 0 to 32"),
    ("peri-400", put(GOOD, 52, "400.0363"), "argument of perihelion (columns 52-59) 400.0363 is not 0 to 360"),
    ("node-text", put(GOOD, 62, "255.86x1"), "longitude of the node (columns 62-69)"),
    ("incl-190", put(GOOD, 72, "190.1453"), "inclination (columns 72-79) 190.1453 is not 0 to 180"),
    ("epoch-month", put(GOOD, 82, "20261331"), "epoch (columns 82-89) '20261331' is not a date YYYYMMDD"),
    ("epoch-text", put(GOOD, 82, "2026103x"), "epoch (columns 82-89)"),
    ("H-text", put(GOOD, 92, " 5.x"), "absolute magnitude H (columns 92-95) ' 5.x' is not a number"),
    ("n-text", put(GOOD, 97, " 6.."), "slope parameter n (columns 97-100)"),
    ("shifted", " " + GOOD, "column 19 should be blank: fields out of place"),
    ("squeezed", GOOD[:40] + GOOD[41:], "column 41 should be blank"),
    ("orbit-type", put(GOOD, 5, "Q"), "designation (columns 1-12) '0012Q       '"),
    ("number-text", put(GOOD, 1, "00x2"), "designation (columns 1-12)"),
    ("number-zero", put(GOOD, 1, "0000"), "designation (columns 1-12)"),
    ("provisional", put(put(GOOD, 1, "    "), 6, "K23I010"), "designation (columns 1-12) '    PK23I010'"),
    ("no-designation", put(GOOD, 1, " " * 12), "designation (columns 1-12)"),
    ("fragment-upper", put(GOOD, 12, "A"), "designation (columns 1-12)"),
    ("tab", GOOD.replace("  5.0", "\t5.0"), "tab character"),
    # Numbers hold ASCII digits, a sign and a point: not what float() also takes.
    ("underscore-e", put(GOOD, 42, "     0_9"), "eccentricity e (columns 42-49) '     0_9' is not a number"),
    ("underscores-q", put(GOOD, 31, "    0_7_8"), "perihelion distance q (columns 31-39) '    0_7_8' is not a number"),
    ("fullwidth-q", put(GOOD, 31, " ０.７８１９４５"), "perihelion distance q (columns 31-39) ' ０.７８１９４５' is not a number"),
    ("arabic-indic-year", put(GOOD, 15, "٢٠٢٤"), "perihelion year (columns 15-18) '٢٠٢٤' is not a whole number"),
    ("fullwidth-month", put(GOOD, 20, "０４"), "perihelion month (columns 20-21) '０４' is not a whole number"),
    ("exponent-H", put(GOOD, 92, " 5e0"), "absolute magnitude H (columns 92-95) ' 5e0' is not a number"),
    ("infinity-n", put(GOOD, 97, " inf"), "slope parameter n (columns 97-100) ' inf' is not a number"),
    ("arabic-indic-epoch", put(GOOD, 82, "٢٠٢٦١٠٣١"), "epoch (columns 82-89) '٢٠٢٦١٠٣١' is not a date YYYYMMDD"),
    ("fullwidth-number", put(GOOD, 1, "００１２"), "designation (columns 1-12) '００１２P       ' is not a packed"),
    ("fullwidth-provisional", put(put(GOOD, 1, "    "), 6, "K２３A030"), "designation (columns 1-12)"),
    ("underscore-day", put(GOOD, 23, "21.2_01"), "perihelion day (columns 23-29) '21.2_01' is not a number"),
    ("blank-in-number", put(GOOD, 52, "199 0363"), "argument of perihelion (columns 52-59) '199 0363' is not a number"),
]  # fmt: skip


@pytest.mark.parametrize("line, message", [m[1:] for m in MALFORMED], ids=[m[0] for m in MALFORMED])
def test_malformed_line_says_what_and_where(line, message):
    with pytest.raises(ElementsError) as info:
        parse_line(line, 7)
    assert message in str(info.value)
    assert str(info.value).startswith("line 7: ")
    assert info.value.lineno == 7


def test_good_line_parses():
    c = parse_line(GOOD)
    assert (c.designation, c.name, c.H, c.n, c.epoch) == (
        "12P",
        "Pons-Brooks",
        5.0,
        6.0,
        (2026, 10, 31),
    )


@pytest.mark.parametrize(
    "line, H, n, epoch, name",
    [
        (GOOD[:79], None, None, None, ""),
        (GOOD[:89], None, None, (2026, 10, 31), ""),
        (put(GOOD, 82, " " * 8), 5.0, 6.0, None, "Pons-Brooks"),
        (put(GOOD, 92, " " * 9), None, None, (2026, 10, 31), "Pons-Brooks"),
        (put(GOOD, 92, "-1.5"), -1.5, 6.0, (2026, 10, 31), "Pons-Brooks"),
        (GOOD + "\r\n", 5.0, 6.0, (2026, 10, 31), "Pons-Brooks"),
    ],
    ids=["ends-at-inclination", "ends-at-epoch", "no-epoch", "no-magnitudes", "negative-H", "crlf"],
)
def test_optional_fields(line, H, n, epoch, name):
    c = parse_line(line)
    assert (c.H, c.n, c.epoch, c.name) == (H, n, epoch, name)
    assert c.designation == "12P"


@pytest.mark.parametrize(
    "label, name",
    [
        ("1P/Halley", "Halley"),
        ("C/1995 O1 (Hale-Bopp)", "Hale-Bopp"),
        ("A/2019 N2", ""),
        ("3D-A/Biela", "Biela"),
        ("C/1947 X1-B (Southern comet)", "Southern comet"),
        ("", ""),
    ],
    ids=["numbered", "provisional", "no-name", "fragment", "two-words", "blank"],
)
def test_name_from_label(label, name):
    line = put(GOOD, 103, label.ljust(56))
    assert parse_line(line).name == name


def test_reader_skips_bad_lines_and_keeps_going(tmp_path):
    text = "\n".join(
        [
            GOOD,
            "",
            "# my comets",
            GOOD[:50],
            put(GOOD, 31, "  bad    "),
            GOOD.replace("12P/", "12P/"),
        ]
    )
    path = tmp_path / "els.txt"
    path.write_text(text + "\n", encoding="utf-8")
    source, comets, problems = elements.read_elements(str(path))
    assert source == str(path)
    assert [c.lineno for c in comets] == [1, 6]
    assert [(p.lineno, p.message.split(" (")[0]) for p in problems] == [
        (4, "short line"),
        (5, "perihelion distance q"),
    ]


def test_reader_takes_standard_input(monkeypatch):
    monkeypatch.setattr(sys, "stdin", io.StringIO(GOOD + "\n"))
    source, comets, problems = elements.read_elements("-")
    assert source == "standard input"
    assert [c.designation for c in comets] == ["12P"] and problems == []


def test_reader_takes_an_open_file():
    _, comets, _ = elements.read_elements(io.StringIO(GOOD))
    assert comets[0].q == 0.781945


def test_reader_passes_missing_file_on(tmp_path):
    with pytest.raises(FileNotFoundError):
        elements.read_elements(str(tmp_path / "nothing.txt"))


SELECT = [
    ("1P", ["1P"]),
    ("1p", ["1P"]),
    ("1P/Halley", ["1P"]),
    ("halley", ["1P"]),
    ("HALLEY", ["1P"]),
    ("C/2023 A3", ["C/2023 A3"]),
    ("c/2023a3", ["C/2023 A3"]),
    ("2023 A3", ["C/2023 A3"]),
    ("CK23A030", ["C/2023 A3"]),
    ("0012P", ["12P"]),
    ("Tsuchinshan", ["C/2023 A3"]),
    ("tsuchinshan-atlas", ["C/2023 A3"]),
    ("Oumuamua", ["1I"]),
    ("3D", ["3D-A"]),
    ("3D-A", ["3D-A"]),
    ("332p", ["332P-B"]),
    ("C/1947 X1", ["C/1947 X1-B"]),
    ("C/1947 X1-B", ["C/1947 X1-B"]),
    ("a/2019 n2", ["A/2019 N2"]),
    ("12P", ["12P"]),
]


@pytest.mark.parametrize("query, found", SELECT, ids=[q for q, _ in SELECT])
def test_select(sample, query, found):
    assert [c.designation for c in select(sample, query)] == found


def test_number_is_not_a_substring(sample):
    # "1P" must not pick 161P or 12P, nor "12P" 112P-like numbers.
    assert [c.designation for c in select(sample, "1P")] == ["1P"]


def test_name_part_picks_every_comet_that_has_it(sample):
    twins = sample + [parse_line(put(put(GOOD, 1, "0999P"), 103, "999P/Pons-Winnecke".ljust(56)))]
    assert [c.designation for c in select(twins, "pons")] == ["12P", "999P"]


@pytest.mark.parametrize(
    "query, closest",
    [
        ("1Q", ["1P", "1I", "12P"]),
        ("Haley", ["1P"]),
        ("C/2023 A4", ["C/2023 A3"]),
        ("UN271", ["C/2014 UN271"]),
        ("", []),
    ],
    ids=["designation", "name", "provisional", "part-of-designation", "empty"],
)
def test_unknown_comet_names_the_closest(sample, query, closest):
    with pytest.raises(UnknownComet) as info:
        select(sample, query)
    assert info.value.closest[: len(closest)] == closest
    if closest:
        assert str(info.value) == "no comet matches {!r}; closest: {}".format(
            query, ", ".join(info.value.closest)
        )


def test_comet_is_a_value(sample):
    c = sample[0]
    with open(elements.SAMPLE, encoding="utf-8") as f:
        again = parse_line(f.readline(), 1)
    assert isinstance(c, Comet) and again == c and hash(again) == hash(c)


# --- the column table ------------------------------------------------------------


def test_the_table_gives_the_separators_the_length_and_the_docstring():
    assert elements._BLANK_COLUMNS == (
        13, 14, 19, 22, 30, 40, 41, 50, 51, 60, 61, 70, 71, 80, 81, 90, 91, 96, 101, 102
    )  # fmt: skip
    assert elements.MIN_LENGTH == 79
    for c in elements.COLUMNS:
        assert f"\n    {c.span:<8}{(c.doc or c.what)[:20]}" in elements.__doc__


HUGE = put(put(GOOD, 31, "    1e308"), 42, "   1e308")  # exponents, which the format never writes


@pytest.mark.parametrize("line", [*sample_lines(), GOOD[:79]])
def test_fast_path_agrees_with_the_walk(line):
    """The compiled walk takes a subset of the lines the walk takes, to the
    same values; what it leaves, the walk reads."""
    line = line.rstrip("\n")
    fast = elements._fast_fields(line.ljust(102))
    walked = elements._walk(line.ljust(102), None)
    assert fast is None or fast == walked
    assert parse_line(line).q == walked["q"]


def test_a_line_the_fast_path_leaves_is_diagnosed_by_the_walk():
    assert elements._fast_fields(HUGE) is None
    with pytest.raises(ElementsError, match=r"^line 4: perihelion distance q \(columns 31-39\) "):
        parse_line(HUGE, 4)


# --- reading as a stream ------------------------------------------------------------

LINES = [ln.encode() for ln in sample_lines()]


def named(name: str) -> str:
    return put(GOOD, 103, f"12P/{name}".ljust(56))


class Trickle(io.RawIOBase):
    """A pipe that brings a few bytes per read, or `size` bytes of one
    endless line (then a newline and a good line) made on the fly."""

    def __init__(self, data=b"", step=7, size=0):
        self.data, self.step, self.size = data, step, size

    def readable(self):
        return True

    def readinto(self, buffer):
        if self.size > 0:
            n = min(len(buffer), self.size)
            buffer[:n] = b"x" * n
            self.size -= n
            if self.size == 0:
                self.data = b"\n" + GOOD.encode() + b"\n"
            return n
        n = min(len(buffer), self.step, len(self.data))
        buffer[:n], self.data = self.data[:n], self.data[n:]
        return n


def items(source, **kw):
    return [
        (type(item).__name__, item.designation if isinstance(item, Comet) else str(item))
        for item in elements.iter_elements(source, **kw)
    ]


NEWLINES = {"LF": b"\n", "CRLF": b"\r\n", "CR": b"\r"}


def _with_newline(newline: bytes, how: str):
    """Four lines, a malformed one, a blank one, a good one, in the source
    kind `how`: a file read whole, a pipe bringing a byte at a time (a CR
    LF split between reads), or a text stream that keeps its CRs."""
    data = newline.join([*LINES[:4], b"not an element line", b"", LINES[4]]) + newline
    if how == "bytes":
        return io.BytesIO(data)
    if how == "pipe":
        return Trickle(data, step=1)
    return io.StringIO(data.decode(), newline="")


@pytest.mark.parametrize("how", ["bytes", "pipe", "text"])
@pytest.mark.parametrize("newline", list(NEWLINES), ids=list(NEWLINES))
def test_every_line_ending_reads_every_line(newline, how):
    got = items(_with_newline(NEWLINES[newline], how))
    names = [c.designation for c in elements.read_elements(io.BytesIO(b"\n".join(LINES[:5])))[1]]
    bad = "line 5: short line (19 characters; the elements run to column 79)"
    assert got == [*[("Comet", d) for d in names[:4]], ("ElementsError", bad), ("Comet", names[4])]


def test_a_cr_ending_the_source_ends_its_line():
    assert items(io.BytesIO(LINES[2] + b"\r" + LINES[3] + b"\r")) == [
        ("Comet", "1P"),
        ("Comet", "3D-A"),
    ]
    # LF CR is two line ends, so the line numbers count an empty line between.
    got = items(io.BytesIO(LINES[2] + b"\n\r" + b"x" * 80 + b"\r\n"))
    assert got[1][1].startswith("line 3: ")


def test_a_trickling_pipe_reads_as_the_file():
    data = b"\xef\xbb\xbf" + b"\r\n".join(LINES)  # a BOM split over reads, CRLF, no last newline
    _, comets, problems = elements.read_elements(Trickle(data, step=2))
    _, sample, _ = elements.read_elements()
    assert comets == sample and problems == []


@pytest.mark.parametrize(
    "name, encoding, warned",
    [
        ("Čurović", "utf-8", False),
        ("Brorsen–Metcalf", "cp1252", True),
        ("Müller", "latin-1", True),
        ("Ž\x81", "cp1252-gap", True),  # 0x81 has no cp1252 character: read as Latin-1
    ],
    ids=["utf-8", "cp1252", "latin-1", "cp1252-gap"],
)
def test_names_that_are_not_utf8_stay_readable(tmp_path, name, encoding, warned):
    if encoding == "cp1252-gap":
        raw = named("Ž?").encode("cp1252").replace(b"?", b"\x81")
    else:
        raw = named(name).encode(encoding)
    path = tmp_path / "els.txt"
    path.write_bytes(b"\xef\xbb\xbf" + LINES[2] + b"\n" + raw + b"\n" + raw + b"\n")
    got = list(elements.iter_elements(path))
    comets = [c for c in got if isinstance(c, Comet)]
    assert [c.name for c in comets] == ["Halley", name, name]
    warnings = [w for w in got if isinstance(w, elements.ElementsWarning)]
    if warned:
        assert [(w.lineno, str(w)) for w in warnings] == [
            (2, "is not UTF-8: line 2 and any like it are read as Windows-1252 (Latin-1)")
        ]
        assert got.index(warnings[0]) == 1  # before the line it is about
    else:
        assert warnings == []


@pytest.mark.parametrize("over", [0, 1], ids=["at-the-bound", "past-it"])
def test_line_length_bound(over):
    line = GOOD.ljust(200 + over).encode()
    got = items(io.BytesIO(LINES[2] + b"\n" + line + b"\n" + LINES[3]), max_line=200)
    middle = ("Comet", "12P") if not over else ("ElementsError", "line 2: long line (201 bytes; lines are read up to 200)")  # fmt: skip
    assert got == [("Comet", "1P"), middle, ("Comet", "3D-A")]


def test_an_endless_line_is_counted_not_held():
    tracemalloc.start()
    try:
        got = items(io.BufferedReader(Trickle(size=20_000_000)))
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert got == [
        ("ElementsError", "line 1: long line (20000000 bytes; lines are read up to 4096)"),
        ("Comet", "12P"),
    ]
    assert peak < 1_000_000  # bytes: a block and a bound, not the line


def test_long_comments_and_blank_lines_are_skipped_quietly():
    data = b"# " + b"c" * 10_000 + b"\n\n   \n" + LINES[2] + b"\n#" + b"d" * 70_000
    assert items(io.BytesIO(data)) == [("Comet", "1P")]


@pytest.mark.parametrize(
    "data, reason",
    [
        (LINES[0] + b"\n\0\0", "a NUL byte at offset 169"),
        ("x\n".encode("utf-16"), "UTF-16 or UTF-32: save it as UTF-8"),
        (bytes(range(1, 256)) * 20, "3060 of its first 5100 bytes are not text"),
        (b"\x01\x02\x03 text\x04\x05\x06\x07\n", "7 of its first 13 bytes are not text"),
    ],
    ids=["nul", "utf-16", "binary", "controls"],
)
def test_not_text_ends_at_the_first_block(data, reason):
    with pytest.raises(elements.NotText) as info:
        items(io.BytesIO(data))
    assert str(info.value).startswith("input is not a text file (") and reason in str(info.value)
    assert isinstance(info.value, OSError) and isinstance(info.value, ElementsError)
    assert info.value.strerror.startswith("not a text file (")


@pytest.mark.parametrize(
    "data",
    ["# Čurović, Brorsen–Metcalf, 池谷・関 " * 200, "# Müller, Šolc " * 200],
    ids=["utf-8", "latin-2-in-cp1252"],
)
def test_text_with_many_letters_beyond_ascii_is_text(data):
    raw = data.encode("utf-8") if "池" in data else data.encode("cp1252", "replace")
    assert items(io.BytesIO(raw + b"\n" + LINES[2]))[-1] == ("Comet", "1P")


def test_problems_past_the_cap_are_counted():
    data = b"\n".join([b"bad %02d" % k for k in range(25)] + [LINES[2]])
    got = items(io.BytesIO(data))
    short = "short line (6 characters; the elements run to column 79)"
    assert got == [("ElementsError", f"line {k}: {short}") for k in range(1, 21)] + [
        ("Comet", "1P"),
        ("MoreProblems", "and 5 more malformed lines"),
    ]
    assert len(items(io.BytesIO(data), max_problems=None)) == 26
    _, comets, problems = elements.read_elements(io.BytesIO(data))
    assert len(comets) == 1 and len(problems) == 21 and problems[-1].count == 5


def test_a_fifo_is_read_as_a_stream(tmp_path):
    """The first comet arrives while the writer still holds the second."""
    fifo = tmp_path / "els"
    os.mkfifo(fifo)
    first_read = threading.Event()
    waited = []

    def writer():
        with open(fifo, "wb") as f:
            f.write(LINES[2] + b"\n")
            f.flush()
            waited.append(first_read.wait(TIMEOUT))
            f.write(LINES[3] + b"\n")

    thread = threading.Thread(target=writer)
    thread.start()
    got = []
    for item in elements.iter_elements(str(fifo)):
        got.append(item.designation)
        first_read.set()
    thread.join(TIMEOUT)
    assert got == ["1P", "3D-A"] and waited == [True]


def test_standard_input_as_bytes_and_closed(monkeypatch):
    class Stdin:
        buffer = io.BytesIO(b"\xef\xbb\xbf" + LINES[2])

    monkeypatch.setattr(sys, "stdin", Stdin())
    assert items("-") == [("Comet", "1P")]
    monkeypatch.setattr(sys, "stdin", None)
    with pytest.raises(OSError) as info:
        elements.iter_elements("-")
    assert info.value.errno == errno.EBADF


def test_a_text_stream_counts_characters():
    got = items(io.StringIO("\ufeff" + GOOD + "\n" + "é" * 300), max_line=200)
    assert got == [("Comet", "12P"), ("ElementsError", "line 2: long line (300 characters; lines are read up to 200)")]  # fmt: skip


def test_a_directory_is_refused_on_opening(tmp_path):
    with pytest.raises(IsADirectoryError):
        elements.iter_elements(tmp_path)


# Fragments of a numbered comet: one letter in column 12, two in 11-12 once
# the 26 letters are used up (the MPC's form for 73P-AA .. 73P-BT).
FRAGMENTS = [
    ("0073P       ", "73P", ""),
    ("0073P      b", "73P-B", "B"),
    ("0073P     aa", "73P-AA", "AA"),
    ("0073P     bt", "73P-BT", "BT"),
]


@pytest.mark.parametrize("packed, designation, fragment", FRAGMENTS, ids=[f[1] for f in FRAGMENTS])
def test_numbered_fragment_letters(packed, designation, fragment):
    c = parse_line(put(GOOD, 1, packed))
    assert (c.designation, c.fragment, c.number, c.provisional) == (designation, fragment, 73, None)


@pytest.mark.parametrize(
    "packed",
    ["0073P     a ", "0073P     Aa", "0073P     a1", "0073P    aaa", "0073P     -a"],
    ids=["letter-then-blank", "upper-case", "digit", "three-letters", "dash"],
)
def test_numbered_fragment_letters_refused(packed):
    with pytest.raises(ElementsError, match=r"designation \(columns 1-12\)"):
        parse_line(put(GOOD, 1, packed))


@pytest.fixture(scope="module")
def fragments():
    return [
        parse_line(put(GOOD, 1, p))
        for p in ("0073P       ", "0073P      a", "0073P     aa", "0073P      b")
    ]


@pytest.mark.parametrize(
    "query, found",
    [
        ("73P-AA", ["73P-AA"]),
        ("73p-aa", ["73P-AA"]),
        ("73P-A", ["73P-A"]),
        ("0073P     aa", ["73P-AA"]),
        ("73P", ["73P"]),
    ],
    ids=["upper", "lower", "one-letter-not-two", "packed", "whole-comet"],
)
def test_select_two_letter_fragments(fragments, query, found):
    assert [c.designation for c in select(fragments, query)] == found


def test_two_letter_fragments_are_their_own_comets(fragments):
    kept = elements.OnePerDesignation()
    for c in fragments + fragments:
        kept.add(c)
    assert [c.designation for c in kept.comets()] == ["73P", "73P-A", "73P-AA", "73P-B"]


# The MPC's whole files, where the machine has them (they are not in the repository).
MPC_FILES = Path(__file__).resolve().parents[2] / "shared" / "data"


@pytest.mark.parametrize(
    "name, lines, two_letter",
    [("CometEls-2024-09-07.txt", 1163, 51), ("CometEls-2026-01-03.txt", 1008, 1)],
    ids=["2024-09-07", "2026-01-03"],
)
def test_every_line_of_a_whole_mpc_file_parses(name, lines, two_letter):
    path = MPC_FILES / name
    if not path.is_file():
        pytest.skip(f"{name} is not on this machine")
    _source, comets, problems = elements.read_elements(path)
    assert problems == []
    assert len(comets) == lines
    pairs = [c for c in comets if len(c.fragment) == 2]
    assert len(pairs) == two_letter
    for c in pairs:
        # The label is the MPC's own unpacked form: "73P-AA/Schwassmann-Wachmann".
        assert c.label.startswith(c.designation + "/") and c.name == "Schwassmann-Wachmann"
