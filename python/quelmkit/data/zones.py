"""Time zones by IANA name ("Europe/Paris"), for local times of a site.

The zone rules come from the system's zone database, or from the tzdata
package where the system has none (Windows, slim containers).
"""

from __future__ import annotations

import difflib
from datetime import timezone, tzinfo
from functools import lru_cache
from typing import Any

# Names that mean Universal Time here, whatever the zone database holds.
_UT_NAMES = frozenset({"UTC", "UT", "Z"})


class UnknownZone(ValueError):
    """A name that is no IANA time zone."""

    def __init__(self, name: str, closest: list[str]):
        self.name = name
        self.closest = closest
        text = f"unknown time zone {name!r}"
        if closest:
            text += "; did you mean " + ", ".join(closest) + "?"
        else:
            text += ' (an IANA name such as "Europe/Paris" or "America/Phoenix")'
        super().__init__(text)

    def __str__(self) -> str:
        return str(self.args[0])


def _zoneinfo() -> Any:
    """The zoneinfo module, imported on the first zone asked for: a run in
    UT, and --help, never load it (4 ms)."""
    try:
        import zoneinfo
    except ImportError:  # Python 3.8
        from backports import zoneinfo  # type: ignore[no-redef]
    return zoneinfo


@lru_cache(maxsize=1)
def available() -> frozenset[str]:
    """Every zone name the database knows (reads the database: about 10 ms)."""
    return frozenset(_zoneinfo().available_timezones())


@lru_cache(maxsize=1)
def _by_folded_name() -> dict[str, str]:
    return {n.casefold(): n for n in available()}


def _load(name: str) -> tzinfo | None:
    try:
        zone: tzinfo = _zoneinfo().ZoneInfo(name)
        return zone
    except (KeyError, ValueError, OSError):
        # ZoneInfoNotFoundError is a KeyError; malformed keys ("../x", "")
        # are ValueErrors; a directory of the database ("Europe") an OSError.
        return None


def get_zone(name: str) -> tzinfo:
    """The tzinfo of an IANA zone name; "UTC", "UT" and "Z" give UTC.
    The case of the name does not matter ("europe/paris").  Raises
    UnknownZone, a ValueError naming close names, for any other name."""
    text = name.strip() if isinstance(name, str) else ""
    if text.upper() in _UT_NAMES:
        return timezone.utc
    if text and "\0" not in text:
        zone = _load(text)
        if zone is None:
            canonical = _by_folded_name().get(text.casefold())
            zone = _load(canonical) if canonical else None
        if zone is not None:
            return zone
    raise UnknownZone(str(name), closest_zones(str(name)))


def closest_zones(name: str, count: int = 3) -> list[str]:
    """The zone names most like `name`, best first: "Europe/Pari" ->
    ["Europe/Paris", ...]; the city alone ("Paris") is matched too."""
    folded = _by_folded_name()
    query = name.strip().casefold().replace(" ", "_")
    found = [folded[k] for k in difflib.get_close_matches(query, folded, n=count, cutoff=0.8)]
    if len(found) < count:
        # A bare city name is far, as a whole string, from "Region/City".
        cities: dict[str, str] = {}
        for key, zone in folded.items():
            cities.setdefault(key.rsplit("/", 1)[-1], zone)
        for k in difflib.get_close_matches(query, cities, n=count, cutoff=0.75):
            if cities[k] not in found:
                found.append(cities[k])
    return found[:count]
