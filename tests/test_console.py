"""The process around quelm-ephem: Ctrl-C, a full disk, a closed or broken
output, a broken standard error and hostile input each end in one line on
standard error and the promised exit status, never a traceback.

Real processes throughout: a tiny fake command run by run_command, and the
real entry point quelmkit.cli.console:main.  Every child runs with a timeout and
a bound on its address space."""

import os
import resource
import signal
import subprocess
import sys

import pytest
from quelmkit.cli import console

LIMIT = 3 << 30  # bytes of address space for a child: the real tool needs about 1 GB
TIMEOUT = 60  # seconds; a guard against a hang, not a measure of speed

ENTRY = "import sys; from quelmkit.cli.console import main; sys.exit(main())"

FAKE = r"""
import sys, time
from quelmkit.cli.console import run_command

def command(argv):
    mode = argv[0]
    if mode == "rows":  # rows without end, written as they are computed
        n = 0
        while True:
            print(f"row {n}")
            n += 1
    if mode == "small":  # fits the buffer: a full disk shows at the final flush
        sys.stdout.write("one row\n")
    if mode == "sleep":
        print("row 1", flush=True)
        sys.stderr.write("marker\n")
        sys.stderr.flush()
        time.sleep(TIMEOUT)
    if mode == "warn":
        sys.stderr.write("fake: warning: something to say\n")
        sys.stdout.write("result\n")
    return 0

sys.exit(run_command(command, sys.argv[1:]))
""".replace("TIMEOUT", str(TIMEOUT))

# The real entry point, with the import of the command slowed down: a
# Ctrl-C while NumPy and the tool load.
SLOW_IMPORT = r"""
import sys, time

class Slow:
    def find_spec(self, name, path=None, target=None):
        if name == "quelmkit.cli.command":
            sys.__stderr__.write("marker\n")
            sys.__stderr__.flush()
            time.sleep(TIMEOUT)
        return None

sys.meta_path.insert(0, Slow())
from quelmkit.cli.console import main
sys.exit(main(sys.argv[1:]))
""".replace("TIMEOUT", str(TIMEOUT))


def fake(*args):
    return [sys.executable, "-c", FAKE, *args]


def tool(*args):
    return [sys.executable, "-c", ENTRY, *args]


# tools/sanitize.sh preloads the AddressSanitizer runtime into every process
# the tests start: its shadow memory cannot live under an address-space bound,
# and its leak report at exit changes the status these tests check.  The
# routines themselves are checked in the test process.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def unsanitized():
    if SANITIZED:
        pytest.skip("the tool's process under a preloaded sanitizer runtime")


def limited(close=()):
    """preexec_fn: the memory bound, and the standard streams to close."""

    def start():
        resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))
        for fd in close:
            os.close(fd)

    return start


def run(argv, close=(), **kw):
    unsanitized()
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    return subprocess.run(argv, preexec_fn=limited(close), timeout=TIMEOUT, check=False, **kw)


def spawn(argv):
    unsanitized()
    # The test process starts no threads, so preexec_fn is safe here.
    limits = limited()
    return subprocess.Popen(
        argv,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        preexec_fn=limits,  # noqa: PLW1509
    )


def one_line(err: bytes) -> str:
    text = err.decode()
    assert text.count("\n") == 1 and text.endswith("\n"), text
    assert "Traceback" not in text and "Exception ignored" not in text
    return text


@pytest.mark.parametrize(
    "argv, out",
    [(fake("sleep"), b"row 1\n"), ([sys.executable, "-c", SLOW_IMPORT, "--list"], b"")],
    ids=["during-the-run", "during-import"],
)
def test_ctrl_c_ends_with_130_and_one_line(argv, out):
    proc = spawn(argv)
    try:
        assert proc.stderr.readline() == b"marker\n"
        proc.send_signal(signal.SIGINT)
        stdout, stderr = proc.communicate(timeout=TIMEOUT)
    finally:
        proc.kill()
        proc.wait()
    assert proc.returncode == 130
    assert one_line(stderr) == "quelm-ephem: interrupted\n"
    assert stdout == out  # the rows written before it are kept


NO_SPACE = "quelm-ephem: cannot write the output: No space left on device\n"
CLOSED = "quelm-ephem: cannot write the output: Bad file descriptor\n"


@pytest.mark.parametrize(
    "argv",
    [fake("small"), tool("--list"), tool("--help")],
    ids=["fake", "list", "help"],
)
def test_full_disk(argv):
    with open("/dev/full", "wb") as full:
        proc = run(argv, stdout=full)
    assert proc.returncode == 1
    assert one_line(proc.stderr) == NO_SPACE


@pytest.mark.parametrize("argv", [fake("small"), tool("--list")], ids=["fake", "list"])
def test_closed_stdout(argv):
    proc = run(argv, close=(1,), stdout=None)
    assert proc.returncode == 1
    assert one_line(proc.stderr) == CLOSED


@pytest.mark.parametrize(
    "argv",
    [
        fake("rows"),
        tool("12P", "--start", "2026-10-31", "--nights", "60", "--step", "10m", "--format", "csv"),
    ],
    ids=["fake", "tool"],
)
def test_broken_pipe(argv):
    """The reader takes one line and goes (| head -1): 141, as for a tool
    that SIGPIPE ends, and one line."""
    proc = spawn(argv)
    try:
        assert proc.stdout.readline()
        proc.stdout.close()
        stderr = proc.stderr.read()
        proc.wait(timeout=TIMEOUT)
    finally:
        proc.kill()
        proc.wait()
        proc.stderr.close()
    assert proc.returncode == 141
    assert one_line(stderr) == "quelm-ephem: cannot write the output: Broken pipe\n"


def broken_pipe():
    read, write = os.pipe()
    os.close(read)
    return write


@pytest.mark.parametrize("stderr", ["full", "closed", "pipe"])
def test_broken_stderr_still_ends_non_zero(stderr):
    """The output is complete, the warning is lost: not 0, and not the
    interpreter's 120 for a failed flush at exit."""
    if stderr == "full":
        with open("/dev/full", "wb") as full:
            proc = run(fake("warn"), stderr=full)
    elif stderr == "closed":
        proc = run(fake("warn"), close=(2,), stderr=None)
    else:
        fd = broken_pipe()
        try:
            proc = run(fake("warn"), stderr=fd)
        finally:
            os.close(fd)
    assert (proc.returncode, proc.stdout) == (1, b"result\n")


def test_output_and_stderr_both_broken():
    with open("/dev/full", "wb") as full:
        proc = run(fake("small"), stdout=full, stderr=full)
    assert proc.returncode == 1


@pytest.mark.parametrize(
    "argv, stdin",
    [(tool("-e", "/dev/zero"), None), (tool("-e", "-"), "/dev/zero")],
    ids=["path", "stdin"],
)
def test_dev_zero_ends_at_once(argv, stdin):
    """It grew without bound before; now the first block shows it binary."""
    if stdin is None:
        proc = run(argv)
    else:
        with open(stdin, "rb") as f:
            proc = run(argv, stdin=f)
    assert proc.returncode == 1
    assert one_line(proc.stderr).startswith("quelm-ephem: error: ")
    assert "is not a text file (a NUL byte at offset 0)" in proc.stderr.decode()


# In the process: the mapping of endings, on streams that are not files.


class UsageError(Exception):
    pass


class Broken:
    """A stream whose writes fail as a full disk's do."""

    encoding = "utf-8"

    def write(self, text):
        raise OSError(28, os.strerror(28))

    def flush(self):
        pass


def raising(exc):
    def command():
        raise exc

    return command


ENDINGS = [(UsageError, 2, "error: {exc} (see {prog} --help)")]


@pytest.mark.parametrize(
    "command, status, err",
    [
        (
            raising(UsageError("bad --lat")),
            2,
            "quelm-ephem: error: bad --lat (see quelm-ephem --help)\n",
        ),
        (
            raising(ZeroDivisionError("boom\nagain")),
            1,
            "quelm-ephem: internal error: ZeroDivisionError: boom again\n",
        ),
        (raising(KeyboardInterrupt()), 130, "quelm-ephem: interrupted\n"),
        (raising(SystemExit(3)), 3, ""),
        (raising(SystemExit("stopped")), 1, "quelm-ephem: stopped\n"),
        (lambda: None, 0, ""),
    ],
    ids=["usage", "internal", "interrupt", "exit-3", "exit-text", "none"],
)  # fmt: skip
def test_endings(capsys, command, status, err):
    assert console.run_command(command, endings=ENDINGS) == status
    assert capsys.readouterr().err == err


def test_tool_errors_are_taken_from_the_cli(capsys):
    from quelmkit.cli import command as cli

    assert console.main(["--lat", "100", "--lon", "0"]) == 2
    err = capsys.readouterr().err
    assert err.startswith("quelm-ephem: error: --lat 100") and err.count("\n") == 1
    assert console.run_command(raising(cli.Failure("cannot read x"))) == 1
    assert capsys.readouterr().err == "quelm-ephem: error: cannot read x\n"


def test_streams_are_guarded_and_restored(monkeypatch, capsys):
    """What the command prints goes through the guard, argv is passed on,
    and a text the output's encoding cannot hold is escaped, not fatal."""
    seen = []

    def command(argv):
        seen.append(argv)
        print("Čurović")
        sys.stdout.writelines(f"row {k}\n" for k in range(2))

    class Ascii:
        encoding = "ascii"
        text = ""

        def write(self, text):
            self.text += text.encode("ascii").decode()

        def flush(self):
            pass

    out = Ascii()
    monkeypatch.setattr(sys, "stdout", out)
    assert console.run_command(command, ["x"]) == 0
    assert seen == [["x"]] and sys.stdout is out
    assert out.text == "\\u010curovi\\u0107\nrow 0\nrow 1\n"
    monkeypatch.setattr(sys, "stdout", Broken())
    assert console.run_command(lambda: print("x")) == 1
    assert capsys.readouterr().err == NO_SPACE
