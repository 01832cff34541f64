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
    horizon = "backyard.txt"     # the skyline, azimuth and altitude a line
                                 # (optional; a path from this file's folder)

    [defaults]                   # any option's default, as on the command line
    max-mag = 12
    min-alt = 15
    sort = "alt"

The horizon file is only named here: it is read when a run uses the site,
so a broken one stops no run that observes elsewhere.

A key or table the file does not know is an error naming its line and the
closest known key; so is a $QUELM_CONFIG naming a file that is not there.
"""

from __future__ import annotations

import difflib
import math
import os
import re
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Sequence

from ..files import read_regular
from . import zones
from .dirs import user_dir
from .sites import ELEVATION_RANGE, LAT_RANGE, LON_RANGE, MPC_CODE, Site, find_site, site_key

ENV_CONFIG = "QUELM_CONFIG"
FILENAME = "config.toml"
# A config file is a few lines; anything this big is the wrong file.
MAX_BYTES = 1 << 20

_SITE_KEYS = ("name", "lat", "lon", "elevation", "tz", "code", "horizon")
TOP_KEYS = ("home", "sites", "defaults")


class ConfigError(ValueError):
    """A config file that cannot be used; the message names the file."""

    def __init__(self, path: Path | str, problem: str):
        self.path = str(path)
        self.problem = problem
        super().__init__(f"{path}: {problem}")

    def __str__(self) -> str:
        return str(self.args[0])


@dataclass(frozen=True)
class Default:
    """One option's default from the [defaults] table, as TOML gave it; the
    command line checks it against its options."""

    key: str  # the option without its dashes, "max-mag"
    value: Any  # str, int, float or bool
    line: int | None  # 1-based line of the file, None when it cannot be told


@dataclass(frozen=True)
class Config:
    path: Path | None  # the file read, None when there was none
    sites: dict[str, Site] = field(default_factory=dict)  # by key as written
    home: str | None = None  # the home key as written
    home_site: Site | None = None
    defaults: tuple[Default, ...] = ()


def unknown_key(key: str, known: Sequence[str], line: int | None, what: str = "key") -> str:
    """The problem of a key the file should not hold: its line and the
    closest known key, else the list of them."""
    near = difflib.get_close_matches(key, known, n=1, cutoff=0.6)
    hint = f"did you mean {near[0]!r}?" if near else "known: " + ", ".join(known)
    return f"{at_line(line)}unknown {what} {key!r} ({hint})"


def at_line(line: int | None) -> str:
    return "" if line is None else f"line {line}: "


_HEADER = re.compile(r"\s*\[\[?([^\]]*)\]\]?\s*(?:#.*)?")
_KEY_PART = r"""\s*(?:[A-Za-z0-9_-]+|"[^"]*"|'[^']*')\s*"""
_ASSIGNMENT = re.compile(rf"({_KEY_PART}(?:\.{_KEY_PART})*)=")


def _dotted(text: str) -> tuple[str, ...]:
    parts = re.findall(r"""[A-Za-z0-9_-]+|"[^"]*"|'[^']*'""", text)
    return tuple(p[1:-1] if p[:1] in "\"'" else p for p in parts)


def key_lines(text: str) -> dict[tuple[str, ...], int]:
    """The line of each table and key, by its dotted path ("sites",
    "backyard", "lat"): TOML readers keep no lines, and an error that names
    one is found at once.  A scan of headers and assignments, enough for
    the keys of a config file (a line inside a multi-line string may be
    taken for one; the first line of a path wins)."""
    lines: dict[tuple[str, ...], int] = {}
    table: tuple[str, ...] = ()
    for number, line in enumerate(text.splitlines(), 1):
        header = _HEADER.fullmatch(line)
        if header:
            table = _dotted(header.group(1))
            for k in range(1, len(table) + 1):
                lines.setdefault(table[:k], number)
            continue
        assignment = _ASSIGNMENT.match(line)
        if assignment:
            path = table + _dotted(assignment.group(1))
            for k in range(len(table) + 1, len(path) + 1):
                lines.setdefault(path[:k], number)
    return lines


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


def _site(path: Path, key: str, table: Any, lines: dict[tuple[str, ...], int]) -> Site:
    where = f"site {key!r}"
    if not isinstance(table, dict):
        raise ConfigError(path, f"{where} is not a table ([sites.{key}])")
    for k in table:
        if k not in _SITE_KEYS:
            line = lines.get(("sites", key, k))
            raise ConfigError(path, f"{at_line(line)}{where}: {unknown_key(k, _SITE_KEYS, None)}")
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
    horizon = _horizon(path, where, table, lines.get(("sites", key, "horizon")))
    return Site(lat, lon, elevation, key if name is None else name, tz, code, horizon)


def _horizon(path: Path, where: str, table: dict[str, Any], line: int | None) -> str | None:
    """The horizon file's path as text, `~` expanded and a relative path
    taken from the config file's folder; not read here."""
    value = table.get("horizon")
    if value is None:
        return None
    if not isinstance(value, str):
        raise ConfigError(path, f'{at_line(line)}{where}: horizon {value!r} is not a string '
                          '(write the file name in quotes: "...")')  # fmt: skip
    if not value.strip():
        raise ConfigError(path, f"{at_line(line)}{where}: horizon is empty (name a file)")
    # os.path leaves an unknown ~user as written, where pathlib raises.
    named = Path(os.path.expanduser(value))
    return str(named if named.is_absolute() else path.parent / named)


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
    lines = key_lines(text)
    for key in doc:
        if key not in TOP_KEYS:
            what = "table" if isinstance(doc[key], dict) else "key"
            raise ConfigError(path, unknown_key(key, TOP_KEYS, lines.get((key,)), what))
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
        sites[key] = _site(path, key, table, lines)
    home = doc.get("home")
    home_site = None
    if home is not None:
        if not isinstance(home, str):
            raise ConfigError(path, f"home {home!r} is not a site name")
        try:
            home_site = find_site(home, sites)
        except LookupError as exc:
            raise ConfigError(path, f"{at_line(lines.get(('home',)))}home: {exc}") from None
    raw_defaults = doc.get("defaults", {})
    if not isinstance(raw_defaults, dict):
        raise ConfigError(path, "defaults is not a table ([defaults] with option = value)")
    defaults = []
    for key, value in raw_defaults.items():
        if not isinstance(value, (str, int, float, bool)):
            line = lines.get(("defaults", key))
            raise ConfigError(path, f"{at_line(line)}defaults: {key} {value!r} is not a "
                              "string, number or true/false")  # fmt: skip
        defaults.append(Default(key, value, lines.get(("defaults", key))))
    return Config(path, sites, home, home_site, tuple(defaults))


def load_config(path: Path | str | None = None) -> Config:
    """Read the config file (config_path() by default).  A missing file is
    an empty Config, unless $QUELM_CONFIG named it (a mistyped name would
    otherwise fall back to no sites without a word); an unreadable or
    invalid one raises ConfigError."""
    named = path is None and bool(os.environ.get(ENV_CONFIG, ""))
    path = config_path() if path is None else Path(path)
    try:
        data = read_regular(path, MAX_BYTES)  # a FIFO cannot hang the run
    except FileNotFoundError:
        if named:
            raise ConfigError(path, f"no such file (named by ${ENV_CONFIG})") from None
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
