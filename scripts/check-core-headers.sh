#!/usr/bin/env bash
# The core folders speak to the system only through the ports: no OS, X11 or Qt header there.
set -euo pipefail
cd "$(dirname "$0")/.."
core=(src/app src/hud src/guard src/undo src/bulk src/stats src/ui src/update src/diag)
pattern='#\s*include\s*[<"](Q[A-Za-z]+|qt[a-z]*/|X11/|unistd\.h|sys/|fcntl\.h|signal\.h|pthread\.h|curl/|dlfcn\.h|execinfo\.h|spawn\.h|dirent\.h|poll\.h)'
found=$(grep -rnE "$pattern" "${core[@]}" 2>/dev/null || true)
found+=$(grep -rnE "$pattern" src/platform/*.h 2>/dev/null || true)
if [ -n "$found" ]; then
  echo "OS or toolkit headers in core code:"; echo "$found"; exit 1
fi
