"""python -m accuracy: write the report, or --check its figures against their bounds."""

import argparse
import sys
import time
from pathlib import Path

from . import __doc__ as summary
from . import compute
from .plots import draw
from .render import render
from .rows import fmt

DOCS = Path(__file__).resolve().parents[2] / "docs"


def main(argv=None):
    ap = argparse.ArgumentParser(prog="accuracy", description=summary.splitlines()[0])
    ap.add_argument(
        "--check",
        action="store_true",
        help="recompute the figures, compare them with the bounds, write nothing",
    )
    ap.add_argument("--no-plots", action="store_true", help="write the report but not the figures")
    args = ap.parse_args(argv)
    t0 = time.perf_counter()
    plots = None if (args.check or args.no_plots) else []
    rows, per_comet, reach = compute(plots)

    failed = [r for r in rows.all_rows() if not r["max"] <= r["bound"]]
    for r in rows.all_rows():
        flag = "FAIL" if r in failed else "ok"
        print(
            "%-4s %-20s max %-10s rms %-10s bound %-8s %s"
            % (flag, r["id"], fmt(r["max"]), fmt(r["typ"]), fmt(r["bound"]), r["unit"])
        )
    if not args.check:
        DOCS.mkdir(exist_ok=True)
        (DOCS / "accuracy.md").write_text(render(rows, per_comet, reach) + "\n", encoding="utf-8")
        if plots:
            draw(plots, DOCS / "img")
    print(
        "%d rows, %d outside their bounds, %.1f s"
        % (len(list(rows.all_rows())), len(failed), time.perf_counter() - t0)
    )
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
