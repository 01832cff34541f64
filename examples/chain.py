"""The whole chain for one comet and one night, routine by routine.

Date -> Sun -> comet -> geocentric place -> precession -> sidereal time ->
altitude and azimuth -> extinction -> phase corrections -> dark window ->
time to observe.  Geometric places, as the routines give them; the
quelm-ephem tool adds the frame and light-time corrections.
"""

import math

import quelm3

# C/2023 A3 (Tsuchinshan-ATLAS): perihelion 2024 Sep 27.8264, J2000 angles.
q, e, peri, node, incl = 0.391333, 1.000178, 308.5800, 21.6698, 139.1001
tp = quelm3.jday(2024, 9, 27.8264, 0)
lat, lon, elevation = 50.0, 15.0, 300.0  # site: degrees (east +), metres

jd = quelm3.jday(2024, 10, 20, 18.0)  # the evening of 2024 October 20, 18h UT
ddays = (jd - 2451545) + 1.5

M, lonsun, rs, ecl = quelm3.sunpos(ddays)
xs, ys = quelm3.suncoords(lonsun, rs)
r, lonecl, latecl = quelm3.truear(q, e, jd - tp, peri, node, incl)
ra, de, dist = quelm3.objradec(r, lonecl, latecl, xs, ys, ecl)
ra_date, de_date = quelm3.appradec(ra, de, jd)
local, mst0 = quelm3.lst(lon, jd)
az, alt = quelm3.objaltaaz(local, ra_date, de_date, lat)
ext = quelm3.extcalc(0.05, alt, elevation)
phase, forward = quelm3.phasec(rs, r, dist)

ras, des = quelm3.sunradec(rs, lonsun, ecl)
tz, tv = quelm3.riseset(lonsun, ras, des, lon, lat, 18.0)
tz, tv = tz % 24, tv % 24  # transit takes its window edges in [0, 24)
best = quelm3.transit(mst0 * 15, lon, ra_date, tz, tv)

print("JD %.5f  r %.4f AU  delta %.4f AU" % (jd, r, dist))
print("RA %.4f h  Dec %+.3f deg (J2000)   %.4f h  %+.3f deg (of date)" % (ra, de, ra_date, de_date))
print("azimuth %.2f deg (from south)  altitude %.2f deg  extinction %.3f mag" % (az, alt, ext))
print("phase correction %+.3f mag  forward scattering %+.3f mag" % (phase, forward))
print("dark from %.2f h to %.2f h UT, observe at %.2f h UT" % (tz, tv, best))
assert all(math.isfinite(v) for v in (ra, de, dist, az, alt, ext, phase, best))
