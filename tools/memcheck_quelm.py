"""The memcheck errors of a valgrind log that concern quelm's code.

    python3 tools/memcheck_quelm.py MEMCHECK.LOG

Prints how many error records the log holds and how many of them name
quelm's code in any stack (where the error happened, or where the block was
allocated or freed), prints those in full and exits 1 if there are any.
Used by tools/valgrind.sh.
"""

import re
import sys

# Frames of quelm's own objects: the core and binding functions (namespace
# quelm), the modules' entry points and their shared objects.
OURS = re.compile(r"quelm::|PyInit_quelm3|PyInit__vec|quelm3\.cpython|quelmkit/_vec")
# The first line of an error record (leaks included).
ERROR = re.compile(
    r"^==\d+== (Invalid |Conditional jump|Use of uninitialised|Syscall param|Mismatched|"
    r"Source and destination|Argument |.* are (definitely|possibly) lost)",
    re.M,
)


def records(text):
    """Error records are separated by an empty "==pid== " line."""
    return re.split(r"\n==\d+== ?\n", text)


def main(path):
    with open(path, errors="replace") as f:
        errors = [r for r in records(f.read()) if ERROR.search(r)]
    ours = [r for r in errors if OURS.search(r)]
    print(
        "memcheck: %d error record(s) in the log, %d naming quelm's code" % (len(errors), len(ours))
    )
    for r in ours:
        print(r.strip() + "\n", file=sys.stderr)
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
