"""Cost of reading element lines: microseconds per line, block parser against line parser.

Not a test: it prints a table and asserts nothing.

A file of N comets (the bundled sample's lines with their own designations,
as bench_tool.py makes it, each designation once) is read through the
stream every run uses (parse_block on each block read), with the comets
kept one per designation as a run keeps them, and line by line with
parse_line, the reader before the block parser.  Best of --repeats.

    python benchmarks/bench_elements.py [--counts 1000 100000] [--repeats 5]
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time

from quelmkit.sky import elements

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pyephem_jobs import element_file  # noqa: E402


def unique_file(folder: str, count: int) -> str:
    """element_file's lines with the year of the designation stepped past
    its 14,856 orders, so that every line is a comet of its own."""
    path = element_file(folder, count)
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    out = [ln[:6] + f"{99 - i // 14856:02d}" + ln[8:] for i, ln in enumerate(lines)]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return path


def stream(path: str, keep: bool) -> int:
    kept = elements.OnePerDesignation()
    with elements.iter_elements(path) as s:
        for item in s:
            if keep and isinstance(item, elements.Comet):
                kept.add(item)
    return s.lines


def one_by_one(path: str) -> int:
    count = 0
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            elements.parse_line(line, lineno)
            count += 1
    return count


def best(job, path: str, repeats: int) -> float:
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        lines = job(path)
        times.append((time.perf_counter() - t) / lines)
    return min(times) * 1e6


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--counts", type=int, nargs="+", default=[1000, 100_000])
    ap.add_argument("--repeats", type=int, default=5)
    args = ap.parse_args()
    print(f"{'lines':>8}  {'stream':>8}  {'+ kept':>8}  {'parse_line':>10}   us per line")
    with tempfile.TemporaryDirectory() as folder:
        for n in args.counts:
            path = unique_file(folder, n)
            jobs = (lambda p: stream(p, False), lambda p: stream(p, True), one_by_one)
            row = [best(job, path, args.repeats) for job in jobs]
            print(f"{n:>8}  {row[0]:>8.2f}  {row[1]:>8.2f}  {row[2]:>10.2f}")


if __name__ == "__main__":
    main()
