#!/usr/bin/env bash
# Builds the benchmarks (optimised, without the tests) and runs every one of them. Ten
# repetitions reported as mean, median and deviation unless the arguments, which go to every
# benchmark after these defaults, say otherwise (for example --benchmark_repetitions=1).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset bench
cmake --build --preset bench
for bench in build/bench/bench/*Bench; do
  echo "== ${bench##*/}"
  "$bench" --benchmark_repetitions=10 --benchmark_report_aggregates_only=true "$@"
done
