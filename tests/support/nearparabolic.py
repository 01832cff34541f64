"""truear's near-parabolic series, its arithmetic step by step in doubles
(the core's groupings and constants), so that the orbit tests and the
accuracy report can tell whether truear returned the series, bit for bit,
or solved the conic.
"""

import math

K = 0.01720209895  # the Gaussian constant as the core writes it, radians per day


def cube_root_difference(mm):
    b = math.sqrt(mm * mm + 1)
    return math.pow(mm + b, 0.3333333333333333) - math.pow(b - mm, 0.3333333333333333)


def series(q, e, dt):
    """(r, true anomaly) of the series: AU and radians."""
    ww = cube_root_difference(((0.75 * dt) * K) * math.sqrt((1 + e) / math.pow(q, 3)))
    f = (1 - e) / (1 + e)
    ww2 = ww * ww
    ww4 = math.pow(ww, 4)
    cc = ww2 / (1 + ww2)
    aa1 = (0.4 * ww) * ww + 0.6666666666666666
    aa2 = ((0.9428571428571428 * ww) * ww + 1.4) + 0.21142857142857144 * ww4
    aa3 = (((0.8497777777777777 * ww) * ww + 2.4685714285714284) + 0.05333333333333334 * ww4) * ww2
    gg = cc * (f * cc)
    www = (((aa2 * gg + aa1) + (aa3 * gg) * gg) * (f * cc) + 1) * ww
    return ((1 + www * www) * q) / (www * www * f + 1), 2 * math.atan(www)
