#!/usr/bin/env bash
# Times the program's scan on a network share against find(1) and fdfind(1)
# over the same share.
#
#   bench/share_bench.sh [build-dir]      (default: build)
#
# The share is latencyfs (tests/share): a read-only FUSE mirror of a local
# tree whose every request answers after a delay, many at once, with the
# kernel's caches off. The tree: 20 folders of 20 folders, 400 of them with
# 25 pictures and 4 other files each (10,000 pictures), and the program
# itself at the top, which it scans from. Each run gets a fresh mount, so
# nothing is cached. For each delay (0.5 ms, a NAS on a LAN; 5 ms, a share
# over Wi-Fi or a VPN):
#   scan:   the real program on Xvfb, from its start to its first picture
#           shown, less the same on a share holding one picture;
#   find:   find -type f -iname '*.jpg';
#   fdfind: fdfind -u -t f -e jpg (as many threads as cores);
# best of RUNS runs (default 3), and the scan's ratio to find.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${RUNS:-3}"
delays="${DELAYS_US:-500 5000}"
# LUMAROLL_EXE may name another build of the program, to compare.
export LUMAROLL_EXE="${LUMAROLL_EXE:-$build/lumaroll}"
export LUMAROLL_SAMPLES="$build/tools/samples/lumaroll_samples"
export LUMAROLL_LATENCYFS="$build/tests/share/latencyfs"
for f in "$LUMAROLL_EXE" "$LUMAROLL_SAMPLES" "$LUMAROLL_LATENCYFS"; do
  if [ ! -x "$f" ]; then
    echo "share_bench: $f is missing; build the targets lumaroll, lumaroll_samples and latencyfs first" >&2
    exit 2
  fi
done
for tool in fdfind fusermount3; do
  command -v "$tool" >/dev/null || { echo "share_bench: $tool is missing (Debian fd-find, fuse3)" >&2; exit 2; }
done
[ -c /dev/fuse ] || { echo "share_bench: /dev/fuse is missing" >&2; exit 2; }

# lib.sh: Xvfb, the mounts, and cleaning up every process and mount at the end.
# Its cleanup must run to its end, so from here on failures are checked
# one by one (fail) instead of by set -e.
LUMAROLL_DEADLINE=${LUMAROLL_DEADLINE:-120}
source "$here/../tests/program/lib.sh"
set +e
make_work
big=$WORK/big one=$WORK/one mnt=$WORK/mnt

echo "share_bench: building the tree in $big ..."
make_picture "$WORK/bild.jpg" 64 48
{
  mkdir -p "$WORK/proto" "$one" &&
    for ((k = 0; k < 25; k++)); do cp "$WORK/bild.jpg" "$WORK/proto/Bild $k.jpg" || exit 1; done &&
    for other in liesmich.txt notiz.doc vorschau.png daten.xml; do echo "$other" >"$WORK/proto/$other" || exit 1; done &&
    for ((a = 0; a < 20; a++)); do
      mkdir -p "$big/Ordner $a" || exit 1
      for ((b = 0; b < 20; b++)); do cp -r "$WORK/proto" "$big/Ordner $a/Fotos $b" || exit 1; done
    done &&
    cp "$LUMAROLL_EXE" "$big/lumaroll" && cp "$WORK/bild.jpg" "$one/bild.jpg" && cp "$LUMAROLL_EXE" "$one/lumaroll"
} || fail "could not build the tree"
echo "share_bench: $(find "$big" -type d | wc -l) folders, $(find "$big" -type f -iname '*.jpg' | wc -l) pictures," \
  "$(find "$big" -type f | wc -l) files"

start_xvfb 1024x768

now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
best() { printf '%s\n' "$@" | sort -g | head -n1; }

mount_share() { start_share "$1" "$mnt" --delay-us "$2"; }
unmount_share()
{
  fusermount3 -u "$mnt" || fusermount3 -u -z "$mnt"
  local i=0
  while kill -0 "$SHARE_PID" 2>/dev/null && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
  wait "$SHARE_PID" 2>/dev/null || true
}

# PT: seconds from the program's start on the share to its first picture
# shown.
program_time()
{
  local t0 t1 pid wid=""
  t0=$(now)
  QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=0 "$mnt/lumaroll" >"$WORK/program.log" 2>&1 &
  pid=$!
  _started+=("$pid")
  local deadline=$((SECONDS + LUMAROLL_DEADLINE))
  while :; do
    wid=$(xdotool search --onlyvisible --name ' - dargestellt: ' 2>/dev/null | head -n1)
    [ -n "$wid" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended before showing a picture: $(cat "$WORK/program.log")"
    [ $SECONDS -lt $deadline ] || fail "no picture after ${LUMAROLL_DEADLINE}s"
    sleep 0.01
  done
  t1=$(now)
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  PT=$(sub "$t1" "$t0")
}

for delay in $delays; do
  scan=() finds=() fds=()
  for ((i = 0; i < runs; i++)); do
    mount_share "$one" "$delay"; program_time; t_one=$PT; unmount_share
    mount_share "$big" "$delay"; program_time; t_big=$PT; unmount_share
    scan+=("$(sub "$t_big" "$t_one")")

    mount_share "$big" "$delay"
    t0=$(now); find "$mnt" -type f -iname '*.jpg' >"$WORK/find.txt" || fail "find"; t1=$(now)
    unmount_share
    finds+=("$(sub "$t1" "$t0")")

    mount_share "$big" "$delay"
    t0=$(now); fdfind -u -t f -e jpg . "$mnt" >"$WORK/fd.txt" || fail "fdfind"; t1=$(now)
    unmount_share
    fds+=("$(sub "$t1" "$t0")")
  done
  n_find=$(wc -l <"$WORK/find.txt") n_fd=$(wc -l <"$WORK/fd.txt")
  [ "$n_find" -eq 10000 ] && [ "$n_fd" -eq 10000 ] ||
    { echo "share_bench: find found $n_find, fdfind $n_fd pictures, not 10000" >&2; exit 1; }
  f=$(best "${finds[@]}") d=$(best "${fds[@]}") s=$(best "${scan[@]}")
  printf 'share with %s us a request (best of %s):\n' "$delay" "$runs"
  printf '  find:   %7.3f s\n' "$f"
  printf '  fdfind: %7.3f s   ratio to find %s\n' "$d" "$(div "$d" "$f")"
  printf '  scan:   %7.3f s   ratio to find %s\n' "$s" "$(div "$s" "$f")"
done
