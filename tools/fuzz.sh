#!/usr/bin/env bash
# Build the libFuzzer target over the core (build/fuzz, clang, ASan+UBSan)
# and run one bounded session on a scratch copy of fuzz/corpus.
#
#   tools/fuzz.sh [SECONDS]       default 60
#
# Fails on any finding: a crash, a sanitizer report, a broken invariant of
# fuzz_core.cpp, or an input that runs longer than the per-input
# limit (QUELM_FUZZ_TIMEOUT seconds, default 2: truear's pass budget takes
# about a tenth of a second at worst).  The reproducer is then left in
# build/fuzz/session/artifacts/ (QUELM_FUZZ_SESSION names another scratch
# directory).  QUELM_FUZZ_JOBS=N runs N workers (-fork).
# Prints the executions and libFuzzer's coverage figures (cov: edges,
# ft: features) at the end.
# Leak detection is off: the core allocates nothing, so the leak checks are
# those of the modules (sanitize.sh, valgrind.sh), and LeakSanitizer's tracer
# fails on some machines, which libFuzzer would report as a crash.
set -euo pipefail

cd "$(dirname "$0")/.."
seconds="${1:-60}"
timeout="${QUELM_FUZZ_TIMEOUT:-2}"
jobs="${QUELM_FUZZ_JOBS:-1}"
build=build/fuzz

find_clang() {
    local c
    for c in "${CXX:-}" clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 \
        clang++-14; do
        if [ -n "$c" ] && command -v "$c" >/dev/null 2>&1 &&
            "$c" --version 2>/dev/null | grep -q clang; then
            command -v "$c"
            return 0
        fi
    done
    return 1
}
clangxx="$(find_clang)" || {
    echo "fuzz.sh: no clang++ found (Debian: apt-get install clang libclang-rt-14-dev)" >&2
    exit 2
}

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
config=(-DQUELM_BUILD_QUELM3=OFF -DQUELM_LEGACY=OFF -DQUELM_FUZZ=ON)
if [ ! -f "$build/CMakeCache.txt" ]; then
    config+=("${generator[@]}" -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
mkdir -p "$build"
cmake -S . -B "$build" "${config[@]}" >"$build/configure.log" 2>&1 || {
    cat "$build/configure.log" >&2
    exit 2
}
cmake --build "$build" --target fuzz_core

session="${QUELM_FUZZ_SESSION:-$build/session}"
rm -rf "$session"
mkdir -p "$session/corpus" "$session/artifacts"
cp fuzz/corpus/* "$session/corpus/"
log="$session/fuzz.log"

extra=()
if [ "$jobs" -gt 1 ]; then extra=(-fork="$jobs"); fi

echo "fuzz.sh: fuzzing for ${seconds}s (timeout ${timeout}s per input, ${jobs} job(s))"
status=0
# Slow inputs (truear's long iterations) get less of the fuzzer's attention.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    "$build/fuzz_core" "$session/corpus" -detect_leaks=0 -dict=fuzz/dict \
    -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 -max_len=64 \
    -entropic_scale_per_exec_time=1 -print_final_stats=1 -artifact_prefix="$session/artifacts/" "${extra[@]}" \
    >"$log" 2>&1 || status=$?

execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' |
    tail -1 || true)"
if [ -z "$execs" ]; then
    execs="$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)"
fi
coverage="$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)"
corpus="$(find "$session/corpus" -type f | wc -l)"
echo "fuzz.sh: ${execs:-?} executions, ${coverage:-no coverage line}, corpus ${corpus} inputs"

findings='ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error:|quelm fuzz:'
if [ "$status" -ne 0 ] || grep -qE "$findings" "$log"; then
    echo "fuzz.sh: FINDING (exit status $status); the end of $log:" >&2
    tail -n 40 "$log" >&2
    ls -l "$session/artifacts" >&2 || true
    exit 1
fi
echo "fuzz.sh: no finding"
