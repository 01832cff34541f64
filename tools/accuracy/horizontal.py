"""Horizontal coordinates: objaltaaz against pyerfa, and the refraction model."""

import erfa
import numpy as np
import quelm3 as q
from support.units import ARCSEC_PER_RAD

from .common import call, wrap


def saemundsson(alt):
    return 1.02 / np.tan(np.radians(alt + 10.3 / (alt + 5.11)))


def horizontal(rows):
    rows.section(
        "Horizontal coordinates",
        "`objaltaaz` against `erfa.hd2ae` for random sidereal times, places and latitudes. The "
        "azimuth error is measured on the sky (× cos alt). Above a geometric altitude of −20° the "
        "routine adds Sæmundsson's refraction, so its altitude is compared with the reference "
        "altitude plus that same formula; below, with the reference altitude alone. The last row "
        "compares the refraction formula itself with `erfa.refco` for 1010 hPa, 10 °C, dry air "
        "and 0.574 µm, between 15° and 90° altitude.",
        key="horizontal",
    )
    rng = np.random.default_rng(5)
    n = 20000
    lst = rng.uniform(-24, 48, n)
    ra = rng.uniform(0, 24, n)
    de = np.degrees(np.arcsin(rng.uniform(-1, 1, n)))
    lat = np.degrees(np.arcsin(rng.uniform(-1, 1, n)))
    out = call(q.objaltaaz, lst, ra, de, lat)
    az_n, el = erfa.hd2ae(np.radians((lst - ra) * 15), np.radians(de), np.radians(lat))
    az_ref = (np.degrees(az_n) + 180) % 360
    alt_ref = np.degrees(el)
    daz = wrap(out[:, 0] - az_ref, 360) * np.cos(el) * 3600
    rows.add("objaltaaz-az", "`objaltaaz`", "azimuth (on the sky)", "any", n, daz, "″")
    up = alt_ref >= -1.0
    dalt = (out[up, 1] - (alt_ref[up] + saemundsson(alt_ref[up]) / 60)) * 3600
    rows.add(
        "objaltaaz-alt", "`objaltaaz`", "altitude ≥ −1°, refracted", "any", int(up.sum()), dalt, "″"
    )
    low = alt_ref < -20.0
    dlow = (out[low, 1] - alt_ref[low]) * 3600
    rows.add(
        "objaltaaz-alt-low",
        "`objaltaaz`",
        "altitude < −20°, geometric",
        "any",
        int(low.sum()),
        dlow,
        "″",
    )
    alt = np.linspace(15, 90, 751)
    refa, refb = erfa.refco(1010.0, 10.0, 0.0, 0.574)
    tz = np.tan(np.radians(90 - alt))
    ref_erfa = (refa * tz + refb * tz**3) * ARCSEC_PER_RAD
    diff = saemundsson(alt) * 60 - ref_erfa
    rows.add(
        "refraction-model",
        "(model)",
        "Sæmundsson − `erfa.refco`, 15°–90°",
        "any",
        alt.size,
        diff,
        "″",
    )
