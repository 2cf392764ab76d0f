#!/usr/bin/env bash
# A held arrow key over a folder of 24-megapixel photos (6000 x 4000 JPEGs
# of about 9 MB carrying an Adobe RGB profile, as cameras write them), on
# the whole program on Xvfb at 1920 x 1080, as a user starts it. For each
# run and each program, turn about, one start of the program in the folder;
# then, each after 1.5 s on the picture before:
#  - one step (Right, then Left back) after a pause, and 10 with none
#    (each press as soon as the picture before is painted);
#  - Right held at 25 and at 50 presses a second, for 1 s and for 5 s, and
#    Left held as long back.
# Reported, best, median and worst over the runs: the time from the last
# press to the last picture painted, how many pictures were shown on the
# way, and how far behind the keys the picture on display was while they
# were held (at each press, the presses not shown yet, the new one
# included), over the whole run and from 0.5 s on, once the look-ahead
# has seen the pace of the keys. hold_keys presses the keys through XTest and watches the
# titles and paints with XDamage.
#
#   bench/hold_bench.sh [program...]      (default: build/lumaroll; several
#                                          are timed turn about, e.g. a build
#                                          of main beside yours)
#   RUNS=N (default 10), CORES=0,1 (taskset: the program held to those
#   cores), PROFILE=file.icc or PROFILE= (none), KEEP=dir (keep each run's
#   events there), SOAK=1 (then 1,000 steps more: Right and Left held for
#   250 presses each at 50 a second, and 250 single steps each way with no
#   pause; the program's resident memory before and after)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build"
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$build/lumaroll")
runs="${RUNS:-10}"
cores="${CORES:-}"
soak="${SOAK:-0}"
profile="${PROFILE-/usr/share/color/icc/colord/AdobeRGB1998.icc}"
maker="$build/bench/viewer_bench"
keys="$build/bench/hold_keys"
waiter="$build/tools/wait_window/wait_window"
photos=260   # room for 250 steps one way
for p in "${programs[@]}"; do
  [ -x "$p" ] || { echo "hold_bench: $p is missing; build it first" >&2; exit 2; }
done
for t in "$maker" "$keys" "$waiter"; do
  [ -x "$t" ] || { echo "hold_bench: $t is missing; make build (hold_keys needs libxcb-xtest0-dev and libxcb-damage0-dev)" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "hold_bench: Xvfb is missing" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/lumaroll-hold-XXXXXX")"
xvfb="" prog=""
cleanup() {
  [ -z "$prog" ] || { kill "$prog" 2>/dev/null; wait "$prog" 2>/dev/null || true; }
  [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" "$work/tree" "$work/made" "$work/events"
chmod 700 "$XDG_RUNTIME_DIR"

# Ten different photos, each under 26 names in the folder (hard links: the
# same bytes, but every name is a file of its own to the program).
for i in $(seq 0 9); do
  QT_QPA_PLATFORM=offscreen "$maker" make "$work/made/$i.jpg" 6000 4000 "$((i + 1))" $profile &
done
wait
for ((n = 0; n < photos; n++)); do
  ln "$work/made/$((n % 10)).jpg" "$(printf '%s/tree/f%04d.jpg' "$work" "$n")"
done
echo "hold_bench: $photos photos of 6000 x 4000 ($(du -k "$work/made/0.jpg" | cut -f1) KiB each," \
  "profile ${profile:-none}), screen 1920 x 1080${cores:+, the program on cores $cores}"

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
until grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; do sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"

# The scenarios: name, key, presses a second (0: each as soon as the
# picture before is painted), presses.
scenarios=(
  "pause Right 1 1" "pause Left 1 1"
  "nopause Right 0 10" "nopause Left 0 10"
  "25x1s Right 25 25" "25x1s Left 25 25"
  "50x1s Right 50 50" "50x1s Left 50 50"
  "25x5s Right 25 125" "25x5s Left 25 125"
  "50x5s Right 50 250" "50x5s Left 50 250"
)

# ended WHAT: a scenario the program did not live through, with how it
# ended; the rest of its session is left out.
ended() {
  local status=0
  kill -0 "$prog" 2>/dev/null && kill "$prog" 2>/dev/null
  wait "$prog" 2>/dev/null || status=$?
  prog=""
  echo "run $run, program $((p + 1)): the viewer went away in $1 (the program's status $status)" | tee -a "$work/failures" >&2
  tail -5 "$work/program.log" >&2
}

# One start of program $2, every scenario in turn; the events of each go
# to $work/events/<run>.<program>.<scenario>.<key>.
session() {
  local run=$1 p=$2 exe=${programs[$2]}
  cp "$exe" "$work/tree/lumaroll"
  if [ -n "$cores" ]; then
    taskset -c "$cores" env QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=0 "$work/tree/lumaroll" >"$work/program.log" 2>&1 &
  else
    QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=0 "$work/tree/lumaroll" >"$work/program.log" 2>&1 &
  fi
  prog=$!
  local wid
  wid=$("$waiter" ' - dargestellt: ' 60 "$prog") || { echo "hold_bench: no viewer" >&2; cat "$work/program.log" >&2; exit 1; }
  for s in "${scenarios[@]}"; do
    read -r name key rate count <<<"$s"
    sleep 1.5
    if ! "$keys" "$wid" "$key" "$rate" "$count" >"$work/events/$run.$p.$name.$key"; then
      mv "$work/events/$run.$p.$name.$key" "$work/events/$run.$p.$name.$key.failed"
      ended "$name $key"
      return
    fi
  done
  if [ "$soak" = 1 ]; then
    local before after s
    sleep 1.5
    before=$(awk '/^VmRSS:/ { print $2 }' "/proc/$prog/status")
    for s in "Right 50 250" "Left 50 250" "Right 0 250" "Left 0 250"; do
      "$keys" "$wid" $s >/dev/null || { ended "the soak ($s)"; return; }
    done
    sleep 1.5
    after=$(awk '/^VmRSS:/ { print $2 }' "/proc/$prog/status")
    echo "$before $after" >"$work/events/$run.$p.soak"
  fi
  kill "$prog" 2>/dev/null
  wait "$prog" 2>/dev/null || true
  prog=""
}

for ((run = 1; run <= runs; run++)); do
  for p in "${!programs[@]}"; do session "$run" "$p"; done
done
[ -z "${KEEP:-}" ] || cp -r "$work/events" "$KEEP"

# measure FILE: "<last press to last picture> <pictures shown> <most behind>
# <most behind from 0.5 s on>" from one scenario's events. A title names its photo, fNNNN.jpg; the keys
# have reached the photo shown before the first press plus or minus the
# presses since; a picture counts as on display from its first paint on.
measure() {
  awk '
    function photo(t) { sub(/^.*\/f/, "", t); return substr(t, 1, 4) + 0 }
    $1 == "shown" { shown = photo($2); next }
    $1 == "title" { pend = photo($3); pendt = $2; titled = 1; next }
    $1 == "paint" && titled { if (pend != shown) { shown = pend; count++ }; lastpaint = $2; titled = 0; next }
    $1 == "paint" { lastpaint = $2; next }
    $1 == "press" { if (!started) { started = 1; start = shown; count = 0 }; presses++; lastpress = $2
                    behind = presses - (shown > start ? shown - start : start - shown)
                    if (behind > most) most = behind
                    if ($2 >= 0.5 && behind > late) late = behind }
    BEGIN { shown = -1; most = 0; late = 0 }
    END { printf "%.3f %d %d %d\n", lastpaint - lastpress, count, most, late }
  ' "$1"
}

# stats VALUES...: best median worst.
stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

echo
printf '%-10s %-5s %-8s  %-26s  %-18s  %-18s  %s\n' scenario key program "last press to picture (s)" "pictures shown" \
  "most behind" "from 0.5 s on"
printf '%-10s %-5s %-8s  %-26s  %-18s  %-18s  %s\n' "" "" "" "best median worst" "best median worst" "best median worst" \
  "best median worst"
for s in "${scenarios[@]}"; do
  read -r name key rate count <<<"$s"
  for p in "${!programs[@]}"; do
    times=() shown=() behind=() late=()
    for ((run = 1; run <= runs; run++)); do
      f="$work/events/$run.$p.$name.$key"
      [ -f "$f" ] || continue
      if [ "$name" = nopause ]; then
        # Every step: its press to its picture's first paint after its title.
        while read -r t; do times+=("$t"); done < <(awk '
          $1 == "press" { p = $2; titled = 0; next }
          $1 == "title" { titled = 1; next }
          $1 == "paint" && titled { printf "%.3f\n", $2 - p; titled = 0 }' "$f")
        shown+=("$(grep -c '^title' "$f")") behind+=(1) late+=(1)
      else
        read -r t c b l < <(measure "$f")
        times+=("$t") shown+=("$c") behind+=("$b") late+=("$l")
      fi
    done
    printf '%-10s %-5s %-8s  %-26s  %-18s  %-18s  %s\n' "$name" "$key" "$((p + 1))" "$(stats "${times[@]}")" \
      "$(stats "${shown[@]}")/$count" "$(stats "${behind[@]}")" "$(stats "${late[@]}")"
  done
done
if [ "$soak" = 1 ]; then
  echo
  printf '%-8s  %-26s  %-26s  %s\n' program "resident before (KiB)" "after 1,000 steps (KiB)" "growth (KiB)"
  for p in "${!programs[@]}"; do
    bs=() as=() gs=()
    for ((run = 1; run <= runs; run++)); do
      [ -f "$work/events/$run.$p.soak" ] || continue
      read -r b a <"$work/events/$run.$p.soak"
      bs+=("$b") as+=("$a") gs+=("$((a - b))")
    done
    printf '%-8s  %-26s  %-26s  %s\n' "$((p + 1))" "$(stats "${bs[@]}")" "$(stats "${as[@]}")" "$(stats "${gs[@]}")"
  done
fi
echo
for p in "${!programs[@]}"; do echo "program $((p + 1)): ${programs[$p]}"; done
[ ! -s "$work/failures" ] || { echo; cat "$work/failures"; }
