"""quelm-lightcurve: a comet's light curve, H and n from observers'
magnitude estimates in the ICQ/COBS 80-column record."""

from __future__ import annotations

import argparse
import os
import re
import sys
from typing import IO, Any, Sequence

from ..cli.errors import Failure, UsageError
from ..cli.text import terminal_text
from ..plan.request import EPOCH_SPAN

PROG = "quelm-lightcurve"
MAX_BOOTSTRAP = 100_000  # resamples
MAX_SEED = 2**32 - 1

DESCRIPTION = """\
Fit comets' brightness, m = H + 5 log10(Delta) + 2.5 n log10(r), to
observers' magnitude estimates in the ICQ/COBS 80-column record.

Each estimate is reduced with the comet's r and Delta at its time, from the
elements (as quelm-ephem takes them: the file --update fetched, else the
bundled sample, or -e FILE): reduced = m - 5 log10 Delta, less the phase
model's term (--phase) and, where the observer's site is known, the
extinction at the comet's altitude.  H and n are fitted by least squares
(lsq) and by Huber's robust estimate (huber), over the whole apparition and
before and after perihelion apart, each with its standard error and a
bootstrap's deviation."""

EPILOG = f"""\
records: one estimate a line in the ICQ/COBS fixed columns (the comet in
  1-11, the UT date in 12-25, the method in 27, the magnitude in 29-32 with
  "[" or "<" before it for a fainter-than limit and ":" after it for an
  uncertain one, the observer code in 76-80; see quelmkit.lightcurve.icq).
  Malformed records are reported with their line number and skipped.
  Limits and uncertain estimates are drawn but never fitted.
elements: their epoch should be near the estimates; a warning names
  estimates more than {EPOCH_SPAN:g} days from it, as quelm-ephem does.  A periodic
  comet's estimates more than half a period from the elements' perihelion
  belong to another apparition: they are reported and not fitted (before
  and after perihelion are of this apparition).
extinction: --site (or --lat/--lon) is where the observers were; an
  observer code that names a site of your config file ([sites.XYZ01])
  takes that site instead.  An estimate whose column 26 holds "*" is
  already corrected and is left as it is; one with the comet below the
  horizon at its site is not fitted.  Without a site nothing is corrected.
fits: Used, the estimates fitted; Rej, those the robust fit gave no weight,
  more than 3 robust standard deviations off it (least squares keeps every
  one); Scatter, the residuals' robust standard deviation, mag.
  --offsets fits a magnitude offset per observer (three estimates or more;
  the others share one), centred on zero over the estimates.
--write-params FILE: the latest fit of each comet (the arc of its last
  estimate; robust before least squares) as magnitude parameters,
  "designation H <mag> n <slope>" a line, for quelm-ephem's --mag-params.
  The file is merged, not replaced: the fitted comets' lines are put in
  (where they stood), the other comets' lines and comments are kept; when
  no comet has a fit it is left as it was.
"""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> Any:  # one line, no usage block
        raise UsageError(message)


def _parser() -> argparse.ArgumentParser:
    from .. import __version__
    from ..cli.parser import real, whole
    from ..sky.phase_models import PHASE_MODELS
    from .choices import ARC_CHOICES, METHODS

    p = _Parser(prog=PROG, description=DESCRIPTION, epilog=EPILOG,
                formatter_class=argparse.RawDescriptionHelpFormatter)  # fmt: skip
    p.add_argument("records", nargs="+", metavar="RECORDS",
                   help='files of ICQ/COBS records; "-" for standard input')  # fmt: skip
    p.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    p.add_argument("-e", "--elements", metavar="FILE",
                   help="MPC one-line comet elements (default: the file quelm-ephem --update "
                   "fetched, else the bundled sample)")  # fmt: skip
    p.add_argument("-c", "--comet", action="append", default=[], metavar="COMET",
                   help="fit only this comet (designation as in the records or the elements; "
                   "may be given more than once)")  # fmt: skip
    g = p.add_argument_group("reduction")
    g.add_argument("--two-body", action="store_true",
                   help="move the comets on two-body orbits from their elements (default: "
                   "carried by the planets' pull from each comet's epoch to each estimate's "
                   "night, as quelm-ephem does)")  # fmt: skip
    g.add_argument("--phase", choices=PHASE_MODELS, default="none",
                   help="phase model taken off the magnitudes: none (default), dust or "
                   "forward")  # fmt: skip
    g.add_argument(
        "--scattering",
        metavar="D2G,GF,GB,KK",
        help="parameters of --phase forward (default 1,0.9,-0.6,0.95)",
    )
    g.add_argument("--site", help="where the observers were: a site name, MPC code or one of "
                   "your config file's, for the extinction")  # fmt: skip
    g.add_argument("--lat", type=real, help="site latitude, degrees north")
    g.add_argument("--lon", type=real, help="site longitude, degrees east")
    g.add_argument("--elevation", type=real, help="site elevation, metres")
    g.add_argument("--extinction", type=real, default=0.05, metavar="K",
                   help="aerosol extinction coefficient, mag per air mass at 1 um "
                   "(default 0.05)")  # fmt: skip
    g.add_argument(
        "--methods",
        metavar="LETTERS",
        help="fit only estimates of these magnitude methods, e.g. SBM (default: all)",
    )
    g = p.add_argument_group("fits")
    g.add_argument(
        "--fit",
        choices=(*METHODS, "both"),
        default="both",
        help="least squares, Huber's robust fit, or both (default)",
    )
    g.add_argument(
        "--arc",
        choices=tuple(ARC_CHOICES),
        default="both",
        help="all: one fit; apart: before and after perihelion; both (default)",
    )
    g.add_argument("--offsets", action="store_true", help="fit an offset per observer")
    g.add_argument(
        "--bootstrap",
        type=whole,
        default=200,
        metavar="N",
        help=f"bootstrap resamples, up to {MAX_BOOTSTRAP} (default 200; 0: none)",
    )
    g.add_argument("--seed", type=whole, default=0,
                   help=f"the bootstrap's random seed, 0 to {MAX_SEED} (default 0)")  # fmt: skip
    g = p.add_argument_group("output")
    g.add_argument("--format", choices=("text", "csv", "json"), default="text")
    g.add_argument("--plot", metavar="FILE", help="draw the light curves to FILE.png, .svg or "
                   ".pdf (needs matplotlib)")  # fmt: skip
    g.add_argument(
        "--write-params",
        metavar="FILE",
        help="write each comet's latest H and n as magnitude parameters",
    )
    return p


def _options(args: argparse.Namespace, stderr: IO[str]) -> Any:
    from ..cli import command as cli
    from .analysis import Options
    from .choices import METHODS

    if args.bootstrap < 0 or args.bootstrap > MAX_BOOTSTRAP:
        raise UsageError(f"--bootstrap {args.bootstrap} is outside 0 to {MAX_BOOTSTRAP}")
    if not 0 <= args.seed <= MAX_SEED:  # NumPy's generators take no negative seed
        raise UsageError(f"--seed {args.seed} is outside 0 to {MAX_SEED}")
    if not 0 <= args.extinction <= 5:
        raise UsageError(f"--extinction {args.extinction:g} is outside 0 to 5")
    if args.scattering is not None and args.phase != "forward":
        raise UsageError("--scattering sets the parameters of --phase forward")
    scattering = cli.parse_scattering(args.scattering)
    methods = None
    if args.methods is not None:
        letters = args.methods.replace(",", "").strip().upper()
        if not letters.isalpha():
            raise UsageError(f"--methods {args.methods!r} is not method letters such as SBM")
        methods = tuple(letters)
    config = cli.user_config()
    site = None
    if args.site is not None or args.lat is not None or args.lon is not None:
        site = cli.site_of(args, config)
    elif args.elevation is not None:
        raise UsageError("--elevation goes with --site or --lat and --lon")
    from ..data.sites import site_key

    # Config sites named as ICQ observer codes are (three letters, two digits).
    observer_sites = {
        site_key(k).upper(): s
        for k, s in config.sites.items()
        if re.fullmatch(r"[a-z]{3}[0-9]{2}", site_key(k))
    }
    fits = METHODS if args.fit == "both" else (args.fit,)
    return Options(args.phase, scattering, args.extinction, site, observer_sites, methods,
                   fits, args.arc, args.offsets, args.bootstrap, args.seed,
                   "two-body" if args.two_body else "perturbed")  # fmt: skip


class _Prefixed:
    """quelm-ephem's element loading says "quelm-ephem:"; here it is ours."""

    def __init__(self, stream: IO[str]):
        self.stream = stream

    def write(self, text: str) -> int:
        if text.startswith("quelm-ephem: "):
            text = f"{PROG}: " + text[len("quelm-ephem: ") :]
        return self.stream.write(text)


def run(argv: Sequence[str] | None, stdout: IO[str], stderr: IO[str]) -> int:
    args = _parser().parse_args(argv)
    from ..cli import command as cli
    from ..cli.loading import load_comets

    _check_stdin(args)
    options = _options(args, stderr)
    if args.plot:
        cli.check_plot_path(args.plot)
        from . import plot

        plot.check_available()
    elements_name, comets = load_comets(args.elements, [], _Prefixed(stderr))  # type: ignore[arg-type]

    def report(text: str) -> None:
        stderr.write(f"{PROG}: {text}\n")

    from .analysis import analyse, gather
    from .reduce import match

    names: list[str] = []
    try:
        by_comet = gather(args.records, report, names)
    except OSError as exc:
        where = exc.filename if exc.filename is not None else "the records"
        raise Failure(f"cannot read {where}: {exc.strerror or exc}") from None
    wanted = None
    if args.comet:
        from ..sky.elements import select

        wanted = []
        for q in args.comet:
            try:
                wanted.extend(select(comets, q))
            except LookupError as exc:
                raise UsageError(str(exc)) from None
    results = []

    for query, cols in by_comet.items():
        try:
            comet = match(comets, query)
        except LookupError as exc:
            report(f"{len(cols)} estimates of {terminal_text(query)!r} skipped: {exc}")
            continue
        if wanted is not None and comet not in wanted:
            continue
        results.append(analyse(comet, cols, options))
    if not results:
        raise Failure("no estimates of a comet of the elements in " + ", ".join(names))
    head = {
        "program": PROG,
        "records": names,
        "elements": elements_name,
        "reduction": _reduction(options),
        "orbits": _orbits(options, results),
        "phase_model": options.phase,
        "extinction": options.site is not None or bool(options.observer_sites),
    }
    from . import output

    if args.format == "json":
        output.write_json(stdout, results, head)
    elif args.format == "csv":
        output.write_csv(stdout, results)
    else:
        output.write_text(stdout, results, head)
    for r in results:
        _warn_apparition(r, report)
        for note in r.notes:
            report(f"{r.comet.designation}: no fit {note}")
    if args.write_params:
        _write_params(args.write_params, results, report)
    if args.plot:
        from . import plot

        try:
            plot.draw(results, args.plot)
        except OSError as exc:
            raise Failure(f"cannot write {args.plot}: {exc.strerror or exc}") from None
    return 0 if any(r.fits for r in results) else 1


def _warn_apparition(r: Any, report: Any) -> None:
    """As quelm-ephem warns: estimates far from the elements' epoch; and
    those of another apparition, left out of every fit."""
    from ..cli.runner import epoch_warning
    from ..sky.places import Orbits
    from .reduce import half_period

    c = r.comet
    # Over the estimates of this apparition: the others are not reduced.
    jd = r.reduced.jd[r.reduced.reason != "other apparition"]
    if len(jd):
        orbit = Orbits.of([c])
        ref = float(orbit.epoch[0]) if c.epoch is not None else float(orbit.tp[0])
        gap = max(abs(float(jd[0]) - ref), abs(float(jd[-1]) - ref))
        if gap > EPOCH_SPAN:
            report(f"warning: {epoch_warning(c, gap, r.reduced.motion == 'perturbed')}")
    if r.reduced.motion_failure is not None:
        report(f"warning: {c.designation}: {r.reduced.motion_failure}; its orbit is two-body")
    other = r.counts()["other apparition"]
    if other:
        half = half_period(c)
        report(f"warning: {c.designation}: {other} estimate{'s' if other != 1 else ''} more "
               f"than half a period ({half:.0f} days) from the perihelion "
               f"{c.perihelion_text[:10]} of the elements: another apparition, "
               "not fitted")  # fmt: skip


def _check_stdin(args: argparse.Namespace) -> None:
    """Standard input is read once: by one records source, or the elements."""
    readers = args.records.count("-") + (args.elements == "-")
    if readers > 1:
        what = "records and -e" if args.elements == "-" else "records"
        raise UsageError(f'standard input ("-") is named more than once ({what}): '
                         "it can be read only once")  # fmt: skip


def _orbits(options: Any, results: Sequence[Any]) -> str:
    """How the comets were carried to the estimates, in quelm-ephem's words."""
    if options.motion == "two-body":
        return "two-body from each comet's elements (--two-body), without the planets' pull"
    if any(r.reduced.motion == "perturbed" for r in results):
        return ("perturbed by the planets (REBOUND IAS15, DE421 planets, IAU 2009 masses) from "
                "each comet's epoch to each estimate's night; non-gravitational forces not "
                "modelled")  # fmt: skip
    return "two-body from each comet's elements"


def _reduction(options: Any) -> str:
    from ..sky.photometry import describe

    text = "m - 5 log10 Delta (geocentric)"
    model = describe(options.phase, options.scattering)
    if options.phase != "none":
        text += "; phase: " + model.split(", ", 1)[1]
    if options.site is not None:
        text += f"; extinction at {options.site.name or 'the site'} (k {options.coefficient:g})"
    elif options.observer_sites:
        text += "; extinction where the observer's code names a site of the config"
    else:
        text += "; no extinction (no site)"
    return text


def _write_params(path: str, results: Sequence[Any], report: Any) -> None:
    """Merge the fitted comets' H and n into the file: the other comets'
    lines and the comments stay.  Nothing fitted, nothing written."""
    from pathlib import Path

    from ..data import magparams
    from ..files import read_regular, write_atomic

    fitted = [(p, r.comet) for r, p in ((r, r.params()) for r in results) if p is not None]
    if not fitted:
        report(f"no comet has a fit: {path} is left as it was")
        return
    try:
        data = read_regular(path, magparams.MAX_BYTES)
    except FileNotFoundError:
        data = b""
    except OSError as exc:
        raise Failure(f"cannot read {path}: {exc.strerror or exc}") from None
    if isinstance(data, str):
        raise Failure(f"cannot write {path}: not a regular file ({data})")
    if len(data) > magparams.MAX_BYTES:
        raise Failure(f"{path}: larger than {magparams.MAX_BYTES} bytes; left as it was")
    try:
        text = magparams.merge(data.decode("utf-8", "replace"), fitted, path)
    except magparams.MagParamsError as exc:
        raise Failure(f"{terminal_text(str(exc))}; {path} is left as it was") from None
    try:
        write_atomic(Path(path), lambda f: f.write(text.encode("utf-8")))
    except OSError as exc:
        raise Failure(f"cannot write {path}: {exc.strerror or exc}") from None


def _endings() -> list[tuple[type, int, str]]:
    table: list[tuple[type, int, str]] = [
        (UsageError, 2, "error: {exc} (see {prog} --help)"),
        (Failure, 1, "error: {exc}"),
    ]
    # A PlotUnavailable or a FitError is raised only once its module has
    # loaded: a usage error does not load them (and NumPy) to be told apart.
    if "quelmkit.cli.plot" in sys.modules:
        from ..cli.plot import PlotUnavailable

        table.append((PlotUnavailable, 1, "error: {exc}"))
    if "quelmkit.lightcurve.fit" in sys.modules:
        from .fit import FitError

        table.append((FitError, 1, "error: {exc}"))
    return table


def _tool(argv: Sequence[str] | None = None) -> int:
    from ..cli.console import _THREAD_VARIABLES

    for name in _THREAD_VARIABLES:
        os.environ.setdefault(name, "1")
    return run(argv, sys.stdout, sys.stderr)


def main(argv: Sequence[str] | None = None) -> int:
    """Entry point of quelm-lightcurve; returns the exit status."""
    from ..cli.console import run_command

    return run_command(_tool, argv, PROG, _endings)


if __name__ == "__main__":
    sys.exit(main())
