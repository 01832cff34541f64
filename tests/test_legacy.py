"""The legacy module under Python 2.7 gives quelm3's bits."""

import json
import os
import subprocess

import pytest
import quelm3
from parity_cases import table
from python2 import find_python2, legacy_env, require_legacy
from test_host import exported_symbols, needed_libraries

HERE = os.path.dirname(__file__)


def test_legacy_module_replays_quelm3_bit_for_bit(tmp_path):
    exe, _ = require_legacy()
    path = tmp_path / "parity.json"
    path.write_text(json.dumps(table(quelm3)))
    run = subprocess.run(
        [exe, os.path.join(HERE, "legacy", "check_parity.py"), str(path), "quelm"],
        capture_output=True,
        text=True,
        env=legacy_env(),
    )
    assert run.returncode == 0, run.stdout + run.stderr


def test_legacy_file_exports_only_its_entry_point():
    _, so = require_legacy()
    assert exported_symbols(so) == ["initquelm"]
    assert not [lib for lib in needed_libraries(so) if "python" in lib]


@pytest.fixture
def python2():
    exe = find_python2()
    if exe is None:
        pytest.skip("no Python 2.7 interpreter found")
    return exe


@pytest.mark.parametrize("required", ["1", None])
def test_legacy_dir_without_the_module_fails_or_skips(python2, tmp_path, monkeypatch, required):
    monkeypatch.setenv("QUELM_LEGACY_PATH", str(tmp_path))
    if required:
        monkeypatch.setenv("QUELM_REQUIRE_LEGACY", required)
    else:
        monkeypatch.delenv("QUELM_REQUIRE_LEGACY", raising=False)
    outcome = pytest.fail.Exception if required else pytest.skip.Exception
    with pytest.raises(outcome, match="not importable"):
        require_legacy()


def test_legacy_module_from_elsewhere_is_refused(python2, tmp_path, monkeypatch):
    # A quelm found on the path but not in the directory named (here a
    # package below it) stands for a stale copy in site-packages.
    (tmp_path / "quelm").mkdir()
    (tmp_path / "quelm" / "__init__.py").write_text("")
    monkeypatch.setenv("QUELM_LEGACY_PATH", str(tmp_path))
    monkeypatch.setenv("QUELM_REQUIRE_LEGACY", "1")
    with pytest.raises(pytest.fail.Exception, match="not from " + str(tmp_path)):
        require_legacy()


def test_legacy_dir_named_through_a_link_is_accepted(python2, tmp_path, monkeypatch):
    (tmp_path / "real").mkdir()
    (tmp_path / "real" / "quelm.py").write_text("")
    (tmp_path / "link").symlink_to(tmp_path / "real")
    monkeypatch.setenv("QUELM_LEGACY_PATH", str(tmp_path / "link"))
    monkeypatch.setenv("QUELM_REQUIRE_LEGACY", "1")
    _, found = require_legacy()
    assert os.path.dirname(os.path.realpath(found)) == str((tmp_path / "real").resolve())
