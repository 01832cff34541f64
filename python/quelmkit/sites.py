"""Observing sites: a few observatories by name, or any latitude and longitude."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass(frozen=True)
class Site:
    lat: float  # degrees, positive north
    lon: float  # degrees, positive east
    elevation: float = 0.0  # metres above sea level
    name: str = ""

    def describe(self) -> str:
        where = (
            f"lat {self.lat:+.4f}  lon {self.lon:+.4f} (east +)  elevation {self.elevation:.0f} m"
        )
        return f"{self.name}  {where}" if self.name else where


# Published geodetic coordinates of the observatories (longitude east +).
SITES: dict[str, Site] = {
    "greenwich": Site(51.4769, -0.0005, 46.0, "Greenwich (Royal Observatory)"),
    "mauna-kea": Site(19.8207, -155.4681, 4205.0, "Mauna Kea"),
    "la-silla": Site(-29.2611, -70.7314, 2400.0, "La Silla"),
    "kitt-peak": Site(31.9583, -111.5967, 2096.0, "Kitt Peak"),
    "paranal": Site(-24.6272, -70.4042, 2635.0, "Paranal"),
    "palomar": Site(33.3558, -116.8639, 1712.0, "Palomar"),
    "la-palma": Site(28.7569, -17.8925, 2396.0, "Roque de los Muchachos, La Palma"),
    "siding-spring": Site(-31.2733, 149.0644, 1165.0, "Siding Spring"),
}

# Dark nights the whole year, so a first run shows a full night.
DEFAULT_SITE = "kitt-peak"
