#!/usr/bin/env bash
# Steps the viewer through six different 24-megapixel photos (6000 x 4000
# JPEGs carrying an Adobe RGB profile, as cameras write them, so each is
# converted to the screen's colours) on a 1024 x 768 offscreen screen and
# measures, against one plain
# full-size decode of the same file by djpeg(1) in the same run:
#  1. ">>" after 1.5 s on the picture before: key press to the new picture
#     painted (target: at most 0.2 x djpeg);
#  2. ">>" as soon as the picture before is painted (at most 1.15 x djpeg);
#  3. the program's peak memory while stepping through them, less its peak
#     on six small pictures before (at most 32 MiB);
#  4. a 16000 x 12000 photo shown: the peak over the small pictures' (at
#     most 64 MiB plus the file's size).
#
#   bench/viewer_bench.sh [build-dir]      (default: build, RelWithDebInfo)
#   PROFILE=file.icc bench/viewer_bench.sh  another embedded profile; PROFILE=
#                                          (empty) for photos without one
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runner="$build/bench/viewer_bench"
runs="${RUNS:-3}"
profile="${PROFILE-/usr/share/color/icc/colord/AdobeRGB1998.icc}"
if [ ! -x "$runner" ]; then
  echo "viewer_bench: $runner is missing; build the target viewer_bench first" >&2
  exit 2
fi
if ! command -v djpeg >/dev/null; then
  echo "viewer_bench: djpeg is missing (libjpeg-turbo-progs)" >&2
  exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/lumaroll-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM="offscreen:configfile=$here/../tests/fixtures/offscreen-1024x768.json"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$work}"

small=() photos=()
for i in 1 2 3 4 5 6; do
  "$runner" make "$work/klein$i.jpg" 640 427 "$((10 + i))"
  "$runner" make "$work/foto$i.jpg" 6000 4000 "$i" $profile
  small+=("$work/klein$i.jpg")
  photos+=("$work/foto$i.jpg")
done
"$runner" make "$work/riesig.jpg" 16000 12000 7
echo "viewer_bench: profile ${profile:-none}"
echo "viewer_bench: six photos of 6000 x 4000 ($(du -ck "${photos[@]}" | tail -1 | cut -f1) KiB in all)," \
  "one of 16000 x 12000 ($(du -k "$work/riesig.jpg" | cut -f1) KiB)"

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
best() { printf '%s\n' "$@" | sort -g | head -n1; }

# The best of several plain decodes of each file; the first warms the cache.
declare -A djpeg
for f in "${photos[@]}" "$work/riesig.jpg"; do
  djpeg -outfile /dev/null "$f"
  times=()
  for ((i = 0; i < runs; i++)); do
    t0=$(now); djpeg -outfile /dev/null "$f"; t1=$(now)
    times+=("$(awk -v a="$t1" -v b="$t0" 'BEGIN { printf "%.6f", a - b }')")
  done
  djpeg[$f]=$(best "${times[@]}")
done

# steps PAUSE-MS PICTURE...: the runner's step lines, best of RUNS runs per
# picture (a loaded machine only ever slows a step down).
steps() {
  local pause=$1
  shift
  for ((i = 0; i < runs; i++)); do
    "$runner" steps "$pause" "$@" 2>>"$work/runner.log" || { cat "$work/runner.log" >&2; exit 1; }
  done
}

report() {
  local name=$1 target=$2 file=$3
  local worst=0
  printf '%s (target <= %s x djpeg)\n' "$name" "$target"
  for f in "${photos[@]}"; do
    local s cpu
    s=$(awk -v f="$f" '$1 == "step" && $5 == f { print $2 }' "$file" | sort -g | head -n1)
    cpu=$(awk -v f="$f" '$1 == "step" && $5 == f { print $3 }' "$file" | sort -g | head -n1)
    local r
    r=$(ratio "$s" "${djpeg[$f]}")
    printf '  %s: %.3f s (processor %.3f s), djpeg %.3f s: ratio %s\n' "$(basename "$f")" "$s" "$cpu" "${djpeg[$f]}" "$r"
    worst=$(awk -v a="$worst" -v b="$r" 'BEGIN { print (b > a) ? b : a }')
  done
  printf '  worst ratio %s\n' "$worst"
}

# Memory: the peak after the last small picture, and at the end.
memory() {
  local file=$1 last_small=$2
  local before after
  before=$(awk -v f="$last_small" '$1 == "step" && $5 == f { print $4 }' "$file" | sort -g | tail -n1)
  after=$(awk '$1 == "step" { print $4 }' "$file" | sort -g | tail -n1)
  echo "$before $after"
}

steps 1500 "${small[@]}" "${photos[@]}" >"$work/paused.out"
steps 0 "${small[@]}" "${photos[@]}" >"$work/quick.out"
steps 0 "${small[@]}" "$work/riesig.jpg" >"$work/huge.out"

report '1. ">>" after 1.5 s on the picture before' 0.2 "$work/paused.out"
report '2. ">>" with no pause' 1.15 "$work/quick.out"

read -r before after < <(memory "$work/paused.out" "${small[5]}")
read -r qbefore qafter < <(memory "$work/quick.out" "${small[5]}")
printf '3. peak memory over the small pictures (target <= 32 MiB):\n'
printf '  paused steps: %d KiB before, %d KiB after: +%d KiB (%.1f MiB)\n' "$before" "$after" \
  "$((after - before))" "$(ratio "$((after - before))" 1024)"
printf '  quick steps:  %d KiB before, %d KiB after: +%d KiB (%.1f MiB)\n' "$qbefore" "$qafter" \
  "$((qafter - qbefore))" "$(ratio "$((qafter - qbefore))" 1024)"

read -r hbefore hafter < <(memory "$work/huge.out" "${small[5]}")
size=$(du -k --apparent-size "$work/riesig.jpg" | cut -f1)
hstep=$(awk '$1 == "step" && $5 ~ /riesig/ { print $2 }' "$work/huge.out" | sort -g | head -n1)
printf '4. 16000 x 12000 photo (target <= 64 MiB + its %d KiB):\n' "$size"
printf '  %d KiB before, %d KiB after: +%d KiB, %d KiB beyond the file (%.1f MiB)\n' "$hbefore" "$hafter" \
  "$((hafter - hbefore))" "$((hafter - hbefore - size))" "$(ratio "$((hafter - hbefore - size))" 1024)"
printf '  shown %.3f s after the key press; djpeg %.3f s\n' "$hstep" "${djpeg[$work/riesig.jpg]}"
