"""Convert a date to a Julian day and back, and give the sidereal time at a site.

python examples/dates.py [YEAR MONTH DAY HOURS [LONGITUDE]]
"""

import sys

import quelm3


def main(argv):
    y, m, d, h = (float(a) for a in argv[:4]) if len(argv) >= 4 else (2026, 12, 22, 21.5)
    lon = float(argv[4]) if len(argv) >= 5 else 15.0  # degrees, east positive
    jd = quelm3.jday(y, m, d, h)
    year, month, day = quelm3.gdate(jd)
    local, gmst0 = quelm3.lst(lon, jd)
    print("date          %04d-%02d-%02d %.4f h UT" % (y, m, d, h))
    print("Julian day    %.6f" % jd)
    print("back again    %d-%02d-%09.6f" % (year, month, day))
    print("LST at %+.2f  %.6f h (not reduced), GMST at 0h UT %.6f h" % (lon, local, gmst0))


if __name__ == "__main__":
    main(sys.argv[1:])
