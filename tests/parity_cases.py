"""Inputs for the cross-module parity check, and the table of results that
quelm3 gives for them.

Run as a script to write the table (JSON) to standard output; the checker
in tests/legacy/check_parity.py then replays it against another build of the
routines (the legacy quelm under Python 2.7, or quelm3 under another
Python 3) and compares results bit for bit.
"""
import json
import random
import sys

from routines import ROUTINES

SPECIALS = [
    float("nan"), float("inf"), float("-inf"), 0.0, -0.0, 5e-324, -2.2250738585072014e-308,
    1.7976931348623157e308, 2147483648.0, -2147483649.0, 2147483647.5, 1e300, -1e15,
]

# Ordinary arguments per routine, around which single arguments are varied.
BASE = {
    "jday": (2024, 3, 15.25, 6.5),
    "gdate": (2460385.0,),
    "lst": (13.4, 2460385.3),
    "truear": (0.5, 0.7, 120.0, 30.0, 60.0, 10.0),
    "finddt": (1.5, 0.9, 0.8),
    "sunpos": (9000.5,),
    "suncoords": (4.9, 0.99),
    "sunrade": (0.2, -0.97, 0.409),
    "objradec": (1.3, 2.0, 0.1, 0.2, -0.97, 0.409),
    "transit": (100.0, 15.0, 5.5, 20.0, 4.0),
    "riseset": (0.3, 1.2, 5.0, 15.0, 50.0, 18.0),
    "objaltaaz": (10.0, 5.0, 20.0, 50.0),
    "moonpos": (9000.5, 0.409),
    "sunradec": (0.99, 4.9, 0.409),
    "appradec": (5.5, 20.0, 2460385.0),
    "normradec": (5.5, 20.0, 2460385.0),
    "phasec": (1.0, 1.5, 0.8),
    "extcalc": (0.05, 30.0, 2000.0),
    "phasemag": (40.0,),
    "fwscmag": (40.0, 1.0, 0.9, -0.6, 0.95),
    "centr": (3.0, 1.0, 5.0, 5.0),
    "centrin": (3.0, 1.0, 0.5, 5.0, 5.0, 0.0),
    "centrout": (1.5, 2.0, 10.0, 20.0),
    "pythc": (3.0, 4.0),
    "pytha": (3.0, 5.0),
}

# Inputs that exercise a branch or a guard of one routine.
FIXTURES = {
    "jday": [(2000, 1, 1, 12), (1582, 10, 4, 0), (-4712, 1, 1, 12), (2000, 2.5, 1, 0),
             (6e6, 1, 1, 0)],
    "gdate": [(2299160.5,), (2299159.5,), (-1.0,), (0.0,), (2451544.5,), (-0.5,)],
    "lst": [(0.0, 2451544.5), (0.0, 2451545.45), (-120.0, 2451544.51), (0.0, 0.3)],
    "truear": [
        (0.3, 0.9998999999986204, 23705.12119188162, 0, 0, 0),
        (0.1, 0.9998984693992103, 1881.4550066427648, 0, 0, 0),
        (0.1, 0.9995076850786073, -618.6522144739146, 0, 0, 0),
        (1, 0.9997827826746163, 20157.361595725157, 0, 0, 0),
        (1, 0.5, 2e12, 0, 0, 0),
        (1, 0.9999, 100, 10, 20, 30), (1, 0.99989999, 100, 10, 20, 30),
        (1, 1.0, 100, 10, 20, 30), (1, 1.5, -300, 10, 20, 30), (0.5, 0.6, 0, 0, 0, 0),
        # the conic where the series is off: 1I, a 3I-like line, a near-parabolic
        # ellipse over decades, a hyperbola far out in logarithms
        (0.25524, 1.199252, 100, 241.6845, 24.5997, 122.6778),
        (1.3565, 6.1396, -60, 128.01, 322.16, 175.11), (0.05, 0.99995, -20000, 10, 20, 30),
        (1e-250, 6.1396, 1e12, 0, 0, 0), (0.25524, 1.199252, 0.5, 0, 0, 0),
    ],
    "finddt": [(1.0, 1.0, 1.0), (1.0, 1.0, 1.5), (1.5, 1.0, 1.1), (6.0, 2.0, 1.5),
               (2.0, 1.0, 0.99995), (0.25524, 0.25524, 1.199252), (40.0, 1.3565, 6.1396)],
    "transit": [(-15.04107 * h, 0, 0, 20, 4) for h in (21, 3, 13, 11, 12)]
    + [(-15.04107 * h, 0, 0, 2, 10) for h in (5, 1, 23, 18, 2, 10)]
    + [(15.04107 * 24, 0, 0, 2, 10), (0, 0, 0, 3, 3)],
    "riseset": [(0, 0, 0, 15, 50, 0.833), (1.5707963267948966, 6, 23.4, 15, 50, 18),
                (0, 0, 0, 0, 0, 90), (0, 0, 0, 0, 0, -90)],
    "objaltaaz": [(0, 0, 0, 50), (6, 0, 0, 50), (12, 0, 0, 50), (0, 13, 30, 50),
                  (3, 0, 20, 90), (0, 0, 50, 50), (0, 0, -45, 50)],
    "moonpos": [(0, 0.40909280402840346), (-900, 0.409), (3e12, 0.409), (1e15, 0.409)],
    "phasec": [(1, 2, 1), (1, 1, 1), (2 ** 0.5, 1, 1), (3, 1, 1)],
    "fwscmag": [(90, 2, 0.5, -0.3, 0.7), (180, 1, 1, -0.6, 0.95), (0, 1, 0.9, -1, 0.95),
                (30, 0, 0.9, -0.6, 0.95)],
    "extcalc": [(0.05, 90, 0), (0.05, 0, 0), (0.05, -3, 0), (0.05, -2.18, 0)],
    "centr": [(x, 1.0, y, 1.0) for x in (0.0, 1.0, 2.0) for y in (0.0, 1.0, 2.0)],
}


def cases(seed=20261222):
    rng = random.Random(seed)
    out = []
    for name, n, _ in ROUTINES:
        base = BASE[name]
        assert len(base) == n
        out.append((name, tuple(float(a) for a in base)))
        for i in range(n):
            for s in SPECIALS:
                args = list(base)
                args[i] = s
                out.append((name, tuple(float(a) for a in args)))
        for _ in range(25):
            args = tuple(rng.choice((-1, 1)) * 10 ** rng.uniform(-6, 9) for _ in range(n))
            out.append((name, args))
        for args in FIXTURES.get(name, []):
            out.append((name, tuple(float(a) for a in args)))
    return out


def encode(value):
    """A result item as JSON: ints as they are, floats as float.hex."""
    if isinstance(value, int):
        return value
    return float.hex(value)


# Calls the host must refuse with TypeError: argument-count and type errors.
def error_cases():
    out = []
    for name, n, _ in ROUTINES:
        out.append((name, [1.0] * (n - 1)))
        out.append((name, [1.0] * (n + 1)))
        out.append((name, ["text"] + [1.0] * (n - 1)))
        out.append((name, [None] * n))
    return out


def table(module):
    rows = []
    for name, args in cases():
        result = getattr(module, name)(*args)
        items = result if isinstance(result, tuple) else (result,)
        rows.append({
            "name": name,
            "args": [float.hex(a) for a in args],
            "tuple": isinstance(result, tuple),
            "result": [encode(v) for v in items],
        })
    errors = [{"name": name, "args": args} for name, args in error_cases()]
    return {"rows": rows, "errors": errors}


if __name__ == "__main__":
    import quelm3

    json.dump(table(quelm3), sys.stdout)
