"""Write the files that describe the routines from the one routine table.

core/routines.def lists the 25 routines (name, summary, arguments and results
with their units); the C++ bindings expand it directly.  This script reads
the same table and writes what Python and the documents need from it:

  python/quelm3-stubs/__init__.pyi   type stubs of quelm3
  python/quelmkit/vec/__init__.pyi   type stubs of quelmkit.vec
  python/quelmkit/vec/_routines.py   the names and result counts quelmkit uses
  tests/support/routines.py          the tests' routine table
  README.md, docs/reference.md       the routine tables, between marker lines

  python tools/gen_routines.py                  write them
  python tools/gen_routines.py --check          exit 1 if any is not current
  python tools/gen_routines.py --check-headers  exit 1 if a core header's
      declaration, Given and Returned do not name the table's arguments and
      results in order, or an entry does not begin with the table's unit
  python tools/gen_routines.py --list           print the written files' paths

CI runs the first and then `git diff --exit-code` on those paths.  Standard library only, for
Python 3.8 and later.
"""

import argparse
import os
import re
import sys
from typing import Dict, List, NamedTuple, Optional, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = "core/routines.def"
NOTE = "Written by tools/gen_routines.py from %s; do not edit by hand." % TABLE
BEGIN = "<!-- routines: begin (written by tools/gen_routines.py from %s) -->" % TABLE
END = "<!-- routines: end -->"
LINE = 100  # ruff's line length: the stubs are written as ruff format leaves them


class Arg(NamedTuple):
    name: str
    unit: str  # "" for a pure number


class Result(NamedTuple):
    name: str
    ctype: str  # "double" or "std::int32_t"
    unit: str


class Routine(NamedTuple):
    name: str
    group: str  # heading of the stubs
    summary: str
    args: Tuple[Arg, ...]
    results: Tuple[Result, ...]
    bare: bool  # a bare double rather than a struct of fields

    @property
    def fmt(self) -> str:
        return "".join("i" if r.ctype == "std::int32_t" else "d" for r in self.results)


# --- reading the table ----------------------------------------------------------------------

_TOKEN = re.compile(r'\s*(?:(?P<str>"(?:[^"\\]|\\.)*")|(?P<id>[A-Za-z_][\w:]*)|(?P<p>[(),]))')


def _tokens(text: str) -> List[Tuple[str, str]]:
    # Comments and preprocessor lines hold no rows.
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"(?m)^\s*#[^\n]*", "", text)
    out = []
    pos = 0
    while True:
        m = _TOKEN.match(text, pos)
        if m is None:
            if text[pos:].strip():
                raise ValueError("%s: cannot read %r" % (TABLE, text[pos : pos + 40]))
            return out
        kind = m.lastgroup or ""
        value = m.group(kind)
        out.append((kind, value[1:-1] if kind == "str" else value))
        pos = m.end()


class _Parser:
    def __init__(self, tokens: List[Tuple[str, str]]):
        self.tokens = tokens
        self.k = 0

    def peek(self) -> Optional[Tuple[str, str]]:
        return self.tokens[self.k] if self.k < len(self.tokens) else None

    def take(self, kind: str, value: Optional[str] = None) -> str:
        t = self.peek()
        if t is None or t[0] != kind or (value is not None and t[1] != value):
            raise ValueError("%s: expected %s, found %r" % (TABLE, value or kind, t))
        self.k += 1
        return t[1]

    def call(self, macro: str) -> List[str]:
        """macro(word or "text", ...): its plain arguments."""
        self.take("id", macro)
        self.take("p", "(")
        values = [self.take(self.peek()[0] if self.peek() else "id")]
        while self.peek() == ("p", ","):
            self.k += 1
            values.append(self.take(self.peek()[0] if self.peek() else "id"))
        self.take("p", ")")
        return values

    def items(self, macro: str) -> List[List[str]]:
        """(macro(...), macro(...), ...)"""
        self.take("p", "(")
        out = [self.call(macro)]
        while self.peek() == ("p", ","):
            self.k += 1
            out.append(self.call(macro))
        self.take("p", ")")
        return out


def read_table(root: str = ROOT) -> List[Routine]:
    with open(os.path.join(root, TABLE), encoding="utf-8") as f:
        p = _Parser(_tokens(f.read()))
    routines = []
    group = ""
    while p.peek() is not None:
        if p.peek() == ("id", "QUELM_GROUP"):
            (group,) = p.call("QUELM_GROUP")
            continue
        p.take("id", "QUELM_ROUTINE")
        p.take("p", "(")
        name = p.take("id")
        p.take("p", ",")
        summary = p.take("str")
        p.take("p", ",")
        args = tuple(Arg(*a) for a in p.items("QUELM_ARG"))
        p.take("p", ",")
        if p.peek() == ("id", "QUELM_RESULT"):
            results = (Result(*p.call("QUELM_RESULT")),)
            bare = True
        else:
            results = tuple(Result(*r) for r in p.items("QUELM_FIELD"))
            bare = False
        p.take("p", ")")
        for r in results:
            if r.ctype not in ("double", "std::int32_t") or (bare and r.ctype != "double"):
                raise ValueError("%s: %s: result type %s" % (TABLE, name, r.ctype))
        routines.append(Routine(name, group, summary, args, results, bare))
    return routines


# --- the stubs ------------------------------------------------------------------------------


def _def(head: str, params: List[str], tail: str, indent: str, explode: bool) -> str:
    """A def as ruff format writes it: on one line if it fits; else the
    parameters on one line of their own; else (or with explode, the form a
    magic trailing comma keeps) one parameter per line."""
    one = "%s%s(%s)%s" % (indent, head, ", ".join(params), tail)
    if len(one) <= LINE:
        return one
    inner = indent + "    "
    hugged = inner + ", ".join(params)
    if not explode and len(hugged) <= LINE:
        return "%s%s(\n%s\n%s)%s" % (indent, head, hugged, indent, tail)
    lines = "".join("%s%s,\n" % (inner, x) for x in params)
    return "%s%s(\n%s%s)%s" % (indent, head, lines, indent, tail)


def _groups(routines: List[Routine]) -> List[Tuple[str, List[Routine]]]:
    out: List[Tuple[str, List[Routine]]] = []
    for r in routines:
        if not out or out[-1][0] != r.group:
            out.append((r.group, []))
        out[-1][1].append(r)
    return out


QUELM3_HEAD = (
    """\
# %s
# Type stubs for the quelm3 extension module.
#
# Every routine takes its arguments by position only (the module rejects
# keywords) and converts each with the host's float conversion, so any
# object with __float__ or __index__ is accepted.  Results are a float or a
# tuple, in the order given in docs/reference.md, which also gives the
# units.  The module itself carries no docstrings.

from typing import SupportsFloat, SupportsIndex, Tuple, Union

_Number = Union[SupportsFloat, SupportsIndex]
"""
    % NOTE
)


def quelm3_stubs(routines: List[Routine]) -> str:
    py = {"double": "float", "std::int32_t": "int"}
    parts = [QUELM3_HEAD]
    for group, members in _groups(routines):
        lines = ["# " + group]
        for r in members:
            if r.bare:
                ret = "float"
            else:
                ret = "Tuple[%s]" % ", ".join(py[x.ctype] for x in r.results)
            params = ["%s: _Number" % a.name for a in r.args] + ["/"]
            lines.append(_def("def " + r.name, params, " -> %s: ..." % ret, "", False))
        parts.append("\n".join(lines) + "\n")
    return "\n".join(parts)


VEC_HEAD = (
    """\
# %s
# Type stubs for quelmkit.vec: the quelm3 routines as NumPy ufuncs.
#
# Each name is a numpy.ufunc with the arguments of the quelm3 routine of the
# same name, in the same order, by position.  Float64 in and out; gdate's
# year and month are int32.  Scalars in give NumPy scalars out; arrays in
# give arrays, broadcast together.  A routine of n results returns a tuple
# of n arrays.  The ufunc keywords (out=, where=, dtype=, ...) pass through.
# The classes below are protocols for the type checker only; at run time
# every routine is a numpy.ufunc (of a subtype whose call also takes Dask
# arrays, giving Dask arrays: see quelmkit.vec).

from typing import Any, List, Protocol, Tuple, Union, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

_Scalar = Union[float, int, np.floating[Any], np.integer[Any]]
_F = np.float64
_A = NDArray[np.float64]
"""
    % NOTE
)

VEC_UFUNC = """\
class _UFunc(Protocol):
    @property
    def __name__(self) -> str: ...
    @property
    def nin(self) -> int: ...
    @property
    def nout(self) -> int: ...
    @property
    def nargs(self) -> int: ...
    @property
    def ntypes(self) -> int: ...
    @property
    def types(self) -> List[str]: ...
"""


def _protocol(r: Routine) -> str:
    return "_" + r.name[0].upper() + r.name[1:]


def vec_stubs(routines: List[Routine]) -> str:
    scalar = {"double": "_F", "std::int32_t": "np.int32"}
    array = {"double": "_A", "std::int32_t": "NDArray[np.int32]"}
    names = "".join('    "%s",\n' % r.name for r in routines)
    parts = [VEC_HEAD, "__all__ = [\n%s]\n" % names, VEC_UFUNC]
    for r in routines:
        lines = ["class %s(_UFunc, Protocol):" % _protocol(r)]
        for kind, types in (("_Scalar", scalar), ("ArrayLike", array)):
            outs = [types[x.ctype] for x in r.results]
            ret = outs[0] if r.bare else "Tuple[%s]" % ", ".join(outs)
            params = ["self"] + ["%s: %s" % (a.name, kind) for a in r.args]
            params += ["/", "**kwargs: Any"]
            lines.append("    @overload")
            lines.append(_def("def __call__", params, " -> %s: ..." % ret, "    ", True))
        parts.append("\n".join(lines) + "\n")
    for group, members in _groups(routines):
        lines = ["# " + group] + ["%s: %s" % (r.name, _protocol(r)) for r in members]
        parts.append("\n".join(lines) + "\n")
    return "\n".join(parts)


# --- the tests' table -----------------------------------------------------------------------

SUPPORT_HEAD = (
    '''\
# %s
"""The routine table of the host modules: names, argument counts and result
formats in their fixed order, and the names and units of every argument and
result.  Shared by the boundary and parity tests, the fuzz corpus, the leak
check and the benchmarks; valid Python 2.7 as well as 3."""
'''
    % NOTE
)


def support_routines(routines: List[Routine]) -> str:
    def q(s: str) -> str:
        return '"%s"' % s.replace("\\", "\\\\").replace('"', '\\"')

    def tup(items: List[str]) -> str:
        return "(%s,)" % items[0] if len(items) == 1 else "(%s)" % ", ".join(items)

    rows = "".join("    (%s, %d, %s),\n" % (q(r.name), len(r.args), q(r.fmt)) for r in routines)
    args = "".join(
        "    %s: %s,\n" % (q(r.name), tup([q(a.name) for a in r.args])) for r in routines
    )
    results = "".join(
        "    %s: %s,\n" % (q(r.name), tup([q(x.name) for x in r.results])) for r in routines
    )
    arg_units = "".join(
        "    %s: %s,\n" % (q(r.name), tup([q(a.unit) for a in r.args])) for r in routines
    )
    result_units = "".join(
        "    %s: %s,\n" % (q(r.name), tup([q(x.unit) for x in r.results])) for r in routines
    )
    return "\n".join(
        [
            SUPPORT_HEAD,
            '# (name, number of arguments, result format: "d" a float, "i" a 32-bit int;',
            "# one letter for a bare float, one per value of a tuple)",
            "ROUTINES = [\n%s]\n" % rows,
            "NAMES = [name for name, _, _ in ROUTINES]",
            "ARITY = {name: n for name, n, _ in ROUTINES}\n",
            "# Names of the arguments in the order of the call, and of the results in",
            "# the order of the result (one name for a bare float).",
            "ARGS = {\n%s}\n" % args,
            "RESULTS = {\n%s}\n" % results,
            '# Their units, as the core headers give them ("" for a pure number).',
            "ARG_UNITS = {\n%s}\n" % arg_units,
            "RESULT_UNITS = {\n%s}" % result_units,
        ]
    )


# --- quelmkit's table -----------------------------------------------------------------------

QUELMKIT_HEAD = (
    '''\
# %s
"""The routines in the order of quelm3's method table, and the number of
values each returns (1 for a bare float): what quelmkit.vec exports and the
element-by-element fallback shapes its results by."""
'''
    % NOTE
)


def quelmkit_routines(routines: List[Routine]) -> str:
    names = "".join('    "%s",\n' % r.name for r in routines)
    counts = "".join('    "%s": %d,\n' % (r.name, len(r.results)) for r in routines)
    return "%s\nNAMES = (\n%s)\n\nNRESULTS = {\n%s}\n" % (QUELMKIT_HEAD, names, counts)


# --- the documents --------------------------------------------------------------------------


def _names(r: Routine, items: Tuple) -> str:
    text = ", ".join(x.name for x in items)
    return text if r.bare and items is r.results else "(%s)" % text


def _with_units(items: Tuple) -> str:
    """`x`, `x0` pixels; `e`; `dt` days: the names, with the unit after each
    run of names that share it (semicolons between runs, so that a name with
    no unit cannot read as having the next one)."""
    runs: List[Tuple[str, List[str]]] = []
    for x in items:
        unit = "int" if getattr(x, "ctype", "") == "std::int32_t" else x.unit
        if runs and runs[-1][0] == unit:
            runs[-1][1].append(x.name)
        else:
            runs.append((unit, [x.name]))
    return "; ".join(
        (", ".join("`%s`" % n for n in names) + (" " + unit if unit else ""))
        for unit, names in runs
    )


def readme_table(routines: List[Routine]) -> str:
    rows = ["| # | Routine | What it gives | Arguments | Results |", "|---|---|---|---|---|"]
    for k, r in enumerate(routines, 1):
        summary = r.summary[0].upper() + r.summary[1:]
        rows.append(
            "| %d | `%s` | %s | %s | %s |"
            % (k, r.name, summary.replace("|", "\\|"), _with_units(r.args), _with_units(r.results))
        )
    return "\n".join(rows)


def reference_table(routines: List[Routine]) -> str:
    rows = ["| # | Routine | Arguments | Result |", "|---|---|---|---|"]
    for k, r in enumerate(routines, 1):
        rows.append(
            "| %d | [`%s`](#%d-%s) | %s | %s |"
            % (k, r.name, k, r.name, ", ".join(a.name for a in r.args), _names(r, r.results))
        )
    return "\n".join(rows)


def between_markers(path: str, text: str, table: str) -> str:
    begin = text.find(BEGIN)
    end = text.find(END)
    if begin < 0 or end < begin:
        raise ValueError("%s: no lines %r ... %r around the routine table" % (path, BEGIN, END))
    return text[: begin + len(BEGIN)] + "\n" + table + "\n" + text[end:]


# --- writing and checking -------------------------------------------------------------------


def outputs(root: str = ROOT) -> Dict[str, str]:
    """Every written file, by path from the root, with its content."""
    routines = read_table(root)
    out = {
        "python/quelm3-stubs/__init__.pyi": quelm3_stubs(routines),
        "python/quelmkit/vec/__init__.pyi": vec_stubs(routines),
        "python/quelmkit/vec/_routines.py": quelmkit_routines(routines),
        "tests/support/routines.py": support_routines(routines) + "\n",
    }
    for path, table in (("README.md", readme_table), ("docs/reference.md", reference_table)):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            out[path] = between_markers(path, f.read(), table(routines))
    return out


def _current(path: str, text: str) -> bool:
    try:
        with open(path, encoding="utf-8", newline="") as f:
            return f.read() == text
    except FileNotFoundError:
        return False


# --- the core headers -----------------------------------------------------------------------

_SECTION = re.compile(r"^//(\s+)(Given|Returned|Notes|Accuracy|References?):\s*(.*)$")


Entry = Tuple[str, str]  # (name, the entry's text after its names)


def header_blocks(text: str) -> Dict[str, Dict[str, List[Entry]]]:
    """The Given and Returned entries of each routine's block in a header:
    {routine: {"Given": [(name, text)], "Returned": [...], "params": [...]}},
    "params" holding the declaration's parameter names.  A block runs from
    "// name: summary" to the declaration that follows it.  In a section an
    entry starts at the column of the section's first entry (deeper lines go
    on with it); its names are the words before the first run of two spaces,
    "xs, ys" naming two."""
    blocks: Dict[str, Dict[str, List[Entry]]] = {}
    lines = text.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"^// (\w+): ", line)
        if not m:
            continue
        name = m.group(1)
        j = i + 1
        while j < len(lines) and lines[j].startswith("//"):
            j += 1
        if j >= len(lines) or not re.search(r"\b%s\(" % re.escape(name), lines[j]):
            continue  # a comment that names something else
        sections: Dict[str, List[Entry]] = {}
        current: Optional[List[Entry]] = None
        column = None
        for body in lines[i + 1 : j]:
            s = _SECTION.match(body)
            if s:
                current = sections.setdefault(s.group(2), [])
                column = None
                rest = s.group(3)
                if rest and s.group(2) == "Returned":
                    # The older one-line form: "Returned: (ra, de); prose".
                    current.extend((n, "") for n in _inline_results(rest))
                    current = None
                elif rest:
                    column = s.start(3)
                    current.extend(_entries(rest))
                continue
            if current is None:
                continue
            stripped = body[2:].strip()
            if not stripped:
                continue
            col = len(body) - len(body[2:].lstrip())
            if column is None:
                column = col
            if col == column:
                current.extend(_entries(stripped))
            elif col < column:
                current = None  # text after the section
        decl = re.search(r"\b%s\(([^)]*)\)" % re.escape(name), "\n".join(lines[j : j + 4]))
        if decl:
            params = [p.split()[-1] for p in decl.group(1).split(",") if p.strip()]
            sections["params"] = [(p, "") for p in params]
        blocks[name] = sections
    return blocks


def _entries(entry: str) -> List[Entry]:
    out: List[Entry] = []
    # The older one-line form puts several entries on a line, "r  AU;  q  AU".
    for part in re.split(r";\s{2,}", entry):
        fields = re.split(r"\s{2,}", part.strip(), maxsplit=1)
        desc = fields[1] if len(fields) > 1 else ""
        out.extend((n.strip(), desc) for n in fields[0].split(","))
    return out


def _inline_results(text: str) -> List[str]:
    """The names of "(ra hours [0, 24), de degrees) ...": the first word of
    each item of the leading tuple (an interval's "[" closes with its ")"),
    or the first word of a bare result."""
    if not text.startswith("("):
        return [text.split()[0].rstrip(".,;:")]
    items, depth, item = [], 0, ""
    for ch in text:
        if ch in "([":
            depth += 1
        elif ch in ")]":
            depth -= 1
        if depth == 1 and ch == ",":
            items.append(item)
            item = ""
        elif depth >= 1 and not (depth == 1 and ch == "("):
            item += ch
        if depth == 0:
            items.append(item)
            break
    return [i.split()[0] for i in items if i.split()]


def _unit_problem(unit: str, text: str) -> Optional[str]:
    """Why a header entry does not give the table's unit, or None.  The entry
    starts with the unit ("days, ..."), and names the time scale that the
    table adds to it ("days TT")."""
    m = re.match(r"^(.*?) ?\b(UT|TT)$", unit)
    base, scale = (m.group(1), m.group(2)) if m else (unit, None)
    if base and not re.match(re.escape(base) + r"\b", text):
        return "the header gives %r, the table %r" % (text.split(",")[0], unit)
    if scale and not re.search(r"\b%s\b" % scale, text):
        return "the header does not name the table's time scale %s" % scale
    return None


def check_headers(root: str = ROOT) -> List[str]:
    """Each routine's header block against its row: the declaration's
    parameters, and the entries of Given and Returned by name, order and
    unit."""
    routines = read_table(root)
    core = os.path.join(root, "core")
    blocks: Dict[str, Dict[str, List[Entry]]] = {}
    for fname in sorted(os.listdir(core)):
        if fname.endswith(".hpp"):
            with open(os.path.join(core, fname), encoding="utf-8") as f:
                for name, sections in header_blocks(f.read()).items():
                    blocks[name] = sections
    problems = []
    for r in routines:
        block = blocks.get(r.name)
        if block is None:
            problems.append('%s: no block "// %s: ..." before its declaration' % (r.name, r.name))
            continue
        for section, items in (("params", r.args), ("Given", r.args), ("Returned", r.results)):
            want = [x.name for x in items]
            entries = block.get(section)
            if entries is None:
                what = "declaration" if section == "params" else section + ": section"
                problems.append("%s: no %s" % (r.name, what))
                continue
            got = [n for n, _ in entries]
            if got != want:
                what = "the declaration" if section == "params" else section
                problems.append(
                    "%s: %s names %s, the table %s"
                    % (r.name, what, ", ".join(got), ", ".join(want))
                )
                continue
            if section == "params":
                continue
            for item, (_, text) in zip(items, entries):
                why = _unit_problem(item.unit, text)
                if why:
                    problems.append("%s: %s %s: %s" % (r.name, section, item.name, why))
    return problems


def main(argv: Optional[List[str]] = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--check", action="store_true", help="only say which files are not current")
    ap.add_argument(
        "--check-headers",
        action="store_true",
        help="check the core headers' Given and Returned blocks against the table",
    )
    ap.add_argument("--list", action="store_true", help="print the paths of the written files")
    a = ap.parse_args(argv)
    if a.list:
        print("\n".join(outputs()))
        return 0
    if a.check_headers:
        problems = check_headers()
        for p in problems:
            print("core headers: " + p, file=sys.stderr)
        return 1 if problems else 0
    stale = []
    for path, text in outputs().items():
        full = os.path.join(ROOT, path)
        if _current(full, text):
            continue
        stale.append(path)
        if not a.check:
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8", newline="") as f:
                f.write(text)
    for path in stale:
        print(("not current: " if a.check else "wrote ") + path, file=sys.stderr)
    return 1 if a.check and stale else 0


if __name__ == "__main__":
    sys.exit(main())
