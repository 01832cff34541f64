"""A leak check of quelm's compiled code in a small, single-threaded process.

    PYTHONPATH=tests python tools/leakcheck.py [--plant] [CALLS_PER_CASE]   default 1000

Run by tools/sanitize.sh in an interpreter with the ASan runtime preloaded.
Every routine of quelm3 and of quelmkit.vec is called with its known-good
argument tuple, with each argument of it replaced by edge values (NaN,
infinities, signed zeros, the largest and smallest doubles, the 32-bit
truncations), with its edge calls (all from tests/support/cases.py), and
with refused arguments (too few, too many, keywords, None, text).  Then
LeakSanitizer's check runs once, here, on a heap that holds nothing but the
interpreter, NumPy and these calls.
Prints what it called; exits 1 if LeakSanitizer reports a leak.  A failure
of LeakSanitizer itself ends the process with the sanitizer's exit code.
--plant also drops a block malloc'd through ctypes, outside the
suppressions, so a run must report it: the control that shows the check works.
"""

import ctypes
import sys

import numpy as np
import quelm3
from quelmkit import vec
from support.cases import EDGE_VALUES, GOOD_CALLS, ROUTINE_CASES


def edge_tuples(name, args):
    """Each argument of the good call replaced in turn by every edge value,
    then the routine's edge calls."""
    for i in range(len(args)):
        for x in EDGE_VALUES:
            yield args[:i] + (x,) + args[i + 1 :]
    for _, edge, _ in ROUTINE_CASES[name].edges:
        yield tuple(float(a) for a in edge)


def refused(args):
    """Argument lists each routine refuses with TypeError."""
    yield args[:-1], {}
    yield args + (1.0,), {}
    yield args, {"x": 1.0}
    yield (None,) + args[1:], {}
    yield ("1.0",) + args[1:], {}


def exercise(calls):
    count = 0
    for name, _, _, args in GOOD_CALLS:
        scalar = getattr(quelm3, name)
        ufunc = getattr(vec, name)
        edges = list(edge_tuples(name, args))
        columns = [np.array(c) for c in zip(args, *edges)]
        for _ in range(calls):
            scalar(*args)
            for a, kw in refused(args):
                try:
                    scalar(*a, **kw)
                except TypeError:
                    pass
            count += 6
        # Edge arguments reach loops that run to their budget (a tenth of a
        # second a call): fewer rounds of those, since a block lost once is
        # reported as surely as one lost on every call.
        for _ in range(max(1, calls // 100)):
            for a in edges:
                scalar(*a)
            ufunc(*columns)
            try:
                ufunc(*columns[:-1])
            except TypeError:
                pass
            count += len(edges) + 2
    return count


def main():
    argv = sys.argv[1:]
    plant = "--plant" in argv
    argv = [a for a in argv if a != "--plant"]
    calls = int(float(argv[0])) if argv else 1000
    libc = ctypes.CDLL(None)
    lsan = getattr(libc, "__lsan_do_recoverable_leak_check", None)
    if lsan is None:
        sys.exit("leakcheck.py: no LeakSanitizer in this process (preload the ASan runtime)")
    if plant:
        libc.malloc.restype = ctypes.c_void_p
        # Kept only as the low half, so no word of the heap points at the block.
        print("leakcheck.py: planted a leak at ...%08x" % (libc.malloc(4096) & 0xFFFFFFFF))
    count = exercise(calls)
    print(
        "leakcheck.py: %d calls of %d routines in quelm3 and quelmkit.vec"
        % (count, len(GOOD_CALLS))
    )
    sys.stdout.flush()
    if lsan():
        print("leakcheck.py: LeakSanitizer reported a leak", file=sys.stderr)
        return 1
    print("leakcheck.py: LeakSanitizer found no leak")
    return 0


if __name__ == "__main__":
    sys.exit(main())
