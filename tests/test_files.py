"""quelmkit.files: a file is replaced whole or not at all, whatever ends
the write (a failing writer, SIGTERM, SIGHUP, SIGINT); the replaced file
keeps its permissions; temporaries of killed writers are removed by a later
run, those of live writers are not."""

from __future__ import annotations

import errno
import os
import signal
import stat
import subprocess
import sys
import time

import pytest
from quelmkit.files import STALE_AGE, remove_stale, write_atomic

posix = pytest.mark.skipif(os.name != "posix", reason="POSIX signals and process ids")
PREFIX = ".quelm-test-"


def leftovers(directory):
    return sorted(p.name for p in directory.iterdir() if p.name.endswith(".part"))


@pytest.fixture
def old_file(tmp_path):
    path = tmp_path / "night.png"
    path.write_bytes(b"the old picture")
    path.chmod(0o640)
    return path


def test_a_failing_writer_leaves_the_old_file(old_file):
    def full_disk(f):
        f.write(b"half a pic")
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    with pytest.raises(OSError) as info:
        write_atomic(old_file, full_disk, prefix=PREFIX)
    assert info.value.errno == errno.ENOSPC
    assert old_file.read_bytes() == b"the old picture" and leftovers(old_file.parent) == []


@posix
@pytest.mark.parametrize(
    "signame, raised",
    [("SIGTERM", SystemExit), ("SIGHUP", SystemExit), ("SIGINT", KeyboardInterrupt)],
)
def test_a_signal_during_the_write_leaves_the_old_file_and_the_handlers(old_file, signame, raised):
    signum = getattr(signal, signame)
    before = signal.getsignal(signum)

    def interrupted(f):
        f.write(b"half")
        os.kill(os.getpid(), signum)
        # A second one while the cleanup runs must not cut it short.
        os.kill(os.getpid(), signum)
        time.sleep(0.01)
        f.write(b" a picture")

    with pytest.raises(raised) as info:
        write_atomic(old_file, interrupted, prefix=PREFIX)
    if raised is SystemExit:
        assert info.value.code == 128 + signum  # as a shell reports it
    assert old_file.read_bytes() == b"the old picture" and leftovers(old_file.parent) == []
    assert signal.getsignal(signum) is before


@posix
def test_an_ignored_hangup_stays_ignored(old_file):
    # Under nohup the write goes on through a closed terminal.
    previous = signal.signal(signal.SIGHUP, signal.SIG_IGN)
    try:

        def hung_up(f):
            os.kill(os.getpid(), signal.SIGHUP)
            f.write(b"new")

        write_atomic(old_file, hung_up, prefix=PREFIX)
        assert signal.getsignal(signal.SIGHUP) == signal.SIG_IGN
    finally:
        signal.signal(signal.SIGHUP, previous)
    assert old_file.read_bytes() == b"new"


@posix
def test_the_new_file_has_the_permissions_a_plain_write_gives(old_file, tmp_path):
    write_atomic(old_file, lambda f: f.write(b"new"), prefix=PREFIX)
    assert stat.S_IMODE(old_file.stat().st_mode) == 0o640  # those of the file replaced
    fresh = tmp_path / "fresh.png"
    umask = os.umask(0o027)
    try:
        write_atomic(fresh, lambda f: f.write(b"new"), prefix=PREFIX)
    finally:
        os.umask(umask)
    assert stat.S_IMODE(fresh.stat().st_mode) == 0o640  # 0o666 less the umask, not 0o600


def _dead_pid():
    child = subprocess.Popen([sys.executable, "-c", "pass"])
    child.wait(30)
    return child.pid


@posix
def test_stale_temporaries_are_removed_and_live_ones_kept(tmp_path):
    dead = tmp_path / f"{PREFIX}{_dead_pid()}-abc123.part"
    live = tmp_path / f"{PREFIX}{os.getpid()}-def456.part"
    old_unknown = tmp_path / f"{PREFIX}ghi789.part"  # no process id: its age decides
    new_unknown = tmp_path / f"{PREFIX}jkl012.part"
    other = tmp_path / ".CometEls-1-xyz.part"  # another prefix: another writer's business
    kept_dir = tmp_path / f"{PREFIX}1-dir.part"
    for p in (dead, live, old_unknown, new_unknown, other):
        p.write_bytes(b"x")
    kept_dir.mkdir()
    past = time.time() - STALE_AGE - 60
    os.utime(old_unknown, (past, past))
    assert remove_stale(tmp_path, PREFIX) == 2
    assert not dead.exists() and not old_unknown.exists()
    assert live.exists() and new_unknown.exists() and other.exists() and kept_dir.is_dir()
    assert remove_stale(tmp_path / "missing", PREFIX) == 0
