"""Memory at the host boundary of quelm3: no reference is kept or lost, and
resident memory stays flat over many calls.

The resident-memory test measures 1e6 calls (40,000 per routine on the result
path, 10,000 on the refused-argument path) after a like pass of warm-up, to
stay quick; tools/memory.py makes 1e6 calls per routine and prints the
figures.  A leak of 26 bytes per call in a single routine exceeds the slack;
the reference-count test catches a single lost or extra reference exactly.
"""

import itertools
import os
import sys

import pytest
import quelm3
from support.cases import GOOD_CALLS as CASES  # the routine table with a good call of each

CALLS_PER_ROUTINE = 40_000
REFUSED_PER_ROUTINE = 10_000
BATCH = 10_000
SLACK_KB = 1024  # allocator noise, fixed: independent of the number of calls

routines = pytest.mark.parametrize(
    "name, arity, fmt, args", [pytest.param(*r, id=r[0]) for r in CASES]
)


class Boxed(float):
    """A float argument whose reference count can be watched."""


def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS in /proc/self/status")


def under_sanitizer():
    """ASan's quarantine holds freed blocks and valgrind keeps its own heap,
    so RSS says nothing there."""
    with open("/proc/self/maps") as f:
        maps = f.read()
    return any(lib in maps for lib in ("libasan", "libclang_rt.asan", "vgpreload"))


def fresh_like(result):
    """A newly built object of the result's shape, with nothing else holding it."""
    if isinstance(result, tuple):
        return tuple([x + 0 for x in result])
    return result + 0.0


@routines
def test_no_reference_kept_or_lost(name, arity, fmt, args):
    f = getattr(quelm3, name)
    boxed = [Boxed(a) for a in args]
    before = [sys.getrefcount(b) for b in boxed]
    for _ in range(1000):
        f(*boxed)
    for i in range(arity):  # the refused path, with the other arguments good
        with pytest.raises(TypeError):
            f(*boxed[:i], None, *boxed[i + 1 :])
    assert [sys.getrefcount(b) for b in boxed] == before

    # Counted outside the asserts, whose rewriting holds temporaries.
    result = f(*args)
    fresh = fresh_like(result)
    counts = [sys.getrefcount(result), sys.getrefcount(fresh)]
    assert counts[0] == counts[1]
    if isinstance(result, tuple):
        items = [
            (sys.getrefcount(result[i]), sys.getrefcount(fresh[i])) for i in range(len(result))
        ]
        assert all(got == want for got, want in items), items


def compute(f, args, calls):
    """calls calls of f, their results kept a batch at a time, then dropped."""
    for _ in range(calls // BATCH):
        kept = list(map(f, *[itertools.repeat(a, BATCH) for a in args]))
        del kept


def refuse(f, args, calls):
    bad = (None,) + tuple(args[1:])
    for _ in range(calls):
        try:
            f(*bad)
        except TypeError:
            pass


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs Linux /proc")
def test_resident_memory_stays_flat():
    if under_sanitizer():
        pytest.skip("under a sanitizer or valgrind: its leak checker covers this run")
    calls = [(name, getattr(quelm3, name), args) for name, _, _, args in CASES]
    # A first pass like the measured one fills the allocator's pools for every
    # result shape.  No gc.collect() between: what it frees is then regrown.
    for _, f, args in calls:
        compute(f, args, CALLS_PER_ROUTINE)
        refuse(f, args, REFUSED_PER_ROUTINE)
    before = rss_kb()
    growth = {}
    for name, f, args in calls:
        compute(f, args, CALLS_PER_ROUTINE)
        refuse(f, args, REFUSED_PER_ROUTINE)
        growth[name] = rss_kb() - before
    assert max(growth.values()) <= SLACK_KB, growth
