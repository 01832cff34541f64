"""The legacy module under Python 2.7 gives quelm3's bits."""

import json
import os
import subprocess

import quelm3
from parity_cases import table
from python2 import legacy_env, require_legacy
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
