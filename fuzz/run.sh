#!/bin/sh
# make fuzz: every harness at once, each for SECONDS, from its kept corpus
# (fuzz/corpus/<name>/) and what earlier runs found (RUN_DIR/<name>/corpus/,
# where new inputs go; the kept corpus is never written). Prints inputs run
# and inputs per second per harness; a crash leaves its input in
# RUN_DIR/<name>/ and fails the run (keep it in fuzz/corpus/<name>/ once the
# firmware is mended). With JOBS above 1 each harness runs as that many
# processes (libFuzzer's fork mode), and the figures are their sums.
#   run.sh BUILD_DIR SOURCE_DIR SECONDS [JOBS]
#   run.sh --check SECONDS JOBS
# SECONDS and JOBS (make's FUZZ_SECONDS and FUZZ_JOBS) must be positive whole
# numbers: anything else gets one line on stderr and exit status 1, before a
# harness starts. --check does only that (make fuzz runs it before it builds).
set -u

# positive NAME WHAT VALUE: VALUE is a whole number above 0, or the run ends.
positive() {
    case $3 in
        "" | *[!0-9]*) ;;
        *[1-9]*) return 0 ;;
    esac
    echo "make fuzz: $1 wants a positive whole number of $2, not '$3'" >&2
    exit 1
}

# check SECONDS JOBS
check() {
    positive FUZZ_SECONDS seconds "$1"
    positive FUZZ_JOBS processes "$2"
}

if [ "${1:-}" = --check ]; then
    [ $# -eq 3 ] || { echo "usage: run.sh --check SECONDS JOBS" >&2; exit 1; }
    check "$2" "$3"
    exit 0
fi
[ $# -ge 3 ] && [ $# -le 4 ] || { echo "usage: run.sh BUILD_DIR SOURCE_DIR SECONDS [JOBS]" >&2; exit 1; }
build=$1 src=$2 seconds=$3 jobs=${4:-1}
check "$seconds" "$jobs"
fork=""
[ "$jobs" -gt 1 ] && fork="-fork=$jobs"
run=$build/run
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

names=""
for exe in "$build"/*_fuzz; do
    [ -x "$exe" ] || continue
    name=$(basename "$exe" _fuzz)
    names="$names $name"
    mkdir -p "$run/$name/corpus"
    rm -f "$run/$name/log"
    echo "fuzzing $name for $seconds s"
    "$exe" $fork -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$run/$name/" "$run/$name/corpus" "$src/fuzz/corpus/$name" \
        >"$run/$name/log" 2>&1 &
done
wait

status=0
printf '%-10s %14s %12s  %s\n' harness "inputs run" inputs/s result
for name in $names; do
    log=$run/$name/log
    if [ -n "$fork" ]; then
        # The last progress line of the fork mode: "#RUNS: ... time: Ns ...".
        last=$(grep '^#[0-9]*: cov:' "$log" | tail -n 1)
        runs=$(echo "$last" | sed -n 's/^#\([0-9]*\):.*/\1/p')
        took=$(echo "$last" | sed -n 's/.* time: \([0-9]*\)s.*/\1/p')
        rate=""
        [ -n "$runs" ] && [ -n "$took" ] && [ "$took" -gt 0 ] && rate=$((runs / took))
    else
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    fi
    crash=$(ls "$run/$name"/crash-* "$run/$name"/leak-* "$run/$name"/timeout-* \
               "$run/$name"/oom-* 2>/dev/null | head -n 1)
    if [ -n "$crash" ]; then
        result="FAILED: $crash (log $log)"
        status=1
    elif [ -z "$runs" ]; then
        result="FAILED: no final statistics (log $log)"
        status=1
    else
        result=ok
    fi
    printf '%-10s %14s %12s  %s\n' "$name" "${runs:--}" "${rate:--}" "$result"
done
exit $status
