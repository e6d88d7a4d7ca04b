#!/usr/bin/env bash
# Pictures of every window of the program, light and dark, at scale 1 and 2, on a private
# desktop (Xvfb + openbox, the real fonts and frames): scripts/shots.sh [folder]
# (default build/shots). Needs the tools of scripts/install-deps.sh --desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-build/shots}")"
cmake --preset asan >/dev/null
cmake --build --preset asan -j 5 --target window_shots
tool="$PWD/build/asan/tests/window_shots"

session="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$session"
}
trap cleanup EXIT

# A display number of our own: the first free one from 90 on.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1600x1200x24 -nolisten tcp >"$session/Xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  DISPLAY=":$display" xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
export DISPLAY=":$display"
# No desktop named and no desktop services, as on a bare window manager.
unset XDG_CURRENT_DESKTOP QT_QPA_PLATFORMTHEME DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR="$session/runtime" XDG_CONFIG_HOME="$session/config"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
openbox >"$session/openbox.log" 2>&1 &
pids+=($!)
sleep 1

for scale in 1 2; do
  mkdir -p "$out/scale$scale"
  QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$tool" "$out/scale$scale"
done
