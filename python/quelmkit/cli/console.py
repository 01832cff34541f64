"""The process around a command: every way it can end becomes one line on
standard error and an exit status, never a traceback.

    interrupted (Ctrl-C, also during imports)      130  (128 + SIGINT)
    the output's reader went away (EPIPE)          141  (128 + SIGPIPE)
    the output cannot be written (ENOSPC, EIO,
      EBADF: a full disk, a closed stdout)          1
    the command's own errors (see ENDINGS)         their status
    anything else                                  1, "internal error: ..."

Standard error that cannot be written is never an error of its own, but
the run then ends non-zero (1) rather than 0: the user did not get what
the command had to say.  After a failure the dead stream is pointed at the
null device, so the interpreter's own flush at exit neither fails (exit
status 120) nor prints "Exception ignored ... BrokenPipeError".

This module imports nothing but the standard library, so that the entry
point can install the handling before NumPy and the tool load.
"""

from __future__ import annotations

import errno
import os
import signal
import sys

from .errors import PROG, Failure, UsageError
from .text import terminal_lines, terminal_text

TYPE_CHECKING = False  # typing itself is not imported: it would delay the guard
if TYPE_CHECKING:
    from typing import Any, Callable, Iterable, Sequence, Tuple, Union

    # (exception class, exit status, message after "prog: " with {exc} and {prog})
    Ending = Tuple[type, int, str]
    Endings = Union[Sequence[Ending], Callable[[], Sequence[Ending]], None]


INTERRUPTED = 130  # what a shell reports for a command ended by SIGINT
# The status of a tool that SIGPIPE ends, as in `yes | head` under
# pipefail: scripts that take the reader's leaving as normal test for it,
# and it stays apart from 1, a real failure to write.
BROKEN_PIPE = 141
FAILED = 1


class OutputError(Exception):
    """The command's output could not be written; the run cannot go on.

    Not an OSError, so that a command's handling of its own files (cannot
    read the elements, cannot write the plot) does not take it for one."""

    def __init__(self, error: OSError):
        super().__init__(error)
        self.error = error
        self.errno = error.errno

    def __str__(self) -> str:
        reason = self.error.strerror or str(self.error)
        return f"cannot write the output: {reason}"


def _os_error(code: int) -> OSError:
    return OSError(code, os.strerror(code))


def _point_at_null(stream: Any) -> None:
    """Send what the stream writes from now on, and what it still holds, to
    the null device."""
    try:
        fd = stream.fileno()
    except (AttributeError, OSError, ValueError):
        return  # not a file of the process (a test's StringIO): nothing at exit
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        try:
            os.dup2(null, fd)
        finally:
            os.close(null)
    except OSError:
        pass


class Output:
    """The command's output: rows are written as they are computed, and an
    OSError on writing becomes OutputError, the one-line failure.

    A text that the stream's encoding cannot hold is written with
    backslash escapes rather than failing (a name in a LANG=C terminal)."""

    def __init__(self, stream: Any):
        self.stream = stream  # None: the process started with it closed

    def write(self, text: str) -> int:
        stream = self.stream
        if stream is None:
            raise OutputError(_os_error(errno.EBADF))
        try:
            try:
                written: int = stream.write(text)
                return written
            except UnicodeEncodeError:
                encoding = getattr(stream, "encoding", None) or "ascii"
                replaced: int = stream.write(
                    text.encode(encoding, "backslashreplace").decode(encoding, "replace")
                )
                return replaced
        except OSError as exc:
            raise OutputError(exc) from None
        except ValueError:  # written after it was closed
            raise OutputError(_os_error(errno.EBADF)) from None

    def writelines(self, lines: Iterable[str]) -> None:
        """Write each line as the iterable yields it, none held back."""
        for line in lines:
            self.write(line)

    def flush(self) -> None:
        stream = self.stream
        if stream is None:
            return
        try:
            stream.flush()
        except OSError as exc:
            raise OutputError(exc) from None
        except ValueError:
            raise OutputError(_os_error(errno.EBADF)) from None

    def isatty(self) -> bool:
        try:
            return bool(self.stream is not None and self.stream.isatty())
        except (OSError, ValueError):
            return False

    def discard(self) -> None:
        """After a failure: nothing more reaches the dead stream."""
        if self.stream is not None:
            _point_at_null(self.stream)

    def __getattr__(self, name: str) -> Any:  # encoding, fileno, buffer, ...
        if self.stream is None:
            raise AttributeError(name)
        return getattr(self.stream, name)


class Diagnostics(Output):
    """Standard error, which never raises: a failed write is remembered,
    the stream pointed at the null device, and the run ends non-zero."""

    def __init__(self, stream: Any):
        super().__init__(stream)
        self.failed = False

    def write(self, text: str) -> int:
        """Write a message; what it quotes (a comet's name, a server's
        status line) cannot steer the terminal: controls are escaped."""
        self._write(terminal_lines(text))
        return len(text)

    def _write(self, text: str) -> None:
        if self.failed:
            return
        try:
            super().write(text)
        except OutputError:
            self.failed = True
            self.discard()

    def flush(self) -> None:
        if self.failed:
            return
        try:
            super().flush()
        except OutputError:
            self.failed = True
            self.discard()

    def say(self, message: str) -> None:
        """One line, however many the message had; on a terminal it first
        clears the line (the ^C the terminal echoed, a progress counter)."""
        line = terminal_text(" ".join(message.split("\n")))
        self._write(("\r\033[K" if self.isatty() else "") + line + "\n")
        self.flush()


def _tool_endings() -> Sequence[Ending]:
    """How the tool's own errors end a run: status and message."""
    return [
        (UsageError, 2, "error: {exc} (see {prog} --help)"),
        (Failure, 1, "error: {exc}"),
    ]


def _exit_status(code: Any, err: Diagnostics, prog: str) -> int:
    """The status of sys.exit(code), as the interpreter would make it."""
    if code is None:
        return 0
    if isinstance(code, int):
        return code
    err.say(f"{prog}: {code}")
    return FAILED


def run_command(
    main_func: Callable[..., Any],
    argv: Sequence[str] | None = None,
    prog: str = PROG,
    endings: Endings = None,
) -> int:
    """Run a command and return its exit status, every ending mapped to one
    line on standard error (see the module's table).

    main_func is called as main_func(argv), or main_func() when argv is
    None, and returns the status (None: 0).  While it runs, sys.stdout is an
    Output and sys.stderr a Diagnostics over the real streams, so whatever
    it writes there (argparse's help included) is guarded.  `endings` maps
    the command's own exceptions, first match wins, or is a function that
    returns that table when an exception needs it; by default the
    UsageError (2) and Failure (1) of quelmkit.cli."""
    out, err = Output(sys.stdout), Diagnostics(sys.stderr)
    saved = sys.stdout, sys.stderr
    said: list[bool] = []

    def interrupted_again(signum: int, frame: Any) -> None:
        # A second Ctrl-C, or one while the run is ending: end now.
        if not said:
            try:
                os.write(2, f"{prog}: interrupted\n".encode())
            except OSError:
                pass
        os._exit(INTERRUPTED)

    def interrupted(signum: int, frame: Any) -> None:
        _set_sigint(interrupted_again)
        raise KeyboardInterrupt

    # A SIGINT that was ignored when we started (nohup, a background job
    # of a shell without job control) stays ignored.
    previous = (
        None if signal.getsignal(signal.SIGINT) == signal.SIG_IGN else _set_sigint(interrupted)
    )
    sys.stdout, sys.stderr = out, err
    message = None
    try:
        try:
            try:
                status = main_func() if argv is None else main_func(argv)
                status = 0 if status is None else int(status)
            except SystemExit as exc:
                status = _exit_status(exc.code, err, prog)
            out.flush()  # a full disk is often seen only here
        except KeyboardInterrupt:
            status, message = INTERRUPTED, "interrupted"
        except OutputError as exc:
            out.discard()
            status = BROKEN_PIPE if exc.errno == errno.EPIPE else FAILED
            message = str(exc)
        except Exception as exc:  # noqa: BLE001 -- the promise is one line, never a traceback
            status, message = FAILED, f"internal error: {type(exc).__name__}: {exc}"
            try:
                table = endings() if callable(endings) else endings
                table = _tool_endings() if table is None else table
            except Exception:  # noqa: BLE001 -- keep the internal error
                table = ()
            for cls, code, template in table:
                if isinstance(exc, cls):
                    status, message = code, template.format(exc=exc, prog=prog)
                    break
        # From here on a Ctrl-C ends the process at once (interrupted_again).
        if previous is not None:
            _set_sigint(interrupted_again)
        try:
            out.flush()  # the rows computed before a failure or an interrupt
        except OutputError:
            out.discard()
            status = status or FAILED
        if message is not None:
            err.say(f"{prog}: {message}")
            said.append(True)
        err.flush()
        if err.failed:
            status = status or FAILED
        return status
    finally:
        sys.stdout, sys.stderr = saved
        if previous is not None:
            _set_sigint(previous)


def _set_sigint(handler: Any) -> Any:
    """Install a SIGINT handler, returning the one before; nothing outside
    the main thread, where signals cannot be handled."""
    try:
        return signal.signal(signal.SIGINT, handler)
    except ValueError:
        return None


# The tool uses no BLAS; without this NumPy's OpenBLAS starts a thread per
# core at import (1.6 s of CPU on 15 cores).  A user's own setting stands.
_THREAD_VARIABLES = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")


def _tool(argv: Sequence[str] | None = None) -> int:
    if list(sys.argv[1:] if argv is None else argv) == ["--version"]:
        # The parser's own answer (its version action), without loading the
        # parser, the config and the tool's modules (some 30 ms).
        from .. import __version__

        sys.stdout.write(f"{PROG} {__version__}\n")
        return 0
    # NumPy and the routines load here, inside the guarded run.
    for name in _THREAD_VARIABLES:
        os.environ.setdefault(name, "1")
    from . import command as cli

    return cli.run(argv, sys.stdout, sys.stderr)


def main(argv: Sequence[str] | None = None) -> int:
    """Entry point of the quelm-ephem command (console script
    quelmkit.cli.console:main); returns the exit status."""
    return run_command(_tool, argv, PROG)


if __name__ == "__main__":
    sys.exit(main())
