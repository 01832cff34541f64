"""The golden outputs of quelm-ephem: a fixed set of runs whose every byte
is kept in tests/golden, so a change that should not alter what the tool
prints can be shown not to.

    python tools/golden.py --write    # after a change that is meant to show
    python tools/golden.py            # compare; exit 1 and name the runs that differ

Each run is made in this process through the command's entry with a pinned
"now", a cache and config of its own, and the bundled sample elements unless
it names a file.  A whole MPC file from ../shared/data is used where present
(the runs that need it are skipped otherwise).  `--plot` runs write SVG into
a scratch directory and are compared only with --plots, since their bytes
follow matplotlib's version.
"""

from __future__ import annotations

import argparse
import difflib
import io
import os
import re
import sys
import tempfile
from datetime import datetime
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
GOLDEN = ROOT / "tests" / "golden"
SHARED = ROOT.parent / "shared" / "data"
WHOLE = "CometEls-2026-01-03.txt"

KITT_EVENING = datetime(2026, 12, 22, 2, 0)  # 19:00 at Kitt Peak, December 21

# name: (argv, now).  "{whole}" is the whole MPC file of ../shared/data.
RUNS: dict[str, tuple[list[str], datetime]] = {
    "list-tonight": ([], KITT_EVENING),
    "list-wide": (
        ["--wide", "--start", "2026-12-21", "--min-moon-sep", "60", "--all"],
        KITT_EVENING,
    ),
    "list-all-nights": (
        ["--all", "--start", "2026-12-21", "--nights", "3", "--sort", "transit"],
        KITT_EVENING,
    ),
    "list-csv": (["--format", "csv", "--start", "2026-12-21", "--nights", "2"], KITT_EVENING),
    "list-json": (["--format", "json", "--start", "2026-12-21", "--all"], KITT_EVENING),
    "list-weekly-lapalma": (
        ["--site", "la-palma", "--start", "2027-01-01", "--nights", "15", "--step", "7d"],
        KITT_EVENING,
    ),
    "list-berlin-filters": (
        ["--max-mag", "16", "--min-alt", "20", "--tz", "Europe/Berlin", "--lat", "52.5"]
        + ["--lon", "13.4", "--start", "2026-03-27", "--nights", "3"],
        KITT_EVENING,
    ),
    "ephem-nightly": (
        ["12P", "--site", "la-palma", "--start", "2024-03-01", "--nights", "14"],
        KITT_EVENING,
    ),
    "ephem-nightly-csv": (
        ["12P", "--start", "2024-03-01", "--nights", "5", "--format", "csv"],
        KITT_EVENING,
    ),
    "ephem-twilight": (
        ["12P", "--start", "2024-04-01", "--step", "30m", "--twilight"],
        KITT_EVENING,
    ),
    "ephem-instants-csv": (
        ["C/2023 A3", "--start", "2024-10-09T18:00", "--end", "2024-10-10T06:00"]
        + ["--step", "1h", "--format", "csv"],
        KITT_EVENING,
    ),
    "ephem-instants-json": (
        ["C/2023 A3", "--start", "2024-10-09T18:00", "--end", "2024-10-10T06:00"]
        + ["--step", "2h", "--format", "json"],
        KITT_EVENING,
    ),
    "ephem-apparent": (
        ["12P", "--apparent", "--start", "2024-03-01", "--nights", "3", "--phase", "dust"],
        KITT_EVENING,
    ),
    "ephem-apparent-csv": (
        ["12P", "--apparent", "--start", "2024-03-01", "--nights", "3", "--format", "csv"],
        KITT_EVENING,
    ),
    "ephem-many-midnight": (
        ["--ephemeris", "--at", "midnight", "--start", "2026-12-21", "--nights", "2"],
        KITT_EVENING,
    ),
    "ephem-geocentric": (
        ["12P", "--geocentric", "--start", "2024-03-01", "--nights", "2", "--format", "csv"],
        KITT_EVENING,
    ),
    "zone-berlin-spring": (
        ["12P", "--tz", "Europe/Berlin", "--lat", "52.5", "--lon", "13.4"]
        + ["--start", "2026-03-28T18:00", "--end", "2026-03-29T06:00", "--step", "1h"],
        KITT_EVENING,
    ),
    "zone-berlin-autumn-csv": (
        ["12P", "--tz", "Europe/Berlin", "--lat", "52.5", "--lon", "13.4", "--format", "csv"]
        + ["--start", "2026-10-24T18:00", "--end", "2026-10-25T06:00", "--step", "30m"],
        KITT_EVENING,
    ),
    "zone-stjohns-one-row": (
        ["12P", "--lat", "47.56", "--lon", "-52.71", "--tz", "America/St_Johns"]
        + ["--start", "2026-03-08T05:45", "--end", "2026-03-08T05:45", "--step", "1h"],
        KITT_EVENING,
    ),
    "zone-stjohns": (
        ["12P", "--lat", "47.56", "--lon", "-52.71", "--tz", "America/St_Johns"]
        + ["--start", "2026-03-08T04:45", "--end", "2026-03-08T06:45", "--step", "15m"],
        KITT_EVENING,
    ),
    "polar-summer": (
        ["--lat", "78.2", "--lon", "15.6", "--tz", "Arctic/Longyearbyen", "--all"]
        + ["--start", "2026-06-21", "--twilight"],
        KITT_EVENING,
    ),
    "polar-winter-csv": (
        ["--lat", "78.2", "--lon", "15.6", "--all", "--start", "2026-12-21", "--format", "csv"],
        KITT_EVENING,
    ),
    "polar-south-ephem": (
        ["12P", "--lat", "-77.8", "--lon", "166.7", "--start", "2026-06-20", "--nights", "3"],
        KITT_EVENING,
    ),
    "list-comets": (["--list"], KITT_EVENING),
    "whole-file-list": (
        ["-e", "{whole}", "--start", "2026-01-05", "--site", "la-palma"],
        KITT_EVENING,
    ),
    "whole-file-json": (
        ["-e", "{whole}", "--start", "2026-01-05", "--max-mag", "15", "--format", "json"],
        KITT_EVENING,
    ),
    # The list without its limits, windows and moonless hours in text; a
    # skyline's rows in CSV; a whole file's faint comets in CSV.
    "list-everything": (
        ["--start", "2026-12-21", "--max-mag", "none", "--min-alt", "0", "--min-hours", "0"]
        + ["--all", "--site", "la-palma", "--wide"],
        KITT_EVENING,
    ),
    "list-horizon-csv": (
        ["--lat", "52.2", "--lon", "0.12", "--start", "2026-01-10", "--max-mag", "none", "--all"]
        + ["--horizon", "{root}/examples/horizon-backyard.txt", "--format", "csv"],
        KITT_EVENING,
    ),
    "whole-file-csv": (
        ["-e", "{whole}", "--start", "2026-01-05", "--max-mag", "17", "--format", "csv"]
        + ["--max-airmass", "3"],
        KITT_EVENING,
    ),
    "usage-error": (["--nights", "0"], KITT_EVENING),
}

PLOTS: dict[str, tuple[list[str], datetime]] = {
    "plot-night": (["--start", "2026-12-21", "--plot", "{out}"], KITT_EVENING),
    "plot-nights": (
        ["12P", "--start", "2024-03-01", "--nights", "30", "--plot", "{out}"],
        KITT_EVENING,
    ),
}


def _argv(argv: list[str], out: str = "") -> list[str] | None:
    whole = SHARED / WHOLE
    if any("{whole}" in a for a in argv) and not whole.is_file():
        return None
    return [
        a.replace("{whole}", str(whole)).replace("{out}", out).replace("{root}", str(ROOT))
        for a in argv
    ]


def run(argv: list[str], now: datetime) -> bytes:
    """What a run prints: its status, then stdout, then stderr."""
    from quelmkit.cli import command as cli
    from quelmkit.cli import console

    out, err = io.StringIO(), io.StringIO()
    with tempfile.TemporaryDirectory() as scratch:
        saved = {k: os.environ.get(k) for k in ("QUELM_CACHE_DIR", "QUELM_CONFIG", "COLUMNS")}
        os.environ.pop("COLUMNS", None)  # the text's default layout, 80 characters
        os.environ["QUELM_CACHE_DIR"] = str(Path(scratch) / "cache")
        os.environ["QUELM_CONFIG"] = os.devnull  # no user config
        saved_streams = sys.stdout, sys.stderr
        sys.stdout, sys.stderr = out, err
        try:
            # The console's guard, as the installed command runs, with "now" pinned.
            status = console.run_command(
                lambda a: cli.run(a, sys.stdout, sys.stderr, now=now), argv
            )
        finally:
            sys.stdout, sys.stderr = saved_streams
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
    # The whole file's path is this machine's: keep only its name.
    text = f"status {status}\n--- stdout\n{out.getvalue()}--- stderr\n{err.getvalue()}"
    # So are the repository's files: keep their paths from its root.
    text = text.replace(str(SHARED) + os.sep, "").replace(str(ROOT) + os.sep, "")
    return text.encode("utf-8")


def outputs(plots: bool) -> dict[str, bytes | None]:
    got: dict[str, bytes | None] = {}
    for name, (argv, now) in RUNS.items():
        args = _argv(argv)
        got[name + ".txt"] = None if args is None else run(args, now)
    if plots:
        import matplotlib

        matplotlib.rcParams["svg.hashsalt"] = "quelm"
        with tempfile.TemporaryDirectory() as scratch:
            for name, (argv, now) in PLOTS.items():
                path = Path(scratch) / (name + ".svg")
                args = _argv(argv, str(path))
                assert args is not None
                run(args, now)
                data = path.read_bytes() if path.exists() else b""
                # The one line that is the time of drawing.
                got[name + ".svg"] = re.sub(rb"<dc:date>[^<]*</dc:date>", b"", data)
    return got


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--write", action="store_true", help="write the outputs as golden")
    parser.add_argument("--plots", action="store_true", help="include the SVG plots")
    parser.add_argument("--dir", type=Path, default=GOLDEN, help="the golden directory")
    args = parser.parse_args(argv)
    got = outputs(args.plots)
    if args.write:
        args.dir.mkdir(parents=True, exist_ok=True)
        for name, data in got.items():
            if data is not None:
                (args.dir / name).write_bytes(data)
        print(f"wrote {sum(d is not None for d in got.values())} outputs to {args.dir}")
        return 0
    differ = []
    for name, data in got.items():
        path = args.dir / name
        if data is None:
            print(f"skipped {name}: no {WHOLE} beside the repository")
            continue
        want = path.read_bytes() if path.exists() else b""
        if data != want:
            differ.append(name)
            if name.endswith(".txt"):
                diff = difflib.unified_diff(
                    want.decode("utf-8", "replace").splitlines(),
                    data.decode("utf-8", "replace").splitlines(),
                    "golden/" + name,
                    "now/" + name,
                    lineterm="",
                    n=1,
                )
                sys.stdout.write("\n".join(list(diff)[:40]) + "\n")
    if differ:
        print("differ: " + " ".join(differ))
        return 1
    print(f"all {len(got)} outputs as golden")
    return 0


if __name__ == "__main__":
    sys.exit(main())
