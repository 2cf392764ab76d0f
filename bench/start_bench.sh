#!/usr/bin/env bash
# Time from the program's start to its start window on the screen (the map
# of its first window) on Xvfb, against xmessage(1) showing a window in the
# same run. With a second build folder, both programs are timed turn about
# and compared with each other too.
#
#   bench/start_bench.sh [build-dir [other-build-dir]]   (default: build)
#   RUNS=N: starts of each (default 30); the median counts.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
builds=("${1:-$here/../build}")
[ -z "${2:-}" ] || builds+=("$2")
runs="${RUNS:-30}"
timer="${builds[0]}/bench/start_time"
for b in "${builds[@]}"; do
  [ -x "$b/lumaroll" ] || { echo "start_bench: $b/lumaroll is missing; build it first" >&2; exit 2; }
done
[ -x "$timer" ] || { echo "start_bench: $timer is missing; build the target start_time first" >&2; exit 2; }
command -v xmessage >/dev/null || { echo "start_bench: xmessage is missing (x11-utils)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/lumaroll-start-XXXXXX")"
xvfb=""
cleanup() {
  [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
until grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; do sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"
export XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=0

# Each program in a folder of its own, with nothing to scan.
for i in "${!builds[@]}"; do
  mkdir -p "$work/p$i"
  cp "${builds[$i]}/lumaroll" "$work/p$i/lumaroll"
done

declare -A times
for ((r = 0; r < runs; r++)); do
  times[xmessage]+="$("$timer" /usr/bin/xmessage -timeout 5 start 2>/dev/null) "
  for i in "${!builds[@]}"; do times[$i]+="$("$timer" "$work/p$i/lumaroll" 2>/dev/null) "; done
done
# The median, and the best start (a busy machine only ever slows one down).
median() { printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
best() { printf '%s\n' $1 | sort -g | head -n1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
ref=$(median "${times[xmessage]}") refbest=$(best "${times[xmessage]}")
printf 'start_bench: %d starts each to the first window on screen (median, best)\n' "$runs"
printf '  xmessage: %.4f s, %.4f s\n' "$ref" "$refbest"
declare -a meds bests
for i in "${!builds[@]}"; do
  meds[$i]=$(median "${times[$i]}") bests[$i]=$(best "${times[$i]}")
  printf '  %s: %.4f s, %.4f s; ratio to xmessage %s, %s\n' "${builds[$i]}" "${meds[$i]}" "${bests[$i]}" \
    "$(ratio "${meds[$i]}" "$ref")" "$(ratio "${bests[$i]}" "$refbest")"
done
if [ "${#builds[@]}" -eq 2 ]; then
  printf '  %s against %s: ratio %s (median), %s (best)\n' "${builds[1]}" "${builds[0]}" \
    "$(ratio "${meds[1]}" "${meds[0]}")" "$(ratio "${bests[1]}" "${bests[0]}")"
fi
