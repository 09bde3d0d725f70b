#!/usr/bin/env bash
# Runs one label of tests many times in a row, each run whole and in parallel as `make test`
# runs it, and stops at the first run that fails: a flaky test shows itself before it lands.
#
#   scripts/test_repeat.sh BUILD_DIR LABEL RUNS [JOBS]
#
# LABEL is a CTest label (web, e2e, install, package, pump, ...); "all" runs every test of
# the build. Exit status 0 when every run passed, 1 at the first failing run, 2 on bad use.
set -euo pipefail

if [[ $# -lt 3 || $# -gt 4 ]]; then
  echo "usage: $0 BUILD_DIR LABEL RUNS [JOBS]" >&2
  exit 2
fi
build=$1 label=$2 runs=$3 jobs=${4:-$(nproc 2>/dev/null || echo 2)}
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "test-repeat: RUNS must be a whole number from 1, got '$runs'" >&2
  exit 2
fi
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "test-repeat: JOBS must be a whole number from 1, got '$jobs'" >&2
  exit 2
fi
if [[ ! -f $build/CTestTestfile.cmake ]]; then
  echo "test-repeat: no tests in '$build' (make build configures and builds them)" >&2
  exit 2
fi

select=()
[[ $label == all ]] || select=(-L "^${label}\$")
cd "$build"
count=$(ctest -N "${select[@]}" | sed -n 's/^Total Tests: \([0-9]*\)$/\1/p')
if [[ -z $count || $count -eq 0 ]]; then
  echo "test-repeat: no test has the label '$label'" >&2
  exit 2
fi

echo "test-repeat: $count tests labelled '$label', $runs runs, $jobs at a time"
start=$SECONDS
for ((run = 1; run <= runs; run++)); do
  log=$(mktemp)
  if ctest "${select[@]}" -j"$jobs" --output-on-failure >"$log" 2>&1; then
    echo "run $run/$runs: passed ($((SECONDS - start)) s so far)"
    rm -f "$log"
  else
    cat "$log"
    rm -f "$log"
    echo "test-repeat: run $run of $runs FAILED; $((run - 1)) passed before it" >&2
    exit 1
  fi
done
echo "test-repeat: all $runs runs of '$label' passed in $((SECONDS - start)) s"
