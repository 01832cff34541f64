"""Blocks of work on threads and in forked processes: the same results in
the same order as a plain loop, and the first failure raised."""

from __future__ import annotations

import os
import signal
from datetime import date

import numpy as np
import pytest
from quelmkit import workers
from quelmkit.data.sites import SITES
from quelmkit.plan import night_survey, night_table
from quelmkit.plan.request import Settings
from quelmkit.sky import elements
from quelmkit.sky.places import Orbits

forks = pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork here")


def square(x):
    return {"x": np.arange(x) ** 2, "pid": os.getpid()}


@forks
@pytest.mark.parametrize("count", [1, 3, 8])
def test_processes_give_the_loops_results_in_order(count):
    got = workers.on_processes(square, list(range(20)), count)
    assert [g["x"].tolist() for g in got] == [square(k)["x"].tolist() for k in range(20)]
    # Item k ran in worker k % count, each worker a process of its own.
    pids = [g["pid"] for g in got]
    assert len(set(pids)) == count and pids[:count] == pids[count : 2 * count]
    assert (os.getpid() in pids) == (count == 1)


class Unpicklable(Exception):
    def __reduce__(self):
        raise TypeError("no")


def failing(k):
    if k in (5, 9):
        raise ValueError(f"item {k}")
    if k == 7:
        raise Unpicklable("seven")
    return k


@forks
def test_the_first_failing_item_is_raised_even_one_that_does_not_pickle():
    with pytest.raises(ValueError, match="item 5"):
        workers.on_processes(failing, list(range(12)), 3)
    with pytest.raises(ValueError, match="item 5"):
        workers.on_threads(failing, list(range(12)), 3)
    # Item 7 fails first in its worker and cannot be pickled: named instead.
    with pytest.raises(RuntimeError, match="seven"):
        workers.on_processes(failing, [7, 1], 2)


def dies(k):
    if k == 1:
        os.kill(os.getpid(), signal.SIGKILL)
    return k


@forks
def test_a_worker_killed_is_an_error_not_a_missing_result():
    with pytest.raises(workers.WorkerLost):
        workers.on_processes(dies, [0, 1, 2, 3], 2)


@forks
def test_a_survey_in_processes_is_the_survey_on_threads_to_the_bit():
    comets = elements.read_elements()[1]
    orbits = Orbits.of(comets).take(np.arange(9000) % len(comets))
    site = SITES["kitt-peak"]
    settings = Settings(motion="two-body", min_alt=10, min_hours=0.5)
    table = night_table.night_table([date(2026, 12, 21)], site, settings)
    threads = night_survey.survey_night(orbits, table, 0, site, settings)
    forked = night_survey.survey_night(orbits, table, 0, site, settings, processes=True)
    assert len(orbits) // night_survey.SURVEY_BLOCK + 1 >= night_survey.PROCESS_BLOCKS
    for key in night_survey.EVENTS + night_survey.AT_BEST:
        a, b = np.asarray(threads[key]), np.asarray(forked[key])
        assert a.dtype == b.dtype and a.tobytes() == b.tobytes(), key


def text_of(k):
    if k == 6:
        raise ValueError("item 6")
    return f"block {k}\n" * (k + 1)


@forks
def test_ordered_yields_in_order_and_stops_at_the_first_failure():
    assert list(workers.ordered(text_of, list(range(6)), 3)) == [text_of(k) for k in range(6)]
    got = []
    with pytest.raises(ValueError, match="item 6"):
        for value in workers.ordered(text_of, list(range(10)), 4):
            got.append(value)
    assert got == [text_of(k) for k in range(6)]
    with pytest.raises(workers.WorkerLost):
        list(workers.ordered(dies, [0, 1, 2, 3], 2))


@forks
def test_a_consumer_that_stops_early_leaves_no_worker_behind():
    listing = f"/proc/{os.getpid()}/task/{os.getpid()}/children"
    if not os.path.exists(listing):
        pytest.skip("no /proc listing of children here")

    def children():
        with open(listing) as f:
            return set(f.read().split())

    before = children()
    stream = workers.ordered(text_of, list(range(40)), 4)
    assert next(stream) == text_of(0)
    assert len(children() - before) == 4
    stream.close()
    # Every worker stopped and reaped (a zombie would still be listed).
    assert children() - before == set()


@forks
def test_a_forked_worker_opens_the_planets_kernel_anew():
    from quelmkit.sky import kernel

    if kernel.de421() is None:
        pytest.skip("no DE421 here")
    # The parent's open file shares its offset with a child's: each child
    # must read the kernel through a file of its own.
    assert list(workers.ordered(lambda _: len(kernel._KERNEL), [0, 1], 2)) == [0, 0]
    assert kernel._KERNEL


@forks
@pytest.mark.usefixtures("own_dirs")
def test_a_long_ephemeris_made_in_workers_is_the_serial_one_to_the_bit(monkeypatch):
    import io

    from quelmkit.cli import command, runner

    argv = ["12P", "--start", "2026-01-01T00:00", "--end", "2026-01-07T00:00", "--step", "1m"]
    outputs = []
    for blocks in (10**9, 2):
        monkeypatch.setattr(runner, "POOL_BLOCKS", blocks)
        for fmt in ("csv", "json", "text"):
            out = io.StringIO()
            assert command.run([*argv, "--format", fmt], out, io.StringIO()) == 0
            outputs.append(out.getvalue())
    assert outputs[:3] == outputs[3:] and outputs[0].count("\n") == 8642
