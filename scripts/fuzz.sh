#!/bin/sh
# Runs the script fuzzer as JOBS instances side by side, each with its own seed and log, RUNS
# inputs in all. They share the build's corpus folder, so each starts from what the others
# had found when it began. Exits non-zero if any instance reports a finding.
#   usage: scripts/fuzz.sh BUILD_DIR RUNS JOBS
set -u
build=$1
runs=$2
jobs=$3
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=1
here=$(cd "$(dirname "$0")/.." && pwd)
fuzzer="$build/tests/fuzz/script_fuzzer"
each=$(( (runs + jobs - 1) / jobs ))
mkdir -p "$build/corpus"

pids=""
job=1
while [ "$job" -le "$jobs" ]; do
    log="$build/fuzz-$job.log"
    "$fuzzer" -runs="$each" -seed="$job" -max_len=2048 -timeout=10 \
        -dict="$here/tests/fuzz/script.dict" -print_final_stats=1 \
        -artifact_prefix="$build/finding-$job-" \
        "$build/corpus" "$here/tests/fuzz/corpus" >"$log" 2>&1 &
    pids="$pids $!"
    echo "fuzz: instance $job, $each inputs, log $log"
    job=$((job + 1))
done

status=0
job=1
for pid in $pids; do
    if ! wait "$pid"; then
        echo "fuzz: instance $job FAILED; the end of $build/fuzz-$job.log:"
        tail -n 30 "$build/fuzz-$job.log"
        status=1
    fi
    job=$((job + 1))
done

total=0
job=1
while [ "$job" -le "$jobs" ]; do
    done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-$job.log" | tail -n 1)
    echo "fuzz: instance $job ran ${done_runs:-?} inputs"
    total=$((total + ${done_runs:-0}))
    job=$((job + 1))
done
echo "fuzz: $total inputs in all, $([ "$status" -eq 0 ] && echo "no finding" || echo "a failure above")"
exit "$status"
