"""Which chain makes the places of a run, and the air of its site: the
precise one (DE421 Earth and Moon, apparent place, refraction for the
site's pressure and temperature) or the library's own (its Sun and Moon
series, mean place of date, objaltaaz's sea-level refraction)."""

from __future__ import annotations

from ..data.sites import Site
from ..sky.topocentric import Air
from .request import Settings

# The Sun's centre at sunset and sunrise in the library's chain: 34' of
# refraction and 16' of semidiameter below the horizon.
LIBRARY_SUNSET_DEPRESSION = 0.833


def air_of(site: Site, settings: Settings) -> Air | None:
    """The site's air for refraction, None in the library's chain."""
    if settings.library_chain:
        return None
    return Air.of_site(site.elevation, settings.pressure_hpa, settings.temperature_c)


def sunset_depression(air: Air | None) -> float:
    """Degrees of the Sun's centre below the horizon at sunset and sunrise."""
    if air is None:
        return LIBRARY_SUNSET_DEPRESSION
    from ..sky.observing import sunset_depression as of_air

    return of_air(air)
