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

from support.cases import EDGE_VALUES, ROUTINE_CASES, edge_calls
from support.routines import ROUTINES


def cases(seed=20261222):
    """(name, arguments) of every row: the ordinary call, then each argument
    in turn replaced by each edge value, 25 random calls, the edge calls that
    the parity table carries."""
    rng = random.Random(seed)
    fixtures = {}
    for name, _, args in edge_calls("p"):
        fixtures.setdefault(name, []).append(args)
    out = []
    for name, n, _ in ROUTINES:
        base = ROUTINE_CASES[name].ordinary
        out.append((name, tuple(float(a) for a in base)))
        for i in range(n):
            for s in EDGE_VALUES:
                args = list(base)
                args[i] = s
                out.append((name, tuple(float(a) for a in args)))
        for _ in range(25):
            args = tuple(rng.choice((-1, 1)) * 10 ** rng.uniform(-6, 9) for _ in range(n))
            out.append((name, args))
        for args in fixtures.get(name, []):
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
        rows.append(
            {
                "name": name,
                "args": [float.hex(a) for a in args],
                "tuple": isinstance(result, tuple),
                "result": [encode(v) for v in items],
            }
        )
    errors = [{"name": name, "args": args} for name, args in error_cases()]
    return {"rows": rows, "errors": errors}


if __name__ == "__main__":
    import quelm3

    json.dump(table(quelm3), sys.stdout)
