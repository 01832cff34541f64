"""The user's config file of sites, site look-up, and time zones."""

from __future__ import annotations

import os
import threading
from datetime import datetime, timedelta, timezone

import pytest
from quelmkit.data import config as config_module
from quelmkit.data import dirs
from quelmkit.data.config import Config, ConfigError, Default, load_config
from quelmkit.data.sites import DEFAULT_SITE, SITES, Site, UnknownSite, default_site, find_site
from quelmkit.data.zones import UnknownZone, get_zone

GOOD = """\
home = "backyard"   # the default site

[sites.backyard]
name = "Strasbourg, the garden"
lat = 48.58
lon = 7.75
elevation = 150
tz = "europe/paris"
code = "x99"

[sites."Far East"]
lat = -33
lon = 210

[sites.palomar]
lat = 10
lon = 20

[defaults]
max-mag = 12
"sort" = "alt"
all = true
"""


def write(tmp_path, monkeypatch, text: str | bytes):
    path = tmp_path / "config.toml"
    if isinstance(text, str):
        text = text.encode("utf-8")
    path.write_bytes(text)
    monkeypatch.setenv(config_module.ENV_CONFIG, str(path))
    return path


@pytest.fixture
def good(tmp_path, monkeypatch) -> Config:
    write(tmp_path, monkeypatch, GOOD)
    return load_config()


def test_good_file(good, tmp_path):
    assert good.path == tmp_path / "config.toml" and good.home == "backyard"
    assert good.sites == {
        "backyard": Site(48.58, 7.75, 150.0, "Strasbourg, the garden", "Europe/Paris", "X99"),
        "Far East": Site(-33.0, -150.0, 0.0, "Far East"),
        "palomar": Site(10.0, 20.0, 0.0, "palomar"),
    }
    assert good.home_site is good.sites["backyard"] and default_site(good) is good.home_site
    # The options' defaults as TOML gave them, with their lines; the command line checks them.
    assert good.defaults == (
        Default("max-mag", 12, 20),
        Default("sort", "alt", 21),
        Default("all", True, 22),
    )


@pytest.mark.parametrize(
    "query, key",
    [
        ("backyard", "backyard"),
        ("BackYard", "backyard"),
        ("far_east", "Far East"),
        ("FAR-EAST", "Far East"),
        ("fareast", "Far East"),
        ("x99", "backyard"),  # the user's MPC code
        ("Palomar", "palomar"),  # the user's site wins over the observatory of that key
        ("675", "palomar*"),  # the observatory is still there by its code
        ("Kitt Peak", "kitt-peak*"),
        (" mauna_kea ", "mauna-kea*"),
        ("695", "kitt-peak*"),
        ("000", "greenwich*"),
    ],
)
def test_find_site(good, query, key):
    expected = SITES[key[:-1]] if key.endswith("*") else good.sites[key]
    assert find_site(query, good) is expected


@pytest.mark.parametrize(
    "query, message",
    [
        ("kit peak", "unknown site 'kit peak'; closest: kitt-peak"),
        ("back-yarrd", "unknown site 'back-yarrd'; closest: backyard"),
        ("mars", "unknown site 'mars'; known: backyard, Far East, palomar, greenwich, mauna-kea"),
        ("", "unknown site ''; known: backyard"),
        ("696", "unknown site '696'; known: backyard"),
    ],
)
def test_unknown_site(good, query, message):
    with pytest.raises(UnknownSite) as info:
        find_site(query, good)
    assert isinstance(info.value, LookupError) and str(info.value).startswith(message)


def test_without_a_config_the_observatories_remain(tmp_path, monkeypatch):
    monkeypatch.delenv(config_module.ENV_CONFIG, raising=False)
    monkeypatch.setattr(dirs, "platformdirs", None)
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "absent"))
    empty = load_config()
    assert empty == Config(None) and default_site(empty) is SITES[DEFAULT_SITE]
    assert find_site("Palomar", empty) is find_site("palomar") is SITES["palomar"]
    assert Site(1.0, 2.0, 3.0, "x") == Site(1.0, 2.0, 3.0, "x", None, None)  # callers of old


@pytest.mark.parametrize(
    "key, code, zone",
    [
        ("greenwich", "000", "Europe/London"),
        ("mauna-kea", "568", "Pacific/Honolulu"),
        ("la-silla", "809", "America/Santiago"),
        ("kitt-peak", "695", "America/Phoenix"),
        ("paranal", "309", "America/Santiago"),
        ("palomar", "675", "America/Los_Angeles"),
        ("la-palma", "950", "Atlantic/Canary"),
        ("siding-spring", "413", "Australia/Sydney"),
    ],
)
def test_observatories_codes_and_zones(key, code, zone):
    site = SITES[key]
    assert (site.code, site.tz) == (code, zone)
    # The zone's standard time lies within 1.5 hours of the site's mean solar time.
    tz = get_zone(site.tz)
    when = datetime(2026, 1, 15, 12, tzinfo=timezone.utc).astimezone(tz)
    standard_h = (when.utcoffset() - when.dst()) / timedelta(hours=1)
    assert abs(standard_h - site.lon / 15) < 1.5


@pytest.mark.parametrize(
    "lon, normalised", [(359.5, -0.5), (360, 0.0), (180, 180.0), (180.25, -179.75), (-180, -180.0)]
)
def test_east_longitudes_past_180_turn_west(tmp_path, monkeypatch, lon, normalised):
    write(tmp_path, monkeypatch, f"[sites.s]\nlat = 0\nlon = {lon}\n")
    assert load_config().sites["s"].lon == normalised


SITE = "[sites.s]\nlat = 10\nlon = 20\n"
BAD = [
    ("toml", "lat = ", "not valid TOML: "),
    ("no-lat", "[sites.s]\nlon = 1\n", "site 's' has no lat"),
    ("no-lon", "[sites.s]\nlat = 1\n", "site 's' has no lon"),
    ("lat-high", "[sites.s]\nlat = 90.5\nlon = 1\n", "site 's': lat 90.5 is outside -90 to 90"),
    ("lat-low", "[sites.s]\nlat = -91\nlon = 1\n", "site 's': lat -91 is outside -90 to 90"),
    ("lat-nan", "[sites.s]\nlat = nan\nlon = 1\n", "site 's': lat nan is outside -90 to 90"),
    ("lon-high", "[sites.s]\nlat = 1\nlon = 360.5\n", "site 's': lon 360.5 is outside -180 to 360"),
    ("lon-low", "[sites.s]\nlat = 1\nlon = -181\n", "site 's': lon -181 is outside -180 to 360"),
    ("elevation", SITE + "elevation = 9500\n", "site 's': elevation 9500 is outside -500 to 9000"),
    ("lat-text", '[sites.s]\nlat = "48"\nlon = 1\n', "site 's': lat '48' is not a number"),
    ("lat-bool", "[sites.s]\nlat = true\nlon = 1\n", "site 's': lat True is not a number"),
    ("name-number", SITE + "name = 5\n", "site 's': name 5 is not a string"),
    (
        "tz",
        SITE + 'tz = "Europe/Pariss"\n',
        "site 's': unknown time zone 'Europe/Pariss'; did you mean Europe/Paris",
    ),
    ("code", SITE + 'code = "69"\n', "site 's': code '69' is not an MPC observatory code"),
    (
        "typo",
        SITE + "elev = 3\n",
        "line 4: site 's': unknown key 'elev' (did you mean 'elevation'?)",
    ),
    ("far-typo", SITE + "x = 3\n", "line 4: site 's': unknown key 'x' (known: name, lat, lon,"),
    ("top-typo", 'hom = "s"\n' + SITE, "line 1: unknown key 'hom' (did you mean 'home'?)"),
    ("top-unknown", SITE + "colour = 1\n", "line 4: site 's': unknown key 'colour'"),
    (
        "top-far",
        "colour = 1\n" + SITE,
        "line 1: unknown key 'colour' (known: home, sites, defaults)",
    ),
    (
        "table-typo",
        SITE + "[default]\nsort = 'alt'\n",
        "line 4: unknown table 'default' (did you mean 'defaults'?)",
    ),
    (
        "site-typo",
        "[site.s]\nlat = 1\nlon = 1\n",
        "line 1: unknown table 'site' (did you mean 'sites'?)",
    ),
    ("home-line", SITE + 'home = "x"\n', "line 4: site 's': unknown key 'home'"),
    ("home-unknown", '\n\nhome = "garden"\n' + SITE, "line 3: home: unknown site 'garden'"),
    ("defaults-type", "defaults = 3\n", "defaults is not a table"),
    (
        "defaults-array",
        "[defaults]\n\nsort = [1]\n",
        "line 3: defaults: sort [1] is not a string, number or true/false",
    ),
    (
        "home",
        'home = "garden"\n' + SITE,
        "line 1: home: unknown site 'garden'; known: s, greenwich",
    ),
    ("home-type", "home = 3\n" + SITE, "home 3 is not a site name"),
    ("sites-type", "sites = 3\n", "sites is not a table"),
    ("site-type", "[sites]\ns = 3\n", "site 's' is not a table ([sites.s])"),
    ("same-name", SITE + "[sites.S_]\nlat = 1\nlon = 1\n", "sites 's' and 'S_' have the same name"),
    ("no-name", '[sites."-"]\nlat = 1\nlon = 1\n', "site '-' has no letters or digits"),
    ("encoding", b"home = '\xe9'\n", "not UTF-8 text (byte 8)"),
    # The parser recurses per level and Python's int() stops at 4300 digits:
    # each would end the run in an internal error.
    (
        "deep-array",
        "a = " + "[" * 100_000 + "]" * 100_000 + "\n",
        "not valid TOML: nested too deeply",
    ),
    (
        "deep-table",
        "a = " + "{b = " * 50_000 + "1" + "}" * 50_000 + "\n",
        "not valid TOML: nested too deeply",
    ),
    ("huge-integer", "a = " + "9" * 10_000 + "\n", "not valid TOML: a number too long to read"),
    ("too-big", "# " + "x" * config_module.MAX_BYTES + "\n", "larger than 1048576 bytes"),
]


@pytest.mark.parametrize("text, problem", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_bad_config(tmp_path, monkeypatch, text, problem):
    path = write(tmp_path, monkeypatch, text)
    with pytest.raises(ConfigError) as info:
        load_config()
    message = str(info.value)
    assert message.startswith(f"{path}: {problem}") and "\n" not in message
    assert isinstance(info.value, ValueError) and info.value.path == str(path)


def test_a_missing_file_named_by_the_environment_is_an_error(tmp_path, monkeypatch):
    # A mistyped $QUELM_CONFIG would otherwise give the built-in sites without a word.
    monkeypatch.setenv(config_module.ENV_CONFIG, str(tmp_path / "mine.toml"))
    with pytest.raises(ConfigError) as info:
        load_config()
    assert str(info.value) == f"{tmp_path / 'mine.toml'}: no such file (named by $QUELM_CONFIG)"
    # Asked for by path, a missing file is still no config.
    assert load_config(tmp_path / "mine.toml") == Config(None)


@pytest.mark.parametrize(
    "text, lines",
    [
        (
            'a = 1\n[t]\n"b" = 2\n  c.d = 3\n',
            {("a",): 1, ("t",): 2, ("t", "b"): 3, ("t", "c"): 4, ("t", "c", "d"): 4},
        ),
        ("[x . 'y z']  # c\nk=1\n", {("x",): 1, ("x", "y z"): 1, ("x", "y z", "k"): 2}),
        ("[[arr]]\nk = 1\n[[arr]]\nk = 2\n", {("arr",): 1, ("arr", "k"): 2}),
    ],
    ids=["keys-and-dotted", "quoted-header", "first-wins"],
)
def test_key_lines(text, lines):
    assert config_module.key_lines(text) == lines


def test_unreadable_config(tmp_path, monkeypatch):
    monkeypatch.setenv(config_module.ENV_CONFIG, str(tmp_path))  # a directory
    with pytest.raises(ConfigError, match="cannot read"):
        load_config()


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="FIFOs are POSIX")
def test_a_fifo_is_refused_without_waiting_for_a_writer(tmp_path, monkeypatch):
    path = tmp_path / "config.toml"
    os.mkfifo(path)
    monkeypatch.setenv(config_module.ENV_CONFIG, str(path))
    outcome: list[BaseException | None] = []

    def load() -> None:
        try:
            load_config()
            outcome.append(None)
        except BaseException as exc:  # noqa: BLE001 -- handed to the test's thread
            outcome.append(exc)

    reader = threading.Thread(target=load, daemon=True)
    reader.start()
    reader.join(10)
    if reader.is_alive():
        # Release the reader blocked in open(): a writer comes and goes.
        os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
        reader.join(10)
        pytest.fail("load_config blocked on a FIFO")
    assert isinstance(outcome[0], ConfigError)
    assert str(outcome[0]) == f"{path}: cannot read: not a regular file (a FIFO)"


@pytest.mark.skipif(not os.path.exists("/dev/zero"), reason="needs /dev/zero")
def test_a_device_is_refused_but_the_null_device_is_an_empty_config(monkeypatch):
    # /dev/zero would be read without end; /dev/null is the usual "no config".
    monkeypatch.setenv(config_module.ENV_CONFIG, "/dev/zero")
    with pytest.raises(
        ConfigError, match=r"^/dev/zero: cannot read: not a regular file \(a device\)$"
    ):
        load_config()
    monkeypatch.setenv(config_module.ENV_CONFIG, os.devnull)
    assert load_config().sites == {}


def test_home_may_name_an_observatory_and_a_bom_is_allowed(tmp_path, monkeypatch):
    write(tmp_path, monkeypatch, '\ufeffhome = "Siding Spring"\n')
    assert load_config().home_site is SITES["siding-spring"]


def test_config_path(monkeypatch, tmp_path):
    monkeypatch.setenv(config_module.ENV_CONFIG, str(tmp_path / "mine.toml"))
    assert config_module.config_path() == tmp_path / "mine.toml"
    monkeypatch.delenv(config_module.ENV_CONFIG)
    monkeypatch.setattr(dirs, "platformdirs", None)
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "xdg"))
    assert config_module.config_path() == tmp_path / "xdg" / "quelm" / "config.toml"
    monkeypatch.setenv("XDG_CONFIG_HOME", "")
    monkeypatch.setenv("HOME", str(tmp_path))
    assert config_module.config_path() == tmp_path / ".config" / "quelm" / "config.toml"


# Offsets from UT, hours, on 2026 January 15 and July 15 at noon UT.
ZONES = [
    ("Europe/Paris", 1, 2),
    ("australia/sydney", 11, 10),  # any case; southern summer in January
    ("America/Phoenix", -7, -7),  # no daylight saving
    ("UT", 0, 0),
    ("utc", 0, 0),
]


@pytest.mark.parametrize("name, winter, summer", ZONES)
def test_zone_offsets(name, winter, summer):
    tz = get_zone(name)
    hours = [
        datetime(2026, month, 15, 12, tzinfo=timezone.utc).astimezone(tz).utcoffset()
        / timedelta(hours=1)
        for month in (1, 7)
    ]
    assert hours == [winter, summer]


@pytest.mark.parametrize(
    "name, suggestion",
    [("Europe/Pariss", "did you mean Europe/Paris"), ("Sydney", "Australia/Sydney"),
     ("America/Phenix", "did you mean America/Phoenix"), ("../etc/passwd", "an IANA name such as"),
     ("", "an IANA name such as")],
)  # fmt: skip
def test_unknown_zone(name, suggestion):
    with pytest.raises(UnknownZone) as info:
        get_zone(name)
    assert isinstance(info.value, ValueError)
    assert str(info.value).startswith(f"unknown time zone {name!r}") and suggestion in str(
        info.value
    )
