#!/usr/bin/env bash
# Builds the program and runs it; extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target morvane
exec build/release/src/morvane "$@"
