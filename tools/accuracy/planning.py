"""Twilight and transit: riseset and transit against PyEphem."""

import math

import ephem
import numpy as np
import quelm3 as q

from .common import J2000, wrap


def planning(rows):
    rows.section(
        "Twilight and transit",
        "`riseset` with the depression 18° (end and start of astronomical twilight), fed with "
        "the Sun of `sunpos` and `sunradec` at the site's local noon, against PyEphem's setting "
        "and rising of the Sun's centre at the horizon −18° without refraction, for random dates "
        "in 1900–2100 and sites between latitudes −55° and +55°; nights on which the Sun comes "
        "within 1° of the depression are left out (there the time of the crossing changes "
        "without bound). The routine takes the sidereal time at 0h as the Sun's longitude plus "
        "180°, so it misses the equation of centre part of the equation of time (up to 8 "
        "minutes) and uses one declination for the night.\n\n"
        "`transit` (with `gmst0` from `lst` × 15 and a window from 0 h to 23.999 h, wide enough "
        "to return the crossing itself) against PyEphem's transit of a fixed star at the same "
        "place of date; PyEphem works with the apparent place and sidereal time, which differ by "
        "nutation and aberration (a second or two). `transit` divides the angle "
        "15 × `ra` − `gmst0` − `longn` by 15.04107° per hour before it takes the fraction of a "
        "day, so every whole turn by which that angle lies outside [0°, 360°) moves the result "
        "by 3 min 56 s (a turn at that rate is 23.934 h, not 24 h). With `gmst0` from `lst` "
        "(0° to 360°) and a longitude between −180° and +180° the angle spans −540° to +540°, "
        "hence the first row. A script that passes `gmst0` shifted by whole turns, so that the "
        "angle lies in [0°, 360°) (`gmst0` + 360 × floor((15 × `ra` − `gmst0` − `longn`) / 360) "
        "in place of `gmst0`), gets the second row.",
        key="planning",
    )
    rng = np.random.default_rng(8)
    n = 600
    jd0s = np.floor(rng.uniform(*(J2000 + (np.array([1900, 2100]) - 2000) * 365.25), n)) + 0.5
    lons = rng.uniform(-180, 180, n)
    lats = rng.uniform(-55, 55, n)
    sun_body = ephem.Sun()
    e_tz, e_tv = [], []
    for jd0, lon, lat in zip(jd0s, lons, lats):
        noon = jd0 + (12 - lon / 15) / 24
        _, slon, rs, ecl = q.sunpos((noon - J2000) + 1.5)
        ras, des = q.sunradec(rs, slon, ecl)
        tz, tv = q.riseset(slon, ras, des, lon, lat, 18.0)
        cos_lha = (
            math.sin(math.radians(-19.0))
            - math.sin(math.radians(lat)) * math.sin(math.radians(des))
        ) / (math.cos(math.radians(lat)) * math.cos(math.radians(des)))
        cos_lha2 = (
            math.sin(math.radians(-17.0))
            - math.sin(math.radians(lat)) * math.sin(math.radians(des))
        ) / (math.cos(math.radians(lat)) * math.cos(math.radians(des)))
        if not (cos_lha2 > -1 and cos_lha < 1):
            continue
        obs = ephem.Observer()
        obs.lat, obs.lon = math.radians(lat), math.radians(lon)
        obs.pressure = 0
        obs.horizon = "-18"
        try:
            obs.date = ephem.Date(jd0 + tz / 24 - 0.5 - 2415020)
            set_t = float(obs.next_setting(sun_body, use_center=True)) + 2415020
            obs.date = ephem.Date(jd0 + tv / 24 - 0.5 - 2415020)
            rise_t = float(obs.next_rising(sun_body, use_center=True)) + 2415020
        except (ephem.AlwaysUpError, ephem.NeverUpError):
            continue
        e_tz.append(wrap((jd0 + tz / 24 - set_t) * 1440, 1440))
        e_tv.append(wrap((jd0 + tv / 24 - rise_t) * 1440, 1440))
    rows.add(
        "riseset-tz",
        "`riseset`",
        "`tz`, evening end of twilight",
        "1900–2100",
        len(e_tz),
        e_tz,
        "min",
    )
    rows.add(
        "riseset-tv",
        "`riseset`",
        "`tv`, morning start of twilight",
        "1900–2100",
        len(e_tv),
        e_tv,
        "min",
    )

    e_tr, e_tr2 = [], []
    for jd0, lon, lat in zip(jd0s, lons, lats):
        ra = float(rng.uniform(0, 24))
        de = float(np.degrees(np.arcsin(rng.uniform(-0.85, 0.85))))
        gmst0 = q.lst(lon, jd0)[1] * 15
        t = q.transit(gmst0, lon, ra, 0.0, 23.999)
        if not 0.1 < t < 23.9:
            continue
        star = ephem.FixedBody()
        star._ra, star._dec = math.radians(ra * 15), math.radians(de)
        star._epoch = ephem.Date(jd0 - 2415020)
        obs = ephem.Observer()
        obs.lat, obs.lon = math.radians(lat), math.radians(lon)
        obs.pressure = 0
        obs.date = ephem.Date(jd0 - 2415020)
        tr = float(obs.next_transit(star)) + 2415020
        e_tr.append(wrap((jd0 + t / 24 - tr) * 86400, 86400))
        # the same with gmst0 shifted by whole turns so that 15 ra - gmst0 - longn is in [0, 360)
        g2 = 15 * ra - lon - (15 * ra - gmst0 - lon) % 360
        t2 = q.transit(g2, lon, ra, 0.0, 23.999)
        e_tr2.append(wrap((jd0 + t2 / 24 - tr) * 86400, 86400))
    rows.add("transit", "`transit`", "meridian crossing", "1900–2100", len(e_tr), e_tr, "s")
    rows.add(
        "transit-reduced",
        "`transit`",
        "meridian crossing, `gmst0` reduced (see text)",
        "1900–2100",
        len(e_tr2),
        e_tr2,
        "s",
    )
