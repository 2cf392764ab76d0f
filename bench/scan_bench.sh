#!/usr/bin/env bash
# Times the program's folder scan against find(1) over the same trees.
#
#   bench/scan_bench.sh [build-dir]      (default: build)
#
# Builds three trees in a temporary folder (TREES picks some of them, default
# "mixed library flat"):
#   mixed:   20,000+ folders and 200,000 files, every tenth a picture, so the
#            scan opens few files;
#   library: a photo library, 2,000 folders of 50 pictures (100,000 files
#            named .jpg, all of them opened by the scan);
#   flat:    100,000 pictures in one folder;
# and for each, on a warm cache and back to back RUNS times (default 3), runs
# the scan (scan_bench_run, offscreen) and
#   find -type f \( -iname '*.jpg' -o -iname '*.bmp' \)
# checks that both found the same pictures and prints the best times and
# their ratio: of the whole program; of the program from its start to the
# end of its scan, less the same on a tree of one picture; and of the walk
# alone. The trees are removed at the end. The pictures are empty
# files: the scan only opens them.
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
trees="${TREES:-mixed library flat}"

# make_mixed, make_library, make_flat: the trees.
source "$here/trees.sh"

now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
best() { printf '%s\n' "$@" | sort -g | head -n1; }

# The program's start: its best time from its start to the end of its scan
# on a tree of one picture.
startup=
time_startup()
{
  mkdir -p "$work/one"
  touch "$work/one/IMG_0001.JPG"
  local times=() t0 i
  for ((i = 0; i < runs; i++)); do
    t0=$(now)
    QT_QPA_PLATFORM=offscreen "$runner" "$work/one" "$work/one.txt" > "$work/one.out" 2>&1
    times+=("$(sub "$(awk '/^scan_ended/ {print $2}' "$work/one.out")" "$t0")")
  done
  startup=$(best "${times[@]}")
}

# bench NAME: times the scan of $work/NAME against find.
bench()
{
  local name=$1 tree=$work/$1
  echo "scan_bench: building the $name tree in $tree ..."
  "make_$name" "$tree"
  echo "scan_bench: $name: $(find "$tree" -type d | wc -l) folders, $(find "$tree" -type f | wc -l) files"

  find_pics() { find "$tree" -type f \( -iname '*.jpg' -o -iname '*.bmp' \) > "$work/find.txt"; }
  find_pics  # warm the cache
  local find_times=() scan_times=() scan_inner=() scan_started=() t0 t1 i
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
    scan_started+=("$(sub "$(awk '/^scan_ended/ {print $2}' "$work/scan.out")" "$t0")")
  done

  sort "$work/find.txt" > "$work/find.sorted"
  sort "$work/scan.txt" > "$work/scan.sorted"
  local pictures
  pictures=$(wc -l < "$work/find.sorted")
  if ! cmp -s "$work/find.sorted" "$work/scan.sorted"; then
    echo "scan_bench: FAIL: the scan and find found different pictures in the $name tree:" >&2
    diff "$work/find.sorted" "$work/scan.sorted" | head -n 20 >&2
    exit 1
  fi
  echo "scan_bench: $name: both found the same $pictures pictures"

  local f s si ss
  f=$(best "${find_times[@]}")
  s=$(best "${scan_times[@]}")
  si=$(best "${scan_inner[@]}")
  ss=$(sub "$(best "${scan_started[@]}")" "$startup")
  printf '%s: find:                 %.3f s\n' "$name" "$f"
  printf '%s: scan (whole program): %.3f s   ratio %s\n' "$name" "$s" "$(div "$s" "$f")"
  printf '%s: scan (less start-up): %.3f s   ratio %s   (start: %.3f s)\n' "$name" "$ss" "$(div "$ss" "$f")" \
    "$startup"
  printf '%s: scan (walk only):     %.3f s   ratio %s\n' "$name" "$si" "$(div "$si" "$f")"
  rm -rf "$tree"
}

time_startup
for t in $trees; do
  case $t in
  mixed | library | flat) bench "$t" ;;
  *) echo "scan_bench: unknown tree '$t' (mixed, library, flat)" >&2; exit 2 ;;
  esac
done
