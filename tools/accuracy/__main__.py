"""python -m accuracy: write the report, or --check that docs/accuracy.md is current."""

import argparse
import difflib
import os
import sys
import time
from pathlib import Path

import ephem
import erfa
import numpy as np

from . import __doc__ as summary
from . import compute
from .plots import draw
from .render import render
from .rows import fmt

DOCS = Path(__file__).resolve().parents[2] / "docs"
REPORT = DOCS / "accuracy.md"
# NumPy's AVX-512 code paths round sin, cos and arctan2 differently in the
# last bit (2.4 gives 7.22e-11 for an RMS that is 7.23e-11 elsewhere), so the
# report is computed with its baseline code on every machine.
SIMD_OFF = "NPY_DISABLE_CPU_FEATURES"


def _dispatched_features():
    """NumPy's SIMD extensions in use on this CPU beyond its baseline."""
    try:
        from numpy._core import _multiarray_umath as umath
    except ImportError:  # NumPy 1.x
        from numpy.core import _multiarray_umath as umath
    found = getattr(umath, "__cpu_features__", {})
    return [name for name in getattr(umath, "__cpu_dispatch__", ()) if found.get(name)]


def _baseline_numpy(argv):
    """Start again with NumPy's dispatched extensions off, unless they are."""
    if SIMD_OFF in os.environ:
        return
    features = _dispatched_features()
    if features:
        env = dict(os.environ, **{SIMD_OFF: " ".join(features)})
        os.execve(sys.executable, [sys.executable, "-m", "accuracy", *argv], env)


def _differences(written, current):
    """The lines that differ between the report on disk and the one computed."""
    diff = difflib.unified_diff(
        written.splitlines(),
        current.splitlines(),
        "docs/accuracy.md (as committed)",
        "docs/accuracy.md (computed now)",
        n=0,
        lineterm="",
    )
    return "\n".join(diff)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    ap = argparse.ArgumentParser(prog="accuracy", description=summary.splitlines()[0])
    ap.add_argument(
        "--check",
        action="store_true",
        help="recompute the report and fail if docs/accuracy.md differs from it; write nothing",
    )
    ap.add_argument("--no-plots", action="store_true", help="write the report but not the figures")
    args = ap.parse_args(argv)
    _baseline_numpy(argv)
    t0 = time.perf_counter()
    print(
        "references: pyerfa %s (ERFA %s), PyEphem %s, NumPy %s (SIMD off: %s)"
        % (
            erfa.__version__,
            erfa.version.erfa_version,
            ephem.__version__,
            np.__version__,
            os.environ.get(SIMD_OFF) or "none",
        )
    )
    plots = None if (args.check or args.no_plots) else []
    rows, per_comet, reach = compute(plots)

    failed = [r for r in rows.all_rows() if not r["max"] <= r["bound"]]
    for r in rows.all_rows():
        flag = "FAIL" if r in failed else "ok"
        print(
            "%-4s %-20s max %-10s rms %-10s bound %-8s %s"
            % (flag, r["id"], fmt(r["max"]), fmt(r["typ"]), fmt(r["bound"]), r["unit"])
        )
    text = render(rows, per_comet, reach) + "\n"
    print(
        "%d rows, %d outside their bounds, %.1f s"
        % (len(list(rows.all_rows())), len(failed), time.perf_counter() - t0)
    )
    if args.check:
        try:
            written = REPORT.read_text(encoding="utf-8")
        except FileNotFoundError:
            print("accuracy: docs/accuracy.md is missing; run python -m accuracy", file=sys.stderr)
            return 1
        if written != text:
            lines = _differences(written, text)
            print(
                lines or "(the lines agree: line endings or the final newline differ)",
                file=sys.stderr,
            )
            print(
                "accuracy: docs/accuracy.md differs from the report computed now (lines above);"
                " run PYTHONPATH=tools:tests python -m accuracy and commit it",
                file=sys.stderr,
            )
            return 1
        print("docs/accuracy.md is current")
        return 1 if failed else 0
    DOCS.mkdir(exist_ok=True)
    REPORT.write_text(text, encoding="utf-8")
    if plots:
        draw(plots, DOCS / "img")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
