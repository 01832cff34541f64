"""Write the seed corpus (fuzz/corpus/) and the libFuzzer dictionary (fuzz/dict).

Each seed is one call in the input format of fuzz_core.cpp: a routine
selector byte, then per argument a tag byte and its payload.  The seeds are
the edge calls of tests/support/cases.py that it marks for the corpus (the
hostile cases named in the tests and the orbits that once made the elliptic
iteration of truear run for a long time), each in the file <routine>-<id>.
From the repository root:

    PYTHONPATH=tests python3 fuzz/make_corpus.py
"""

import os
import struct

from support.cases import FromTable, decoder_edge_values, edge_calls
from support.routines import NAMES as ROUTINES  # the selector byte is the index

HERE = os.path.dirname(os.path.abspath(__file__))

EDGES = decoder_edge_values()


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
        out += edge(a.entry, a.ulps) if isinstance(a, FromTable) else raw(a)
    return out


SEEDS = {"%s-%s" % (name, ident): call(name, *args) for name, ident, args in edge_calls("f")}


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
