"""What the commands load before they answer: --version, --help and the
usage errors that the options alone show come without NumPy, the
integrator, the kernel or the plotting; a real run loads them, and the
integrator only when an orbit is not in the cache.  Each case runs main()
in a fresh interpreter, which then names the modules it holds."""

from __future__ import annotations

import json
import os
import subprocess
import sys

import pytest
from quelmkit.cli import console

# Modules none of these answers needs (the compiled ufuncs load NumPy).
HEAVY = ("numpy", "quelmkit._vec", "rebound", "jplephem", "erfa", "skyfield_data", "matplotlib")

PROBE = """
import contextlib, io, json, sys
from {module} import main
out, err = io.StringIO(), io.StringIO()
with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
    status = main(sys.argv[1:])
names = sorted(m for m in sys.modules if m.split(".")[0] in {heavy!r} or m in {heavy!r})
print(json.dumps([status, out.getvalue(), err.getvalue(), names]))
"""

EPHEM = "quelmkit.cli.console"
LIGHTCURVE = "quelmkit.lightcurve.command"


def loaded(module, argv, tmp_path):
    """(status, stdout, stderr, heavy modules loaded) of main(argv) in a
    fresh interpreter, with no config file and an empty cache."""
    env = dict(os.environ, QUELM_CACHE_DIR=str(tmp_path / "cache"),
               XDG_CONFIG_HOME=str(tmp_path / "config"), COLUMNS="80")  # fmt: skip
    for name in ("QUELM_CONFIG", "QUELM_ELEMENTS_URL"):
        env.pop(name, None)
    code = PROBE.format(module=module, heavy=HEAVY + ("zoneinfo",))
    proc = subprocess.run([sys.executable, "-c", code, *argv], capture_output=True, text=True,
                          env=env, timeout=120, check=False)  # fmt: skip
    assert proc.returncode == 0, proc.stderr
    status, out, err, names = json.loads(proc.stdout)
    return status, out, err, names


@pytest.mark.parametrize(
    "module, argv, status, light",
    [
        (EPHEM, ["--version"], 0, True),
        (EPHEM, ["-h"], 0, True),
        (EPHEM, ["--help"], 0, True),
        (EPHEM, ["--bogus"], 2, True),
        (EPHEM, ["--nights", "x"], 2, True),
        (EPHEM, ["--format", "nope"], 2, True),
        # Refused after the site is known: its zone may have loaded.
        (EPHEM, ["--min-alt", "100"], 2, False),
        (EPHEM, ["--step", "5x"], 2, False),
        (LIGHTCURVE, ["--version"], 0, True),
        (LIGHTCURVE, ["--help"], 0, True),
        (LIGHTCURVE, ["--bogus"], 2, True),
        (LIGHTCURVE, ["records.txt", "--fit", "bad"], 2, True),
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else None,
)
def test_answers_without_numpy(module, argv, status, light, tmp_path):
    got, out, err, names = loaded(module, argv, tmp_path)
    assert got == status, err
    assert out or err  # it answered
    heavy = [n for n in names if light or n.split(".")[0] != "zoneinfo"]
    assert heavy == [], f"{argv} loaded {heavy}"


def test_a_real_run_loads_them(tmp_path):
    # The probe sees what a run imports: a night's ephemeris needs NumPy.
    status, out, err, names = loaded(EPHEM, ["12P", "--start", "2026-01-05", "--two-body"],
                                     tmp_path)  # fmt: skip
    assert status == 0, err
    assert "12P/Pons-Brooks" in out
    assert "numpy" in names and "quelmkit._vec" in names


@pytest.mark.parametrize("comets", [["12P", "1P"], ["12P"]], ids=["list", "ephemeris"])
def test_orbits_from_the_cache_need_no_integrator(comets, tmp_path):
    # The first run carries the orbits and stores them; the second reads
    # them back, the same bytes, without importing REBOUND.
    argv = [*comets, "--start", "2026-01-05"]
    status, first, err, names = loaded(EPHEM, argv, tmp_path)
    assert status == 0, err
    assert "rebound" in names
    status, again, err, names = loaded(EPHEM, argv, tmp_path)
    assert status == 0, err
    assert again == first
    assert "numpy" in names and "rebound" not in names


def test_the_quick_version_is_the_parsers(capsys):
    # ["--version"] alone answers before the parser exists; any other
    # argv with --version goes through argparse's action: the same bytes.
    assert console.main(["--version"]) == 0
    quick = capsys.readouterr()
    assert console.main(["--version", "--version"]) == 0
    parsed = capsys.readouterr()
    assert quick.out == parsed.out and quick.out.startswith("quelm-ephem ")
    assert quick.err == parsed.err == ""
