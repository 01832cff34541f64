"""Constants of the tool, named by what they convert from and to.

The library's own constants (pi, the Gaussian constant) are repeated here
with the same literal doubles, so that the tool computes as the routines do.
"""

PI = 3.141592653589793
DEG2RAD = PI / 180  # multiply degrees by this for radians
RAD2DEG = 180 / PI
ASEC2RAD = PI / 180 / 3600  # arcseconds to radians
RAD2ASEC = 180 / PI * 3600
DAY_S = 86400.0  # seconds per day
DAY_MIN = 1440.0  # minutes per day

JD_J2000 = 2451545.0  # 2000 January 1, 12h TT
K_GAUSS = 0.01720209895  # Gaussian gravitational constant, rad/day at 1 AU
C_AU_PER_DAY = 173.1446  # speed of light, AU per day
EPS_J2000 = 23.4392911 * DEG2RAD  # obliquity of the J2000 ecliptic, radians
AU_KM = 149597870.7  # kilometres per AU
EARTH_RADIUS_KM = 6378.137  # WGS84 equatorial radius
EARTH_FLATTENING = 1 / 298.257223563  # WGS84
