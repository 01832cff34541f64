"""Replay a parity table against a build of the routines, bit for bit.

Usage: python check_parity.py TABLE.json MODULE

Runs under Python 2.7 (MODULE = quelm) and Python 3 (MODULE = quelm3) with
the standard library only.
"""
import json
import math
import sys
import unittest

TABLE = None
MODULE = None


def same(expected, got):
    """Items agree: ints equal, floats equal in bits (NaN as NaN)."""
    if isinstance(expected, int):
        return isinstance(got, int) and not isinstance(got, bool) and got == expected
    if not isinstance(got, float):
        return False
    want = float.fromhex(expected)
    if math.isnan(want):
        return math.isnan(got)
    return float.hex(got) == float.hex(want)


class Parity(unittest.TestCase):
    def test_results_bit_for_bit(self):
        mismatches = []
        for row in TABLE["rows"]:
            args = [float.fromhex(a) for a in row["args"]]
            result = getattr(MODULE, row["name"])(*args)
            if row["tuple"]:
                ok = isinstance(result, tuple) and len(result) == len(row["result"])
                items = result if ok else ()
            else:
                ok = isinstance(result, float)
                items = (result,)
            ok = ok and all(same(e, g) for e, g in zip(row["result"], items))
            if not ok:
                mismatches.append((row["name"], row["args"], row["result"], repr(result)))
        self.assertEqual(mismatches, [], "%d mismatches, first: %r"
                         % (len(mismatches), mismatches[:3]))

    def test_errors_raise_type_error(self):
        for case in TABLE["errors"]:
            routine = getattr(MODULE, case["name"])
            self.assertRaises(TypeError, routine, *case["args"])
        # Keywords are refused too: the table takes positional tuples only.
        self.assertRaises(TypeError, lambda: MODULE.pythc(a=3.0, b=4.0))
        self.assertEqual(MODULE.pythc(3.0, 4.0), 5.0)

    def test_routines_and_docs(self):
        names = sorted(set(row["name"] for row in TABLE["rows"]))
        listed = sorted(k for k, v in vars(MODULE).items() if callable(v))
        self.assertEqual(listed, names)
        for name in names:
            self.assertTrue(getattr(MODULE, name).__doc__ is None)
        expected_doc = None if MODULE.__name__ == "quelm" else ""
        self.assertEqual(MODULE.__doc__, expected_doc)


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        TABLE = json.load(f)
    MODULE = __import__(sys.argv[2])
    sys.stdout.write("checking %d results of %s from %s\n"
                     % (len(TABLE["rows"]), MODULE.__name__, MODULE.__file__))
    unittest.main(argv=[sys.argv[0], "-v"])
