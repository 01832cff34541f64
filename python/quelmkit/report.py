"""Ephemeris tables as aligned text for people, and CSV and JSON for scripts."""

from __future__ import annotations

import csv
import io
import json
import math
from datetime import datetime, timedelta
from typing import Any, Sequence

from .ephemeris import SERIES_WARNING_ARCSEC, Ephemeris, datetime_of
from .sites import Site

# The fields of a row in CSV and JSON, with the unit in the name.
FIELDS = (
    "designation", "name", "utc", "jd", "ra_j2000_h", "dec_j2000_deg", "ra_date_h", "dec_date_deg",
    "delta_au", "r_au", "elongation_deg", "phase_deg", "alt_deg", "az_deg", "airmass",
    "extinction_mag", "mag", "night", "dark", "dark_start_utc", "dark_end_utc", "best_utc",
    "best_alt_deg", "series_error_arcsec",
)  # fmt: skip

_FROM_COLUMN = {
    "jd": "jd", "ra_j2000_h": "ra", "dec_j2000_deg": "de", "ra_date_h": "ra_date",
    "dec_date_deg": "de_date", "delta_au": "delta", "r_au": "r", "elongation_deg": "elong",
    "phase_deg": "phase", "alt_deg": "alt", "az_deg": "az", "airmass": "airmass",
    "extinction_mag": "extinction", "mag": "mag", "best_alt_deg": "best_alt",
    "series_error_arcsec": "series_error",
}  # fmt: skip


def _finite(x: float) -> bool:
    return math.isfinite(x)


def iso(jd: float, seconds: bool = True) -> str | None:
    """ISO 8601 UT of a Julian day, rounded to the second (or minute)."""
    if not _finite(jd):
        return None
    unit = timedelta(seconds=1) if seconds else timedelta(minutes=1)
    t = datetime_of(jd)
    t = datetime.min + round((t - datetime.min) / unit) * unit
    return t.strftime("%Y-%m-%dT%H:%M:%SZ" if seconds else "%Y-%m-%d %H:%M")


def records(eph: Ephemeris) -> list[dict[str, Any]]:
    """One flat record per row, with the FIELDS as keys; None where a value
    is undefined (below the horizon, no dark time, no magnitude)."""
    out = []
    for row in eph.rows():
        rec: dict[str, Any] = {"designation": eph.comet.designation, "name": eph.comet.name}
        for name in FIELDS:
            if name in _FROM_COLUMN:
                value = row[_FROM_COLUMN[name]]
                rec[name] = value if _finite(value) else None
        rec["utc"] = iso(row["jd"])
        rec["night"] = row["night"].isoformat()
        rec["dark"] = row["dark"]
        rec["dark_start_utc"] = iso(row["dark_start"])
        rec["dark_end_utc"] = iso(row["dark_end"])
        rec["best_utc"] = iso(row["best"])
        if row["series_error"] == math.inf:
            rec["series_error_arcsec"] = "inf"
        out.append({name: rec[name] for name in FIELDS})
    return out


def to_csv(ephemerides: Sequence[Ephemeris]) -> str:
    buf = io.StringIO()
    w = csv.writer(buf, lineterminator="\n")
    w.writerow(FIELDS)
    for eph in ephemerides:
        for rec in records(eph):
            w.writerow(
                [
                    ""
                    if rec[k] is None
                    else (repr(rec[k]) if isinstance(rec[k], float) else rec[k])
                    for k in FIELDS
                ]
            )
    return buf.getvalue()


def _elements(eph: Ephemeris) -> dict[str, Any]:
    c = eph.comet
    return {
        "perihelion_tt": c.perihelion_text,
        "tp_jd": c.tp,
        "q_au": c.q,
        "e": c.e,
        "peri_deg": c.peri,
        "node_deg": c.node,
        "incl_deg": c.incl,
        "epoch": "{:04d}-{:02d}-{:02d}".format(*c.epoch) if c.epoch else None,
        "H": c.H,
        "n": c.n,
        "reference": c.reference,
    }


def to_json(
    ephemerides: Sequence[Ephemeris], site: Site, settings: dict[str, Any], routines: str
) -> str:
    doc = {
        "site": {
            "name": site.name,
            "lat_deg": site.lat,
            "lon_deg": site.lon,
            "elevation_m": site.elevation,
        },
        "settings": settings,
        "routines": routines,
        "comets": [
            {
                "designation": eph.comet.designation,
                "name": eph.comet.name,
                "label": eph.comet.label,
                "elements": _elements(eph),
                "rows": [
                    {k: v for k, v in rec.items() if k not in ("designation", "name")}
                    for rec in records(eph)
                ],
            }
            for eph in ephemerides
        ],
    }
    return json.dumps(doc, indent=1, allow_nan=False) + "\n"


# --- text -------------------------------------------------------------------


def sexagesimal(value: float, places: int, sign: bool) -> str:
    """ "hh mm ss.s" for hours (places=1), "+dd mm ss" for degrees (places=0);
    rounded once, so 59.96 s carries into the minute."""
    if not _finite(value):
        return "-"
    scale = 10**places
    total = round(abs(value) * 3600 * scale)
    whole, frac = divmod(total, scale)
    d, rest = divmod(whole, 3600)
    m, s = divmod(rest, 60)
    text = f"{d:02d} {m:02d} {s:02d}"
    if places:
        text += f".{frac:0{places}d}"
    if sign:
        text = ("-" if value < 0 else "+") + text
    return text


def _num(value: float, fmt: str) -> str:
    return fmt % value if _finite(value) else "-"


def _hhmm(jd: float) -> str:
    text = iso(jd, seconds=False)
    return text[11:] if text else "-"


def _window(row: dict[str, Any]) -> str:
    if row["dark"] == "never":
        return "none"
    if row["dark"] == "always":
        return "all day"
    return "{}-{}".format(_hhmm(row["dark_start"]), _hhmm(row["dark_end"]))


_HEAD = (
    ("Date", "<"), ("UT", "<"), ("RA J2000", "<"), ("Dec J2000", "<"), ("RA date", "<"),
    ("Dec date", "<"), ("Delta", ">"), ("r", ">"), ("Elong", ">"), ("Phase", ">"), ("Alt", ">"),
    ("Az", ">"), ("AirM", ">"), ("Ext", ">"), ("Mag", ">"), ("Dark UT", "<"), ("Best", "<"),
    ("BAlt", ">"), ("", "<"),
)  # fmt: skip


def _cells(row: dict[str, Any]) -> list[str]:
    when = iso(row["jd"], seconds=False) or "-"
    flagged = row["series_error"] > SERIES_WARNING_ARCSEC
    return [
        when[:10], when[11:],
        sexagesimal(row["ra"], 1, False), sexagesimal(row["de"], 0, True),
        sexagesimal(row["ra_date"], 1, False), sexagesimal(row["de_date"], 0, True),
        _num(row["delta"], "%.4f"), _num(row["r"], "%.4f"),
        _num(row["elong"], "%.1f"), _num(row["phase"], "%.1f"),
        _num(row["alt"], "%+.1f"), _num(row["az"], "%.1f"),
        _num(row["airmass"], "%.2f"), _num(row["extinction"], "%.2f"), _num(row["mag"], "%.1f"),
        _window(row), _hhmm(row["best"]), _num(row["best_alt"], "%+.1f"),
        "!" if flagged else "",
    ]  # fmt: skip


def _table(rows: list[list[str]]) -> list[str]:
    widths = [max(len(h), *(len(r[i]) for r in rows)) for i, (h, _) in enumerate(_HEAD)]
    lines = []
    for cells in [[h for h, _ in _HEAD]] + rows:
        parts = [
            c.ljust(w) if a == "<" else c.rjust(w) for c, w, (_, a) in zip(cells, widths, _HEAD)
        ]
        lines.append("  ".join(parts).rstrip())
    return lines


def comet_heading(eph: Ephemeris) -> str:
    c = eph.comet
    parts = [
        c.label if c.label != c.designation else c.designation,
        f"q {c.q:.6f} AU",
        f"e {c.e:.6f}",
        f"i {c.incl:.4f}",
        f"perihelion {c.perihelion_text} TT",
    ]
    if c.H is not None and c.n is not None:
        parts.append(f"H {c.H:.1f}  n {c.n:.1f}")
    else:
        parts.append("no magnitude parameters")
    return "   ".join(parts)


def to_text(ephemerides: Sequence[Ephemeris], header: Sequence[str]) -> str:
    out = list(header)
    for eph in ephemerides:
        rows = eph.rows()
        out.append("")
        out.append(comet_heading(eph))
        out.extend(_table([_cells(r) for r in rows]))
        worst = max((r["series_error"] for r in rows), default=0.0)
        if worst > SERIES_WARNING_ARCSEC:
            size = (
                "the series has left the orbit"
                if worst == math.inf
                else "up to about %.0f'" % (worst / 60)
            )
            out.append(
                f"! truear's near-parabolic series is outside its range here: the place may be off ({size})"
            )
    return "\n".join(out) + "\n"
