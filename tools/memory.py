"""Resident memory over a million calls of every quelm3 routine, in one process.

    python tools/memory.py [CALLS_PER_ROUTINE]      default 1000000

For each routine (in alphabetical order, as dir() lists them) it
makes the calls with results kept 10,000 at a time and then dropped, plus one
call in a hundred with a refused argument, after a warm-up pass of the same
shape, and prints the time per call and VmRSS growth since the warm-up.  It
prints figures and fails only if the growth exceeds a fixed 1 MiB; the test
suite's tests/test_memory.py is the quick version of the same measurement.
"""

import itertools
import sys
import time

import quelm3

BATCH = 10_000
SLACK_KB = 1024


def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS in /proc/self/status")


def arity(f):
    """The number of doubles a routine parses: the only count it accepts."""
    for n in range(8):
        try:
            f(*([0.5] * n))
            return n
        except TypeError:
            pass
    raise RuntimeError("no argument count accepted by %r" % f)


def run(f, n, calls):
    bad = (None,) + (0.5,) * (n - 1)
    for _ in range(calls // BATCH):
        args = [itertools.repeat(0.5, BATCH) for _ in range(n)]
        kept = list(map(f, *args))
        del kept
        for _ in range(BATCH // 100):
            try:
                f(*bad)
            except TypeError:
                pass


def main():
    calls = int(float(sys.argv[1])) if len(sys.argv) > 1 else 1_000_000
    names = [n for n in dir(quelm3) if not n.startswith("_")]
    routines = [(name, getattr(quelm3, name)) for name in names]
    routines = [(name, f, arity(f)) for name, f in routines]
    for _, f, n in routines:  # warm-up: the allocator's pools for every shape
        run(f, n, calls)
    before = rss_kb()
    print("%-10s %10s %9s %9s %10s" % ("routine", "calls", "seconds", "ns/call", "RSS +kB"))
    worst = 0
    total = 0.0
    for name, f, n in routines:
        t = time.perf_counter()
        run(f, n, calls)
        dt = time.perf_counter() - t
        total += dt
        growth = rss_kb() - before
        worst = max(worst, growth)
        print("%-10s %10d %9.2f %9.0f %10d" % (name, calls, dt, dt / calls * 1e9, growth))
    print(
        "all %d routines: %.1f s, VmRSS %d kB before, growth at most %d kB (slack %d kB)"
        % (len(routines), total, before, worst, SLACK_KB)
    )
    return 0 if worst <= SLACK_KB else 1


if __name__ == "__main__":
    sys.exit(main())
