"""The report as Markdown: the summary, then each section with its table."""

import numpy as np

from .rows import fmt


def render(rows, per_comet, reach):
    """The Markdown of docs/accuracy.md."""
    out = []
    w = out.append
    w("# Accuracy of the quelm routines")
    w("")
    w(
        "This report is written by `tools/accuracy/`; do not edit it by hand. Run "
        "`PYTHONPATH=tools:tests python -m accuracy` in an environment where `quelm3`, pyerfa, "
        "PyEphem, NumPy, mpmath and Matplotlib are installed to regenerate it and the figures in "
        "`docs/img/`, and `PYTHONPATH=tools:tests python -m accuracy --check` to recompute it and "
        "fail if this file differs; the test suite fails if a figure leaves the bound printed "
        "beside it."
    )
    w("")
    w(
        "Each row gives the largest error found and its root mean square (RMS) over the stated "
        "samples, which come from fixed grids and seeded generators. The bound is what the check "
        "holds the largest error to. Angles on the sky are in arcseconds (″), times in seconds "
        "(s), minutes (min) or days (d), distances in astronomical units (AU) or Earth radii (R⊕). "
        '"(model)" rows measure a model against a better one rather than the routines against '
        "their definition. NumPy's baseline code computes the references on every machine, since "
        "its AVX-512 paths round the last bit of some functions differently."
    )
    w("")
    w(
        "The Sun's and the Moon's series, precession and sidereal time are meant for the present "
        "centuries; the rows for 1000–3000 show how they degrade, not a range of use."
    )
    w("")
    w("## Summary")
    w("")
    w("| Row | Routine | Quantity | Dates | Samples | Max | RMS | Bound | Unit |")
    w("|---|---|---|---|---:|---:|---:|---:|---|")
    for r in rows.all_rows():
        w(
            "| %s | %s | %s | %s | %d | %s | %s | %s | %s |"
            % (
                r["id"],
                r["what"],
                r["quantity"],
                r["dates"],
                r["n"],
                fmt(r["max"]),
                fmt(r["typ"]),
                fmt(r["bound"]),
                r["unit"] or "—",
            )
        )
    w("")
    for s in rows.sections:
        w("## " + s["title"])
        w("")
        w(s["intro"])
        w("")
        w("| Row | Quantity | Dates | Max | RMS | Bound |")
        w("|---|---|---|---:|---:|---:|")
        for r in s["rows"]:
            u = (" " + r["unit"]) if r["unit"] else ""
            w(
                "| %s | %s %s | %s | %s%s | %s%s | %s%s |"
                % (
                    r["id"],
                    r["what"],
                    r["quantity"],
                    r["dates"],
                    fmt(r["max"]),
                    u,
                    fmt(r["typ"]),
                    u,
                    fmt(r["bound"]),
                    u,
                )
            )
        w("")
        if s["figure"]:
            w("![%s](img/%s)" % (s["figure"][1], s["figure"][0]))
            w("")
        if s["key"] == "orbits":
            w(
                "Reach of the near-parabolic series: the largest |dt| in days (from a grid of 601 "
                "log-spaced times between 0.1 and 100000 days) up to which `truear` returns its "
                "series, that is up to which the series is within 0.01″ and 1e-9 in r of the exact "
                'conic; beyond it `truear` solves the conic. "∞" means the series is kept over the '
                "whole grid, 0 that it is left before 0.1 day."
            )
            w("")
            qs = (0.05, 0.1, 0.3, 1.0, 3.0, 10.0)
            w("| e | " + " | ".join("q = %g AU" % x for x in qs) + " |")
            w("|---|" + "---:|" * len(qs))
            for e, row in reach:
                w(
                    "| %g | " % e
                    + " | ".join("∞" if not np.isfinite(v) else "%.3g" % v for v in row)
                    + " |"
                )
            w("")
            w(
                "The series in (1 − e)/(1 + e) is exact at e = 1 and its error grows with the "
                "distance from the parabola and with the scaled time dt/q^1.5, so a small "
                "perihelion distance loses it soonest. `truear` keeps the series only where its "
                "error, estimated per call from the time at which the conic passes through the "
                "series' point, is within 0.01″ in direction and 1e-9 in r, and solves Kepler's "
                "equation of the ellipse or hyperbola elsewhere; so the near-parabolic and "
                "hyperbolic rows stay within 0.01″ at any time, and the curves of the figure fall "
                "to rounding where the series is left (for 1I, e = 1.2, within a day of "
                "perihelion). The series' error changes sign on some orbits, so it is kept again "
                "for a short stretch about that time, still within the tolerance (the spike of "
                "e = 1.001 near 1500 d). `finddt` for e > 1 returns the two-body time; an "
                "empirical "
                "calibration that ran a day short near perihelion is kept only where it is within "
                "1e-4 d of it (about 10700 d from perihelion)."
            )
            w("")
        if s["key"] == "comets":
            w("Largest error per comet (″):")
            w("")
            w("| Comet | As the routines stand | Sun in J2000.0 |")
            w("|---|---:|---:|")
            for nm, (a, b) in per_comet.items():
                w("| %s | %s | %s |" % (nm, fmt(a), fmt(b)))
            w("")
            w(
                "What remains with the Sun in J2000.0 is mostly the Sun's own error (up to "
                "34″, which displaces the Earth by as much seen from the Sun), magnified by "
                "1 AU / Δ for a comet near the Earth, as for 1I, which passed 0.16 AU from it."
            )
            w("")
    w("## Not compared")
    w("")
    w(
        "`phasec`, `phasemag`, `fwscmag` and `extcalc` are empirical models defined by their "
        "formulas (see the reference); there is no independent value to measure them against, "
        "and the test suite checks them against the formulas themselves. `centr`, `centrin`, "
        "`centrout`, `pythc` and `pytha` are exact to rounding. `suncoords` and `sunrade` enter "
        "the rows above through the chains that use them."
    )
    w("")
    return "\n".join(out)
