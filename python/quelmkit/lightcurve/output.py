"""The fits as text, CSV and JSON.  H and n are named as such, each with its
standard error (H_err, n_err) and bootstrap deviation (H_boot, n_boot)
beside it; magnitudes in mag, distances in AU."""

from __future__ import annotations

import json
import math
from typing import IO, Any, Sequence

from ..cli.output import formula_guard
from ..cli.text import terminal_text
from ..sky.times import to_datetime64
from .analysis import CometResult
from .choices import ARC_NAMES
from .fit import Fit
from .reduce import REASONS

CSV_COLUMNS = (
    "designation", "name", "arc", "method", "H", "H_err", "H_boot", "n", "n_err", "n_boot",
    "corr_H_n", "used", "rejected", "outliers", "scatter_mag", "r_min_au", "r_max_au", "offsets",
)  # fmt: skip


def _num(value: float | None, digits: int = 3) -> Any:
    if value is None or not math.isfinite(value):
        return None
    return round(float(value), digits)


def fit_record(r: CometResult, f: Fit, observers: bool = True) -> dict[str, Any]:
    rec: dict[str, Any] = {
        "designation": r.comet.designation, "name": r.comet.name, "arc": f.arc,
        "method": f.method, "H": _num(f.H), "H_err": _num(f.H_err), "H_boot": _num(f.H_boot),
        "n": _num(f.n), "n_err": _num(f.n_err), "n_boot": _num(f.n_boot),
        "corr_H_n": _num(f.corr), "used": f.used, "rejected": f.rejected, "outliers": f.outliers,
        "scatter_mag": _num(f.scatter), "r_min_au": _num(10 ** f.log_r[0], 4),
        "r_max_au": _num(10 ** f.log_r[1], 4), "offsets": f.offsets,
    }  # fmt: skip
    if observers:
        rec["observers"] = [
            {"observer": o.observer, "count": o.count, "rejected": o.rejected,
             "mean_residual": _num(o.mean), "rms_residual": _num(o.rms),
             "offset": _num(o.offset), "offset_err": _num(o.offset_err)}
            for o in f.observers
        ]  # fmt: skip
    return rec


def _cell(value: Any) -> str:
    text = "" if value is None else str(value)
    if isinstance(value, str):  # a name such as "=HYPERLINK(...)" stays text
        text = formula_guard(text)
    if any(ch in text for ch in ',"\n\r'):
        text = '"' + text.replace('"', '""') + '"'
    return terminal_text(text)


def write_csv(out: IO[str], results: Sequence[CometResult]) -> None:
    out.write(",".join(CSV_COLUMNS) + "\n")
    for r in results:
        for f in r.fits:
            rec = fit_record(r, f, observers=False)
            out.write(",".join(_cell(rec[c]) for c in CSV_COLUMNS) + "\n")


def write_json(out: IO[str], results: Sequence[CometResult], head: dict[str, Any]) -> None:
    doc = dict(head)
    doc["comets"] = [
        {
            "designation": r.comet.designation, "name": r.comet.name,
            "perihelion_tt": r.comet.perihelion_text, "q_au": r.comet.q,
            "estimates": r.counts(), "notes": r.notes,
            "fits": [fit_record(r, f) for f in r.fits],
        }
        for r in results
    ]  # fmt: skip
    # Control characters in a name are JSON-escaped by the encoder.
    json.dump(doc, out, indent=1, allow_nan=False)
    out.write("\n")


def _pm(value: float, err: float, boot: float, width: int) -> str:
    boot_text = f"{boot:5.2f}" if math.isfinite(boot) else "    -"
    return f"{value:{width}.2f} {err:5.2f} {boot_text}"


def write_text(out: IO[str], results: Sequence[CometResult], head: dict[str, Any]) -> None:
    out.write(f"Elements: {terminal_text(head['elements'])}\n")
    out.write(f"Reduction: {terminal_text(head['reduction'])}\n")  # a config site's name
    out.write(f"Orbits: {head['orbits']}.\n")
    out.write("Model: reduced magnitude m - 5 log10 Delta = H + 2.5 n log10 r; "
              "+- standard error, then the bootstrap's deviation\n")  # fmt: skip
    for r in results:
        c = r.comet
        label = terminal_text(c.label or c.designation)
        counts = r.counts()
        left = ", ".join(f"{counts[w]} {w}" for w in REASONS if counts[w])
        out.write(f"\n{label}  perihelion {c.perihelion_text} TT, q {c.q:.4f} AU\n")
        first, last = _span(r)
        out.write(f"  {counts['read']} estimates {first} to {last}, {counts['fitted']} fitted"
                  + (f" (not fitted: {left})" if left else "") + "\n")  # fmt: skip
        for note in r.notes:
            out.write(f"  no fit {note}\n")
        if not r.fits:
            continue
        out.write("  Arc                Fit        H    +-   boot       n    +-   boot  "
                  "Used  Rej  Scatter  r AU\n")  # fmt: skip
        for f in r.fits:
            out.write(
                f"  {ARC_NAMES[f.arc]:<18} {f.method:<5} {_pm(f.H, f.H_err, f.H_boot, 7)} "
                f"{_pm(f.n, f.n_err, f.n_boot, 7)} {f.used:5d} {f.rejected:4d} "
                f"{f.scatter:8.2f}  {10 ** f.log_r[0]:.2f}-{10 ** f.log_r[1]:.2f}\n"
            )
        best = r.latest()
        if best is None:
            continue
        out.write(f"  Residuals by observer ({best.method}, {ARC_NAMES[best.arc]}; "
                  "observed minus fitted of the estimates kept, mag):\n")  # fmt: skip
        offsets = best.offsets
        out.write("    Observer  Count  Rej   Mean    RMS" + ("  Offset    +-" if offsets else "")
                  + "\n")  # fmt: skip
        for o in best.observers:
            line = (f"    {terminal_text(o.observer):<8} {o.count:6d} {o.rejected:4d} "
                    f"{o.mean:+6.2f} {o.rms:6.2f}")  # fmt: skip
            if offsets and o.offset is not None and o.offset_err is not None:
                line += f"  {o.offset:+6.2f} {o.offset_err:5.2f}"
            out.write(line + "\n")


def _span(r: CometResult) -> tuple[str, str]:
    jd = r.reduced.jd
    if not len(jd):
        return "-", "-"
    return str(to_datetime64(jd[0], "m"))[:10], str(to_datetime64(jd[-1], "m"))[:10]
