"""Hostile arguments at the host boundary of quelm3, and the same table for the
legacy quelm under Python 2.7 (tests/legacy/hostile_py2.py, run as a
subprocess).

Every routine either computes (a float or a tuple of the routine's shape,
with the same bits as the call with the plain float the argument stands for)
or raises the host's own error, and the module keeps working afterwards.
"""

import os
import subprocess

import numpy as np
import pytest
import quelm3
from python2 import legacy_env, require_legacy
from support.cases import GOOD_CALLS as CASES  # the routine table with a good call of each
from support.cases import bits, shape_ok

HERE = os.path.dirname(os.path.abspath(__file__))
LEGACY_SCRIPT = os.path.join(HERE, "legacy", "hostile_py2.py")

NAMES = [r[0] for r in CASES]
GOOD = {name: bits(getattr(quelm3, name)(*args)) for name, _, _, args in CASES}


class Boom(Exception):
    pass


class FloatFails:
    def __float__(self):
        raise Boom("__float__ failed")


class FloatNotFloat:
    def __float__(self):
        return "1.0"


class FloatSub(float):
    pass


# Arguments the host refuses, each put in every position in turn.
REFUSED = [
    pytest.param(None, TypeError, id="none"),
    pytest.param("1.0", TypeError, id="text"),
    pytest.param(b"1.0", TypeError, id="bytes"),
    pytest.param([1.0], TypeError, id="list"),
    pytest.param(1 + 2j, TypeError, id="complex"),
    pytest.param(10**400, OverflowError, id="int-10**400"),
    pytest.param(FloatFails(), Boom, id="float-raises"),
    pytest.param(FloatNotFloat(), TypeError, id="float-not-float"),
]

# Arguments the host converts, with the plain float each stands for.
CONVERTED = [
    pytest.param(np.float64(0.75), 0.75, id="np.float64"),
    pytest.param(np.float32(0.5), 0.5, id="np.float32"),
    pytest.param(np.int64(3), 3.0, id="np.int64"),
    pytest.param(True, 1.0, id="bool"),
    pytest.param(3, 3.0, id="int"),
    pytest.param(2**53 + 1, float(2**53 + 1), id="int-rounded"),
    pytest.param(FloatSub(2.5), 2.5, id="float-subclass"),
    pytest.param(float("nan"), float("nan"), id="nan"),
    pytest.param(float("-inf"), float("-inf"), id="-inf"),
]

routines = pytest.mark.parametrize(
    "name, arity, fmt, args", [pytest.param(*r, id=r[0]) for r in CASES]
)


def still_works(name, args):
    assert bits(getattr(quelm3, name)(*args)) == GOOD[name]


def test_method_table_is_the_table():
    assert sorted(n for n in dir(quelm3) if not n.startswith("_")) == sorted(NAMES)


@routines
@pytest.mark.parametrize("count", ["none", "one-too-few", "one-too-many"])
def test_wrong_number_of_arguments(name, arity, fmt, args, count):
    wrong = {"none": (), "one-too-few": args[:-1], "one-too-many": args + (1.0,)}[count]
    with pytest.raises(TypeError):
        getattr(quelm3, name)(*wrong)
    still_works(name, args)


@routines
def test_keyword_arguments(name, arity, fmt, args):
    f = getattr(quelm3, name)
    with pytest.raises(TypeError):
        f(*args, x=1.0)
    with pytest.raises(TypeError):
        f(**{"a%d" % i: v for i, v in enumerate(args)})
    still_works(name, args)


@routines
@pytest.mark.parametrize("value, error", REFUSED)
def test_refused_argument(name, arity, fmt, args, value, error):
    f = getattr(quelm3, name)
    for i in range(arity):
        with pytest.raises(error):
            f(*args[:i], value, *args[i + 1 :])
        still_works(name, args)


@routines
@pytest.mark.parametrize("value, plain", CONVERTED)
def test_converted_argument(name, arity, fmt, args, value, plain):
    f = getattr(quelm3, name)
    for i in range(arity):
        got = f(*args[:i], value, *args[i + 1 :])
        assert shape_ok(got, fmt), got
        want = f(*args[:i], plain, *args[i + 1 :])
        assert bits(got) == bits(want), i
        still_works(name, args)


def test_legacy_module_under_python2():
    python2, _ = require_legacy()
    run = subprocess.run(
        [python2, LEGACY_SCRIPT], env=legacy_env(), capture_output=True, timeout=300
    )
    output = (run.stdout + run.stderr).decode(errors="replace")
    assert run.returncode == 0, output
    assert output.rstrip().splitlines()[-1] == "OK", output
