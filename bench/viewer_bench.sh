#!/usr/bin/env bash
# Times the viewer showing a 24-megapixel JPEG against a plain full-size
# decode of the same file by djpeg(1), and reports the peak memory while the
# picture is shown against the size of the decoded picture.
#
#   bench/viewer_bench.sh [build-dir]      (default: build; a Release build
#                                           gives the fair numbers)
#
# Time of the viewer: from anzeigen(0) until the image control has painted
# the picture (loading, header, full decode, fitting, drawing), offscreen.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runner="$build/bench/viewer_bench"
runs="${RUNS:-5}"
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
pic="$work/photo.jpg"
export QT_QPA_PLATFORM=offscreen

"$runner" make "$pic" 6000 4000
echo "viewer_bench: $(du -k "$pic" | cut -f1) KiB, 6000 x 4000 pixels"

now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
best() { printf '%s\n' "$@" | sort -g | head -n1; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

djpeg -outfile /dev/null "$pic"  # warm the cache
djpeg_times=()
djpeg_cpu=()
TIMEFORMAT='%U %S'
for ((i = 0; i < runs; i++)); do
  t0=$(now); { time djpeg -outfile /dev/null "$pic"; } 2> "$work/time.out"; t1=$(now)
  djpeg_times+=("$(sub "$t1" "$t0")")
  djpeg_cpu+=("$(awk '{ printf "%.6f", $1 + $2 }' "$work/time.out")")
done

"$runner" show "$pic" "$runs" > "$work/show.out"
mapfile -t show_times < <(awk '/^show_seconds/ {print $2}' "$work/show.out")
mapfile -t show_cpu < <(awk '/^show_cpu_seconds/ {print $2}' "$work/show.out")
before=$(awk '/^peak_rss_before_kb/ {print $2}' "$work/show.out")
shown=$(awk '/^peak_rss_shown_kb/ {print $2}' "$work/show.out")
bytes=$(awk '/^decoded/ {print $6}' "$work/show.out")

d=$(best "${djpeg_times[@]}"); dm=$(median "${djpeg_times[@]}")
s=$(best "${show_times[@]}"); sm=$(median "${show_times[@]}")
printf 'djpeg full decode:        best %.3f s  median %.3f s\n' "$d" "$dm"
printf 'viewer anzeigen->painted: best %.3f s  median %.3f s\n' "$s" "$sm"
printf 'ratio (best) %s  (median) %s   target <= 1.30\n' "$(div "$s" "$d")" "$(div "$sm" "$dm")"
# Processor time: steadier than the wall clock when the machine is busy.
dc=$(best "${djpeg_cpu[@]}"); sc=$(best "${show_cpu[@]}")
printf 'processor time (best): djpeg %.3f s, viewer %.3f s, ratio %s\n' "$dc" "$sc" "$(div "$sc" "$dc")"
grow=$((shown - before))
printf 'peak RSS: %d KiB before, %d KiB while shown: +%d KiB\n' "$before" "$shown" "$grow"
printf 'decoded picture: %d KiB; beyond it: %d KiB\n' "$((bytes / 1024))" "$((grow - bytes / 1024))"
