#!/usr/bin/env bash
# Builds every test with ThreadSanitizer and runs the whole suite, the race probes included.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset tsan
cmake --build --preset tsan
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
ctest --preset tsan -j "$jobs"
