#!/usr/bin/env bash
# Times the program's folder scan against find(1) over the same tree.
#
#   bench/scan_bench.sh [build-dir]      (default: build)
#
# Builds a tree of 20,000+ folders and 200,000 files (every tenth a picture)
# in a temporary folder, runs the scan (scan_bench_run, offscreen) and
#   find -type f \( -iname '*.jpg' -o -iname '*.bmp' \)
# each a few times on a warm cache, checks that both found the same pictures
# and prints the best times and their ratio. The tree is removed at the end.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runner="$build/bench/scan_bench_run"
runs="${RUNS:-3}"
if [ ! -x "$runner" ]; then
  echo "scan_bench: $runner is missing; build the target scan_bench_run first" >&2
  exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/lumaroll-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"

# 20 x 10 x 100 leaf folders (20,220 folders in all), 10 files in each leaf:
# one picture (the extension's letter case varies), nine others, some of them
# named almost like pictures.
echo "scan_bench: building the tree in $tree ..."
awk -v root="$tree" 'BEGIN {
  for (a = 0; a < 20; a++) for (b = 0; b < 10; b++) for (c = 0; c < 100; c++)
    printf "%s/a%02d/b%02d/Ordner %03d\n", root, a, b, c
}' | xargs -d '\n' mkdir -p
awk -v root="$tree" 'BEGIN {
  split("jpg JPG bmp Jpg BMP", pic, " ")
  split("txt jpeg png doc gif bm jpg.txt xml dat", other, " ")
  n = 0
  for (a = 0; a < 20; a++) for (b = 0; b < 10; b++) for (c = 0; c < 100; c++) {
    d = sprintf("%s/a%02d/b%02d/Ordner %03d", root, a, b, c)
    printf "%s/Bild %06d.%s\n", d, n, pic[n % 5 + 1]
    for (k = 1; k <= 9; k++) printf "%s/datei%d.%s\n", d, k, other[k]
    n++
  }
}' | xargs -d '\n' touch
folders=$(find "$tree" -type d | wc -l)
files=$(find "$tree" -type f | wc -l)
echo "scan_bench: $folders folders, $files files"

now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
best() { printf '%s\n' "$@" | sort -g | head -n1; }

find_pics() { find "$tree" -type f \( -iname '*.jpg' -o -iname '*.bmp' \) > "$work/find.txt"; }

find_pics  # warm the cache
find_times=()
scan_times=()
scan_inner=()
for ((i = 0; i < runs; i++)); do
  t0=$(now); find_pics; t1=$(now)
  find_times+=("$(sub "$t1" "$t0")")
  t0=$(now)
  if ! QT_QPA_PLATFORM=offscreen "$runner" "$tree" "$work/scan.txt" > "$work/scan.out" 2> "$work/scan.err"; then
    cat "$work/scan.err" >&2
    exit 1
  fi
  t1=$(now)
  scan_times+=("$(sub "$t1" "$t0")")
  scan_inner+=("$(awk '/^scan_seconds/ {print $2}' "$work/scan.out")")
done

sort "$work/find.txt" > "$work/find.sorted"
sort "$work/scan.txt" > "$work/scan.sorted"
pictures=$(wc -l < "$work/find.sorted")
if ! cmp -s "$work/find.sorted" "$work/scan.sorted"; then
  echo "scan_bench: FAIL: the scan and find found different pictures:" >&2
  diff "$work/find.sorted" "$work/scan.sorted" | head -n 20 >&2
  exit 1
fi
echo "scan_bench: both found the same $pictures pictures"

f=$(best "${find_times[@]}")
s=$(best "${scan_times[@]}")
si=$(best "${scan_inner[@]}")
printf 'find:                 %.3f s\n' "$f"
printf 'scan (whole program): %.3f s   ratio %s\n' "$s" "$(div "$s" "$f")"
printf 'scan (walk only):     %.3f s   ratio %s\n' "$si" "$(div "$si" "$f")"
