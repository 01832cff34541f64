"""A PNG of the comets' altitude through the first night and their magnitude
over the nights.  matplotlib is optional (the "plot" extra)."""

from typing import Sequence

import numpy as np

from .ephemeris import Ephemeris, comet_place, datetime_of, horizontal

# Altitude curve: one point every 10 minutes, an hour beyond the dark window.
_STEP = 10 / 1440
_MARGIN = 1 / 24


class PlotUnavailable(RuntimeError):
    pass


def _pyplot():
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        raise PlotUnavailable("--plot needs matplotlib: pip install 'quelm[plot]'") from None
    return plt


def check_available() -> None:
    _pyplot()


def plot(ephemerides: Sequence[Ephemeris], path: str) -> None:
    plt = _pyplot()
    from matplotlib.ticker import FuncFormatter, MultipleLocator

    fig, (ax_alt, ax_mag) = plt.subplots(2, 1, figsize=(9, 8))
    first = ephemerides[0]
    night = first.nights
    if night.kind[0] == "dark":
        start, end = night.evening[0] - _MARGIN, night.morning[0] + _MARGIN
    else:
        start, end = night.noon[0] + 0.25, night.noon[0] + 0.75
    times = np.arange(start, end + _STEP / 2, _STEP)
    # Hours UT counted from 0h of the night's date, labelled modulo 24.
    origin = night.jd0[0]
    hours = (times - origin) * 24
    for eph in ephemerides:
        place = comet_place(eph.comet, times)
        _, alt = horizontal(times, place.ra_date, place.de_date, eph.site)
        ax_alt.plot(hours, alt, label=eph.comet.designation)
    if night.kind[0] == "dark":
        dark = ((night.evening[0] - origin) * 24, (night.morning[0] - origin) * 24)
        ax_alt.axvspan(*dark, color="0.9", zorder=0, label="dark")
    ax_alt.axhline(0, color="0.5", lw=0.8)
    ax_alt.set_ylim(-10, 90)
    ax_alt.xaxis.set_major_locator(MultipleLocator(2))
    ax_alt.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v % 24:02.0f}h"))
    ax_alt.set_xlabel("UT")
    ax_alt.set_ylabel("altitude (degrees)")
    where = first.site.name or first.site.describe()
    ax_alt.set_title(f"Night of {night.dates[0].isoformat()}, {where}")
    ax_alt.legend(fontsize="small", ncol=2)

    plotted = False
    for eph in ephemerides:
        if eph.comet.H is None or eph.comet.n is None:
            continue
        when = [datetime_of(t) for t in eph.columns["jd"]]
        ax_mag.plot(when, eph.columns["mag"], marker="o", ms=3, label=eph.comet.designation)
        plotted = True
    ax_mag.invert_yaxis()
    ax_mag.set_xlabel("UT")
    ax_mag.set_ylabel("total magnitude")
    if plotted:
        ax_mag.legend(fontsize="small", ncol=2)
    ax_mag.tick_params(axis="x", labelrotation=30)
    fig.tight_layout()
    fig.savefig(path, format="png", dpi=100)
    plt.close(fig)
