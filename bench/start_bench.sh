#!/usr/bin/env bash
# Time from the program's start to its start window on the screen (the map
# of its first window) on Xvfb, against xmessage(1) showing a window in the
# same run. Each program is a build folder (its lumaroll) or a program file
# (the portable one); with two, both are timed turn about and compared with
# each other too.
#
#   bench/start_bench.sh [program [other-program]]   (default: build)
#   RUNS=N: starts of each (default 30); the median counts.
#   SHARE_DELAY_US=N: each start from a fresh mount of latencyfs whose every
#   request answers after N µs (a share with round trips; nothing cached).
#   ROOTFS=DIR (as root): program files start in that Debian system, one of
#   tests/program/rootfs.sh (Debian 13's ICU is not the program's, so its
#   copy is unpacked), each time in a fresh chroot (chroot_run.sh) and timed
#   there; build folders start here.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
programs=("${1:-$here/../build}")
[ -z "${2:-}" ] || programs+=("$2")
runs="${RUNS:-30}"
delay="${SHARE_DELAY_US:-}"
timer="$here/../build/bench/start_time"
latencyfs="$here/../build/tests/share/latencyfs"
rootfs="${ROOTFS:-}"
declare -A inroot
for i in "${!programs[@]}"; do
  if [ -d "${programs[$i]}" ]; then programs[$i]="${programs[$i]}/lumaroll"; elif [ -n "$rootfs" ]; then inroot[$i]=1; fi
  [ -x "${programs[$i]}" ] || { echo "start_bench: ${programs[$i]} is missing; build it first" >&2; exit 2; }
done
[ -x "$timer" ] || { echo "start_bench: $timer is missing; build the target start_time first" >&2; exit 2; }
[ -z "$delay" ] || [ -x "$latencyfs" ] || { echo "start_bench: $latencyfs is missing; build the target latencyfs first" >&2; exit 2; }
command -v xmessage >/dev/null || { echo "start_bench: xmessage is missing (x11-utils)" >&2; exit 2; }
[ -z "$rootfs" ] || [ -z "$delay" ] || { echo "start_bench: ROOTFS and SHARE_DELAY_US cannot go together" >&2; exit 2; }
[ -z "$rootfs" ] || [ "$(id -u)" -eq 0 ] || { echo "start_bench: ROOTFS needs root" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/lumaroll-start-XXXXXX")"
xvfb="" share="" scratch=""
cleanup() {
  [ -z "$share" ] || { fusermount3 -u -z "$work/mnt"; kill "$share" 2>/dev/null; wait "$share" 2>/dev/null; }
  [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }
  rm -rf "$work" ${scratch:+"$scratch"}
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
until grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; do sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"
export XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=0

# Each program in a folder of its own, with nothing to scan.
for i in "${!programs[@]}"; do
  mkdir -p "$work/p$i"
  cp "${programs[$i]}" "$work/p$i/lumaroll"
done

# In the other system the timer runs there too, started by a script beside
# the program, so that making the chroot is not timed.
if [ -n "$rootfs" ]; then
  scratch="$(mktemp -d "${TMPDIR:-/tmp}/lumaroll-start-root-XXXXXX")"
  cp "$timer" "$work/start_time"
fi
# start_of I: one start of program I, from the share where there is one, in
# the other system where it goes there.
start_of() {
  if [ -n "${inroot[$1]:-}" ]; then
    printf '#!/bin/sh\nexec "%s" "%s" >"%s" 2>/dev/null\n' "$work/start_time" "$work/p$1/lumaroll" "$work/time" >"$work/timed.sh"
    chmod 755 "$work/timed.sh"
    unshare --mount --propagation private bash "$here/../tests/program/chroot_run.sh" "$rootfs" "$scratch" "$work" \
      rw runtime "$work/left" "$work/timed.sh" >/dev/null 2>&1
    cat "$work/time"
    return
  fi
  [ -n "$delay" ] || { "$timer" "$work/p$1/lumaroll" 2>/dev/null; return; }
  mkdir -p "$work/mnt"
  "$latencyfs" "$work/p$1" "$work/mnt" --delay-us "$delay" >/dev/null 2>&1 &
  share=$!
  until mountpoint -q "$work/mnt"; do sleep 0.01; done
  "$timer" "$work/mnt/lumaroll" 2>/dev/null
  # Now and then the mount is busy for a moment after the program ended.
  local tries=0
  until fusermount3 -u "$work/mnt" 2>/dev/null; do
    [ $((tries += 1)) -lt 500 ] || { fusermount3 -u -z "$work/mnt"; break; }
    sleep 0.01
  done
  wait "$share" 2>/dev/null
  share=""
}

declare -A times
for ((r = 0; r < runs; r++)); do
  times[xmessage]+="$("$timer" /usr/bin/xmessage -timeout 5 start 2>/dev/null) "
  for i in "${!programs[@]}"; do
    t=$(start_of "$i")
    [ -n "$t" ] || { echo "start_bench: ${programs[$i]} showed no window" >&2; exit 1; }
    times[$i]+="$t "
  done
done
# Best, median and worst of each (a busy machine only ever slows one down).
median() { printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
best() { printf '%s\n' $1 | sort -g | head -n1; }
worst() { printf '%s\n' $1 | sort -g | tail -n1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
ref=$(median "${times[xmessage]}") refbest=$(best "${times[xmessage]}")
printf 'start_bench: %d starts each to the first window on screen (best, median, worst)%s%s\n' "$runs" \
  "${delay:+, from a share answering after $delay µs}" "${rootfs:+, program files in $rootfs}"
printf '  xmessage: %.4f, %.4f, %.4f s\n' "$refbest" "$ref" "$(worst "${times[xmessage]}")"
declare -a meds bests
for i in "${!programs[@]}"; do
  meds[$i]=$(median "${times[$i]}") bests[$i]=$(best "${times[$i]}")
  printf '  %s: %.4f, %.4f, %.4f s; median ratio to xmessage %s\n' "${programs[$i]}" "${bests[$i]}" "${meds[$i]}" \
    "$(worst "${times[$i]}")" "$(ratio "${meds[$i]}" "$ref")"
done
if [ "${#programs[@]}" -eq 2 ]; then
  printf '  %s later than %s: %.4f s (median), %.4f s (best)\n' "${programs[1]}" "${programs[0]}" \
    "$(awk -v a="${meds[1]}" -v b="${meds[0]}" 'BEGIN { print a - b }')" \
    "$(awk -v a="${bests[1]}" -v b="${bests[0]}" 'BEGIN { print a - b }')"
fi
