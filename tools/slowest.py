"""The slowest call found for every quelm3 routine.

    PYTHONPATH=tests python tools/slowest.py [--samples N] [--climb N] [--seed S] [CORPUS_DIR ...]

Inputs per routine: N random argument tuples (default 20000), each argument
log-uniform in magnitude over the whole double range with a random sign, or
an edge value of fuzz/edge_values.inc moved by a few ulps, or an ordinary
number; then every input of the fuzz corpora (fuzz/corpus and, when present,
the scratch corpora that tools/fuzz.sh leaves in build/fuzz/*/corpus, or
the directories named), decoded as fuzz/fuzz_core.cpp decodes them; then a
short hill climb from the slowest input so far.  Each call is timed once;
the slowest candidates are timed again and keep their best of five, so the
table shows a repeatable time, not scheduler noise.  Prints a table:
routine, time of its slowest call, the input.
"""

import argparse
import glob
import heapq
import math
import os
import random
import struct
import sys
import time

import quelm3
from memory import arity
from support.cases import decoder_edge_values

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

KEEP = 8  # candidates per routine timed again
REPEAT = 5

EDGES = decoder_edge_values()


def nudge(v, steps):
    toward = math.inf if steps > 0 else -math.inf
    for _ in range(abs(steps)):
        v = math.nextafter(v, toward)
    return v


def decode(data, routines):
    """One corpus input, as fuzz_core.cpp reads it: (name, args)."""
    pos = 0

    def byte():
        nonlocal pos
        b = data[pos] if pos < len(data) else 0
        pos += 1
        return b

    name, arity, _ = routines[byte() % len(routines)]
    args = []
    for _ in range(arity):
        tag = byte()
        kind = tag >> 6
        if kind == 0:
            raw = bytes(byte() for _ in range(8))
            args.append(struct.unpack("<d", raw)[0])
        elif kind == 1:
            args.append(EDGES[byte() % len(EDGES)])
        elif kind == 2:
            v = EDGES[byte() % len(EDGES)]
            steps = struct.unpack("<b", bytes([byte()]))[0]
            args.append(nudge(v, steps))
        else:
            lo, hi = byte(), byte()
            k = struct.unpack("<h", bytes([lo, hi]))[0]
            args.append(math.ldexp(float(k), (tag & 31) - 12))
    return name, tuple(args)


def random_arg(rng):
    pick = rng.random()
    if pick < 0.4:  # log-uniform magnitude over the double range
        return rng.choice((-1.0, 1.0)) * math.ldexp(1 + rng.random(), rng.randint(-1074, 1022))
    if pick < 0.7:  # an edge value, or one a few ulps away
        return nudge(rng.choice(EDGES), rng.choice((0, 0, 0, 1, -1, rng.randint(-64, 64))))
    return rng.uniform(-1000, 1000) if rng.random() < 0.5 else rng.uniform(-2, 2)


def mutate(args, rng):
    args = list(args)
    i = rng.randrange(len(args))
    choice = rng.random()
    if choice < 0.3:
        args[i] = nudge(args[i], rng.randint(-1000, 1000))
    elif choice < 0.6 and math.isfinite(args[i]):
        args[i] = args[i] * (1 + rng.uniform(-1e-3, 1e-3))
    elif choice < 0.8:
        args[i] = random_arg(rng)
    elif math.isfinite(args[i]):
        args[i] = args[i] * rng.choice((0.5, 2.0, -1.0))
    return tuple(args)


def time_once(f, args):
    t = time.perf_counter_ns()
    f(*args)
    return time.perf_counter_ns() - t


def time_best(f, args):
    return min(time_once(f, args) for _ in range(REPEAT))


class Slowest:
    """The slowest inputs seen for one routine."""

    def __init__(self, f):
        self.f = f
        self.heap = []  # (ns, counter, args, source)
        self.count = 0

    def offer(self, args, source):
        ns = time_once(self.f, args)
        self.count += 1
        item = (ns, self.count, args, source)
        if len(self.heap) < KEEP:
            heapq.heappush(self.heap, item)
        elif ns > self.heap[0][0]:
            heapq.heapreplace(self.heap, item)
        return ns

    def best(self):
        """The candidate whose best-of-REPEAT time is longest."""
        timed = [(time_best(self.f, args), args, source) for _, _, args, source in self.heap]
        return max(timed, key=lambda t: t[0])


def corpus_files(dirs):
    for d in dirs:
        for path in sorted(glob.glob(os.path.join(d, "*"))):
            if os.path.isfile(path):
                yield path


def show(args):
    return "(" + ", ".join(repr(a) for a in args) + ")"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--samples", type=int, default=20000, help="random inputs per routine")
    ap.add_argument("--climb", type=int, default=300, help="hill-climb steps per routine")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("corpus", nargs="*", help="corpus directories (default: fuzz corpora)")
    opts = ap.parse_args()
    rng = random.Random(opts.seed)

    # The method table's order: the module dict keeps it.
    names = [n for n in vars(quelm3) if not n.startswith("_")]
    routines = [(n, arity(getattr(quelm3, n)), getattr(quelm3, n)) for n in names]
    slowest = {n: Slowest(f) for n, _, f in routines}

    dirs = opts.corpus or [os.path.join(ROOT, "fuzz", "corpus")] + sorted(
        glob.glob(os.path.join(ROOT, "build", "fuzz", "*", "corpus"))
    )
    t0 = time.perf_counter()
    for name, n, f in routines:
        for _ in range(opts.samples):
            slowest[name].offer(tuple(random_arg(rng) for _ in range(n)), "random")
    files = 0
    for path in corpus_files(dirs):
        with open(path, "rb") as fh:
            name, args = decode(fh.read(), routines)
        slowest[name].offer(args, "corpus")
        files += 1
    for name, n, f in routines:
        s = slowest[name]
        ns, _, args, _ = max(s.heap)
        for _ in range(opts.climb):
            trial = mutate(args, rng)
            t = s.offer(trial, "climb")
            if t > ns:
                ns, args = t, trial
    elapsed = time.perf_counter() - t0

    print(
        "%d random inputs per routine, %d corpus inputs from %s, %d climb steps; %.0f s"
        % (
            opts.samples,
            files,
            ", ".join(os.path.relpath(d, ROOT) for d in dirs),
            opts.climb,
            elapsed,
        )
    )
    print("%-10s %12s  %-7s %s" % ("routine", "slowest", "found", "input"))
    rows = []
    for name, _, _ in routines:
        ns, args, source = slowest[name].best()
        rows.append((ns, name, args, source))
        print("%-10s %9.1f us  %-7s %s" % (name, ns / 1e3, source, show(args)))
    worst = max(rows)
    print("slowest of all: %s %s in %.3f ms" % (worst[1], show(worst[2]), worst[0] / 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())
