"""Conversions of angle, time and length for the tests and the accuracy report.

Each name says its direction: A_PER_B is the number of A in one B, so a value
in B times A_PER_B is in A (2 * RAD_PER_ARCSEC is two arcseconds in radians).
The expressions are the ones the tests' tolerances were written with, so each
tolerance keeps its value to the last bit.
"""

import math

# angles
ARCSEC_PER_DEG = 3600.0
DEG_PER_ARCSEC = 1 / 3600
DEG_PER_MAS = 1 / 3.6e6
RAD_PER_ARCSEC = math.pi / 180 / 3600
RAD_PER_ARCMIN = 60 * RAD_PER_ARCSEC
ARCSEC_PER_RAD = 180 / math.pi * 3600

# time
DAYS_PER_SECOND = 1 / 86400

# length: the astronomical unit (IAU 2012, exact) and the Earth's equatorial
# radius (WGS84, IERS), the unit of the Moon's distance from moonpos
KM_PER_AU = 149597870.7
KM_PER_EARTH_RADIUS = 6378.137
