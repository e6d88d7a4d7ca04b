#!/usr/bin/env bash
# Installs a built tree (default build/asan) into a throw-away prefix and validates what the menu
# and software centres read: the desktop entry and the AppStream description.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
id=$(sed -n 's/^MORVANE_BUNDLE_ID:STRING=//p' "$build/CMakeCache.txt")
entry="$prefix/share/applications/$id.desktop"
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
desktop-file-validate "$entry"
appstreamcli validate --no-net --explain "$metainfo"
# The menu starts the program by its installed path, which must be there and runnable.
exec_line=$(sed -n 's/^Exec=//p' "$entry")
if [ "$exec_line" != "$prefix/bin/morvane" ] || [ ! -x "$prefix/bin/morvane" ]; then
  echo "check-install: Exec=$exec_line does not name the installed program" >&2
  exit 1
fi
# An installed copy runs without its build folder.
if ldd "$prefix/bin/morvane" | grep 'not found'; then
  echo "check-install: the installed program misses a library" >&2
  exit 1
fi
for file in icons/hicolor/scalable/apps/morvane.svg icons/hicolor/48x48/apps/morvane.png \
  icons/hicolor/256x256/apps/morvane.png doc/morvane/README.md; do
  if [ ! -s "$prefix/share/$file" ]; then
    echo "check-install: $file is missing" >&2
    exit 1
  fi
done
echo "check-install: the installed entry, description and icons are valid"
