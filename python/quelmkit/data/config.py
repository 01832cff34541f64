"""The user's config file: their own observing sites and a home site.

A small TOML file, by default config.toml in the user's config directory
(the environment variable QUELM_CONFIG names another file):

    home = "backyard"            # the default site when none is asked for

    [sites.backyard]
    name = "Strasbourg, the garden"
    lat = 48.58                  # degrees, north +
    lon = 7.75                   # degrees, east +
    elevation = 150              # metres (optional, default 0)
    tz = "Europe/Paris"          # IANA zone (optional)
    code = "522"                 # MPC observatory code (optional)

Other top-level keys are left to other settings.
"""

from __future__ import annotations

import math
import os
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from ..files import read_regular
from . import zones
from .dirs import user_dir
from .sites import ELEVATION_RANGE, LAT_RANGE, LON_RANGE, MPC_CODE, Site, find_site, site_key

ENV_CONFIG = "QUELM_CONFIG"
FILENAME = "config.toml"
# A config file is a few lines; anything this big is the wrong file.
MAX_BYTES = 1 << 20

_SITE_KEYS = ("name", "lat", "lon", "elevation", "tz", "code")


class ConfigError(ValueError):
    """A config file that cannot be used; the message names the file."""

    def __init__(self, path: Path | str, problem: str):
        self.path = str(path)
        self.problem = problem
        super().__init__(f"{path}: {problem}")

    def __str__(self) -> str:
        return str(self.args[0])


@dataclass(frozen=True)
class Config:
    path: Path | None  # the file read, None when there was none
    sites: dict[str, Site] = field(default_factory=dict)  # by key as written
    home: str | None = None  # the home key as written
    home_site: Site | None = None


def config_dir() -> Path:
    """Where the config file lives: platformdirs' user config directory when
    that package is installed, else $XDG_CONFIG_HOME/quelm or ~/.config/quelm."""
    return user_dir("config")


def config_path() -> Path:
    """The config file: $QUELM_CONFIG when set, else config.toml in config_dir()."""
    named = os.environ.get(ENV_CONFIG, "")
    if named:
        return Path(named).expanduser()
    return config_dir() / FILENAME


def _number(
    path: Path, where: str, table: dict[str, Any], key: str, limits: tuple[float, float]
) -> float:
    value = table[key]
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ConfigError(path, f"{where}: {key} {value!r} is not a number")
    value = float(value)
    lo, hi = limits
    if not (math.isfinite(value) and lo <= value <= hi):
        raise ConfigError(path, f"{where}: {key} {value:g} is outside {lo:g} to {hi:g}")
    return value


def _text(path: Path, where: str, table: dict[str, Any], key: str) -> str | None:
    value = table.get(key)
    if value is None:
        return None
    if not isinstance(value, str):
        raise ConfigError(path, f"{where}: {key} {value!r} is not a string")
    return value


def _site(path: Path, key: str, table: Any) -> Site:
    where = f"site {key!r}"
    if not isinstance(table, dict):
        raise ConfigError(path, f"{where} is not a table ([sites.{key}])")
    for k in table:
        if k not in _SITE_KEYS:
            raise ConfigError(path, f"{where}: unknown key {k!r} (known: {', '.join(_SITE_KEYS)})")
    for k in ("lat", "lon"):
        if k not in table:
            raise ConfigError(path, f"{where} has no {k}")
    lat = _number(path, where, table, "lat", LAT_RANGE)
    lon = _number(path, where, table, "lon", LON_RANGE)
    if lon > 180:
        lon -= 360
    elevation = 0.0
    if "elevation" in table:
        elevation = _number(path, where, table, "elevation", ELEVATION_RANGE)
    name = _text(path, where, table, "name")
    tz = _text(path, where, table, "tz")
    if tz is not None:
        try:
            tz = getattr(zones.get_zone(tz), "key", "UTC")
        except ValueError as exc:
            raise ConfigError(path, f"{where}: {exc}") from None
    code = _text(path, where, table, "code")
    if code is not None:
        code = code.strip().upper()
        if not MPC_CODE.fullmatch(code):
            raise ConfigError(
                path, f"{where}: code {code!r} is not an MPC observatory code like '695' or 'F51'"
            )
    return Site(lat, lon, elevation, key if name is None else name, tz, code)


def parse_config(text: str, path: Path | str = "config") -> Config:
    """The Config a TOML text describes; ConfigError on any problem."""
    # Loaded here: most runs have no config file to read.
    if sys.version_info >= (3, 11):
        import tomllib
    else:
        import tomli as tomllib

    path = Path(path)
    try:
        doc = tomllib.loads(text)
    except tomllib.TOMLDecodeError as exc:
        raise ConfigError(path, f"not valid TOML: {exc}") from None
    except RecursionError:
        # Arrays or inline tables nested thousands deep: no config file.
        raise ConfigError(path, "not valid TOML: nested too deeply") from None
    except ValueError:
        # An integer of thousands of digits, past Python's int() limit.
        raise ConfigError(path, "not valid TOML: a number too long to read") from None
    raw_sites = doc.get("sites", {})
    if not isinstance(raw_sites, dict):
        raise ConfigError(path, "sites is not a table ([sites.NAME] sections)")
    sites: dict[str, Site] = {}
    seen: dict[str, str] = {}
    for key, table in raw_sites.items():
        norm = site_key(key)
        if not norm:
            raise ConfigError(path, f"site {key!r} has no letters or digits in its name")
        if norm in seen:
            raise ConfigError(path, f"sites {seen[norm]!r} and {key!r} have the same name")
        seen[norm] = key
        sites[key] = _site(path, key, table)
    home = doc.get("home")
    home_site = None
    if home is not None:
        if not isinstance(home, str):
            raise ConfigError(path, f"home {home!r} is not a site name")
        try:
            home_site = find_site(home, sites)
        except LookupError as exc:
            raise ConfigError(path, f"home: {exc}") from None
    return Config(path, sites, home, home_site)


def load_config(path: Path | str | None = None) -> Config:
    """Read the config file (config_path() by default).  A missing file is
    an empty Config; an unreadable or invalid one raises ConfigError."""
    path = config_path() if path is None else Path(path)
    try:
        data = read_regular(path, MAX_BYTES)  # a FIFO cannot hang the run
    except FileNotFoundError:
        return Config(None)
    except OSError as exc:
        raise ConfigError(path, f"cannot read: {exc.strerror or exc}") from None
    if isinstance(data, str):
        raise ConfigError(path, f"cannot read: not a regular file ({data})")
    if len(data) > MAX_BYTES:
        raise ConfigError(path, f"larger than {MAX_BYTES} bytes: not a config file")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as exc:
        raise ConfigError(path, f"not UTF-8 text (byte {exc.start})") from None
    return parse_config(text.lstrip("\ufeff"), path)
