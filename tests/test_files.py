"""The atomic writer: the old file or the new one, never a mix, and no
temporary file left that the next writer does not clear."""

from __future__ import annotations

import errno
import os
import signal
import subprocess
import sys
import threading
import time

import pytest
from quelmkit import files

fcntl = pytest.importorskip("fcntl")


def _parts(directory):
    return sorted(n for n in os.listdir(directory) if n.endswith(".part"))


def test_a_failing_writer_leaves_the_old_file(tmp_path):
    target = tmp_path / "out.png"
    target.write_bytes(b"old" * 1000)

    def full_disk(f):
        f.write(b"new")
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    with pytest.raises(OSError, match="No space left"):
        files.write_atomic(target, full_disk)
    assert target.read_bytes() == b"old" * 1000 and _parts(tmp_path) == []


def test_two_writers_on_one_path_leave_one_whole(tmp_path):
    target = tmp_path / "out.txt"
    bodies = [bytes([65 + i]) * 200_000 for i in range(2)]
    errors = []

    def write(body):
        try:
            files.write_atomic(target, lambda f: f.write(body))
        except Exception as exc:  # noqa: BLE001 -- reported below
            errors.append(exc)

    for _round in range(30):
        threads = [threading.Thread(target=write, args=(b,)) for b in bodies]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        assert not errors and target.read_bytes() in bodies and _parts(tmp_path) == []


def test_a_live_writers_file_stays_and_a_dead_ones_goes(tmp_path):
    live = tmp_path / ".quelm-live.part"
    fd = os.open(live, os.O_CREAT | os.O_WRONLY)
    fcntl.flock(fd, fcntl.LOCK_EX)
    dead = tmp_path / ".quelm-dead.part"
    dead.write_bytes(b"left by a killed run")
    other = tmp_path / ".other-dead.part"  # another prefix: not ours to judge
    other.write_bytes(b"")
    try:
        assert files.remove_stale(tmp_path, ".quelm-") == 1
        assert _parts(tmp_path) == [".other-dead.part", ".quelm-live.part"]
    finally:
        os.close(fd)


@pytest.mark.skipif(os.name != "posix", reason="POSIX signals")
def test_signals_at_random_moments_leave_the_old_or_the_new_file(tmp_path):
    """SIGTERM, SIGHUP, SIGINT or SIGKILL at a random moment of a write:
    the target is always whole, and the next writer clears what is left."""
    import random

    target = tmp_path / "out.bin"
    old, new = b"o" * 3_000_000, b"n" * 3_000_000
    script = (
        "import sys; from pathlib import Path; from quelmkit import files\n"
        "print('ready', flush=True)\n"
        "for _ in range(200): files.write_atomic(Path(sys.argv[1]), "
        "lambda f: [f.write(b'n' * 300_000) for _ in range(10)])\n"
    )
    rng = random.Random(18)
    signals = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGKILL]
    for i in range(12):
        target.write_bytes(old)
        proc = subprocess.Popen(
            [sys.executable, "-c", script, str(target)],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        try:
            proc.stdout.readline()
            time.sleep(rng.uniform(0.0, 0.05))
            signum = signals[i % len(signals)]
            proc.send_signal(signum)
            proc.wait(60)
        finally:
            proc.kill()
            proc.wait(60)
        assert target.read_bytes() in (old, new)
        if signum != signal.SIGKILL:
            assert _parts(tmp_path) == [], signum
        files.remove_stale(tmp_path, ".quelm-")
        assert _parts(tmp_path) == []


@pytest.mark.skipif(os.name != "posix", reason="POSIX signals")
def test_an_ignored_hangup_stays_ignored(tmp_path):
    """Under nohup a closed terminal must not end the write."""
    target = tmp_path / "out.bin"
    script = (
        "import signal, sys; from pathlib import Path; from quelmkit import files\n"
        "signal.signal(signal.SIGHUP, signal.SIG_IGN)\n"
        "print('ready', flush=True)\n"
        "for _ in range(100): files.write_atomic(Path(sys.argv[1]), "
        "lambda f: [f.write(b'n' * 300_000) for _ in range(10)])\n"
    )
    proc = subprocess.Popen([sys.executable, "-c", script, str(target)], stdout=subprocess.PIPE)
    try:
        proc.stdout.readline()
        for _ in range(10):  # some land in a write
            time.sleep(0.01)
            proc.send_signal(signal.SIGHUP)
        assert proc.wait(60) == 0
    finally:
        proc.kill()
        proc.wait(60)
    assert target.read_bytes() == b"n" * 3_000_000 and _parts(tmp_path) == []


@pytest.mark.skipif(os.name != "posix", reason="POSIX permissions")
@pytest.mark.parametrize(
    ("before", "umask", "mode"),
    [(0o640, 0o022, 0o640), (None, 0o022, 0o644), (None, 0o077, 0o600), (None, 0o002, 0o664)],
)
def test_the_file_gets_the_permissions_a_plain_write_gives(tmp_path, before, umask, mode):
    # Those of the file replaced, else 0o666 less the umask: never mkstemp's 0o600.
    target = tmp_path / "out.txt"
    if before is not None:
        target.write_bytes(b"old")
        target.chmod(before)
    old = os.umask(umask)
    try:
        files.write_atomic(target, lambda f: f.write(b"new"))
    finally:
        os.umask(old)
    assert target.read_bytes() == b"new" and (target.stat().st_mode & 0o777) == mode


def test_a_symbolic_link_is_followed_to_the_file_it_names(tmp_path):
    real = tmp_path / "data" / "params.txt"
    real.parent.mkdir()
    real.write_bytes(b"old")
    link = tmp_path / "params.txt"
    link.symlink_to(os.path.join("data", "params.txt"))
    files.write_atomic(link, lambda f: f.write(b"new"))
    assert link.is_symlink() and real.read_bytes() == b"new"
    assert _parts(tmp_path) == [] and _parts(real.parent) == []


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="FIFOs")
def test_reading_a_fifo_says_what_it_is_and_never_waits(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    assert files.read_regular(fifo, 100) == "a FIFO"  # no writer: it would block forever
    assert files.read_regular(tmp_path, 100) == "a directory"
    assert files.read_regular(os.devnull, 100) == b""
    (tmp_path / "big").write_bytes(b"x" * 500)
    assert files.read_regular(tmp_path / "big", 100) == b"x" * 101  # one past the bound
