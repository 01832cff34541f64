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
#
# LeakSanitizer stops a process's threads with ptrace before it scans the
# heap, and on some machines its tracer fails ("LeakSanitizer has encountered
# a fatal error").  That is a failure of the tool, not a finding: it is
# shown and the run goes on.  The leak check proper is tools/leakcheck.py,
# which calls every routine of both compiled modules in a small
# single-threaded process, after a control run that must report a planted
# leak.  Where even that cannot run, the script says plainly that no leak
# check was made (valgrind.sh's memcheck is then the leak check).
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
# A sanitizer that ends a process uses exit status 86, which pytest never does.
reports="$root/$work/reports"
rm -rf "$reports"
mkdir -p "$reports"
asan="detect_leaks=1:malloc_context_size=2:halt_on_error=1:abort_on_error=0:exitcode=86"
ubsan="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="$asan:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="$ubsan:log_path=$reports/ubsan"
# Fewer threads for LeakSanitizer's tracer to stop at exit.
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
sanitized=(env LD_PRELOAD="$runtime" PYTHONMALLOC=malloc "$venv/bin/python")

# The module under test must be the instrumented one, in an instrumented process.
ASAN_OPTIONS="$ASAN_OPTIONS:leak_check_at_exit=0" "${sanitized[@]}" - <<'PY'
import quelm3, sys
maps = open("/proc/self/maps").read()
with open(quelm3.__file__, "rb") as f:
    instrumented = b"__asan_report" in f.read()
if not instrumented or "asan" not in maps:
    sys.exit("sanitize.sh: %s is not instrumented or the runtime is not loaded" % quelm3.__file__)
print("sanitize.sh: testing", quelm3.__file__)
PY

# Sorts the reports in directory $1: one that holds nothing but the tracer's
# failure moves to $1/tool-failures; every other report stays, a finding.
findings_re='ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|SUMMARY: '
tracer_re='LeakSanitizer has encountered a fatal error'
sort_reports() {
    local report
    mkdir -p "$1/tool-failures"
    for report in "$1"/*; do
        [ -f "$report" ] || continue
        if ! grep -qE "$findings_re" "$report" && grep -q "$tracer_re" "$report"; then
            mv "$report" "$1/tool-failures/"
        fi
    done
}
files_in() { find "$1" -maxdepth 1 -type f | sort; }
show_reports() {
    local report
    for report in "$@"; do
        echo "== $report" >&2
        head -n 60 "$report" >&2
    done
}

log="$work/pytest.log"
junit="$root/$work/junit.xml"
rm -f "$junit"
status=0
if [ "$#" -eq 0 ]; then set -- tests; fi
"${sanitized[@]}" -m pytest -q -p no:cacheprovider --junitxml="$junit" "$@" >"$log" 2>&1 ||
    status=$?
tail -n 5 "$log"
end=$(date +%s)
echo "sanitize.sh: test run took $((end - built)) s (total $((end - start)) s)"

sort_reports "$reports"
mapfile -t findings < <(files_in "$reports")
mapfile -t failures < <(files_in "$reports/tool-failures")
if [ "${#findings[@]}" -gt 0 ]; then
    show_reports "${findings[@]}"
    echo "sanitize.sh: FAILED: sanitizer reports in $reports" >&2
    exit 1
fi
# Where the tracer failed at exit, the sanitizer's status replaced pytest's,
# so the tests' own outcome is read from the JUnit report.
tests_ok=$("$python" - "$junit" <<'PY'
import sys
import xml.etree.ElementTree as ET
try:
    root = ET.parse(sys.argv[1]).getroot()
except (OSError, ET.ParseError):
    print("no")
    sys.exit()
suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
bad = sum(int(s.get("failures", 0)) + int(s.get("errors", 0)) for s in suites)
ran = sum(int(s.get("tests", 0)) for s in suites)
print("yes" if ran > 0 and bad == 0 else "no")
PY
)
expected=0
if [ "${#failures[@]}" -gt 0 ]; then expected=86; fi
if [ "$tests_ok" != yes ] || { [ "$status" -ne 0 ] && [ "$status" -ne "$expected" ]; }; then
    echo "sanitize.sh: FAILED (pytest exit status $status); see $log" >&2
    exit 1
fi
if [ "${#failures[@]}" -gt 0 ]; then
    echo "sanitize.sh: LeakSanitizer's tracer failed in ${#failures[@]} process(es) of the" \
        "suite, whose leak check therefore did not run:" >&2
    show_reports "${failures[@]}"
fi

# The leak check proper: a control run that must report its planted leak,
# then the check of every routine; up to three tries against tracer failures.
leak_run() {  # leak_run DIR [ARGS...]: one leakcheck.py run, its reports in DIR
    local dir="$1" rc=0
    shift
    rm -rf "$dir" "$dir.out"
    mkdir -p "$dir"
    ASAN_OPTIONS="$asan:leak_check_at_exit=0:log_path=$dir/asan" \
        UBSAN_OPTIONS="$ubsan:log_path=$dir/ubsan" \
        PYTHONPATH="$root/tests" "${sanitized[@]}" "$root/tools/leakcheck.py" "$@" \
        >"$dir.out" 2>&1 || rc=$?
    cat "$dir.out"
    sort_reports "$dir"
    return "$rc"
}
leak_checked=no
for attempt in 1 2 3; do
    rc=0
    leak_run "$reports/control" --plant 100 >/dev/null || rc=$?  # its output: control.out
    if [ -n "$(files_in "$reports/control/tool-failures")" ]; then
        echo "sanitize.sh: try $attempt: LeakSanitizer's tracer failed in the control run" >&2
        continue
    fi
    if [ "$rc" -ne 1 ] || ! grep -qs "ERROR: LeakSanitizer: detected memory leaks" \
        $(files_in "$reports/control"); then
        echo "sanitize.sh: FAILED: the control run did not report its planted leak" \
            "(status $rc); see $reports/control" >&2
        exit 1
    fi
    rc=0
    leak_run "$reports/leakcheck" || rc=$?
    if [ -n "$(files_in "$reports/leakcheck/tool-failures")" ]; then
        echo "sanitize.sh: try $attempt: LeakSanitizer's tracer failed in the leak check" >&2
        continue
    fi
    mapfile -t found < <(files_in "$reports/leakcheck")
    if [ "$rc" -ne 0 ] || [ "${#found[@]}" -gt 0 ]; then
        show_reports "${found[@]}"
        echo "sanitize.sh: FAILED: leakcheck.py (status $rc); see $reports/leakcheck" >&2
        exit 1
    fi
    leak_checked=yes
    break
done
rm -rf "$reports/control" "$reports/control.out"
if [ "$leak_checked" != yes ]; then
    echo "sanitize.sh: NO LEAK CHECK: LeakSanitizer's tracer fails on this machine;" \
        "ASan and UBSan found nothing, and valgrind.sh's memcheck is the leak check" >&2
    exit 0
fi
echo "sanitize.sh: no sanitizer report; leakcheck.py: no leak (its control found the planted one)"
