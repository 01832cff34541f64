"""The request model: the command and the Python interface refuse the same
input in the same words, and the list's filters say why a comet is out."""

from __future__ import annotations

import io
from datetime import datetime

import numpy as np
import pytest
import quelmkit
from quelmkit.cli import command
from quelmkit.cli.errors import UsageError
from quelmkit.plan.request import Filters, RequestError

NOW = datetime(2026, 12, 22, 2, 0)
REASON = ": the year must lie in 1600-2400"


@pytest.fixture(scope="module")
def comet():
    return quelmkit.select(quelmkit.read_comets(), "12P")


def refusal_of_command(start: str) -> str:
    with pytest.raises(UsageError) as exc:
        command.run(
            ["12P", "--start", start, "--site", "la-palma"], io.StringIO(), io.StringIO(), NOW
        )
    return str(exc.value)


@pytest.mark.parametrize("text", ["1200-03-01", "1599-12-31", "2401-01-01", "3500-03-01T00:00"])
def test_the_command_and_the_api_refuse_a_year_alike(comet, text):
    said = refusal_of_command(text)
    assert said == f"--start {text!r}{REASON}"
    with pytest.raises(RequestError) as exc:
        quelmkit.ephemeris(comet, ["2024-03-01T00:00", text], "la-palma")
    assert str(exc.value) == f"ephemeris(): time {text!r}{REASON}"
    if "T" not in text:
        with pytest.raises(ValueError, match=f"^night\\(\\): when {text!r}{REASON}$"):
            quelmkit.night(comet, text, "la-palma")


@pytest.mark.parametrize(
    "times",
    [["1600-01-01T00:00", "2400-12-31T23:59"], np.array(["1600-01-01"], dtype="datetime64[D]")],
)
def test_the_edges_of_the_years_are_kept(comet, times):
    assert np.isfinite(quelmkit.ephemeris(comet, times, "la-palma")["ra"]).all()


@pytest.mark.parametrize(
    "jd, said",
    [
        (2305447.4, "time 2305447.4: the year must lie in 1600-2400"),  # 1599-12-31 21:36 UT
        (2598007.5, "time 2598007.5: the year must lie in 1600-2400"),  # 2401-01-01 0h UT
        (float("nan"), "time nan is not an instant"),
    ],
)
def test_julian_days_outside_the_years_or_nan_are_refused(comet, jd, said):
    with pytest.raises(RequestError) as exc:
        quelmkit.ephemeris(comet, [2460000.5, jd], "la-palma")
    assert str(exc.value) == "ephemeris(): " + said


def test_filters_keep_as_they_say_and_name_the_reason():
    survey = {
        "observable": np.array([True, True, False, True]),
        "mag": np.array([10.0, 17.0, 9.0, np.nan]),
        "elong": np.array([120.0, 100.0, 90.0, 40.0]),
        "moon_sep": np.array([50.0, 80.0, 90.0, 70.0]),
    }
    f = Filters(max_mag=16, min_elong=60)
    assert f.keeps(survey).tolist() == [True, False, False, False]
    assert [lim.says() for lim in f.limits()] == [
        "magnitude 16 or brighter",
        "at least 60 deg from the Sun",
    ]
    assert f.why_not(survey, 0, 10) == []
    assert f.why_not(survey, 1, 10) == ["--max-mag 16: mag is 17"]
    assert f.why_not(survey, 2, 10) == ["--min-alt 10: not that high in the dark"]
    # No magnitude is no pass: NaN compares false.
    assert f.why_not(survey, 3, 10) == ["--max-mag 16: mag is nan", "--min-elong 60: elong is 40"]
    # --all shows every comet; the ones left out carry their first reason.
    shown = Filters(show_all=True, min_moon_sep=60)
    assert shown.keeps(survey).tolist() == [True] * 4
    assert shown.passes(survey).tolist() == [False, True, False, True]
    unseen = ["", "", "not above 10 deg", ""]
    assert shown.left_out(survey, unseen) == [
        "within 60 deg of the Moon",
        "",
        "not above 10 deg",
        "",
    ]
    assert f.left_out(survey, unseen) == [
        "", "fainter than 16", "not above 10 deg", "fainter than 16",
    ]  # fmt: skip
