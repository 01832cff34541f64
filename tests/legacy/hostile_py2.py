"""Hostile arguments for every routine of the legacy module quelm (Python 2.7).

Each routine is called with too few and too many arguments, keyword
arguments, and each of its arguments in turn replaced by None, text, a list,
a complex number, a long too large for a double, objects whose __float__
fails, a bool, an int and a float subclass.  Every call either computes
(the result has the routine's shape, and the same bits as the call with the
plain float) or raises the host's own error, and a known-good call gives the
same result after each.

Standard unittest, no third-party module, Python 2.7 syntax.  The routine
table is tests/routines.py; the known-good arguments here are also used by
tests/test_hostile.py.  The module is imported from the directory in
QUELM_LEGACY_PATH, if set, else from sys.path.

    QUELM_LEGACY_PATH=build/legacy python2.7 tests/legacy/hostile_py2.py
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from routines import ROUTINES  # noqa: E402  (name, number of arguments, result format)

# The arguments of a known-good call of each routine.
GOOD_ARGS = {
    "jday": (2000.0, 1.0, 1.0, 12.0),
    "gdate": (2451545.0,),
    "lst": (15.0, 2451545.25),
    "truear": (1.0, 0.5, 100.0, 10.0, 20.0, 30.0),
    "finddt": (1.5, 1.0, 1.1),
    "sunpos": (0.0,),
    "suncoords": (4.87, 0.983),
    "sunrade": (0.151, -0.972, 0.409),
    "objradec": (1.5, 1.0, 0.1, 0.15, -0.97, 0.409),
    "transit": (100.0, 15.0, 5.0, 20.0, 4.0),
    "riseset": (0.0, 0.0, 0.0, 15.0, 50.0, 0.833),
    "objaltaaz": (0.0, 0.0, 0.0, 50.0),
    "moonpos": (0.0, 0.409),
    "sunradec": (0.983, 4.87, 0.409),
    "appradec": (2.74, 49.2, 2462000.5),
    "normradec": (2.74, 49.2, 2462000.5),
    "phasec": (1.0, 1.0, 1.0),
    "extcalc": (0.05, 30.0, 0.0),
    "phasemag": (30.0,),
    "fwscmag": (30.0, 1.0, 0.9, -0.6, 0.95),
    "centr": (3.0, 1.0, 5.0, 5.0),
    "centrin": (3.0, 1.0, 0.5, 5.0, 5.0, 0.0),
    "centrout": (1.5, 2.0, 10.0, 20.0),
    "pythc": (3.0, 4.0),
    "pytha": (3.0, 5.0),
}

# name, number of arguments, result format, arguments of a known-good call
CASES = [(name, n, fmt, GOOD_ARGS[name]) for name, n, fmt in ROUTINES]


def bits(result):
    """A result as comparable bits: float.hex per float (NaN included)."""
    if isinstance(result, tuple):
        return tuple(bits(x) for x in result)
    if isinstance(result, float):
        return float.hex(result)
    return repr(result)


def shape_ok(result, fmt):
    """The result format's shape: a bare float for "d", else a tuple."""
    kinds = {"d": float, "i": int}
    if fmt == "d":
        return type(result) is float
    return (
        type(result) is tuple
        and len(result) == len(fmt)
        and all(type(x) is kinds[c] for x, c in zip(result, fmt))
    )


class Boom(Exception):
    pass


class FloatFails(object):
    def __float__(self):
        raise Boom("__float__ failed")


class FloatNotFloat(object):
    def __float__(self):
        return "1.0"


class FloatSub(float):
    pass


# Arguments the host refuses: (id, value, exception).
REFUSED = [
    ("none", None, TypeError),
    ("text", "1.0", TypeError),
    ("unicode", "1.0", TypeError),
    ("list", [1.0], TypeError),
    ("complex", 1 + 2j, TypeError),
    ("long-10**400", 10**400, OverflowError),
    ("float-raises", FloatFails(), Boom),
    ("float-not-float", FloatNotFloat(), TypeError),
]

# Arguments the host converts: (id, value, the float it stands for).
CONVERTED = [
    ("bool", True, 1.0),
    ("int", 3, 3.0),
    ("float-subclass", FloatSub(2.5), 2.5),
    ("nan", float("nan"), float("nan")),
    ("inf", float("-inf"), float("-inf")),
]


def load_module():
    path = os.environ.get("QUELM_LEGACY_PATH")
    if path:
        sys.path.insert(0, path)
    import quelm

    return quelm


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.module = load_module()
        cls.good = dict(
            (name, bits(getattr(cls.module, name)(*args))) for name, _, _, args in CASES
        )

    def still_works(self, name, args):
        self.assertEqual(
            bits(getattr(self.module, name)(*args)),
            self.good[name],
            "%s changed after a hostile call" % name,
        )

    def test_arity(self):
        for name, n, _, args in CASES:
            f = getattr(self.module, name)
            for wrong in (args[:-1], args + (1.0,), ()):
                self.assertRaises(TypeError, f, *wrong)
                self.still_works(name, args)

    def test_keywords(self):
        for name, n, _, args in CASES:
            f = getattr(self.module, name)
            self.assertRaises(TypeError, lambda: f(*args, x=1.0))
            self.assertRaises(
                TypeError, lambda: f(**dict(("a%d" % i, v) for i, v in enumerate(args)))
            )
            self.still_works(name, args)

    def test_refused(self):
        for name, n, _, args in CASES:
            f = getattr(self.module, name)
            for ident, value, exc in REFUSED:
                for i in range(n):
                    hostile = args[:i] + (value,) + args[i + 1 :]
                    try:
                        f(*hostile)
                    except exc:
                        pass
                    else:
                        self.fail("%s with %s as argument %d computed" % (name, ident, i))
                    self.still_works(name, args)

    def test_converted(self):
        for name, n, fmt, args in CASES:
            f = getattr(self.module, name)
            for ident, value, plain in CONVERTED:
                for i in range(n):
                    got = f(*(args[:i] + (value,) + args[i + 1 :]))
                    self.assertTrue(shape_ok(got, fmt), "%s %s: %r" % (name, ident, got))
                    want = f(*(args[:i] + (plain,) + args[i + 1 :]))
                    self.assertEqual(bits(got), bits(want), "%s %s argument %d" % (name, ident, i))
                    self.still_works(name, args)

    def test_table(self):
        names = sorted(n for n in dir(self.module) if not n.startswith("_"))
        self.assertEqual(names, sorted(r[0] for r in ROUTINES))


if __name__ == "__main__":
    unittest.main()
