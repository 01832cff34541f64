"""JSON for scripts: one document written a block of records at a time,
numbers as numbers, missing values null."""

from __future__ import annotations

import json
from typing import IO, Any, Sequence

from .output import Column

WRITE_RECORDS = 256  # records joined into one write


def json_records(columns: Sequence[Column], block: dict[str, Any]) -> list[str]:
    """The block's records as JSON object texts, as json.dumps writes them
    (", " and ": " between), each made by one % over its column's texts."""
    fields: dict[str, int] = {}
    for j, c in enumerate(columns):
        fields[c.field] = j  # a field named twice holds its last column, as in a dict
    template = (
        "{" + ", ".join(json.dumps(name).replace("%", "%%") + ": %s" for name in fields) + "}"
    )
    values = [columns[j].json(block[columns[j].key]) for j in fields.values()]
    return list(map(template.__mod__, zip(*values)))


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

    def records(self, records: list[str]) -> None:
        """Append records to the item's list: JSON object texts, as
        json_records makes them."""
        if not records:
            return
        sep = ",\n   "
        self.out.write(sep if self.record_count else "\n   ")
        self.record_count += len(records)
        # A few hundred records a write: one text of a whole block would be
        # held twice more (joined, then encoded), megabytes for nothing.
        for k in range(0, len(records), WRITE_RECORDS):
            self.out.write((sep if k else "") + sep.join(records[k : k + WRITE_RECORDS]))

    def _close_item(self) -> None:
        if self.in_item:
            self.out.write("\n  ]}" if self.record_count else "]}")
            self.in_item = False

    def close(self) -> None:
        self._close_item()
        self.out.write("\n ]\n}\n" if self.count else "]\n}\n")
