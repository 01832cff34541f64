"""Files the tool writes, replaced whole: a temporary file in the same
directory, renamed over the target once complete, so a failure or a signal
leaves the old file or the new one, never a mix."""

from __future__ import annotations

import os
import signal
import tempfile
from pathlib import Path
from typing import IO, Any, Callable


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


def write_atomic(
    path: Path,
    write: Callable[[IO[bytes]], object],
    check: Callable[[Path], object] | None = None,
    prefix: str = ".quelm-",
) -> None:
    """Write through a temporary file beside `path`; once `check` (given
    the temporary path) accepts it, rename it over `path`.  Any failure
    removes the temporary file and leaves `path` as it was."""
    directory = path.parent
    fd, temp = tempfile.mkstemp(prefix=prefix, suffix=".part", dir=directory)
    previous = _exit_on_sigterm()
    try:
        with os.fdopen(fd, "wb") as f:
            write(f)
            f.flush()
            os.fsync(f.fileno())
        if check is not None:
            check(Path(temp))
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise
    finally:
        if previous is not None:
            signal.signal(signal.SIGTERM, previous)
    _fsync_directory(directory)


def _exit_on_sigterm() -> Any:
    """While a temporary file exists, SIGTERM (kill, a closing terminal's
    session manager) ends the process through the cleanup, with the status
    a shell reports for it; the handler before, or None off the main thread."""

    def terminated(signum: int, frame: object) -> None:
        raise SystemExit(128 + signal.SIGTERM)

    try:
        return signal.signal(signal.SIGTERM, terminated)
    except ValueError:
        return None
