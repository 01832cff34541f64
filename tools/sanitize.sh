#!/usr/bin/env bash
# Run the Python 3 test suite against quelm built with AddressSanitizer and
# UndefinedBehaviorSanitizer (QUELM_SANITIZE), with the sanitizer runtime
# preloaded into the interpreter and leak detection on.
#
#   tools/sanitize.sh [PYTEST ARGS...]      default: tests
#
# The package (quelm3 and the other modules of the wheel) is built with
# clang, or gcc where no clang is found, into a scratch virtual environment
# build/sanitize/venv, which also gets the project's test dependencies (the
# "test" extra).  PYTHONMALLOC=malloc hands every Python object to the
# sanitizer's allocator, so a use after free or an overrun of one is caught.
# LeakSanitizer suppressions (tools/lsan.supp) cover the interpreter's own
# allocations only.  Fails on any sanitizer report or test failure; prints
# the time the build and the run took.
set -euo pipefail

cd "$(dirname "$0")/.."
root="$PWD"
work=build/sanitize
venv="$work/venv"
python="${QUELM_SANITIZE_PYTHON:-python3}"

if command -v clang++ >/dev/null 2>&1 && command -v clang >/dev/null 2>&1; then
    cc=clang
    cxx=clang++
    runtime="$(clang -print-file-name="libclang_rt.asan-$(uname -m).so")"
else
    cc=gcc
    cxx=g++
    runtime="$(g++ -print-file-name=libasan.so)"
fi
if [ ! -f "$runtime" ]; then
    echo "sanitize.sh: no ASan runtime for $cxx" \
        "(Debian: apt-get install clang libclang-rt-14-dev)" >&2
    exit 2
fi

start=$(date +%s)
if [ ! -x "$venv/bin/python" ]; then
    "$python" -m venv "$venv"
    # The test extra brings the test dependencies (and a first build).
    CC=$cc CXX=$cxx "$venv/bin/pip" install -q -Cbuild-dir="$work/build" \
        -Ccmake.define.QUELM_SANITIZE=ON -Ccmake.build-type=RelWithDebInfo ".[test]"
fi
CC=$cc CXX=$cxx "$venv/bin/pip" install -q --no-deps --force-reinstall \
    -Cbuild-dir="$work/build" -Ccmake.define.QUELM_SANITIZE=ON \
    -Ccmake.build-type=RelWithDebInfo .
built=$(date +%s)
echo "sanitize.sh: built with $cxx in $((built - start)) s; runtime $runtime"

# Only the interpreter gets the runtime (and the processes the tests start).
# Reports go to files, since pytest captures what a test writes to stderr.
reports="$root/$work/reports"
rm -rf "$reports"
mkdir -p "$reports"
asan="detect_leaks=1:malloc_context_size=2:halt_on_error=1:abort_on_error=0"
export ASAN_OPTIONS="$asan:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
sanitized=(env LD_PRELOAD="$runtime" PYTHONMALLOC=malloc "$venv/bin/python")

# The module under test must be the instrumented one, in an instrumented process.
"${sanitized[@]}" - <<'EOF'
import quelm3, sys
maps = open("/proc/self/maps").read()
with open(quelm3.__file__, "rb") as f:
    instrumented = b"__asan_report" in f.read()
if not instrumented or "asan" not in maps:
    sys.exit("sanitize.sh: %s is not instrumented or the runtime is not loaded" % quelm3.__file__)
print("sanitize.sh: testing", quelm3.__file__)
EOF

log="$work/pytest.log"
status=0
if [ "$#" -eq 0 ]; then set -- tests; fi
"${sanitized[@]}" -m pytest -q -p no:cacheprovider "$@" >"$log" 2>&1 || status=$?
tail -n 5 "$log"
end=$(date +%s)
echo "sanitize.sh: test run took $((end - built)) s (total $((end - start)) s)"

if [ -n "$(ls -A "$reports")" ]; then
    for report in "$reports"/*; do
        echo "== $report" >&2
        head -n 60 "$report" >&2
    done
    echo "sanitize.sh: FAILED: sanitizer reports in $reports" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "sanitize.sh: FAILED (pytest exit status $status); see $log" >&2
    exit 1
fi
echo "sanitize.sh: no sanitizer report"
