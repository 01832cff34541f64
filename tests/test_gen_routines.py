"""The routine table's generator: the written files are current, and its
check of the core headers finds each way a header can drift from the table."""

import importlib.util
import os
import shutil

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _load_generator():
    # A script, not a package: loaded from its file, as CI runs it.
    found = importlib.util.spec_from_file_location(
        "gen_routines", os.path.join(ROOT, "tools", "gen_routines.py")
    )
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


gen = _load_generator()


def test_written_files_are_current():
    for path, text in gen.outputs().items():
        with open(os.path.join(ROOT, path), encoding="utf-8", newline="") as f:
            assert f.read() == text, path + " is not what tools/gen_routines.py writes"


def test_the_headers_agree_with_the_table():
    assert gen.check_headers() == []


@pytest.fixture
def tree(tmp_path):
    shutil.copytree(os.path.join(ROOT, "core"), str(tmp_path / "core"))
    return tmp_path


def edit(tree, name, old, new):
    path = tree / "core" / name
    text = path.read_text(encoding="utf-8")
    assert text.count(old) == 1, old
    path.write_text(text.replace(old, new), encoding="utf-8")


@pytest.mark.parametrize(
    "header, old, new, problem",
    [
        (
            "time_calendar.hpp",
            "//     lon    degrees, site longitude",
            "//     lon    radians, site longitude",
            "lst: Given lon: the header gives 'radians', the table 'degrees'",
        ),
        (
            "time_calendar.hpp",
            "//     jday   days, Julian day of the instant (UT)",
            "//     jday   days, Julian day of the instant",
            "lst: Given jday: the header does not name the table's time scale UT",
        ),
        (
            "time_calendar.hpp",
            "SiderealTime lst(double lon, double jday);",
            "SiderealTime lst(double jday, double lon);",
            "lst: the declaration names jday, lon, the table lon, jday",
        ),
        (
            "orbits.hpp",
            "//     r        AU, heliocentric distance\n",
            "//     dist     AU, heliocentric distance\n",
            "truear: Returned names dist, lonecl, latecl, the table r, lonecl, latecl",
        ),
        (
            "photometry.hpp",
            "// extcalc: ",
            "// extinction: ",
            'extcalc: no block "// extcalc: ..." before its declaration',
        ),
    ],
    ids=["unit", "time-scale", "parameters", "result-name", "no-block"],
)
def test_check_headers_finds_drift(tree, header, old, new, problem):
    edit(tree, header, old, new)
    assert gen.check_headers(str(tree)) == [problem]
