"""PyEphem as the tests' reference: its day count and a comet's elements as
one of its bodies."""

import ephem

DJD = 2415020.0  # PyEphem counts days from 1899 December 31, 12h


def pyephem_body(c):
    """The comet's elements as a PyEphem body (J2000 angles, perihelion as
    the epoch of the mean anomaly)."""
    if c.e < 1:
        b = ephem.EllipticalBody()
        b._a, b._e, b._M, b._epoch_M = c.q / (1 - c.e), c.e, 0.0, ephem.Date(c.tp - DJD)
    elif c.e == 1:
        b = ephem.ParabolicBody()
        b._q, b._epoch_p = c.q, ephem.Date(c.tp - DJD)
    else:
        b = ephem.HyperbolicBody()
        b._q, b._e, b._epoch_p = c.q, c.e, ephem.Date(c.tp - DJD)
    b._inc, b._Om, b._om = c.incl, c.node, c.peri
    b._epoch = ephem.Date("2000/1/1.5")
    if c.H is not None:
        b._g, b._k = c.H, c.n
    return b
