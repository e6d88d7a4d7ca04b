#!/usr/bin/env bash
# Builds every test with AddressSanitizer + UBSan (warnings are errors) and runs the whole suite,
# the real-desktop tests (label "desktop": private Xvfb, openbox, trayer) included.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --desktop
scripts/check-core-headers.sh
scripts/check-format.sh
cmake --preset asan
cmake --build --preset asan
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
ctest --preset asan -j "$jobs"
