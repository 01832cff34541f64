"""Rise, transit and set in the text list name their day when it is not the
night's evening date; CSV and JSON keep full instants."""

from __future__ import annotations

import csv
import io
from datetime import date, datetime, timedelta, timezone

import numpy as np
import pytest
from quelmkit.cli import command as cli
from quelmkit.cli.day_marks import day_offsets, marked
from quelmkit.data.zones import get_zone
from quelmkit.sky.times import julian_day

pytestmark = pytest.mark.usefixtures("own_dirs", "wide_text", "former_limits")

NOW = datetime(2026, 12, 22, 2, 0)
BERLIN = ["--lat", "52.5", "--lon", "13.4", "--tz", "Europe/Berlin", "--start", "2026-03-28"]


def run(argv):
    out, err = io.StringIO(), io.StringIO()
    assert cli.run(argv, out, err, now=NOW) == 0
    return out.getvalue()


@pytest.mark.parametrize(
    "utc, zone, evening, days",
    [
        (datetime(2026, 3, 28, 13, 18), "Europe/Berlin", date(2026, 3, 28), 0),  # 14:18 CET
        (datetime(2026, 3, 29, 5, 37), "Europe/Berlin", date(2026, 3, 28), 1),  # 07:37 CEST
        (datetime(2026, 3, 28, 22, 59), "Europe/Berlin", date(2026, 3, 28), 0),  # 23:59 CET
        (datetime(2026, 3, 28, 23, 0), "Europe/Berlin", date(2026, 3, 28), 1),  # 00:00 CET
        (datetime(2026, 3, 28, 22, 59, 40), "Europe/Berlin", date(2026, 3, 28), 1),  # prints 00:00
        (datetime(2026, 12, 22, 0, 30), None, date(2026, 12, 21), 1),  # UT
        (datetime(2026, 12, 21, 14, 0), "Asia/Tokyo", date(2026, 12, 21), 0),  # 23:00, the 21st
        (datetime(2026, 12, 22, 16, 0), "Asia/Tokyo", date(2026, 12, 21), 2),  # 01:00, the 23rd
        (datetime(2026, 12, 21, 9, 0), "Pacific/Honolulu", date(2026, 12, 21), -1),  # 23:00, 20th
    ],
)
def test_day_offsets_are_the_calendar_days_on_the_clock(utc, zone, evening, days):
    tz = get_zone(zone) if zone else None
    got = day_offsets(np.array([julian_day(utc)]), tz, evening)
    assert got.tolist() == [days]
    # The calendar's own answer, on the clock rounded to the minute as printed.
    clock = (utc.replace(tzinfo=timezone.utc) + timedelta(seconds=30)).astimezone(
        tz or timezone.utc
    )
    assert (clock.date() - evening).days == days


def test_no_instant_has_no_mark():
    assert day_offsets(np.array([np.nan]), None, date(2026, 1, 1)).tolist() == [0]
    assert marked(["-", "07:37", "14:18", "23:00"], [3, 1, 0, -1]) == [
        "-",
        "07:37+1d",
        "14:18",
        "23:00-1d",
    ]


def test_berlin_tsuchinshan_sets_before_it_rises():
    # The night of 2026-03-28: the set (13:18 UT, 14:18 CET) is the afternoon
    # of the 28th, nine hours before the rise; the transit is the next morning.
    row = next(line for line in run(BERLIN).splitlines() if line.startswith("C/2023 A3"))
    assert "  23:00  " in row and "  07:37+1d  " in row and "  14:18  " in row


BERLIN_ZONE = get_zone("Europe/Berlin")
FIELDS = [
    ("Rise", "rise_utc", "Transit"),
    ("Transit", "transit_utc", "Set"),
    ("Set", "set_utc", "Hours"),
]


def test_each_mark_is_the_day_of_the_csv_instant():
    text = run(BERLIN + ["--nights", "2", "--all"]).splitlines()
    rows = list(
        csv.DictReader(io.StringIO(run(BERLIN + ["--nights", "2", "--all", "--format", "csv"])))
    )
    heads = [i for i, line in enumerate(text) if line.startswith("Comet ")]
    assert len(heads) == 2
    by_night = {}
    for r in rows:
        by_night.setdefault(r["night"], []).append(r)
    seen = 0
    for head, (night, records) in zip(heads, sorted(by_night.items())):
        heading = text[head]
        columns = {name: heading.index(name) for name in ("Rise", "Transit", "Set", "Hours")}
        evening = date.fromisoformat(night)
        for line, record in zip(text[head + 1 : head + 1 + len(records)], records):
            for name, field, end in FIELDS:
                cell = line[columns[name] : columns[end]].strip()
                if not record[field] or cell in ("-", "up all night", "never rises"):
                    continue
                instant = datetime.fromisoformat(record[field]).astimezone(BERLIN_ZONE)
                days = (instant.date() - evening).days
                clock, _, mark = cell.partition("+" if "+" in cell else "-")
                assert mark == (f"{abs(days)}d" if days else ""), (line, name)
                # The clock to the minute of the instant (the CSV has seconds).
                shown = datetime.combine(instant.date(), datetime.strptime(clock, "%H:%M").time())
                gap = abs((shown.replace(tzinfo=BERLIN_ZONE) - instant).total_seconds())
                assert gap <= 60, (line, name)
                seen += 1
    assert seen > 20


def test_csv_and_json_keep_their_instants():
    csv_text = run(BERLIN + ["--format", "csv"])
    assert "+1d" not in csv_text and "+1d" not in run(BERLIN + ["--format", "json"])
