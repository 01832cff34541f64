"""A time zone's offset at any instant, held against zoneinfo itself.

Zones change their clocks on the hour, the half hour (St John's at 05:30
UT, Lord Howe by 30 minutes) or at odd seconds (historic offsets): every
instant must get the offset of its own side of the change, to the second,
whether it comes alone or in a long array.
"""

from __future__ import annotations

from datetime import datetime, timezone

import numpy as np
import pytest
from quelmkit.sky import times
from quelmkit.sky.constants import DAY_S
from zoneinfo import ZoneInfo

EPOCH = times.UNIX_EPOCH_JD


def reference(zone, seconds):
    """Whole minutes of the zone's offset at whole seconds from the epoch."""
    out = []
    for s in seconds:
        off = datetime.fromtimestamp(int(s), timezone.utc).astimezone(zone).utcoffset()
        out.append(round(off.total_seconds() / 60))
    return np.array(out)


def jd_of(seconds):
    return EPOCH + np.asarray(seconds, dtype=float) / DAY_S


def unix(iso):
    return int(datetime.fromisoformat(iso).replace(tzinfo=timezone.utc).timestamp())


# (zone, the UT instant of a change)
CHANGES = [
    ("America/St_Johns", "2026-03-08T05:30:00"),  # -3:30 to -2:30
    ("America/St_Johns", "2026-11-01T04:30:00"),  # back
    ("Australia/Lord_Howe", "2026-04-04T15:00:00"),  # +11 to +10:30
    ("Australia/Lord_Howe", "2026-10-03T15:30:00"),  # back, on a half hour
    ("Africa/Monrovia", "1972-01-07T00:44:30"),  # -0:44:30 to 0, at an odd second
    ("Europe/Berlin", "2026-03-29T01:00:00"),  # on the hour
]


@pytest.mark.parametrize("zone, change", CHANGES)
def test_each_instant_alone_gets_its_side_of_the_change(zone, change):
    tz = ZoneInfo(zone)
    c = unix(change)
    seconds = c + np.array([-3600, -1800, -61, -1, 0, 1, 59, 1799, 3599, 3600])
    want = reference(tz, seconds)
    assert want[3] != want[4]  # the change is where the table says
    # One instant per call: no neighbour in the array gives the change away.
    alone = [int(times.offsets_minutes(jd_of([s]), tz)[0]) for s in seconds]
    assert alone == want.tolist()
    assert times.offsets_minutes(jd_of(seconds), tz).tolist() == want.tolist()
    # The change itself, to the second, from a span around it.
    found = times.offset_changes(jd_of(c - 86400), jd_of(c + 86400), tz)
    assert [round((t - EPOCH) * DAY_S) for t, _ in found[1:]] == [c]
    assert found[1][1] == want[4]


def test_instants_within_half_a_second_of_a_change_count_by_the_printed_second():
    tz = ZoneInfo("America/St_Johns")
    c = unix("2026-03-08T05:30:00")
    got = times.offsets_minutes(jd_of([c - 0.6, c - 0.4, c + 0.4]), tz)
    assert got.tolist() == [-210, -150, -150]


def test_the_st_johns_row_after_the_change_alone():
    # 05:45 UT on 2026 March 8 is 03:15 in St John's; 02:15 does not exist that day.
    tz = ZoneInfo("America/St_Johns")
    jd = times.calendar_jd(2026, 3, 8, 5.75)
    offsets = times.offsets_minutes(np.array([jd]), tz)
    assert offsets.tolist() == [-150]
    assert times.clock_strings([jd], offsets) == ["03:15"]


@pytest.mark.parametrize("zone", ["Australia/Lord_Howe", "America/St_Johns", "Asia/Kolkata"])
def test_a_long_array_across_several_changes(zone):
    tz = ZoneInfo(zone)
    start = unix("1941-01-01T00:00:00" if zone == "Asia/Kolkata" else "2025-01-01T00:00:00")
    # Three years at an odd step of 7 min 17 s: every minute of the hour is hit.
    seconds = start + np.arange(0, 3 * 365 * 86400, 437)
    want = reference(tz, seconds)
    assert np.count_nonzero(np.diff(want)) >= (2 if zone == "Asia/Kolkata" else 6)
    got = times.offsets_minutes(jd_of(seconds), tz)
    np.testing.assert_array_equal(got, want)
    # The same in a 2-D array, and with NaN (no time) mixed in.
    grid = jd_of(seconds[: seconds.size // 4 * 4]).reshape(4, -1)
    grid[1, 5] = np.nan
    got2 = times.offsets_minutes(grid, tz)
    assert got2.shape == grid.shape
    ok = np.isfinite(grid)
    np.testing.assert_array_equal(got2[ok], want[: grid.size].reshape(grid.shape)[ok])


def test_no_zone_is_ut():
    assert times.offsets_minutes(np.array([[EPOCH, np.nan]]), None).tolist() == [[0, 0]]
    assert times.offset_changes(EPOCH, EPOCH + 400, None) == [(EPOCH, 0)]
