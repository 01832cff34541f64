"""Which night an instant belongs to, by its evening date, and which
night is tonight."""

from __future__ import annotations

from datetime import date, datetime, timedelta, timezone, tzinfo

from ..data.sites import Site
from ..sky.times import calendar_jd
from . import nights
from .night_table import SUNSET_DEPRESSION


def night_of(site: Site, when: datetime, zone: tzinfo | None = None) -> date:
    """The night (noon to noon) an instant (naive UT) falls in, by its
    evening date: the local date less 12 hours, so the date changes at local
    noon (civil time in the zone when there is one, else the site's mean
    solar time)."""
    when = when.replace(tzinfo=None)
    if zone is not None:
        local = when.replace(tzinfo=timezone.utc).astimezone(zone).replace(tzinfo=None)
    else:
        local = when + timedelta(hours=site.lon / 15)
    return (local - timedelta(hours=12)).date()


def tonight(site: Site, now: datetime, zone: tzinfo | None = None) -> date:
    """The night in progress or to come, by its evening date: the night of
    `now` until its sunrise, then the coming evening's.  Where that night's
    Sun does not rise (polar night) or never set (midnight Sun), the night
    turns at local noon."""
    from ..sky.times import julian_day

    night = night_of(site, now, zone)
    noon = nights.local_mean_noon(calendar_jd(night.year, night.month, night.day), site.lon)
    _, sunrise, kind = nights.dark_windows(noon, site.lat, site.lon, SUNSET_DEPRESSION)
    # A window cut at the next noon is no sunrise.
    if kind == "dark" and sunrise < noon + 1 and julian_day(now.replace(tzinfo=None)) >= sunrise:
        return night + timedelta(days=1)
    return night
