"""JSON for scripts: one document written a block of records at a time,
numbers as numbers, missing values null."""

from __future__ import annotations

import json
from typing import IO, Any, Sequence

from .output import Column


def json_records(columns: Sequence[Column], block: dict[str, Any]) -> list[dict[str, Any]]:
    values = [c.json(block[c.key]) for c in columns]
    names = [c.field for c in columns]
    return [dict(zip(names, row)) for row in zip(*values)]


class JsonDocument:
    """A JSON document written as it goes: an object whose last member is a
    list of items, each item an object whose last member may itself be a
    list of records.  The head members come first, so a reader sees the
    settings before the data."""

    def __init__(self, out: IO[str], head: dict[str, Any], items: str):
        self.out = out
        self.items = items
        self.count = 0
        self.record_count = 0
        self.in_item = False
        if head:
            # Reopen the head object to append the list of items.
            text = json.dumps(head, indent=1, allow_nan=False)[:-2] + ",\n"
        else:
            text = "{\n"
        self.out.write(text + f' "{items}": [')

    def item(self, head: dict[str, Any], records: str | None = None) -> None:
        """Start an item; with `records`, its last member is that list and
        records() fills it."""
        self._close_item()
        sep = "," if self.count else ""
        self.count += 1
        body = json.dumps(head, allow_nan=False)
        if records is None:
            self.out.write(f"{sep}\n  {body}")
            return
        self.out.write(f'{sep}\n  {body[:-1]}{", " if head else ""}"{records}": [')
        self.in_item = True
        self.record_count = 0

    def records(self, records: list[dict[str, Any]]) -> None:
        for rec in records:
            sep = "," if self.record_count else ""
            self.record_count += 1
            self.out.write(f"{sep}\n   " + json.dumps(rec, allow_nan=False))

    def _close_item(self) -> None:
        if self.in_item:
            self.out.write("\n  ]}" if self.record_count else "]}")
            self.in_item = False

    def close(self) -> None:
        self._close_item()
        self.out.write("\n ]\n}\n" if self.count else "]\n}\n")
