#!/usr/bin/env bash
# Run a short part of the test suite under valgrind's memcheck against
# quelm3 (built RelWithDebInfo into the scratch venv build/valgrind/venv,
# which gets only what those files import: the "memcheck" extra, pytest and
# hypothesis; name other files and they may need more of the "test" extra).
#
#   tools/valgrind.sh [PYTEST ARGS...]
#
# Default files: the host boundary (hostile arguments, reference counts) and
# the pixel routines, some three minutes; name more files to widen it (all
# of tests/test_orbits.py adds about four; the core's loops and branches are
# fuzzed under ASan and UBSan by tools/fuzz.sh).  --track-origins names
# where an uninitialised value came from, so a value that quelm hands over
# uninitialised is caught where Python uses it.
# PYTHONMALLOC=malloc lets memcheck see every Python object.  Suppressions
# (tools/valgrind.supp) cover the interpreter's own leaked allocations only.
# The run fails on a memcheck error or definite leak whose report names
# quelm's code anywhere (the faulting stack, or where the block was
# allocated or freed), or on a test failure.  Errors elsewhere (in the
# dynamic loader and the interpreter's start-up, which memcheck misreads
# there) are counted and kept in the log but do not fail it.  Prints the time.
set -euo pipefail

cd "$(dirname "$0")/.."
root="$PWD"
work=build/valgrind
venv="$work/venv"
python="${QUELM_VALGRIND_PYTHON:-python3}"

command -v valgrind >/dev/null 2>&1 || {
    echo "valgrind.sh: no valgrind (Debian: apt-get install valgrind)" >&2
    exit 2
}

start=$(date +%s)
if [ ! -x "$venv/bin/python" ]; then
    "$python" -m venv "$venv"
    "$venv/bin/pip" install -q -Cbuild-dir="$work/build" \
        -Ccmake.build-type=RelWithDebInfo ".[memcheck]"
fi
"$venv/bin/pip" install -q --no-deps --force-reinstall -Cbuild-dir="$work/build" \
    -Ccmake.build-type=RelWithDebInfo .
built=$(date +%s)
echo "valgrind.sh: built in $((built - start)) s"

if [ "$#" -eq 0 ]; then
    set -- tests/test_hostile.py "tests/test_memory.py::test_no_reference_kept_or_lost" \
        tests/test_image_geometry.py
fi
log="$work/memcheck.log"
status=0
PYTHONMALLOC=malloc valgrind --tool=memcheck --track-origins=yes --leak-check=full \
    --show-leak-kinds=definite --errors-for-leak-kinds=definite \
    --suppressions="$root/tools/valgrind.supp" --num-callers=40 --log-file="$log" \
    "$venv/bin/python" -m pytest -q -p no:cacheprovider "$@" || status=$?
end=$(date +%s)
echo "valgrind.sh: memcheck run took $((end - built)) s"
grep -E 'ERROR SUMMARY|definitely lost|suppressed:' "$log" || true

found=0
"$python" "$root/tools/memcheck_quelm.py" "$log" || found=1
if [ "$found" -ne 0 ] || [ "$status" -ne 0 ]; then
    echo "valgrind.sh: FAILED (pytest exit status $status); see $log" >&2
    exit 1
fi
echo "valgrind.sh: no memcheck error in quelm's code"
