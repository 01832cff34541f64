"""Write the seed corpus (fuzz/corpus/) and the libFuzzer dictionary (fuzz/dict).

Each seed is one call in the input format of fuzz_core.cpp: a routine
selector byte, then per argument a tag byte and its payload.  The seeds are
the hostile cases named in the tests and the orbits that once made the
elliptic iteration of truear run for a long time.  Run from anywhere:

    python3 fuzz/make_corpus.py
"""

import math
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# In the order of the method table (the selector byte is the index).
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))
from routines import NAMES as ROUTINES


def read_edge_values(path=os.path.join(HERE, "edge_values.inc")):
    """The decoder's table of edge values, in order."""
    values = []
    with open(path) as f:
        for line in f:
            m = re.match(r"\s*V\((-?)([^)]*)\)", line)
            if not m:
                continue
            sign, body = m.groups()
            if body == "NAN":
                v = float("nan")
            elif body == "INFINITY":
                v = float("inf")
            elif body.startswith("0x"):
                v = float.fromhex(body)
            else:
                v = float(body)
            values.append(-v if sign else v)
    return values


EDGES = read_edge_values()


def raw(x):
    return b"\x00" + struct.pack("<d", x)


def edge(x, ulps=0):
    """x from the edge table (tag 64), or nudged by ulps (tag 128)."""
    i = next(i for i, v in enumerate(EDGES) if struct.pack("<d", v) == struct.pack("<d", x))
    if ulps == 0:
        return bytes([64, i])
    return bytes([128, i, ulps & 0xFF])


def call(name, *args):
    out = bytes([ROUTINES.index(name)])
    for a in args:
        out += a if isinstance(a, bytes) else raw(a)
    return out


NAN = float("nan")
INF = float("inf")
J2000 = 2451545.0

SEEDS = {
    "jday-j2000": call("jday", 2000, 1, 1, 12),
    "jday-february-shift": call("jday", 2000, 2.5, 1, 0),
    "jday-nan-year": call("jday", NAN, 1, 1, 0),
    "jday-year-past-int32-days": call("jday", edge(5879489.796030116, 1), 3, 1, 0),
    "jday-month-inf": call("jday", 2000, -INF, 1, 0),
    "gdate-j2000": call("gdate", J2000),
    "gdate-reform": call("gdate", 2299160.5),
    "gdate-negative": call("gdate", -1.0),
    "gdate-far-negative": call("gdate", -1e6),
    "gdate-2p31": call("gdate", 2.0**31 - 0.5),
    "gdate-nan": call("gdate", NAN),
    "lst-j2000-0h": call("lst", 0, J2000 - 0.5),
    "lst-west-early": call("lst", -75, 0.25),
    "lst-2p31": call("lst", 0, 2.0**31 + 0.5),
    # The elliptic iterations that overshoot near perihelion, and one far out.
    "truear-guard-q0.3": call("truear", 0.3, 0.9998999999986204, 23705.12119188162, 0, 0, 0),
    "truear-guard-q0.1-a": call("truear", 0.1, 0.9998984693992103, 1881.4550066427648, 0, 0, 0),
    "truear-guard-q0.1-b": call("truear", 0.1, 0.9995076850786073, -618.6522144739146, 0, 0, 0),
    "truear-guard-q1": call("truear", 1, 0.9997827826746163, 20157.361595725157, 0, 0, 0),
    "truear-e0.5-dt2e12": call("truear", 1, 0.5, 2e12, 0, 0, 0),
    "truear-below-0.9999": call("truear", 1, edge(0.9999, -1), 100, 10, 20, 30),
    "truear-at-0.9999": call("truear", 1, edge(0.9999), 100, 10, 20, 30),
    "truear-parabola-dt0": call("truear", 1, 1, 0, 0, 0, 0),
    "truear-just-hyperbolic": call("truear", 1, 1 + 1e-12, 500, 0, 0, 0),
    "truear-hyperbolic": call("truear", 0.5, 3, 1e4, 0, 0, 0),
    "truear-nan-e": call("truear", 1, NAN, 10, 0, 0, 0),
    "truear-negative-e": call("truear", -1, -0.5, 10, 0, 0, 0),
    # Never settles: the whole pass budget, then NaN (e < 0 has no fallback).
    "truear-unphysical-budget": call("truear", 1, -1e6, 10, 0, 0, 0),
    "finddt-parabola-q": call("finddt", 1, 1, 1),
    "finddt-hyperbolic": call("finddt", 1.5, 1, 1.1),
    "finddt-nan-e": call("finddt", 2, 1, NAN),
    "finddt-e0": call("finddt", 2, 1, 0),
    "sunpos-0": call("sunpos", 0),
    "sunpos-e-past-1": call("sunpos", 8.9e8),
    "sunpos-nan": call("sunpos", NAN),
    "suncoords-inf": call("suncoords", INF, 1),
    "sunrade-negative-zero": call("sunrade", 1, -0.0, 0),
    "objradec-sun-place": call("objradec", 0, 0, 0, 0.15, -0.97, 0.409),
    "transit-across-midnight": call("transit", -15.04107 * 12, 0, 0, 20, 4),
    "transit-no-window": call("transit", 0, 0, 0, 3, 3),
    "transit-count-past-int32": call("transit", 0, 0, 1e12, 2, 10),
    "riseset-equinox": call("riseset", 0, 0, 0, 15, 50, 0.833),
    "riseset-no-night": call("riseset", math.pi / 2, 6, 23.4, 15, 50, 18),
    "riseset-pole": call("riseset", 0, 0, 0, 0, edge(90.0), 0),
    "objaltaaz-azimuth-360": call("objaltaaz", -1e-15, 0, 0, 90),
    "objaltaaz-v-int32-edge": call("objaltaaz", edge(51539607540.0, -1), 0, 0, 50),
    "objaltaaz-v-past-int32": call("objaltaaz", edge(51539607540.0), 0, 0, 50),
    "objaltaaz-below-horizon": call("objaltaaz", 0, 13, 30, 50),
    "moonpos-0": call("moonpos", 0, 0.409),
    "moonpos-2.41e12": call("moonpos", 2.41e12, 0.409),
    "moonpos-3e12": call("moonpos", 3e12, 0.409),
    # Alternates between two neighbouring doubles until the pass cap.
    "moonpos-alternating": call("moonpos", 2507577366462.282, 0.409),
    "moonpos-1e300": call("moonpos", 1e300, 0.409),
    "moonpos-nan-ecl": call("moonpos", 0, NAN),
    "sunradec-unreduced": call("sunradec", -1, 7.5, 0.409),
    "appradec-pole": call("appradec", 0, 90, J2000 + 36525),
    "normradec-far": call("normradec", 12, -45, 1e100),
    "phasec-no-triangle": call("phasec", 3, 1, 1),
    "phasec-zero-dist": call("phasec", 1, 1, 0),
    "extcalc-airmass-pole": call("extcalc", 0.05, -2.175107482330482, 0),
    "phasemag-180": call("phasemag", 180),
    "fwscmag-pole": call("fwscmag", 180, 1, 1, -0.6, 0.95),
    "fwscmag-d2g-0": call("fwscmag", 30, 0, 0.9, -0.6, 0.95),
    "centr-nan": call("centr", 3, 1, NAN, 5),
    "centrin-half": call("centrin", 3, 1, 0.5, 5, 5, 0),
    "centrout-grid": call("centrout", 1.5, 2, 10, 20),
    "pythc-overflow": call("pythc", 1e200, 1e200),
    "pytha-underflow": call("pytha", 1e-200, 1e-201),
}


def main():
    corpus = os.path.join(HERE, "corpus")
    os.makedirs(corpus, exist_ok=True)
    for old in os.listdir(corpus):
        os.remove(os.path.join(corpus, old))
    for name, data in SEEDS.items():
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(data)
    with open(os.path.join(HERE, "dict"), "w") as f:
        f.write("# libFuzzer dictionary for fuzz_core, written by make_corpus.py:\n")
        f.write("# each edge value as a raw argument (tag 0 and 8 bytes).\n")
        for i, v in enumerate(EDGES):
            data = raw(v)
            f.write('s%d="%s"\n' % (i, "".join("\\x%02x" % b for b in data)))
    print("%d seeds, %d dictionary entries" % (len(SEEDS), len(EDGES)))


if __name__ == "__main__":
    main()
