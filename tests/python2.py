"""Finding the Python 2.7 that runs the legacy module's tests.

The interpreter is $QUELM_PYTHON2, else the newest 2.7 under pyenv, else a
python2.7 on PATH.  The module is imported from the directory
$QUELM_LEGACY_PATH when set, else from build/legacy when quelm.so is there
(where CI and CONTRIBUTING build it), else from the interpreter's own path
(site-packages, where the README's install puts it).  With
QUELM_REQUIRE_LEGACY=1 a missing interpreter or module, or a quelm imported
from elsewhere than the directory chosen, fails the tests instead of
skipping them.
"""

import glob
import os
import shutil
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
BUILT = os.path.join(os.path.dirname(HERE), "build", "legacy")


def _runs_27(exe):
    try:
        out = subprocess.run(
            [exe, "-c", "import sys; print(sys.version_info[:2])"],
            capture_output=True,
            text=True,
            timeout=30,
        )
    except OSError:
        return False
    return out.returncode == 0 and out.stdout.strip() == "(2, 7)"


def find_python2():
    named = os.environ.get("QUELM_PYTHON2")
    if named:
        return named if _runs_27(named) else None
    candidates = []
    pyenv = shutil.which("pyenv")
    if pyenv:
        root = subprocess.run([pyenv, "root"], capture_output=True, text=True).stdout.strip()
        candidates += sorted(
            glob.glob(os.path.join(root, "versions", "2.7*", "bin", "python2.7")), reverse=True
        )
    for name in ("python2.7", "python2"):
        found = shutil.which(name)
        if found:
            candidates.append(found)
    for exe in candidates:
        if _runs_27(exe):
            return exe
    return None


def legacy_dir():
    """The directory the legacy module is to come from, or None for the
    interpreter's own path."""
    named = os.environ.get("QUELM_LEGACY_PATH")
    if named:
        return os.path.abspath(named)
    if os.path.isfile(os.path.join(BUILT, "quelm.so")):
        return BUILT
    return None


def legacy_env():
    """The environment of a Python 2.7 run: this folder on its path (for the
    support package), then the legacy module's directory (also passed on as
    $QUELM_LEGACY_PATH, which the scripts load it from), else the caller's path."""
    env = dict(os.environ)
    where = legacy_dir()
    rest = [where] if where else [p for p in [env.get("PYTHONPATH")] if p]
    env["PYTHONPATH"] = os.pathsep.join([HERE] + rest)
    if where:
        env["QUELM_LEGACY_PATH"] = where
    return env


def _unavailable(reason):
    if os.environ.get("QUELM_REQUIRE_LEGACY") == "1":
        pytest.fail(reason + " (QUELM_REQUIRE_LEGACY=1)")
    pytest.skip(reason)


def require_legacy():
    """The Python 2.7 interpreter, with the legacy module importable, or skip."""
    exe = find_python2()
    if exe is None:
        _unavailable("no Python 2.7 interpreter found (set QUELM_PYTHON2 to name one)")
    probe = subprocess.run(
        [exe, "-c", "import quelm; print(quelm.__file__)"],
        capture_output=True,
        text=True,
        env=legacy_env(),
        timeout=60,
    )
    if probe.returncode != 0:
        _unavailable(
            "the legacy module quelm is not importable by %s; build it into build/legacy "
            "as CONTRIBUTING describes, or set QUELM_LEGACY_PATH" % exe
        )
    found = probe.stdout.strip()
    where = legacy_dir()
    # A copy left in site-packages must not stand in for the one built here.
    if where and os.path.dirname(os.path.realpath(found)) != os.path.realpath(where):
        _unavailable("quelm was imported from %s, not from %s" % (found, where))
    return exe, found
