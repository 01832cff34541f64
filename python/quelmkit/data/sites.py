"""Observing sites: a few observatories by name or MPC code, the user's own
sites from the config file, or any latitude and longitude."""

from __future__ import annotations

import difflib
import re
from dataclasses import dataclass
from typing import TYPE_CHECKING, Mapping

if TYPE_CHECKING:
    from typing import Protocol

    class Config(Protocol):
        """What the sites read of the user's config (quelmkit.data.config
        builds it): their own sites by key and the home site."""

        @property
        def sites(self) -> Mapping[str, Site]: ...

        @property
        def home_site(self) -> Site | None: ...


# Limits a site's coordinates must keep: degrees, degrees (east +; east
# longitudes past 180 are taken as west), metres above sea level.
LAT_RANGE = (-90.0, 90.0)
LON_RANGE = (-180.0, 360.0)
ELEVATION_RANGE = (-500.0, 9000.0)


@dataclass(frozen=True)
class Site:
    lat: float  # degrees, positive north
    lon: float  # degrees, positive east
    elevation: float = 0.0  # metres above sea level
    name: str = ""
    tz: str | None = None  # IANA time zone, "America/Phoenix"
    code: str | None = None  # Minor Planet Center observatory code, "695"
    # The skyline file (quelmkit.data.horizon reads it), as a path; named by
    # the config and read only when the site is used.
    horizon: str | None = None

    def describe(self) -> str:
        where = (
            f"lat {self.lat:+.4f}  lon {self.lon:+.4f} (east +)  elevation {self.elevation:.0f} m"
        )
        return f"{self.name}  {where}" if self.name else where


# Published geodetic coordinates of the observatories (longitude east +).
SITES: dict[str, Site] = {
    "greenwich": Site(
        51.4769, -0.0005, 46.0, "Greenwich (Royal Observatory)", "Europe/London", "000"
    ),
    "mauna-kea": Site(19.8207, -155.4681, 4205.0, "Mauna Kea", "Pacific/Honolulu", "568"),
    "la-silla": Site(-29.2611, -70.7314, 2400.0, "La Silla", "America/Santiago", "809"),
    "kitt-peak": Site(31.9583, -111.5967, 2096.0, "Kitt Peak", "America/Phoenix", "695"),
    "paranal": Site(-24.6272, -70.4042, 2635.0, "Paranal", "America/Santiago", "309"),
    "palomar": Site(33.3558, -116.8639, 1712.0, "Palomar", "America/Los_Angeles", "675"),
    "la-palma": Site(
        28.7569, -17.8925, 2396.0, "Roque de los Muchachos, La Palma", "Atlantic/Canary", "950"
    ),
    "siding-spring": Site(-31.2733, 149.0644, 1165.0, "Siding Spring", "Australia/Sydney", "413"),
}

# Dark nights the whole year, so a first run shows a full night.
DEFAULT_SITE = "kitt-peak"

# An MPC observatory code: three characters, a digit or capital letter then
# two digits ("695", "F51").
MPC_CODE = re.compile(r"[0-9A-Z][0-9]{2}")


class UnknownSite(LookupError):
    """A name or code that matches no site."""

    def __init__(self, query: str, closest: list[str], known: list[str]):
        self.query = query
        self.closest = closest
        if closest:
            text = "unknown site {!r}; closest: {}".format(query, ", ".join(closest))
        else:
            text = "unknown site {!r}; known: {}".format(query, ", ".join(known))
        super().__init__(text)

    def __str__(self) -> str:
        return str(self.args[0])


def site_key(name: str) -> str:
    """The form in which site names are compared: case, spaces, underscores
    and dashes do not count ("Kitt Peak", "kitt_peak" -> "kittpeak")."""
    return re.sub(r"[\s_\-]", "", name).casefold()


def _user_sites(config: Config | Mapping[str, Site] | None) -> Mapping[str, Site]:
    if config is None:
        return {}
    if isinstance(config, Mapping):
        return config
    return config.sites


def known_sites(config: Config | Mapping[str, Site] | None = None) -> dict[str, Site]:
    """Every site by key: the user's first, then the built-in ones whose
    key no user site takes."""
    user = _user_sites(config)
    taken = {site_key(k) for k in user}
    merged = dict(user)
    for key, site in SITES.items():
        if site_key(key) not in taken:
            merged[key] = site
    return merged


def find_site(name: str, config: Config | Mapping[str, Site] | None = None) -> Site:
    """The site that `name` picks: a key of the user's sites (from a Config
    or a mapping of key to Site) or of the built-in ones ("Kitt Peak",
    "kitt_peak"), else an MPC code ("695").  A user's site wins over a
    built-in one of the same key or code.  Raises UnknownSite naming the
    closest keys when none matches."""
    sites = known_sites(config)
    key = site_key(name)
    by_key = {site_key(k): s for k, s in sites.items()}
    if key and key in by_key:
        return by_key[key]
    code = name.strip().upper()
    # A code names one place, so an observatory keeps its code even where
    # a user's site has taken its key.
    for site in list(sites.values()) + list(SITES.values()):
        if site.code is not None and site.code.upper() == code:
            return site
    near = difflib.get_close_matches(key, list(by_key), n=3, cutoff=0.6)
    originals = {site_key(k): k for k in sites}
    raise UnknownSite(name, [originals[k] for k in near], list(sites))


def default_site(config: Config | None = None) -> Site:
    """The site used when none is asked for: the config's home, else the
    built-in default's key, which a user's site of that key takes over (as
    --site with the key would)."""
    if config is not None and config.home_site is not None:
        return config.home_site
    return find_site(DEFAULT_SITE, config)
