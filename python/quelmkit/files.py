"""Files the tool writes, replaced whole: a temporary file in the same
directory, renamed over the target once complete, so a failure, a signal or
a second writer leaves the old file or the new one, never a mix.

A temporary is named PREFIX + the writer's process id + "-" + random +
".part", so that a later run can tell one left by a killed writer (its
process is gone) from one being written right now, and remove it."""

from __future__ import annotations

import os
import re
import signal
import stat
import tempfile
import time
from pathlib import Path
from typing import IO, Any, Callable

# Signals that end a run while a temporary exists: through the cleanup, with
# the status a shell reports for each (128 + the signal's number).  SIGHUP
# comes from a closed terminal, SIGTERM from kill, SIGINT from Ctrl-C.
_SIGNALS = tuple(
    getattr(signal, name) for name in ("SIGTERM", "SIGHUP", "SIGINT") if hasattr(signal, name)
)

# A temporary whose writer cannot be checked (no process id in its name,
# another system's process) is stale after this long, seconds.
STALE_AGE = 24 * 3600.0


def _fsync_directory(directory: Path) -> None:
    # Makes the rename itself durable; POSIX only, and a nicety.
    if os.name != "posix":
        return
    try:
        fd = os.open(directory, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def _new_file_mode(path: Path) -> int:
    """The permissions the target would get from a plain open: those of the
    file it replaces, else 0o666 less the umask (mkstemp's are 0o600)."""
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except OSError:
        pass
    umask = os.umask(0o022)
    os.umask(umask)
    return 0o666 & ~umask


def write_atomic(
    path: Path,
    write: Callable[[IO[bytes]], object],
    check: Callable[[Path], object] | None = None,
    prefix: str = ".quelm-",
) -> None:
    """Write through a temporary file beside `path`; once `check` (given
    the temporary path) accepts it, rename it over `path`.  Any failure
    removes the temporary file and leaves `path` as it was; so does SIGTERM,
    SIGHUP or SIGINT, which then end the run (SystemExit, KeyboardInterrupt)."""
    directory = path.parent
    mode = _new_file_mode(path)
    previous = _end_on_signals()
    try:
        fd, temp = tempfile.mkstemp(prefix=f"{prefix}{os.getpid()}-", suffix=".part", dir=directory)
        try:
            with os.fdopen(fd, "wb") as f:
                write(f)
                f.flush()
                os.fsync(f.fileno())
            if check is not None:
                check(Path(temp))
            if os.name == "posix":
                os.chmod(temp, mode)
            os.replace(temp, path)
        except BaseException:
            try:
                os.unlink(temp)
            except OSError:
                pass
            raise
    finally:
        _restore(previous)
    _fsync_directory(directory)


def _end_on_signals() -> dict[int, Any]:
    """While a temporary file exists, the first of SIGTERM, SIGHUP and
    SIGINT raises (SystemExit 128 + the number; KeyboardInterrupt for SIGINT,
    as Python's own) so that the cleanup runs; any later one waits for it.
    A signal ignored before (nohup) stays ignored.  The handlers before, to
    restore; none off the main thread, where signals cannot be handled."""
    raised: list[int] = []

    def ending(signum: int, frame: object) -> None:
        if raised:
            return  # the cleanup is under way: it ends the run
        raised.append(signum)
        if signum == getattr(signal, "SIGINT", None):
            raise KeyboardInterrupt
        raise SystemExit(128 + signum)

    previous: dict[int, Any] = {}
    for signum in _SIGNALS:
        try:
            if signal.getsignal(signum) == signal.SIG_IGN:
                continue
            previous[signum] = signal.signal(signum, ending)
        except (ValueError, OSError):
            break  # not the main thread
    return previous


def _restore(previous: dict[int, Any]) -> None:
    for signum, handler in previous.items():
        try:
            signal.signal(signum, signal.SIG_DFL if handler is None else handler)
        except (ValueError, OSError):
            pass


def _writer_gone(pid: int) -> bool:
    """Whether no process of this system has the id (POSIX; elsewhere the
    age alone decides, since there a signal 0 would end the process)."""
    if os.name != "posix" or pid <= 0:
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except OSError:
        return False  # someone else's process: alive
    return False


def remove_stale(directory: Path, prefix: str, max_age: float = STALE_AGE) -> int:
    """Remove the temporaries of `prefix` in `directory` that killed
    writers left (SIGKILL, a power cut): those whose process is gone, and
    any older than max_age seconds.  The number removed; a temporary being
    written by a live run is left alone, and errors are ignored."""
    pattern = re.compile(re.escape(prefix) + r"(?:(\d+)-)?[^/]*\.part")
    removed = 0
    now = time.time()
    try:
        names = os.listdir(directory)
    except OSError:
        return 0
    for name in names:
        m = pattern.fullmatch(name)
        if not m:
            continue
        temp = Path(directory) / name
        try:
            st = os.lstat(temp)
            if not stat.S_ISREG(st.st_mode):
                continue
            gone = m.group(1) is not None and _writer_gone(int(m.group(1)))
            if gone or now - st.st_mtime > max_age:
                os.unlink(temp)
                removed += 1
        except OSError:
            continue
    return removed
