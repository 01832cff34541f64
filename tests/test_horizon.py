"""The site's horizon profile: the skyline's interpolation, its file, and
the config key that names the file."""

from __future__ import annotations

import os
import sys
from pathlib import Path

import numpy as np
import pytest
from quelmkit.data.config import ConfigError, parse_config
from quelmkit.data.horizon import MAX_BYTES, MAX_POINTS, Horizon, HorizonError, read_horizon

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


def write(tmp_path, data: str | bytes, name: str = "horizon.txt") -> str:
    path = tmp_path / name
    path.write_bytes(data.encode("utf-8") if isinstance(data, str) else data)
    return str(path)


# Interpolation: values worked by hand, degrees.
SQUARE = Horizon((0.0, 90.0, 180.0, 270.0), (10.0, 20.0, 40.0, 0.0), "square")
INTERPOLATED = [
    ("at-points", SQUARE, [0, 90, 180, 270], [10, 20, 40, 0]),
    ("midpoints", SQUARE, [45, 135, 225, 315], [15, 30, 20, 5]),
    ("quarter", SQUARE, [22.5, 202.5], [12.5, 30]),
    ("modulo", SQUARE, [360, 405, -45, -315, 720 + 135, -3600], [10, 15, 5, 15, 30, 10]),
    # Points at 30 and 300 only: the skyline runs 300 -> 390 through north.
    (
        "wrap",
        Horizon((300.0, 30.0), (40.0, 10.0)),
        [300, 345, 0, 15, 30, 165],
        [40, 25, 20, 15, 10, 25],
    ),
    ("one-point", Horizon((123.0,), (7.5,)), [0, 123, 359.9, -1000], [7.5, 7.5, 7.5, 7.5]),
    ("negative", Horizon((0.0, 180.0), (-2.0, -4.0)), [90, 270], [-3, -3]),
]


@pytest.mark.parametrize(
    "horizon, az, expected", [c[1:] for c in INTERPOLATED], ids=[c[0] for c in INTERPOLATED]
)
def test_interpolation_by_hand(horizon, az, expected):
    np.testing.assert_allclose(horizon.altitude_at(az), expected, rtol=0, atol=1e-12)


def test_shape_nan_and_tiny_negative_azimuth():
    grid = np.array([[0.0, 45.0], [np.nan, np.inf]])
    got = SQUARE.altitude_at(grid)
    assert got.shape == (2, 2) and got.dtype == np.float64
    assert got[0].tolist() == [10.0, 15.0] and np.isnan(got[1]).all()
    assert SQUARE.altitude_at(45.0).shape == () and float(SQUARE.altitude_at(45.0)) == 15.0
    # -1e-20 mod 360 rounds to 360.0 itself: still north, not past the table.
    assert float(SQUARE.altitude_at(-1e-20)) == 10.0


def test_a_step_takes_the_earlier_point_below_and_the_later_above():
    # A wall at 100 deg: 5 deg up to its edge, 30 deg from it on, given in
    # the file as (100, 5) then (100, 30); and a step at north, 360 then 0.
    wall = Horizon((0.0, 100.0, 100.0, 200.0, 360.0), (8.0, 5.0, 30.0, 30.0, 2.0))
    assert wall.azimuth == (0.0, 100.0, 100.0, 200.0, 360.0)
    assert wall.altitude == (8.0, 5.0, 30.0, 30.0, 2.0)  # equal azimuths keep their order
    eps = 1e-9
    got = wall.altitude_at([100 - eps, 100, 100 + eps, 150, 360 - eps, 0, eps])
    np.testing.assert_allclose(got, [5, 30, 30, 30, 2, 8, 8], rtol=0, atol=1e-6)
    # Given in the other order, the step goes the other way.
    down = Horizon((100.0, 100.0), (30.0, 5.0))
    np.testing.assert_allclose(down.altitude_at([100 - eps, 100 + eps]), [30, 5], atol=1e-6)


def test_sorted_when_built_and_highest():
    h = Horizon((270, 90, 90, 0), (1, 2, 3, 4))
    assert h.azimuth == (0.0, 90.0, 90.0, 270.0) and h.altitude == (4.0, 2.0, 3.0, 1.0)
    assert h.highest == 4.0 and Horizon((10.0,), (-5.0,)).highest == -5.0


@pytest.mark.parametrize(
    "azimuth, altitude, problem",
    [
        ((), (), "at least one point"),
        ((0.0, 1.0), (0.0,), "2 azimuths but 1 altitudes"),
        ((361.0,), (0.0,), "azimuth 361.0 is outside 0 to 360"),
        ((float("nan"),), (0.0,), "azimuth nan is outside"),
        ((0.0,), (-90.5,), "altitude -90.5 is outside -90 to 90"),
    ],
)
def test_horizon_refuses_bad_points(azimuth, altitude, problem):
    with pytest.raises(ValueError, match=problem):
        Horizon(azimuth, altitude)


def test_stellarium_like_file(tmp_path):
    # Space separated, comments, points out of order, a step at 180.
    path = write(
        tmp_path,
        "# Horizon of the garden\n"
        "// exported 2026-11-02\n"
        "\n"
        "  0.0   12.5\n"
        "180     30\n"
        "90\t25.25   # the trees\n"
        "180  8\n"
        "+270.  -1.5\n"
        ".5 .25\n",
    )
    h = read_horizon(path)
    assert h.source == path
    assert h.azimuth == (0.0, 0.5, 90.0, 180.0, 180.0, 270.0)
    assert h.altitude == (12.5, 0.25, 25.25, 30.0, 8.0, -1.5)


def test_csv_with_heading_and_byte_order_mark(tmp_path):
    path = write(tmp_path, "\ufeffAzimuth (deg), Altitude (deg)\n0,10\n 90 , 20\n180;30\n270 ;40\n")
    h = read_horizon(path)
    assert h.azimuth == (0.0, 90.0, 180.0, 270.0) and h.altitude == (10.0, 20.0, 30.0, 40.0)
    assert read_horizon(write(tmp_path, "az,alt\n45,5\n", "b.csv")).altitude == (5.0,)


@pytest.mark.parametrize("end", ["\n", "\r\n", "\r"], ids=["LF", "CRLF", "CR"])
def test_line_endings(tmp_path, end):
    lines = ["# comment", "az alt", "", "0 10", "90 20"]
    good = read_horizon(write(tmp_path, end.join(lines) + end))
    assert (good.azimuth, good.altitude) == ((0.0, 90.0), (10.0, 20.0))
    path = write(tmp_path, end.join([*lines, "180 99"]) + end)
    with pytest.raises(HorizonError) as info:
        read_horizon(path)
    assert str(info.value) == f"{path}:6: altitude 99 is outside -90 to 90 degrees"


# The file's content, what the message must say, and the line it must name
# (None: the message names the file alone).
BAD = [
    ("three-columns", "0 10\n90 20 5\n", "expected two numbers: azimuth and altitude (found 3", 2),
    ("one-column", "0 10\n90\n", "expected two numbers: azimuth and altitude (found 1", 2),
    ("empty-field", "0,,10\n", "expected two numbers", 1),
    ("trailing-comma", "0,10,\n", "expected two numbers", 1),
    ("slash-comment-after", "0 10 // hedge\n", "expected two numbers", 1),
    ("exponent", "1e2 10\n", "azimuth '1e2' is not a number", 1),
    ("inf", "0 10\n90 inf\n", "altitude 'inf' is not a number", 2),
    ("nan", "nan 10\n", "azimuth 'nan' is not a number", 1),
    ("underscore", "0 1_0\n", "altitude '1_0' is not a number", 1),
    ("full-width", "\uff19\uff10 10\n", "azimuth '\uff19\uff10' is not a number", 1),
    ("text", "0 10\nnorth 10\n", "azimuth 'north' is not a number", 2),
    ("control", "0 1\x0b0\n", "altitude '1\\x0b0' is not a number", 1),
    ("azimuth-high", "360.0001 10\n", "azimuth 360.0001 is outside 0 to 360 degrees", 1),
    ("azimuth-low", "-0.5 10\n", "azimuth -0.5 is outside 0 to 360 degrees", 1),
    ("altitude-high", "\n\n10 90.5\n", "altitude 90.5 is outside -90 to 90 degrees", 3),
    ("altitude-low", "10 -91\n", "altitude -91 is outside -90 to 90 degrees", 1),
    ("second-heading", "az alt\naz alt\n", "azimuth 'az' is not a number", 2),
    ("late-heading", "0 10\naz alt\n", "azimuth 'az' is not a number", 2),
    ("half-heading", "az 10\n", "azimuth 'az' is not a number", 1),
    ("empty", "", "no points", None),
    ("comments-only", "# nothing\n\n// here\n", "no points", None),
    ("heading-only", "az,alt\n", "no points", None),
    ("utf8", b"0 10\n# caf\xe9\n", "not UTF-8 text (byte 10)", 2),
    ("utf8-cr", b"0 10\r90 20\r\xff\r", "not UTF-8 text", 3),
    ("too-many", "0 1\n" * (MAX_POINTS + 1), f"more than {MAX_POINTS} points", MAX_POINTS + 1),
    ("too-big", "#" * (MAX_BYTES + 1), f"larger than {MAX_BYTES} bytes", None),
]


@pytest.mark.parametrize("data, problem, line", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_bad_files(tmp_path, data, problem, line):
    path = write(tmp_path, data)
    with pytest.raises(HorizonError) as info:
        read_horizon(path)
    where = path if line is None else f"{path}:{line}"
    message = str(info.value)
    assert message.startswith(f"{where}: {problem}") and "\n" not in message
    assert isinstance(info.value, ValueError) and info.value.line == line


def test_files_that_are_not_skylines(tmp_path):
    cases = [
        (str(tmp_path / "absent.txt"), "no such file"),
        (str(tmp_path), "cannot read: not a regular file (a directory)"),
        (os.devnull, "no points"),
        (str(tmp_path / "bad\nname"), "no such file"),
        (str(tmp_path / "bad\0name"), "cannot read: not a file name"),
        ("", "no such file"),
    ]
    if hasattr(os, "mkfifo"):  # with no writer: read without blocking
        os.mkfifo(tmp_path / "fifo")
        cases.append((str(tmp_path / "fifo"), "cannot read: not a regular file (a FIFO)"))
    if os.path.exists("/dev/zero"):
        cases.append(("/dev/zero", "cannot read: not a regular file (a device)"))
    for path, problem in cases:
        with pytest.raises(HorizonError) as info:
            read_horizon(path)
        shown = path.replace("\n", "\\x0a").replace("\0", "\\x00") or "''"
        assert str(info.value).startswith(f"{shown}: {problem}")


def test_the_example_file_reads():
    h = read_horizon(str(EXAMPLES / "horizon-backyard.txt"))
    assert len(h.azimuth) >= 10 and 0 < h.highest < 60
    # The house's east wall is a step at 165 deg, 9 up to 34.
    np.testing.assert_allclose(h.altitude_at([165 - 1e-9, 165]), [9, 34], atol=1e-6)


SITE = "[sites.s]\nlat = 10\nlon = 20\n"


def test_config_horizon_is_a_path_from_the_config_folder(tmp_path, monkeypatch):
    folder = tmp_path / "conf"
    config = folder / "config.toml"
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    text = (
        SITE + 'horizon = "skyline/garden.txt"\n'
        '[sites.t]\nlat = 1\nlon = 2\nhorizon = "~/h.txt"\n'
        f"[sites.u]\nlat = 1\nlon = 2\nhorizon = {str(tmp_path / 'abs.txt')!r}\n"
        "[sites.v]\nlat = 1\nlon = 2\n"
    )
    # The files are not there: they are read only when a run uses the site.
    sites = parse_config(text, config).sites
    assert sites["s"].horizon == str(folder / "skyline" / "garden.txt")
    assert sites["t"].horizon == str(tmp_path / "home" / "h.txt")
    assert sites["u"].horizon == str(tmp_path / "abs.txt")
    assert sites["v"].horizon is None
    assert parse_config(SITE + 'horizon = "h.txt"\n', "config.toml").sites["s"].horizon == "h.txt"


@pytest.mark.parametrize(
    "value, problem",
    [
        ("5", "line 4: site 's': horizon 5 is not a string"),
        ("['a.txt']", "line 4: site 's': horizon ['a.txt'] is not a string"),
        ("true", "line 4: site 's': horizon True is not a string"),
        ('"  "', "line 4: site 's': horizon is empty"),
    ],
)
def test_config_horizon_refused(value, problem):
    with pytest.raises(ConfigError) as info:
        parse_config(SITE + f"horizon = {value}\n", "config.toml")
    assert str(info.value).startswith(f"config.toml: {problem}")


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX paths")
def test_a_config_horizon_reads_as_named(tmp_path):
    write(tmp_path, "0 5\n180 15\n", "garden.txt")
    site = parse_config(SITE + 'horizon = "garden.txt"\n', tmp_path / "config.toml").sites["s"]
    h = read_horizon(site.horizon)
    assert h.source == site.horizon and float(h.altitude_at(90)) == 10.0


def test_agrees_with_numpy_periodic_interpolation():
    # An independent reference for skylines without steps: np.interp with
    # period=360 wraps through north the same way.
    rng = np.random.default_rng(22)
    az = np.unique(rng.uniform(0, 360, 200))
    alt = rng.uniform(-5, 60, az.size)
    h = Horizon(tuple(az), tuple(alt))
    query = rng.uniform(-720, 720, 10_000)
    reference = np.interp(query, az, alt, period=360)
    np.testing.assert_allclose(h.altitude_at(query), reference, rtol=0, atol=1e-9)
