"""The config file's [defaults] table as quelm-ephem takes it: each value
checked as the command line checks it, the command line winning, and the
errors that name the file and the line."""

from __future__ import annotations

import io
from datetime import datetime

import pytest
from quelmkit.cli import command as cli
from quelmkit.cli import console
from quelmkit.cli.errors import UsageError

pytestmark = pytest.mark.usefixtures("own_dirs")

NOW = datetime(2026, 12, 22, 2, 0)  # 19:00 at Kitt Peak
START = ["--start", "2026-12-21"]


def run(argv):
    out, err = io.StringIO(), io.StringIO()
    status = cli.run(argv, out, err, now=NOW)
    return status, out.getvalue(), err.getvalue()


@pytest.fixture
def config(tmp_path, monkeypatch):
    """Write a config file and point $QUELM_CONFIG at it."""
    path = tmp_path / "config.toml"
    monkeypatch.setenv("QUELM_CONFIG", str(path))

    def write(text: str):
        path.write_text(text, encoding="utf-8")
        return path

    return write


@pytest.mark.parametrize(
    "defaults, argv, same_as",
    [
        ("min-alt = 15\nsort = 'name'\n", [], ["--min-alt", "15", "--sort", "name"]),
        ("format = 'csv'\nall = true\n", [], ["--format", "csv", "--all"]),
        ("max-mag = 12\nsort = 'alt'\n", ["--sort", "transit"],
         ["--max-mag", "12", "--sort", "transit"]),
        ("site = 'la-palma'\ntz = 'UT'\n", ["--site", "greenwich"],
         ["--site", "greenwich", "--tz", "UT"]),
        # A limit the file sets, lifted for one run.
        ("max-airmass = 2\nmax-mag = 12\n", ["--max-airmass", "none", "--max-mag", "none"],
         ["--max-mag", "none"]),
    ],
    ids=["filter-and-sort", "format-and-switch", "command-line-wins", "site-and-zone",
         "limit-lifted"],
)  # fmt: skip
def test_defaults_are_the_options_given(config, monkeypatch, tmp_path, defaults, argv, same_as):
    config("[defaults]\n" + defaults)
    with_config = run([*START, *argv])
    monkeypatch.setenv("QUELM_CONFIG", "/dev/null")
    assert with_config == run([*START, *same_as])
    assert with_config[0] == 0


BAD = [
    ("sort = 'alti'", "sort 'alti' is not one of mag, alt, ra, name, best, transit"),
    ("max-rows = 2.5", "max-rows 2.5 is not a whole number"),
    ("min-alt = 'high'", "min-alt 'high' is not a number"),
    ("all = 1", "all 1 is not true or false"),
    ("tz = 5", 'tz 5 is not a string (write it in quotes: "...")'),
    ("sort = true", "sort True is a switch's true/false, not a value"),
    ("max-magg = 12", "unknown option 'max-magg' (did you mean 'max-mag'?)"),
    ("update = true", "unknown option 'update' (known: "),  # an act of one run, not a default
]


@pytest.mark.parametrize(
    "line, problem", BAD, ids=[b[0].split()[0] + "-" + str(i) for i, b in enumerate(BAD)]
)
def test_a_bad_default_is_one_line_naming_the_file_and_line(config, capsys, line, problem):
    path = config(f"home = 'kitt-peak'\n[defaults]\nepoch-span = 100\n{line}\n")
    status = console.main(START)
    out, err = capsys.readouterr()
    assert (status, out) == (1, "") and err.count("\n") == 1
    assert err.startswith(f"quelm-ephem: error: config file {path}: line 4: defaults: {problem}")


def test_a_list_filter_from_the_config_leaves_an_ephemeris_alone(config):
    config("[defaults]\nmax-mag = 12\nsort = 'alt'\nall = true\n")
    status, out, _ = run(["12P", *START])
    assert status == 0 and "12P/Pons-Brooks" in out
    with pytest.raises(UsageError, match="choose the comets of the night's list"):
        run(["12P", *START, "--sort", "ra"])


def test_help_answers_whatever_the_config_holds(config, capsys):
    config("hom = 'garden'\n")
    assert console.main(["--help"]) == 0 and "[defaults]" in capsys.readouterr().out


@pytest.mark.parametrize(
    "text, problem",
    [
        ("hom = 'kitt-peak'\n", "line 1: unknown key 'hom' (did you mean 'home'?)"),
        (
            "\n[default]\nsort = 'alt'\n",
            "line 2: unknown table 'default' (did you mean 'defaults'?)",
        ),
    ],
    ids=["key", "table"],
)
def test_an_unknown_key_stops_the_run(config, capsys, text, problem):
    path = config(text)
    status = console.main(START)
    out, err = capsys.readouterr()
    assert (status, out) == (1, "")
    assert err == f"quelm-ephem: error: config file {path}: {problem}\n"


def test_a_missing_file_named_by_quelm_config_stops_the_run(tmp_path, monkeypatch, capsys):
    missing = tmp_path / "mistyped.toml"
    monkeypatch.setenv("QUELM_CONFIG", str(missing))
    status = console.main(START)
    out, err = capsys.readouterr()
    assert (status, out) == (1, "")
    assert (
        err == f"quelm-ephem: error: config file {missing}: no such file (named by $QUELM_CONFIG)\n"
    )


def test_a_range_refused_says_the_value_came_from_the_config(config, capsys):
    path = config("[defaults]\nmin-alt = 100\n")
    assert console.main(START) == 2
    err = capsys.readouterr().err
    assert "--min-alt 100 is outside -5 to 90" in err
    assert f"(from [defaults] in config file {path})" in err
    # Given on the command line, the value is the command line's own.
    assert console.main([*START, "--min-alt", "95"]) == 2
    err = capsys.readouterr().err
    assert "--min-alt 95 is outside" in err and "[defaults]" not in err
