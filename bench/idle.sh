#!/usr/bin/env bash
# Idle cost of the resident program beside a bare Qt tray application (an icon and a menu),
# both on one private Xvfb + openbox + trayer desktop: the time from start to the tray icon,
# then CPU time, context switches (per thread) and resident memory over an idle stretch with no
# window open. Both come from the bench build, which compiles them with the same optimised
# options and no sanitizers.
#
#   bench/idle.sh [idle seconds, default 60] [--strace]
#
# --strace afterwards counts each program's system calls for 10 s (strace -f -c), to show what
# wakes it; it slows the programs while it watches, so it runs after the measurement.
# No pipefail: the queries below stop reading (grep -q) as soon as they have their answer.
set -eu
cd "$(dirname "$0")/.."

idle=60
trace=0
for argument in "$@"; do
  case "$argument" in
    --strace) trace=1 ;;
    *[!0-9]* | "") echo "usage: bench/idle.sh [idle seconds] [--strace]" >&2; exit 2 ;;
    *) idle=$argument ;;
  esac
done
for tool in Xvfb openbox trayer xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh --desktop)" >&2; exit 2; }
done

cmake --preset bench >/dev/null
cmake --build --preset bench --target morvane minimal_tray >/dev/null
program=build/bench/src/morvane
minimal=build/bench/bench/minimal_tray

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-idle-XXXXXX")
started=()
cleanup() {
  # Only what this script started, the last started first.
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    kill "${started[$i]}" 2>/dev/null || true
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home/.config/morvane" "$work/tmp"
mkdir -m 700 "$work/runtime"
# Consent was given at an earlier start, so a start at login opens no window.
echo '{"consentVersion": 1}' >"$work/home/.config/morvane/preferences.json"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
export TMPDIR="$work/tmp" LANG=C.UTF-8 QT_QPA_PLATFORM=xcb MORVANE_SERVER_URL=
# No session bus: the tray is the XEmbed one, and nothing of this machine's session answers.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Polls a command every 10 ms until it succeeds, for at most 10 s.
await() {
  local what=$1; shift
  for _ in $(seq 1000); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.01
  done
  echo "gave up waiting until $what" >&2
  exit 1
}

# -displayfd: the server takes the first free display itself and writes its number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
started+=($!)
await "Xvfb serves" grep -q . "$work/display"
export DISPLAY=":$(head -1 "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
started+=($!)
await "openbox runs" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
trayer --edge top --align right --widthtype pixel --width 200 --height 32 >"$work/trayer.log" 2>&1 &
started+=($!)
trayer_pid=$!
panel_of_trayer() {
  xwininfo -root -tree | awk '/\("panel" "trayer"\)/ { print $1; exit }'
}
await "trayer shows its panel" sh -c "xwininfo -root -tree | grep -q '(\"panel\" \"trayer\")'"
panel=$(panel_of_trayer)

# Whether a window of the process is embedded in trayer's panel.
embedded() {
  local pid=$1 window
  for window in $(xwininfo -tree -id "$panel" | awk '$1 ~ /^0x/ { print $1 }'); do
    xprop -id "$window" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$" && return 0
  done
  return 1
}

# Starts a program and sets started_pid and tray_ms: the milliseconds until its icon was embedded.
start_until_tray() {
  local log=$1; shift
  local t0
  t0=$(now_ms)
  "$@" >"$log" 2>&1 &
  started_pid=$!
  started+=("$started_pid")
  for _ in $(seq 2000); do
    if embedded "$started_pid"; then
      tray_ms=$(($(now_ms) - t0))
      return 0
    fi
    if ! kill -0 "$started_pid" 2>/dev/null; then
      echo "$* ended before its icon was shown:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.005
  done
  echo "$* showed no tray icon within 10 s" >&2
  exit 1
}

# Both are started the same way: one at a time, so neither slows the other's start.
start_until_tray "$work/minimal.log" "$minimal"
minimal_pid=$started_pid minimal_tray_ms=$tray_ms
start_until_tray "$work/morvane.log" "$program" --autostart
program_pid=$started_pid program_tray_ms=$tray_ms

# Windows of the process that can be seen, apart from its tray icon.
shown_windows() {
  local pid=$1 window count=0
  for window in $(xwininfo -root -tree | awk '$1 ~ /^0x/ { print $1 }'); do
    xprop -id "$window" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$" || continue
    xwininfo -id "$window" | grep -q "Map State: IsViewable" || continue
    xwininfo -tree -id "$panel" | grep -q "^ *$window " && continue
    count=$((count + 1))
  done
  echo "$count"
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Time on a CPU in nanoseconds, summed over the threads (the scheduler's own count: finer than
# the ticks above, which an idle program hardly ever reaches).
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { print s + 0 }'; }
# "<tid> <name> <voluntary + involuntary>" for every thread, sorted by tid.
thread_switches() {
  local task
  for task in /proc/"$1"/task/*; do
    awk -v tid="${task##*/}" '
      /^Name:/ { name = substr($0, 7); gsub(/[ \t]+/, "_", name) }
      /^voluntary_ctxt_switches:/ { v = $2 }
      /^nonvoluntary_ctxt_switches:/ { n = $2 }
      END { print tid, name, v + n }' "$task/status"
  done | sort
}
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# Most of a Qt program's resident memory is library code shared with other programs; the
# private part is what it costs on its own.
rollup_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/smaps_rollup"; }

sleep 2 # the start's own work is over
minimal_cpu0=$(cpu_ticks "$minimal_pid") minimal_ns0=$(cpu_ns "$minimal_pid")
thread_switches "$minimal_pid" >"$work/minimal.switches0"
program_cpu0=$(cpu_ticks "$program_pid") program_ns0=$(cpu_ns "$program_pid")
thread_switches "$program_pid" >"$work/program.switches0"
echo "idling for $idle s (display $DISPLAY)..." >&2
sleep "$idle"
ticks_per_second=$(getconf CLK_TCK)

# Sets <name>_cpu_s, <name>_cpu_pct, <name>_rss and <name>_main (the main thread's switches)
# and prints the figures of one program.
report() {
  local name=$1 pid=$2 cpu0=$3 ns0=$4 tray_ms=$5
  local cpu1 cpu_s cpu_pct rss total run_ms
  cpu1=$(cpu_ticks "$pid")
  run_ms=$(awk -v a="$ns0" -v b="$(cpu_ns "$pid")" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
  thread_switches "$pid" >"$work/$name.switches1"
  # Threads that ended during the stretch take their counts with them; new ones count whole.
  join -a 2 -o 2.1,2.2,2.3,1.3 -e 0 "$work/$name.switches0" "$work/$name.switches1" |
    awk '{ print $1, $2, $3 - $4 }' >"$work/$name.delta"
  total=$(awk '{ s += $3 } END { print s + 0 }' "$work/$name.delta")
  cpu_s=$(awk -v a="$cpu0" -v b="$cpu1" -v t="$ticks_per_second" 'BEGIN { printf "%.2f", (b - a) / t }')
  cpu_pct=$(awk -v s="$cpu_s" -v d="$idle" 'BEGIN { printf "%.4f", 100 * s / d }')
  rss=$(rss_kb "$pid")
  echo "$name (pid $pid)"
  echo "  start to tray icon:  $tray_ms ms"
  echo "  CPU time:            $cpu_s s in $idle s ($cpu_pct %), utime+stime in 1/$ticks_per_second s"
  echo "  on a CPU:            $run_ms ms in $idle s ($(awk -v m="$run_ms" -v d="$idle" 'BEGIN { printf "%.4f", m / 10 / d }') %), the scheduler's count"
  echo "  context switches:    $total (all threads, voluntary + involuntary)"
  echo "  resident memory:     $((rss / 1024)) MB ($rss kB; proportional $(rollup_kb "$pid" Pss) kB, private $(rollup_kb "$pid" Anonymous) kB)"
  echo "  windows shown:       $(shown_windows "$pid")"
  echo "  per thread:"
  awk '{ printf "    %-8s %-20s %d\n", $1, $2, $3 }' "$work/$name.delta"
  printf -v "${name}_cpu_s" '%s' "$cpu_s"
  printf -v "${name}_cpu_pct" '%s' "$cpu_pct"
  printf -v "${name}_run_ms" '%s' "$run_ms"
  printf -v "${name}_rss" '%s' "$rss"
  printf -v "${name}_private" '%s' "$(rollup_kb "$pid" Anonymous)"
  printf -v "${name}_main" '%s' "$(awk -v tid="$pid" '$1 == tid { print $3 }' "$work/$name.delta")"
}

report minimal "$minimal_pid" "$minimal_cpu0" "$minimal_ns0" "$minimal_tray_ms"
report program "$program_pid" "$program_cpu0" "$program_ns0" "$program_tray_ms"

steady=3 # pollSteadySec
echo "goals"
awk -v p="$program_run_ms" -v m="$minimal_run_ms" -v d="$idle" 'BEGIN {
  if (m > 0)
    printf "  idle CPU vs the minimal app:   %.2fx (%.1f ms / %.1f ms on a CPU; goal at most 1.2x)\n", p / m, p, m
  else
    printf "  idle CPU vs the minimal app:   the minimal app was not on a CPU at all (%.1f ms for the program)\n", p
  printf "  idle CPU absolute:             %.4f %% (goal under 0.1 %%)\n", p / 10 / d
}'
awk -v s="$program_main" -v d="$idle" -v p="$steady" 'BEGIN {
  printf "  main-thread wake-ups per %d s:  %.2f (goal at most 1 in steady polling)\n", p, s * p / d
}'
echo "  resident memory over minimal:  $(((program_rss - minimal_rss) / 1024)) MB (goal within 15 MB; private memory $(((program_private - minimal_private) / 1024)) MB more)"
echo "  start to tray icon:            $program_tray_ms ms (goal under 300 ms)"

if [ "$trace" -eq 1 ] && command -v strace >/dev/null; then
  for name in minimal program; do
    pid_var="${name}_pid"
    echo "system calls of $name over 10 s (strace -f -c):"
    timeout -s INT 10 strace -f -c -p "${!pid_var}" 2>&1 | head -25 || true
  done
fi
