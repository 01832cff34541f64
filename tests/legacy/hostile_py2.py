"""Hostile arguments for every routine of the legacy module quelm (Python 2.7).

Each routine is called with too few and too many arguments, keyword
arguments, and each of its arguments in turn replaced by None, text, a list,
a complex number, a long too large for a double, objects whose __float__
fails, a bool, an int and a float subclass.  Every call either computes
(the result has the routine's shape, and the same bits as the call with the
plain float) or raises the host's own error, and a known-good call gives the
same result after each.

Standard unittest, no third-party module, Python 2.7 syntax.  The routine
table and the known-good calls come from tests/support (on the path the
caller gives); tests/test_hostile.py makes the same calls in quelm3.  The
module is loaded from the directory in QUELM_LEGACY_PATH, if set, else
imported from the path.

    PYTHONPATH=tests QUELM_LEGACY_PATH=build/legacy python2.7 tests/legacy/hostile_py2.py
"""

import imp
import os
import unittest

from support.cases import GOOD_CALLS as CASES  # name, arity, result format, good call
from support.cases import bits, shape_ok
from support.routines import ROUTINES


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
        found = imp.find_module("quelm", [path])
        try:
            return imp.load_module("quelm", *found)
        finally:
            if found[0]:
                found[0].close()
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
