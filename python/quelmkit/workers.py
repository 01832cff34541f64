"""Independent blocks of work spread over threads or forked processes:
the survey's searches hold the GIL for much of their time, so a list of
many blocks runs faster in processes, each with its own interpreter, and
a long ephemeris is made in processes and written in order."""

from __future__ import annotations

import os
from typing import Any, Callable, Iterator

# Forked workers at most; each costs a process, and past about this many
# the blocks' memory, not the cores, is what is spent.
MAX_PROCESSES = 8


def cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def on_threads(fn: Callable[..., Any], items: list[Any], workers: int) -> list[Any]:
    """[fn(item) for item in items] on `workers` threads, item k on thread
    k % workers; the failure of the first failing item is raised once all
    have stopped.  Plain
    threads: concurrent.futures imports logging, a fortieth of a second."""
    if workers <= 1:
        return [fn(item) for item in items]
    import threading

    out: list[Any] = [None] * len(items)
    errors: list[Any] = []

    def work(first: int) -> None:
        for k in range(first, len(items), workers):
            try:
                out[k] = fn(items[k])
            except BaseException as exc:  # noqa: BLE001 - re-raised in the caller
                errors.append((k, exc))
                return

    threads = [threading.Thread(target=work, args=(w,), daemon=True) for w in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        # The first item's failure, as a loop over the items would raise.
        raise min(errors, key=lambda e: e[0])[1]
    return out


class WorkerLost(RuntimeError):
    """A forked worker stopped without handing back its results."""


def on_processes(fn: Callable[..., Any], items: list[Any], workers: int) -> list[Any]:
    """[fn(item) for item in items] in `workers` forked processes (ordered's),
    the failure of the first failing item raised; where there is no fork,
    on threads."""
    if workers <= 1 or not hasattr(os, "fork"):
        return on_threads(fn, items, workers)
    return list(ordered(fn, items, workers))


def processes_for(blocks: int) -> int:
    """Forked workers for `blocks` blocks of work: one a core, at most
    MAX_PROCESSES."""
    return max(1, min(cores(), MAX_PROCESSES, blocks))


def ordered(
    fn: Callable[[Any], Any], items: list[Any], workers: int
) -> Iterator[Any]:  # fmt: skip
    """fn(item) for each item in order, computed ahead in `workers` forked
    processes (item k in worker k % workers) while the caller consumes the
    results: a long ephemeris computes and formats its blocks on several
    cores and is written in order.  Each worker is at most one result ahead,
    so memory stays bounded.  fn and the items reach the workers by the
    fork itself, unpickled; the results come back pickled.  Where there is
    no fork, a plain loop."""
    if workers <= 1 or len(items) <= 1 or not hasattr(os, "fork"):
        for item in items:
            yield fn(item)
        return
    import pickle

    children: list[tuple[int, Any]] = []
    try:
        for w in range(workers):
            read, write = os.pipe()
            pid = os.fork()
            if pid == 0:  # pragma: no cover - runs in the child, which never returns
                _stream(fn, items, w, workers, read, write)
            os.close(write)
            children.append((pid, os.fdopen(read, "rb")))
        for k in range(len(items)):
            stream = children[k % workers][1]
            size = stream.read(8)
            if len(size) < 8:
                raise WorkerLost("a forked worker stopped without its result")
            ok, value = pickle.loads(_exactly(stream, int.from_bytes(size, "little")))
            if not ok:
                raise value
            yield value
    finally:
        import contextlib
        import signal

        for pid, stream in children:
            stream.close()  # a worker still writing gets a broken pipe
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)


def _exactly(stream: Any, size: int) -> bytes:
    data = stream.read(size)
    if len(data) < size:
        raise WorkerLost("a forked worker stopped in the middle of its result")
    return bytes(data)


def _stream(fn: Callable[[Any], Any], items: list[Any], first: int, workers: int, read: int,
            write: int) -> None:  # fmt: skip
    """A forked worker of ordered(): each of its items' results framed
    (8-byte length, pickle) into the pipe, the first failure last; never
    returns."""
    import pickle
    import signal

    status = 1
    try:
        os.close(read)
        # The parent's handlers clean up the parent's files: not the child's job.
        for name in ("SIGINT", "SIGTERM", "SIGHUP"):
            if hasattr(signal, name):
                signal.signal(getattr(signal, name), signal.SIG_DFL)
        with os.fdopen(write, "wb") as out:
            for k in range(first, len(items), workers):
                try:
                    frame = pickle.dumps((True, fn(items[k])), protocol=pickle.HIGHEST_PROTOCOL)
                    failed = False
                except BaseException as exc:  # noqa: BLE001 - handed to the parent
                    try:
                        frame = pickle.dumps((False, exc))
                    except Exception:  # noqa: BLE001 - an exception that does not pickle
                        frame = pickle.dumps((False, RuntimeError(repr(exc))))
                    failed = True
                out.write(len(frame).to_bytes(8, "little"))
                out.write(frame)
                out.flush()
                if failed:
                    break
        status = 0
    finally:
        os._exit(status)
