#!/usr/bin/env bash
# Builds the benchmarks (optimised, without the tests) and runs every one of them. Ten
# repetitions reported as mean, median and deviation unless the arguments, which go to every
# benchmark after these defaults, say otherwise (for example --benchmark_repetitions=1). It fails
# when a benchmark fails or reports an error.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset bench
cmake --build --preset bench
# A benchmark that cannot do its work reports an error and still exits 0: that fails this run.
failed=0
for bench in build/bench/bench/*Bench; do
  echo "== ${bench##*/}"
  out=$("$bench" --benchmark_repetitions=10 --benchmark_report_aggregates_only=true "$@" 2>&1) ||
    failed=1
  printf '%s\n' "$out"
  if grep -q 'ERROR OCCURRED' <<<"$out"; then failed=1; fi
done
exit "$failed"
