"""Names from element files, config files and servers reach the terminal
as text, never as commands: controls and bidirectional overrides are shown
escaped in text output and in messages, with the columns still aligned;
CSV guards the cells a spreadsheet would run as formulas; JSON is as it was
(its own escapes)."""

from __future__ import annotations

import csv
import io
import json
import re
import socket
import threading
from pathlib import Path

import pytest
from quelmkit.cli import console
from quelmkit.cli.console import Diagnostics, terminal_lines, terminal_text
from quelmkit.cli.output import formula_guard

pytestmark = pytest.mark.usefixtures("own_dirs", "wide_text")

SAMPLE = Path(__file__).resolve().parents[1] / "python" / "quelmkit" / "data" / "comets.txt"
HALLEY, R3 = (
    next(ln for ln in SAMPLE.read_text().splitlines() if key in ln)
    for key in ("1P/Halley", "C/2014 R3")
)

# What a terminal would act on; a line feed only where lines end.
UNSAFE = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069]")
# OSC set-title ended by BEL, CSI 2J as the 8-bit C1 character, a right-to-
# left override: one of each kind.
HOSTILE = "Hal\x1b]0;owned\x07ley\u202e\x9b2J"
SHOWN = "Hal\\x1b]0;owned\\x07ley\\u202e\\x9b2J"


def with_name(line: str, name: str) -> str:
    """The element line with another text in its name field (columns 103-158)."""
    return line[:102] + name.ljust(56) + line[158:]


def elements_file(tmp_path: Path, *lines: str) -> str:
    path = tmp_path / "comets.txt"
    path.write_bytes(("\n".join(lines) + "\n").encode("utf-8"))
    return str(path)


def run(argv):
    """The console entry with its real guards: (status, stdout, stderr)."""
    out, err = io.StringIO(), io.StringIO()
    saved = console.sys.stdout, console.sys.stderr
    console.sys.stdout, console.sys.stderr = out, err
    try:
        status = console.main(argv)
    finally:
        console.sys.stdout, console.sys.stderr = saved
    return status, out.getvalue(), err.getvalue()


@pytest.mark.parametrize(
    "text, shown",
    [
        ("\x1b[2J", "\\x1b[2J"),
        ("title\x1b]0;x\x07", "title\\x1b]0;x\\x07"),
        ("a\rb", "a\\x0db"),
        ("a\nb", "a\\x0ab"),
        ("tab\there", "tab\\x09here"),
        ("\x00\x7f\x85\x9f", "\\x00\\x7f\\x85\\x9f"),
        ("\u202eevil\u202c", "\\u202eevil\\u202c"),
        (
            "\u2066\u2067\u2068\u2069\u200e\u200f\u061c",
            "\\u2066\\u2067\\u2068\\u2069\\u200e\\u200f\\u061c",
        ),
        ("line\u2028sep", "line\\u2028sep"),
        # Text a name really holds stays as it is.
        ("C/2023 A3 (Tsuchinshan-ATLAS)", "C/2023 A3 (Tsuchinshan-ATLAS)"),
        ("Čapek · Ōe ß \u00a0", "Čapek · Ōe ß \u00a0"),
        ("back\\x1b", "back\\x1b"),
    ],
)
def test_terminal_text_escapes_what_a_terminal_would_act_on(text, shown):
    assert terminal_text(text) == shown
    assert terminal_text(shown) == shown  # once escaped, nothing more changes
    assert terminal_lines(text) == shown.replace("\\x0a", "\n")


class Tty(io.StringIO):
    def isatty(self):
        return True


def test_messages_are_escaped_but_keep_their_lines_and_the_terminals_line_clearing():
    stream = Tty()
    err = Diagnostics(stream)
    err.write(f"warning: {HOSTILE}\nnext line\n")
    err.say(f"error: {HOSTILE}\rfaked")
    assert stream.getvalue() == (f"warning: {SHOWN}\nnext line\n\r\033[Kerror: {SHOWN}\\x0dfaked\n")


def hostile_sample(tmp_path):
    return elements_file(tmp_path, with_name(HALLEY, "1P/" + HOSTILE), R3)


@pytest.mark.parametrize(
    "argv",
    [
        pytest.param(["--list"], id="list-of-comets"),
        pytest.param(["--all", "--start", "2026-09-20"], id="nights-list"),
        pytest.param(["1P", "--start", "2026-09-20"], id="ephemeris-header"),
        pytest.param(["1P", "--start", "2026-09-20", "--step", "2h"], id="ephemeris-rows"),
    ],
)
def test_text_output_shows_hostile_names_escaped(tmp_path, argv):
    status, out, err = run(["-e", hostile_sample(tmp_path), *argv])
    assert status == 0, err
    assert SHOWN in out and not UNSAFE.search(out + err)


def test_columns_stay_aligned_around_an_escaped_name(tmp_path):
    # Escaped before the widths are measured: the columns after the name
    # start where their heading does.
    path = elements_file(tmp_path, with_name(HALLEY, "1P/Hal\x1b[1mley\u202e"), R3)
    status, out, _ = run(["-e", path, "--list"])
    lines = out.splitlines()
    assert status == 0 and len(lines) == 2 and "Hal\\x1b[1mley\\u202e " in lines[0]
    assert len({ln.index(" perihelion ") for ln in lines}) == 1
    status, out, _ = run(["-e", hostile_sample(tmp_path), "--all", "--start", "2026-09-20"])
    heading, *rows = out[out.index("\nComet") + 1 :].splitlines()[:3]
    assert status == 0 and SHOWN in rows[0]
    mag = heading.index(" Mag ") + 4  # the right-aligned column's edge
    for row in rows:
        assert row[mag - 1] != " " and row[mag] == " ", (heading, row)


def test_a_malformed_lines_problem_is_shown_escaped(tmp_path):
    bad = "\x1b]0;owned\x07 this is no element line\u202e"
    status, out, err = run(["-e", elements_file(tmp_path, HALLEY, bad), "--list"])
    assert status == 0 and "1P" in out
    assert "skipped" in err and not UNSAFE.search(err)


def test_a_config_sites_name_is_shown_escaped(tmp_path, monkeypatch):
    config = tmp_path / "config.toml"
    config.write_text('[sites.evil]\nname = "Evil\\u001b[2J\\u202e"\nlat = 31\nlon = -111\n')
    monkeypatch.setenv("QUELM_CONFIG", str(config))
    status, out, err = run(["--site", "evil", "--start", "2026-09-20"])
    assert status == 0, err
    assert "Evil\\x1b[2J\\u202e (changed)" not in out
    assert out.splitlines()[0].split("  ")[1] == "Evil\\x1b[2J\\u202e"
    assert not UNSAFE.search(out + err)


def _one_reply_server(reply: bytes) -> tuple[int, threading.Thread]:
    """A loopback server that answers each of at most two requests with
    `reply` and stops, by itself, within seconds."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(2)
    listener.settimeout(10)

    def serve() -> None:
        with listener:
            for _ in range(2):
                try:
                    conn, _ = listener.accept()
                except OSError:
                    return
                with conn:
                    conn.settimeout(5)
                    try:
                        conn.recv(65536)
                        conn.sendall(reply)
                    except OSError:
                        pass

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    return listener.getsockname()[1], thread


def test_a_servers_bad_status_line_is_shown_escaped():
    port, thread = _one_reply_server(b"HTTP/1.1 2\x1b]0;owned\x07\xc2\x9b00 OK\r\n\r\n")
    status, out, err = run(["--update", "--url", f"http://127.0.0.1:{port}/"])
    thread.join(15)
    assert status == 1 and out == ""
    assert err.count("\n") == 1 and err.startswith("quelm-ephem: error: ")
    assert "\\x1b]0;owned\\x07" in err and not UNSAFE.search(err)


# --- CSV and JSON ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, cell",
    [
        ('=HYPERLINK("http://x","y")', '\'=HYPERLINK("http://x","y")'),
        ("+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"),
        ("-2+3", "'-2+3"),
        ("@SUM(A1)", "'@SUM(A1)"),
        ("\t=1", "'\t=1"),
        ("\r=1", "'\r=1"),
        ("Halley", "Halley"),
        ("a=b", "a=b"),
        ("", ""),
    ],
)
def test_formula_guard(text, cell):
    assert formula_guard(text) == cell


def test_csv_guards_formula_names_but_never_numbers(tmp_path):
    name = "=cmd|' /C calc'!A0"
    path = elements_file(tmp_path, with_name(HALLEY, "1P/" + name))
    status, out, err = run(["-e", path, "1P", "--start", "2026-09-20", "--format", "csv"])
    assert status == 0, err
    (row,) = csv.DictReader(io.StringIO(out))
    assert row["name"] == "'" + name and row["label"] == "1P/" + name
    assert row["designation"] == "1P"
    # A negative number stays a number (the guard is for text cells only):
    # C/2014 R3 lies at Dec -27.8 and stays below the horizon all night.
    path = elements_file(tmp_path, with_name(HALLEY, "1P/" + name), R3)
    status, out, err = run(["-e", path, "--all", "--start", "2026-09-20", "--format", "csv"])
    guarded, r3 = csv.DictReader(io.StringIO(out))
    assert status == 0 and guarded["name"] == "'" + name
    assert r3["dec_j2000_deg"].startswith("-27.") and r3["max_alt_dark_deg"].startswith("-2.")
    for row in (guarded, r3):
        assert not any(v.startswith("'") for k, v in row.items() if k not in ("name", "label"))


def test_json_keeps_the_name_exactly(tmp_path):
    path = hostile_sample(tmp_path)
    status, out, err = run(["-e", path, "1P", "--start", "2026-09-20", "--format", "json"])
    assert status == 0, err
    assert json.loads(out)["comets"][0]["name"] == HOSTILE
    assert not UNSAFE.search(out)  # JSON's own \u escapes
