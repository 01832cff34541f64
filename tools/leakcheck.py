"""A leak check of quelm's compiled code in a small, single-threaded process.

    python tools/leakcheck.py [--plant] [CALLS_PER_CASE]      default 1000

Run by tools/sanitize.sh in an interpreter with the ASan runtime preloaded.
Every routine of quelm3 and of quelmkit.vec is called with a known-good
argument tuple, with edge values (NaN, infinities, signed zeros, the
largest and smallest doubles) and with refused arguments (too few, too
many, keywords, None, text), then LeakSanitizer's check runs once, here,
on a heap that holds nothing but the interpreter, NumPy and these calls.
Prints what it called; exits 1 if LeakSanitizer reports a leak.  A failure
of LeakSanitizer itself ends the process with the sanitizer's exit code.
--plant also drops a block malloc'd through ctypes, outside the
suppressions, so a run must report it: the control that shows the check works.
"""

import ctypes
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "legacy"))
import hostile_py2 as table  # noqa: E402  (the routine table and a good call of each)
import numpy as np  # noqa: E402
import quelm3  # noqa: E402
from quelmkit import vec  # noqa: E402

EDGES = [math.nan, math.inf, -math.inf, 0.0, -0.0, 1.7976931348623157e308, 5e-324, 2.0**31]


def arg_tuples(args):
    """The good call, then each argument replaced in turn by every edge value."""
    yield args
    for i in range(len(args)):
        for x in EDGES:
            yield args[:i] + (x,) + args[i + 1 :]


def refused(args):
    """Argument lists each routine refuses with TypeError."""
    yield args[:-1], {}
    yield args + (1.0,), {}
    yield args, {"x": 1.0}
    yield (None,) + args[1:], {}
    yield ("1.0",) + args[1:], {}


def exercise(calls):
    count = 0
    for name, _, _, args in table.CASES:
        scalar = getattr(quelm3, name)
        ufunc = getattr(vec, name)
        tuples = list(arg_tuples(args))
        columns = [np.array(c) for c in zip(*tuples)]
        for _ in range(calls):
            for a in tuples:
                scalar(*a)
            for a, kw in refused(args):
                try:
                    scalar(*a, **kw)
                except TypeError:
                    pass
            count += len(tuples) + 5
        for _ in range(max(1, calls // 10)):
            ufunc(*columns)
            try:
                ufunc(*columns[:-1])
            except TypeError:
                pass
            count += 2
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
        % (count, len(table.CASES))
    )
    sys.stdout.flush()
    if lsan():
        print("leakcheck.py: LeakSanitizer reported a leak", file=sys.stderr)
        return 1
    print("leakcheck.py: LeakSanitizer found no leak")
    return 0


if __name__ == "__main__":
    sys.exit(main())
