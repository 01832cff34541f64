"""Files the tool writes, replaced whole: a temporary file in the same
directory, renamed over the target once complete, so a failure or a signal
leaves the old file or the new one, never a mix.

The writer holds a lock on its temporary file while it lives (POSIX), so
that the next writer in the directory can tell the temporary files of a
killed run (SIGKILL, a power cut) from those of a live one, and remove
them."""

from __future__ import annotations

import contextlib
import os
import signal
import stat
import tempfile
import time
from pathlib import Path
from typing import IO, Any, Callable, Iterator

try:
    import fcntl
except ImportError:  # Windows: stale files are told by their age alone
    fcntl = None  # type: ignore[assignment]

# Without locks, a temporary file untouched this long (seconds) is a dead
# run's: far past any download's deadline.
STALE_AGE = 3600.0
_SUFFIX = ".part"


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


def _locked_temp(directory: Path, prefix: str) -> tuple[int, str]:
    """A new temporary file, locked for as long as its descriptor is open.
    Another writer's cleanup may take the lock first, or remove the file
    between its creation and the lock (the lock then holds a file with no
    name): then another is made."""
    while True:
        fd, temp = tempfile.mkstemp(prefix=prefix, suffix=_SUFFIX, dir=directory)
        if fcntl is None:
            return fd, temp
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            if os.stat(temp).st_ino == os.fstat(fd).st_ino:
                return fd, temp
        except (BlockingIOError, FileNotFoundError):
            pass  # the cleanup has it, and removes it
        except BaseException:  # a signal's SystemExit, between creation and return
            os.close(fd)
            _unlink(temp)
            raise
        os.close(fd)


def _unlink(path: str) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass


def remove_stale(directory: Path, prefix: str) -> int:
    """Remove the temporary files of dead writers (`prefix`*.part) in
    `directory`: those whose lock is free, or without locks those older
    than STALE_AGE.  A live writer's file is left alone.  The count removed."""
    try:
        names = [n for n in os.listdir(directory) if n.startswith(prefix) and n.endswith(_SUFFIX)]
    except OSError:
        return 0
    removed = 0
    for name in names:
        path = os.path.join(directory, name)
        try:
            if fcntl is None:
                if time.time() - os.stat(path).st_mtime > STALE_AGE:
                    os.unlink(path)
                    removed += 1
                continue
            fd = os.open(path, os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0))
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            os.unlink(path)  # under its lock: its writer is gone
            removed += 1
        except OSError:
            pass  # locked: a live writer's
        finally:
            os.close(fd)
    return removed


def write_atomic(
    path: Path,
    write: Callable[[IO[bytes]], object],
    check: Callable[[Path], object] | None = None,
    prefix: str = ".quelm-",
) -> None:
    """Write through a temporary file beside `path`; once `check` (given
    the temporary path) accepts it, rename it over `path`.  Any failure
    removes the temporary file and leaves `path` as it was.  Temporary
    files of killed writers with the same prefix are removed first.

    As a plain write would: a symbolic link is followed to the file it
    names (the link stays), and the file gets the replaced file's
    permissions, else 0o666 less the umask (mkstemp's 0o600 would hide it
    from the group or the web server it was for)."""
    path = Path(os.path.realpath(path))
    mode = _file_mode(path)
    directory = path.parent
    remove_stale(directory, prefix)
    # The handlers come first: a signal between the file's creation and
    # the try below would leave it.
    previous = _exit_on_signals()
    temp = ""
    try:
        with _signals_held():
            fd, temp = _locked_temp(directory, prefix)
        # The file stays open, and so locked, until it has its name.
        with os.fdopen(fd, "wb") as f:
            if hasattr(os, "fchmod"):
                os.fchmod(f.fileno(), mode)
            write(f)
            f.flush()
            os.fsync(f.fileno())
            if check is not None:
                check(Path(temp))
            if os.name != "posix":
                f.close()  # Windows renames no open file
            os.replace(temp, path)
    except BaseException:
        if temp:
            _unlink(temp)
        raise
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, signal.SIG_DFL if handler is None else handler)
    _fsync_directory(directory)


def _file_mode(path: Path) -> int:
    """The permissions of the file at path, else those a new file gets."""
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except OSError:
        pass
    umask = os.umask(0o022)  # read by setting it, and put back at once
    os.umask(umask)
    return 0o666 & ~umask


def read_regular(path: Path | str, max_bytes: int) -> bytes | str:
    """The first max_bytes + 1 bytes of a regular file, or what the file is
    instead ("a FIFO").  Opened without blocking, so that a FIFO with no
    writer cannot hang the run, and checked on the open descriptor; the
    null device reads as empty.  OSError passes through."""
    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0)
    fd = os.open(path, flags)
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            if _is_null_device(st):
                return b""
            return _KINDS.get(stat.S_IFMT(st.st_mode), "not a file")
        if hasattr(os, "set_blocking"):
            os.set_blocking(fd, True)
        chunks = []
        size = 0
        while size <= max_bytes:
            chunk = os.read(fd, max_bytes + 1 - size)
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
        return b"".join(chunks)
    finally:
        os.close(fd)


_KINDS = {
    stat.S_IFDIR: "a directory",
    stat.S_IFIFO: "a FIFO",
    stat.S_IFCHR: "a device",
    stat.S_IFBLK: "a device",
    stat.S_IFSOCK: "a socket",
}


def _is_null_device(st: os.stat_result) -> bool:
    try:
        null = os.stat(os.devnull)
    except OSError:
        return False
    return stat.S_ISCHR(st.st_mode) and (st.st_rdev, st.st_ino) == (null.st_rdev, null.st_ino)


# Signals that end a process by default; while a temporary file exists they
# end it through the cleanup instead.  SIGINT already does (KeyboardInterrupt).
_ENDING_SIGNALS = tuple(
    getattr(signal, name) for name in ("SIGTERM", "SIGHUP") if hasattr(signal, name)
)


@contextlib.contextmanager
def _signals_held() -> Iterator[None]:
    """Signals that end the process wait while the temporary file is made
    and named (inside tempfile a signal would leave a file no one knows);
    they arrive once it is."""
    held = (*_ENDING_SIGNALS, signal.SIGINT)
    if not hasattr(signal, "pthread_sigmask"):  # Windows
        yield
        return
    before = signal.pthread_sigmask(signal.SIG_BLOCK, held)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)


def _exit_on_signals() -> dict[int, Any]:
    """While a temporary file exists, SIGTERM (kill) and SIGHUP (a closed
    terminal) end the process through the cleanup, with the status a shell
    reports for them, unless they are ignored; the handlers before, none
    off the main thread."""

    def terminated(signum: int, frame: object) -> None:
        raise SystemExit(128 + signum)

    previous: dict[int, Any] = {}
    for signum in _ENDING_SIGNALS:
        if signal.getsignal(signum) == signal.SIG_IGN:
            continue  # nohup: ignored it stays
        try:
            previous[signum] = signal.signal(signum, terminated)
        except ValueError:  # not the main thread
            break
    return previous
