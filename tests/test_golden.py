"""What quelm-ephem prints for a fixed set of runs, byte for byte
(tools/golden.py writes tests/golden after a change that is meant to show)."""

import importlib.util
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
_spec = importlib.util.spec_from_file_location("golden", ROOT / "tools" / "golden.py")
golden = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(golden)


@pytest.mark.parametrize("name", sorted(golden.RUNS))
def test_output_is_golden(name):
    argv, now = golden.RUNS[name]
    args = golden._argv(argv)
    if args is None:
        pytest.skip(f"no {golden.WHOLE} beside the repository")
    want = (golden.GOLDEN / (name + ".txt")).read_bytes()
    got = golden.run(args, now)
    assert got.decode() == want.decode()
