"""The README's examples run and print what the README says they print;
the Python guide's examples run as doctests."""

import doctest
import os
import re
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read(*parts):
    with open(os.path.join(ROOT, *parts), encoding="utf-8") as f:
        return f.read()


README = read("README.md")
BLOCKS = re.findall(r"```python\n(.*?)```", README, re.S)


@pytest.mark.parametrize("code", BLOCKS, ids=["block%d" % i for i in range(len(BLOCKS))])
def test_readme_python_blocks_run(code):
    exec(compile(code, "README.md", "exec"), {})


@pytest.mark.parametrize("script", ["dates.py", "chain.py"])
def test_example_scripts_run(script):
    run = subprocess.run(
        [sys.executable, os.path.join(ROOT, "examples", script)],
        capture_output=True,
        text=True,
        check=True,
    )
    assert run.stdout


def test_chain_prints_what_the_readme_shows():
    code = read("examples", "chain.py")
    assert code[code.index("import math") :] in README
    shown = re.search(r"which prints\n\n```\n(.*?)```", README, re.S).group(1)
    run = subprocess.run(
        [sys.executable, os.path.join(ROOT, "examples", "chain.py")],
        capture_output=True,
        text=True,
        check=True,
    )
    assert run.stdout == shown


def test_python_guide_runs_as_written(monkeypatch, tmp_path):
    # No user config or cached elements may change what the page shows.
    monkeypatch.setenv("QUELM_CONFIG", os.devnull)
    monkeypatch.setenv("QUELM_CACHE_DIR", str(tmp_path))
    result = doctest.testfile(
        os.path.join(ROOT, "docs", "python.md"), module_relative=False, verbose=False, report=True
    )
    assert result.attempted > 20 and result.failed == 0
