#!/bin/sh
# One harness under ctest: every input of its kept corpus, then a bounded
# number of new inputs from a fixed seed. New inputs go to a scratch
# directory, never into the kept corpus.
#   check.sh HARNESS CORPUS_DIR WORK_DIR NEW_RUNS
set -eu
harness=$1 corpus=$2 work=$3 runs=$4
[ -d "$corpus" ] || { echo "no corpus directory $corpus"; exit 1; }
rm -rf "$work"
mkdir -p "$work/new" "$work/crash"
kept=$(find "$corpus" -type f | wc -l)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
exec "$harness" -seed=1 -runs=$((kept + runs)) -timeout=20 -print_final_stats=1 \
     -artifact_prefix="$work/crash/" "$work/new" "$corpus"
