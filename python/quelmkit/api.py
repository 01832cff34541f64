"""The package's Python interface: read comet elements, choose comets, and
compute their places and nights at a site, as named columns.

    >>> import quelmkit
    >>> comets = quelmkit.read_comets()               # the bundled sample
    >>> eph = quelmkit.ephemeris(quelmkit.select(comets, "12P"), "2024-04-10T03:00", "kitt-peak")

Columns are NumPy arrays of shape (comets, times); `Table.to_pandas()`
gives a DataFrame (one row per comet and time) when pandas is installed.
Units as the tool's: hours for right ascension, degrees for declination and
other angles, AU for distances, magnitudes, UT Julian days for instants.
"""

from __future__ import annotations

import io
import os
from datetime import date, datetime, timezone
from typing import TYPE_CHECKING, Any, Iterable, Iterator, Mapping, Sequence, Union

import numpy as np

from .data import sites
from .plan import evening, night_survey, night_table, observation
from .plan import motion as motion_of
from .plan.motion import MOTIONS
from .plan.request import (
    MAX_AIRMASS_RANGE,
    MIN_HOURS_RANGE,
    Settings,
    check_instants,
    year_refusal,
)
from .sky import elements
from .sky.elements import Comet
from .sky.phase_models import Scattering
from .sky.places import Orbits
from .sky.times import julian_day

if TYPE_CHECKING:
    from .data.horizon import Horizon

__all__ = ["Table", "carry", "ephemeris", "night", "read_comets", "select", "site"]

Times = Union[str, datetime, date, float, np.ndarray, Sequence[Any]]


def read_comets(
    source: Any = None, *, text: str | None = None, cached: bool = False
) -> list[Comet]:
    """The comets of an element file in the Minor Planet Center's one-line
    format: a path, an open file, the text itself (text=...), the file that
    `quelm-ephem --update` fetched (cached=True), or the bundled sample.
    Malformed lines are skipped; ValueError when no line holds a comet."""
    if text is not None:
        source = io.StringIO(text)
    elif cached:
        from .data import update

        found = update.cached()
        if found is None:
            raise FileNotFoundError("no cached elements: run quelm-ephem --update")
        source = str(found.path)
    name, comets, _problems = elements.read_elements(source)
    if not comets:
        raise ValueError(f"no valid comet elements in {name}")
    return comets


def select(comets: Sequence[Comet], *queries: str) -> list[Comet]:
    """The comets that designations or names pick ("12P", "Halley",
    "C/2023 A3"), in the order asked; LookupError naming the closest ones
    when a query matches none."""
    chosen: list[Comet] = []
    for query in queries:
        chosen.extend(c for c in elements.select(comets, query) if c not in chosen)
    return chosen


def site(
    name_or_lat: str | float | sites.Site | None = None,
    lon: float | None = None,
    elevation: float | None = None,
    tz: str | None = None,
) -> sites.Site:
    """A site by name or MPC code ("kitt-peak", "695", one of your config
    file's), or by latitude and east longitude (degrees; east longitudes
    past 180 are taken as west), elevation (m) and IANA time zone; None
    gives the config's home site or Kitt Peak.  ValueError for coordinates
    outside the ranges the config file allows or an unknown zone."""
    named = isinstance(name_or_lat, (str, sites.Site)) or name_or_lat is None
    if named and (lon, elevation, tz) != (None, None, None):
        raise TypeError(
            "site(name): a named site or Site takes no lon, elevation or tz; "
            "give site(lat, lon, elevation, tz) for a place of your own"
        )
    if isinstance(name_or_lat, sites.Site):
        return name_or_lat
    if name_or_lat is None:
        from .data.config import load_config

        return sites.default_site(load_config())
    if isinstance(name_or_lat, str):
        from .data.config import load_config

        return sites.find_site(name_or_lat, load_config())
    if isinstance(name_or_lat, (tuple, list)):
        shown = ", ".join(repr(v) for v in name_or_lat)
        raise TypeError(f"a {type(name_or_lat).__name__} is not a site: use site({shown})")
    if not _is_number(name_or_lat):
        raise TypeError(
            f"a site is a name, an MPC code, a Site or None, not "
            f"{_kind(name_or_lat)}; for a latitude and longitude use site(lat, lon)"
        )
    if lon is None:
        raise TypeError("site(lat, lon): give the longitude too")
    lat = _within("lat", name_or_lat, sites.LAT_RANGE)
    lon = _within("lon", lon, sites.LON_RANGE)
    height = 0.0 if elevation is None else _within("elevation", elevation, sites.ELEVATION_RANGE)
    if tz is not None:
        from .data.zones import get_zone

        # The zone's own name, as the config file keeps it ("europe/paris"
        # -> "Europe/Paris"); UTC's tzinfo has no key.
        tz = getattr(get_zone(tz), "key", "UTC")
    return sites.Site(lat, lon - 360 if lon > 180 else lon, height, "", tz)


def _is_number(value: Any) -> bool:
    return isinstance(value, (int, float, np.integer, np.floating)) and not isinstance(
        value, (bool, np.bool_)
    )


def _kind(value: Any) -> str:
    return f"{type(value).__name__} {value!r}"[:80]


def _within(name: str, value: Any, limits: tuple[float, float], call: str = "site()") -> float:
    """value as a float, ValueError outside limits (NaN is outside)."""
    if not _is_number(value):
        raise TypeError(f"{call}: {name} must be a number, not {_kind(value)}")
    lo, hi = limits
    if not lo <= float(value) <= hi:
        raise ValueError(f"{call}: {name} {float(value):g} is outside {lo:g} to {hi:g}")
    return float(value)


_site = site


def _where(place: Any) -> sites.Site:
    """The site argument of ephemeris() and night(): site() of one value,
    where a lone number would be a latitude wanting its longitude."""
    if _is_number(place):
        raise TypeError(f"a number is not a site: use site({place!r}, lon)")
    return _site(place)


def julian_days(times: Times) -> np.ndarray:
    """UT Julian days of ISO texts, datetimes (naive ones are UT), dates
    (0h UT), numpy datetime64 values, or numbers taken as Julian days."""
    if isinstance(times, (str, datetime, date, float, int, np.datetime64)):
        return julian_days([times])
    arr = np.asarray(times)
    if arr.dtype.kind in "fiu":
        return arr.astype(float)
    if arr.dtype.kind == "M":
        seconds = arr.astype("datetime64[us]").astype("int64") / 1e6
        jd: np.ndarray = seconds / 86400.0 + 2440587.5
        return jd
    out = []
    for t in arr.ravel().tolist():
        if isinstance(t, str):
            t = datetime.fromisoformat(t.replace("Z", "+00:00"))
        if isinstance(t, datetime):
            out.append(julian_day(t))
        elif isinstance(t, date):
            out.append(julian_day(datetime(t.year, t.month, t.day)))
        else:
            out.append(float(t))
    return np.asarray(out, dtype=float).reshape(arr.shape)


# The columns of night() that hold instants, UT Julian days (NaN for none).
NIGHT_INSTANTS = ("rise", "set", "transit", "max_time", "best", "noon", "dark_start", "dark_end")


def _datetimes(pd: Any, jd: np.ndarray) -> Any:
    """UT Julian days as naive UT datetimes, NaN as NaT.  A Julian day holds
    time to some 40 microseconds: to the millisecond."""
    seconds = (np.asarray(jd, dtype=float) - 2440587.5) * 86400
    return pd.to_datetime(seconds, unit="s").round("ms")


class Table(Mapping[str, Any]):
    """Named columns for comets (rows) and times (columns of each array).
    `designations` names the rows; `jd` holds the UT Julian days, and the
    columns named in `instants` are instants as UT Julian days too."""

    def __init__(
        self,
        designations: list[str],
        columns: dict[str, np.ndarray],
        instants: Sequence[str] = (),
    ):
        self.designations = designations
        self._columns = columns
        self._instants = tuple(instants)

    def __getitem__(self, name: str) -> np.ndarray:
        return self._columns[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self._columns)

    def __len__(self) -> int:
        return len(self._columns)

    def __repr__(self) -> str:
        shape = next(iter(self._columns.values())).shape if self._columns else ()
        return f"<Table {shape} of {', '.join(self._columns)}>"

    def to_pandas(self) -> Any:
        """A DataFrame, one row per comet and time, with a "designation"
        column and the UT instant as "time"; a night's instants (rise, set,
        best, ...) as naive UT datetimes, NaT for none; needs pandas."""
        try:
            import pandas as pd
        except ImportError:
            raise ImportError("Table.to_pandas needs pandas: pip install pandas") from None
        first = next(iter(self._columns.values()))
        shape = np.shape(first)
        data: dict[str, Any] = {
            "designation": np.repeat(np.asarray(self.designations, dtype=object),
                                     int(np.prod(shape[1:])) if len(shape) > 1 else 1),
        }  # fmt: skip
        for name, values in self._columns.items():
            data[name] = np.asarray(values).reshape(-1)
        frame = pd.DataFrame(data)
        if "jd" in frame:
            frame.insert(1, "time", _datetimes(pd, frame["jd"].to_numpy()))
        for name in self._instants:
            frame[name] = _datetimes(pd, frame[name].to_numpy())
        return frame


def _comets(comets: Any, caller: str) -> list[Comet]:
    """The comets as a list; TypeError for anything but Comets (a
    designation text is iterable, so it is caught before its letters)."""
    if isinstance(comets, Comet):
        return [comets]
    hint = (
        f"{caller}() takes Comet objects from read_comets or select, "
        'e.g. select(read_comets(), "12P")'
    )
    if isinstance(comets, (str, bytes)) or not isinstance(comets, Iterable):
        raise TypeError(f"{hint}; got {_kind(comets)}")
    chosen = list(comets)
    for c in chosen:
        if not isinstance(c, Comet):
            raise TypeError(f"{hint}; got a {_kind(c)} among them")
    return chosen


def _settings(
    topocentric: bool,
    apparent: bool,
    phase: str,
    scattering: Any,
    extinction: float,
    min_alt: float = 0.0,
    depression: float = 18.0,
    motion: str = "perturbed",
) -> Settings:
    if motion not in MOTIONS:
        raise ValueError(f"motion is one of {', '.join(map(repr, MOTIONS))}; got {motion!r}")
    return Settings(
        depression=depression, extinction=extinction, phase=phase,
        scattering=scattering or Scattering(), min_alt=min_alt, topocentric=topocentric,
        apparent=apparent, motion=motion,
    )  # fmt: skip


def _carry(
    chosen: list[Comet], settings: Settings, lon: float, evenings: np.ndarray, cache: bool
) -> motion_of.Carrying:
    """The comets carried to the nights, as the command carries them; a
    warning for each comet left two-body (and for no integrator at all)."""
    import warnings

    where = None
    if cache:
        from .data.update import cache_dir

        where = cache_dir()
    carrying = motion_of.carry(chosen, settings.motion, lon, evenings, where)
    if carrying.why_not:
        warnings.warn(f"{carrying.why_not}; the orbits are two-body", RuntimeWarning, 3)
    for i, why in sorted(carrying.failures.items()):
        warnings.warn(
            f"{chosen[i].designation}: the planets' perturbations cannot be followed: {why}; "
            "its places are two-body from its elements",
            RuntimeWarning,
            3,
        )
    return carrying


def ephemeris(
    comets: Comet | Iterable[Comet],
    times: Times,
    site: str | sites.Site | None = None,
    *,
    topocentric: bool = True,
    apparent: bool = False,
    phase: str = "none",
    scattering: Scattering | None = None,
    extinction: float = 0.05,
    motion: str = "perturbed",
) -> Table:
    """Places and brightness of the comets at the times, seen from the site
    (a Site such as site(lat, lon), a name or MPC code, or None for the
    home site).  Columns: jd,
    ra, de (astrometric J2000.0, h and deg), ra_date, de_date (mean of date),
    delta, r (AU), elong, phase (deg), mag, alt, az (deg, refracted altitude,
    azimuth from north through east), airmass, extinction (mag), psang
    (anti-solar position angle, deg), moon_sep (deg), constellation, motion
    ("/min) and motion_pa (deg); ra_app, de_app with apparent=True.

    motion: "perturbed" (each comet carried by the planets from its epoch to
    the middle of each night of the times at the site, as quelm-ephem does;
    a RuntimeWarning names a comet that cannot be carried, left two-body)
    or "two-body" (the elements' conic)."""
    chosen = _comets(comets, "ephemeris")
    where = _where(site)
    jd = np.atleast_1d(julian_days(times)).ravel()
    given = np.atleast_1d(np.asarray(times, dtype=object)).ravel()
    check_instants(jd, lambda i: f"ephemeris(): time {_shown(given[i])}")
    settings = _settings(topocentric, apparent, phase, scattering, extinction, motion=motion)
    orbits = Orbits.of(chosen).column()
    evenings = motion_of.evenings(jd, where.lon)
    carrying = _carry(chosen, settings, where.lon, evenings, False)
    if carrying.perturbed and len(jd):
        rows = [carrying.rows(i, evenings) for i in range(len(chosen))]
        orbits = Orbits(*(np.stack([getattr(r, f) for r in rows]) for f in Orbits.FIELDS))
    with np.errstate(invalid="ignore", divide="ignore"):
        cols = observation.describe_at(orbits, jd[None, :], where, settings, motion_too=True)
    shape = (len(chosen), len(jd))
    out = {k: np.broadcast_to(np.asarray(v), shape).copy() for k, v in cols.items()}
    return Table([c.designation for c in chosen], out)


def night(
    comets: Comet | Iterable[Comet],
    when: date | str | None = None,
    site: str | sites.Site | None = None,
    *,
    min_alt: float = 0.0,
    min_hours: float = 0.0,
    max_airmass: float | None = None,
    horizon: str | os.PathLike[str] | Horizon | None = None,
    depression: float = 18.0,
    topocentric: bool = True,
    phase: str = "none",
    motion: str = "perturbed",
) -> Table:
    """Each comet on the night that begins on the evening `when` (a date or
    "YYYY-MM-DD"; None: tonight at the site, as quelm-ephem takes it: the
    night in progress until its sunrise, then the coming evening's), seen
    from the site (a Site, a name or MPC code, or None for the home site).
    One column per quantity, one row per comet (shape (comets,)); instants
    are UT Julian days, NaN where there is none.  The night runs from the
    local mean noon `noon` to the next; its dark window, the Sun's centre
    `depression` degrees below the horizon, is `dark_start` to `dark_end`
    (NaN on a night never that dark; noon to noon on one dark throughout).
    Columns:

    rise, set       the first rising and setting in the night (refracted
                    altitude 0); a set before the rise is the comet going
                    down in the evening
    up_all_night    True when it is above the horizon from noon to noon
    never_rises     True when it is below the horizon from noon to noon
    transit         its upper meridian passage within the night
    max_time        its highest point in the dark window (an edge of the
                    window when it climbs or sinks throughout)
    max_alt         the refracted altitude then (deg)
    observable      True when the comet is above the limits in the dark
                    window for min_hours or more in one window: the
                    refracted altitude min_alt, the air mass max_airmass
                    (None: no limit) and the skyline horizon (the path of
                    a file of azimuth/altitude pairs, or a
                    data.horizon.Horizon)
    best            the highest point above the limits of an observable
                    comet's window, else NaN
    best_alt, best_az   altitude and azimuth at the best time (deg, azimuth
                    from north through east); NaN when not observable
    hours_above     hours above the limits in the dark window
    moonless_hours  those of them with the Moon below the horizon
    window          "" when the dark holds one window; "evening" or
                    "morning" when the comet sinks below the limits between
                    two: the one these columns describe (the higher), with
    window_hours, window_moonless_hours   its hours, and
    other_best, other_hours, other_moonless_hours   the other window's
                    (other_best NaN unless it is observable too)
    noon, dark_start, dark_end   the night's instants, as above

    and the comet at the best time, else at max_time, else at local
    midnight: alt, az (deg, as best_alt, best_az but for every comet), ra, de
    (astrometric J2000.0, h and deg), delta, r (AU from the observer and
    the Sun), mag, elong (deg), moon_sep (deg from the Moon) and
    constellation.

    motion: "perturbed" (carried by the planets from each comet's epoch to
    the night's local mean midnight, through the user's cache, as
    quelm-ephem's list) or "two-body"."""
    chosen = _comets(comets, "night")
    where = _where(site)
    if when is None:
        from .data.zones import get_zone

        now = datetime.now(timezone.utc).replace(tzinfo=None)
        when = evening.tonight(where, now, get_zone(where.tz) if where.tz else None)
    else:
        given = when
        when = _evening(when, where)
        refused = year_refusal(f"night(): when {_shown(given)}", when.year)
        if refused:
            raise refused
    settings = _settings(topocentric, False, phase, None, 0.05, min_alt, depression, motion)
    settings.min_hours = _within("min_hours", min_hours, MIN_HOURS_RANGE, "night()")
    if max_airmass is not None:
        max_airmass = _within("max_airmass", max_airmass, MAX_AIRMASS_RANGE, "night()")
    settings.max_airmass = max_airmass
    settings.horizon = _horizon(horizon)
    with np.errstate(invalid="ignore", divide="ignore"):
        table = night_table.night_table([when], where, settings)
        carrying = _carry(chosen, settings, where.lon, table.evenings, True)
        orbits = carrying.orbits(float(table.evenings[0]))
        survey = night_survey.survey_night(orbits, table, 0, where, settings)
    columns = {key: value for key, value in survey.items() if key != "rows"}
    columns["dark_start"] = np.full(len(chosen), table.dark_start[0])
    columns["dark_end"] = np.full(len(chosen), table.dark_end[0])
    return Table([c.designation for c in chosen], columns, NIGHT_INSTANTS)


def _horizon(horizon: Any) -> Horizon | None:
    """night()'s skyline: None, a Horizon, or the path of a horizon file
    (data.horizon.HorizonError when the file cannot be used)."""
    if horizon is None:
        return None
    from .data.horizon import Horizon, read_horizon

    if isinstance(horizon, Horizon):
        return horizon
    if isinstance(horizon, (str, os.PathLike)):
        return read_horizon(os.fsdecode(horizon))
    raise TypeError(
        f"night(): horizon is a data.horizon.Horizon, a file's path or None; got {_kind(horizon)}"
    )


def _shown(value: Any) -> str:
    """An argument's value as the refusal names it: texts quoted, as the
    command quotes what was typed; dates and datetimes in ISO form."""
    if isinstance(value, (date, np.datetime64)):
        return repr(str(value).replace(" ", "T"))
    return repr(value) if isinstance(value, str) else repr(float(value))


def _evening(when: Any, where: sites.Site) -> date:
    """The evening's date of night(): a date, a "YYYY-MM-DD" text, or a
    datetime (naive: UT), which names the night it falls in at the site (the
    date changes at local noon).  A Julian day is refused: a number says
    nothing of which calendar it counts in."""
    accepted = (
        'night(): when is the evening\'s date, a datetime.date or "YYYY-MM-DD", '
        "an instant as a datetime, or None for tonight"
    )
    if isinstance(when, str):
        try:
            return date.fromisoformat(when.strip())
        except ValueError:
            raise ValueError(f"{accepted}; {when!r} is no such date") from None
    if isinstance(when, datetime):
        from .data.zones import get_zone

        if when.tzinfo is not None and when.utcoffset() is not None:
            when = when.astimezone(timezone.utc).replace(tzinfo=None)
        return evening.night_of(where, when, get_zone(where.tz) if where.tz else None)
    if isinstance(when, date):
        return when
    raise TypeError(f"{accepted}; got {_kind(when)}")


def carry(comets: Comet | Iterable[Comet], jd_tt: float, cache: bool = True) -> list[Any]:
    """Each comet with elements that osculate at jd_tt (JD TT), carried by
    the perturbed motion of quelmkit.sky.perturbed: a list of Carried, one
    per comet, in order (how: "perturbed", "osculating" near its epoch, or
    "two-body" with the failure that kept it from being carried).  cache:
    keep and reuse the result in the user's cache directory."""
    from .sky import carried_cache, perturbed

    chosen = _comets(comets, "carry")
    when = float(jd_tt)
    if cache:
        from .data.update import cache_dir

        return list(carried_cache.carry(chosen, when, cache_dir()))
    return list(perturbed.carry(chosen, when))
