"""The host boundary of quelm3: results, errors, documentation, the routine
table and the built file."""

import math
import shutil
import subprocess

import pytest
import quelm3
from support.routines import NAMES, ROUTINES


def exported_symbols(path):
    """Defined dynamic symbols of a shared object, from readelf."""
    out = subprocess.run(
        ["readelf", "--dyn-syms", "-W", path], capture_output=True, text=True, check=True
    ).stdout
    names = []
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 8 and f[4] in ("GLOBAL", "WEAK", "GNU_UNIQUE") and f[6] != "UND":
            names.append(f[7].split("@")[0])
    return sorted(names)


def needed_libraries(path):
    out = subprocess.run(
        ["readelf", "-d", "-W", path], capture_output=True, text=True, check=True
    ).stdout
    return [line.split("[")[1].split("]")[0] for line in out.splitlines() if "(NEEDED)" in line]


def test_jday_returns_a_bare_float_and_gdate_a_tuple_of_int_int_float():
    jd = quelm3.jday(2000, 1, 1, 12)
    assert type(jd) is float and jd == 2451545.0
    date = quelm3.gdate(2451545.0)
    assert date == (2000, 1, 1.5)
    assert [type(v) for v in date] == [int, int, float]


@pytest.mark.parametrize("name,n,fmt", ROUTINES, ids=NAMES)
def test_result_shape_follows_the_result_format(name, n, fmt):
    result = getattr(quelm3, name)(*[0.5] * n)
    kinds = {"d": float, "i": int}
    if fmt == "d":
        assert type(result) is float
    else:
        assert type(result) is tuple
        assert [type(v) for v in result] == [kinds[c] for c in fmt]


@pytest.mark.parametrize("name,n,fmt", ROUTINES, ids=NAMES)
def test_nan_arguments_compute_without_error(name, n, fmt):
    result = getattr(quelm3, name)(*[math.nan] * n)
    assert isinstance(result, (float, tuple))


@pytest.mark.parametrize(
    "call",
    [
        lambda: quelm3.jday(2000, 1, 1),
        lambda: quelm3.jday(2000, 1, 1, 12, 0),
        lambda: quelm3.jday("2000", 1, 1, 12),
        lambda: quelm3.gdate(None),
        lambda: quelm3.gdate(jd=2451545.0),
        lambda: quelm3.lst(lon=0.0, jday=2451545.0),
    ],
    ids=["too-few", "too-many", "text", "none", "keyword", "keywords"],
)
def test_unconvertible_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_documentation_is_empty_for_the_module_and_none_for_every_routine():
    assert quelm3.__doc__ == ""
    assert all(getattr(quelm3, name).__doc__ is None for name in NAMES)


def test_module_lists_exactly_the_table_in_table_order():
    functions = [k for k, v in vars(quelm3).items() if callable(v)]
    assert functions == NAMES


@pytest.mark.skipif(shutil.which("readelf") is None, reason="readelf (binutils) not installed")
def test_built_file_exports_only_its_entry_point_and_needs_no_libpython():
    assert exported_symbols(quelm3.__file__) == ["PyInit_quelm3"]
    assert not [lib for lib in needed_libraries(quelm3.__file__) if "python" in lib]
