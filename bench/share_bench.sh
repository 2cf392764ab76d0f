#!/usr/bin/env bash
# Times the program's scan on a network share against find(1) and fdfind(1)
# over the same share, with the CPU time the program and the share spend.
#
#   bench/share_bench.sh [build-dir]      (default: build)
#
# Needs FUSE (/dev/fuse, Debian fuse3), fd-find and Xvfb, and the
# built targets lumaroll, lumaroll_samples, latencyfs, wait_window and open_floor; for the real
# clients root, the packages scripts/setup.sh installs for the tests, and the
# built target packetdelay.
#
# The share is latencyfs (tests/share): a read-only FUSE mirror of a local
# tree whose every request answers after a delay, many at once. Three kinds
# of share, each for every delay:
#   keep:          the kernel keeps names and attributes for 1 s, as the
#                  Linux SMB client does by default, and looks names up in
#                  one folder one at a time (libfuse's path API);
#   keep-parallel: the same, but names in one folder are looked up in
#                  parallel, as NFS and SMB clients do;
#   plain:         the kernel keeps nothing, every request is a round trip,
#                  and lookups go one at a time per folder.
# And the tree on the local disk itself, no share between (local, timed once,
# at the first delay; FOLDERS=2000 PICTURES=50 is a photo library).
# Each run also times the floor: open_floor (bench/open_floor.cpp) lists
# every folder, then opens and closes every picture, and nothing else; its
# ratio to find tells what is left above the opens the scan must make, and
# the scan's ratio to it what the program adds. On the local disk it runs on
# every core the bench may use; on a share on the threads at which the
# share answers the most opens a second, found for each share and delay
# before the runs by a sweep over FLOOR_SWEEP threads (default "4 16 64
# 128"), each on a fresh mount, whose times and opens a second are printed.
# And two real clients, as users mount their shares, each against its server
# on loopback in a network namespace of the bench's own whose every packet
# is held back so that a round trip takes the delay (tests/program/
# netshare.sh; ping's measure of it is printed):
#   sshfs:         sshfs against OpenSSH's server;
#   smb:           rclone's SMB backend against Samba.
# These run only at the delays in CLIENT_DELAYS_US (default 500 5000).
# The tree: FOLDERS folders (default 400, in groups of 20) of PICTURES
# pictures (default 25) and 4 other files each, and the program itself at the
# top, which it scans from. The delays (DELAYS_US, default 500 5000 20000:
# a NAS on a LAN, Wi-Fi, a VPN) take long at 20 ms, so delays of 20 ms and
# more use a tree of FOLDERS_SLOW folders (default 100) instead; set
# FOLDERS_SLOW=400 for the full tree (about 10 minutes more). Every run gets
# a fresh mount, so nothing is cached at its start. For each share and delay,
# back to back in each run:
#   scan:   the real program on Xvfb, from its start to its first picture
#           shown, less the same on a share holding one picture;
#   find:   find -type f -iname '*.jpg' (and '*.bmp' on TREE=mixed, flat);
#   fdfind: fdfind -u -t f -e jpg (as many threads as cores; -e bmp too);
# TREE=mixed takes, instead of those folders, the tree of 20,000 folders and
# 200,000 files of which every tenth is a picture, TREE=flat 100,000
# pictures in one folder (both meant for SHARES=local), TREE=camera a
# camera's card of 4 folders of 1,000 photos, TREE=dcim a phone's folder of
# 5,000 (bench/trees.sh), each with a real first picture; these trees are
# the same at every delay.
# CORES (default "all") names the numbers of cores the programs may use,
# each timed under taskset (cores 0 to N-1), with a row of its own: "2 4 8
# all" tells whether more cores make the scan slower. find and the floor
# are not held. FUTEX=1 counts, in one more run of each program at each
# number of cores after the timed ones, the futex calls the program makes
# (perf stat's count of the system call, less the same on the one-picture
# share): strace -c would slow every call so much that the program would
# take a local disk for a share.
# RUNS runs (default 3) with their best, median and worst, the scan's ratio
# to the same run's find, and for the best scan the CPU time (user +
# system) of the program and of the share's daemon, each less the same on
# the one-picture share.
# SHARES (default "keep keep-parallel plain sshfs smb") picks the kinds of
# share. PROGRAMS may name several program files to compare: each run then
# times each of them, turn about, and each gets a row with its scans' best,
# median and worst, and the median and worst of its ratios to the same
# run's find. FDFIND=0 leaves fdfind out.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${RUNS:-3}"
delays="${DELAYS_US:-500 5000 20000}"
shares="${SHARES:-keep keep-parallel plain sshfs smb}"
client_delays="${CLIENT_DELAYS_US:-500 5000}"
folders="${FOLDERS:-400}"
folders_slow="${FOLDERS_SLOW:-100}"
pictures="${PICTURES:-25}"
tree_kind="${TREE:-folders}"
case $tree_kind in
folders | mixed | flat | camera | dcim) ;;
*) echo "share_bench: unknown tree '$tree_kind' (folders, mixed, flat, camera, dcim)" >&2; exit 2 ;;
esac
read -r -a floor_sweep <<<"${FLOOR_SWEEP:-4 16 64 128}"
read -r -a core_counts <<<"${CORES:-all}"
count_futex=${FUTEX:-0}
all_cores=$(nproc)
for c in "${core_counts[@]}"; do
  [ "$c" = all ] || [ "$c" -le "$all_cores" ] 2>/dev/null ||
    { echo "share_bench: CORES names $c, but the bench may use $all_cores" >&2; exit 2; }
done
if [ "$count_futex" = 1 ]; then
  command -v perf >/dev/null || { echo "share_bench: FUTEX=1 needs perf (Debian linux-perf)" >&2; exit 2; }
fi
# LUMAROLL_EXE may name another build of the program, to compare.
export LUMAROLL_EXE="${LUMAROLL_EXE:-$build/lumaroll}"
read -r -a programs <<<"${PROGRAMS:-$LUMAROLL_EXE}"
fdfind_too=${FDFIND:-1}
for f in "${programs[@]}"; do
  [ -x "$f" ] || { echo "share_bench: program $f is missing" >&2; exit 2; }
done
export LUMAROLL_SAMPLES="$build/tools/samples/lumaroll_samples"
export LUMAROLL_LATENCYFS="$build/tests/share/latencyfs"
export LUMAROLL_WAIT_WINDOW="$build/tools/wait_window/wait_window"
floor_tool="$build/bench/open_floor"
for f in "$LUMAROLL_EXE" "$LUMAROLL_SAMPLES" "$LUMAROLL_LATENCYFS" "$LUMAROLL_WAIT_WINDOW" "$floor_tool"; do
  if [ ! -x "$f" ]; then
    echo "share_bench: $f is missing; build the targets lumaroll, lumaroll_samples, latencyfs, wait_window and open_floor first" >&2
    exit 2
  fi
done
for tool in fdfind fusermount3; do
  command -v "$tool" >/dev/null || { echo "share_bench: $tool is missing (Debian fd-find, fuse3)" >&2; exit 2; }
done
[ -c /dev/fuse ] || { echo "share_bench: /dev/fuse is missing" >&2; exit 2; }
clients=""
for s in $shares; do
  case $s in
  keep | keep-parallel | plain | local) ;;
  sshfs | smb) clients+=" $s" ;;
  *) echo "share_bench: unknown share '$s'" >&2; exit 2 ;;
  esac
done
export LUMAROLL_PACKETDELAY="$build/tests/share/packetdelay"

# lib.sh: Xvfb, the mounts, and cleaning up every process and mount at the end.
# Its cleanup must run to its end, so from here on failures are checked
# one by one (fail) instead of by set -e.
LUMAROLL_DEADLINE=${LUMAROLL_DEADLINE:-300}
source "$here/../tests/program/lib.sh"
source "$here/../tests/program/netshare.sh"
set +e
# A client this machine cannot run ends the bench with the reason (exit 77).
for c in $clients; do netshare_supported "$c"; done
make_work
one=$WORK/one mnt=$WORK/mnt

# make_tree DIR N: N folders of $pictures pictures and 4 other files, in
# groups of 20, and the program at the top.
make_tree()
{
  local dir=$1 n=$2 k i other
  mkdir -p "$WORK/proto" || return 1
  for ((k = 0; k < pictures; k++)); do cp "$WORK/bild.jpg" "$WORK/proto/Bild $k.jpg" || return 1; done
  for other in liesmich.txt notiz.doc vorschau.png daten.xml; do echo "$other" >"$WORK/proto/$other" || return 1; done
  for ((i = 0; i < n; i++)); do
    mkdir -p "$dir/Ordner $((i / 20))" && cp -r "$WORK/proto" "$dir/Ordner $((i / 20))/Fotos $((i % 20))" || return 1
  done
  copy_programs "$dir"
}
# The programs sit at the top of each tree as prog0, prog1, ...
copy_programs()
{
  local i
  for i in "${!programs[@]}"; do cp "${programs[$i]}" "$1/prog$i" || return 1; done
}

make_picture "$WORK/bild.jpg" 64 48
{
  mkdir -p "$one" && cp "$WORK/bild.jpg" "$one/bild.jpg" && copy_programs "$one"
} || fail "could not build the one-picture tree"
# The pictures each tree holds, and how find and fdfind name them.
find_names=(-iname '*.jpg') fd_exts=(-e jpg)
if [ "$tree_kind" != folders ]; then
  source "$here/trees.sh"
  echo "share_bench: building the $tree_kind tree in $WORK/$tree_kind ..."
  case $tree_kind in
  mixed) first="a00/b00/Ordner 000/Bild 000000.jpg" expect_big=20000 ;;
  flat) first=IMG_000000.jpg expect_big=100000 ;;
  camera) first=DCIM/100CANON/IMG_0001.JPG expect_big=4000 ;;
  dcim) first=DCIM/100APPLE/IMG_0001.JPG expect_big=5000 ;;
  esac
  {
    "make_$tree_kind" "$WORK/$tree_kind" && cp "$WORK/bild.jpg" "$WORK/$tree_kind/$first" &&
      copy_programs "$WORK/$tree_kind"
  } || fail "could not build the tree"
  case $tree_kind in mixed | flat) find_names=(\( -iname '*.jpg' -o -iname '*.bmp' \)) fd_exts=(-e jpg -e bmp) ;; esac
else
  for n in $(printf '%s\n' "$folders" "$folders_slow" | sort -u); do
    echo "share_bench: building a tree of $n folders in $WORK/tree$n ..."
    make_tree "$WORK/tree$n" "$n" || fail "could not build the tree"
  done
fi

start_xvfb 1024x768
if [ -n "$clients" ]; then
  start_netns 0
  for c in $clients; do
    case $c in sshfs) start_sshd ;; smb) start_smbd ;; esac
  done
fi

now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
tck=$(getconf CLK_TCK)
# cpu PID...: "user system" seconds the processes have used so far, their
# threads included.
cpu()
{
  local stat pid u=0 s=0
  for pid in "$@"; do
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    # After the name: state is field 3; utime and stime are fields 14 and 15.
    read -r u s < <(echo "$stat" | awk -v t="$tck" -v u="$u" -v s="$s" '{ printf "%.2f %.2f", u + $12 / t, s + $13 / t }')
  done
  echo "$u $s"
}

share_opts()
{
  case $1 in
  keep) echo "--keep-ms 1000" ;;
  keep-parallel) echo "--keep-ms 1000 --parallel-lookups" ;;
  plain) echo "" ;;
  esac
}

# mount_share SOURCE DELAY KIND: a fresh mount; a real client's round trip
# is set where the delay is made, once per delay.
KIND=""
mount_share()
{
  KIND=$3
  case $KIND in
  sshfs) mount_sshfs "$1" "$mnt" ;;
  smb) mount_smb "$1" "$mnt" ;;
  local) mnt=$1 ;;
  # shellcheck disable=SC2046
  *) start_share "$1" "$mnt" --delay-us "$2" $(share_opts "$3") ;;
  esac
}
# unmount_share: unmounts and ends the daemon (the client with its ssh);
# DAEMON_CPU is what it used.
unmount_share()
{
  case $KIND in
  sshfs | smb)
    # shellcheck disable=SC2046
    DAEMON_CPU=$(cpu "$CLIENT_PID" $(_descendants "$CLIENT_PID"))
    unmount_client "$mnt"
    return
    ;;
  local) DAEMON_CPU="0 0" mnt=$WORK/mnt; return ;;
  esac
  DAEMON_CPU=$(cpu "$SHARE_PID")
  fusermount3 -u "$mnt" || fusermount3 -u -z "$mnt"
  local i=0
  while kill -0 "$SHARE_PID" 2>/dev/null && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
  # One that hangs on its way out must not hold up the runs after it.
  kill -0 "$SHARE_PID" 2>/dev/null && echo "share_bench: the share's daemon did not end within 10 s" >&2 && kill -KILL "$SHARE_PID"
  wait "$SHARE_PID" 2>/dev/null || true
}

# held CORES: RUN_WITH for a program on cores 0 to CORES-1 ("all": as it is).
held()
{
  RUN_WITH=()
  [ "$1" = all ] || RUN_WITH=(taskset -c "0-$(($1 - 1))")
}

# program_time I CORES: PT, seconds from the start of program I on the
# share to its first picture shown; PROGRAM_CPU: its CPU time until then.
program_time()
{
  local t0 t1
  held "$2"
  t0=$(now)
  run_program "$mnt/prog$1"
  # Told by the server's event (lib.sh): asking xdotool again and again
  # would take the program's CPU and see the window up to 70 ms late.
  wait_window ' - dargestellt: '
  t1=$(now)
  PROGRAM_CPU=$(cpu "$PROG_PID")
  kill "$PROG_PID" 2>/dev/null
  wait "$PROG_PID" 2>/dev/null
  PT=$(sub "$t1" "$t0")
}

# program_futex I CORES: FUTEX_CALLS, the futex calls program I makes from
# its start to its first picture shown. perf stat starts it, and writes its
# count once the program has ended.
program_futex()
{
  held "$2"
  RUN_WITH=(perf stat -x, -o "$WORK/futex.txt" -e syscalls:sys_enter_futex "${RUN_WITH[@]}")
  run_program "$mnt/prog$1"
  wait_window ' - dargestellt: '
  local child
  for child in $(_descendants "$PROG_PID"); do kill "$child" 2>/dev/null; done
  wait "$PROG_PID" 2>/dev/null
  RUN_WITH=()
  FUTEX_CALLS=$(awk -F, '/sys_enter_futex/ { print $1 }' "$WORK/futex.txt")
}

# floor_time THREADS: FT, seconds open_floor takes on the share at THREADS
# (empty: every core); it must open as many pictures as find found.
floor_time()
{
  local t0 t1 n_floor
  t0=$(now)
  n_floor=$("$floor_tool" "$mnt" ${1:+"$1"}) || fail "open_floor"
  t1=$(now)
  [ "$n_floor" -eq "$expect" ] || fail "open_floor opened $n_floor pictures, not $expect"
  FT=$(sub "$t1" "$t0")
}

# spread X...: "best / median / worst" of the numbers.
spread()
{
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f / %.2f / %.2f", v[1], m, v[NR] }'
}

# Two "user system" pairs less each other, as "u + s".
cpu_less()
{
  awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " "); printf "%.2f + %.2f s", x[1] - y[1], x[2] - y[2] }'
}

rows=()
read -r first_delay _ <<<"$delays"
for delay in $delays; do
  n=$folders
  [ "$delay" -ge 20000 ] && n=$folders_slow
  big=$WORK/tree$n expect=$((n * pictures)) label="$n x $pictures"
  [ "$tree_kind" != folders ] && big=$WORK/$tree_kind expect=$expect_big label=$tree_kind
  rtt=""
  if [[ " $client_delays " == *" $delay "* ]] && [ -n "$clients" ]; then
    set_round_trip "$delay"
    rtt=$RTT_MS
  fi
  for kind in $shares; do
    case $kind in
    sshfs | smb)
      [ -n "$rtt" ] || continue
      echo "share_bench: $kind, round trip $delay us (ping: $rtt ms), $label ..."
      ;;
    local)
      # The disk has no delay: once, at the first.
      [ "$delay" = "$first_delay" ] || continue
      echo "share_bench: the local disk, $label ..."
      ;;
    *) echo "share_bench: $kind share, $delay us a request, $label ..." ;;
    esac
    # The floor's threads: every core on the local disk; on a share those
    # at which it answers the most opens a second.
    floor_threads=""
    if [ "$kind" != local ]; then
      best_t="" sweep=""
      for t in "${floor_sweep[@]}"; do
        mount_share "$big" "$delay" "$kind"; floor_time "$t"; unmount_share
        sweep+=$(printf ' %d: %.3f s (%.0f opens/s);' "$t" "$FT" "$(awk -v n="$expect" -v t="$FT" 'BEGIN { print n / t }')")
        if [ -z "$best_t" ] || awk -v a="$FT" -v b="$best_t" 'BEGIN { exit !(a < b) }'; then best_t=$FT floor_threads=$t; fi
      done
      echo "  floor sweep, threads:$sweep at $floor_threads"
    fi
    fs=() ds=() os=()
    declare -A scans=() best=() futex=() cpu_prog=() cpu_daemon=()
    # The programs at each number of cores, as "program:cores".
    timed=()
    for p in "${!programs[@]}"; do for c in "${core_counts[@]}"; do timed+=("$p:$c"); done; done
    for ((i = 0; i < runs; i++)); do
      mount_share "$big" "$delay" "$kind"
      t0=$(now); find "$mnt" -type f "${find_names[@]}" >"$WORK/find.txt" || fail "find"; t1=$(now)
      unmount_share
      f=$(sub "$t1" "$t0")
      fs+=("$f")
      n_find=$(wc -l <"$WORK/find.txt")
      [ "$n_find" -eq "$expect" ] || fail "find found $n_find pictures, not $expect"
      line=$(printf '  run %d: find %.3f s' $((i + 1)) "$f")
      if [ "$fdfind_too" = 1 ]; then
        mount_share "$big" "$delay" "$kind"
        t0=$(now); fdfind -u -t f "${fd_exts[@]}" . "$mnt" >"$WORK/fd.txt" || fail "fdfind"; t1=$(now)
        unmount_share
        d=$(sub "$t1" "$t0")
        ds+=("$d")
        n_fd=$(wc -l <"$WORK/fd.txt")
        [ "$n_fd" -eq "$expect" ] || fail "fdfind found $n_fd pictures, not $expect"
        line+=$(printf ', fdfind %.3f s' "$d")
      fi
      mount_share "$big" "$delay" "$kind"; floor_time "$floor_threads"; unmount_share
      os+=("$FT")
      line+=$(printf ', floor %.3f s (%.2f)' "$FT" "$(div "$FT" "$f")")
      # Turn about: every other run takes the programs backwards.
      order=("${timed[@]}")
      if ((i % 2)); then mapfile -t order < <(printf '%s\n' "${order[@]}" | tac); fi
      for pc in "${order[@]}"; do
        p=${pc%%:*} c=${pc#*:}
        mount_share "$one" "$delay" "$kind"; program_time "$p" "$c"; t_one=$PT p_one=$PROGRAM_CPU; unmount_share; d_one=$DAEMON_CPU
        mount_share "$big" "$delay" "$kind"; program_time "$p" "$c"; t_big=$PT p_big=$PROGRAM_CPU; unmount_share; d_big=$DAEMON_CPU
        s=$(sub "$t_big" "$t_one")
        scans[$pc]+=" $s"
        if [ -z "${best[$pc]:-}" ] || awk -v a="$s" -v b="${best[$pc]}" 'BEGIN { exit !(a < b) }'; then
          best[$pc]=$s
          cpu_prog[$pc]=$(cpu_less "$p_big" "$p_one") cpu_daemon[$pc]=$(cpu_less "$d_big" "$d_one")
        fi
        line+=$(printf ', scan%s %.3f s (%.2f, floor %.2f)' "$pc" "$s" "$(div "$s" "$f")" "$(div "$s" "$FT")")
      done
      echo "$line"
    done
    if [ "$count_futex" = 1 ]; then
      for pc in "${timed[@]}"; do
        p=${pc%%:*} c=${pc#*:}
        mount_share "$one" "$delay" "$kind"; program_futex "$p" "$c"; f_one=$FUTEX_CALLS; unmount_share
        mount_share "$big" "$delay" "$kind"; program_futex "$p" "$c"; f_big=$FUTEX_CALLS; unmount_share
        futex[$pc]=$((f_big - f_one))
        echo "  futex calls, scan$pc: $f_big, less $f_one on the one-picture share: ${futex[$pc]}"
      done
    fi
    trip="$(awk -v d="$delay" 'BEGIN { print d / 1000 }') ms"
    case $kind in sshfs | smb) trip+=" (ping $rtt)" ;; local) trip="-" ;; esac
    fd_col="-"
    [ "$fdfind_too" = 1 ] && fd_col=$(spread "${ds[@]}")
    floor_ratios=()
    for ((i = 0; i < runs; i++)); do floor_ratios+=("$(div "${os[$i]}" "${fs[$i]}")"); done
    floor_col="$(spread "${os[@]}") ($(spread "${floor_ratios[@]}"))${floor_threads:+, $floor_threads threads}"
    for pc in "${timed[@]}"; do
      read -r -a ss <<<"${scans[$pc]}"
      ratios=() over_floor=()
      for ((i = 0; i < runs; i++)); do
        ratios+=("$(div "${ss[$i]}" "${fs[$i]}")")
        over_floor+=("$(div "${ss[$i]}" "${os[$i]}")")
      done
      rows+=("$(printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |' \
        "$kind" "$trip" "$label" "$(spread "${fs[@]}")" "$fd_col" "$floor_col" "${pc%%:*}" "${pc#*:}" \
        "$(spread "${ss[@]}")" "$(spread "${ratios[@]}")" "$(spread "${over_floor[@]}")" "${cpu_prog[$pc]}" \
        "${cpu_daemon[$pc]}" "${futex[$pc]:--}")")
    done
    unset scans best futex cpu_prog cpu_daemon
  done
done

echo
echo "share_bench: $runs runs, each figure best / median / worst; scan ÷ find and scan ÷ floor are each"
echo "run's scan over the same run's find and floor. CPU is user + system of the best scan, less the"
echo "one-picture share's; for sshfs and smb the round trip is the one asked for and ping's mean, the"
echo "daemon is the client (sshfs with its ssh, rclone). Cores: those the program may use (taskset);"
echo "futex: its calls in one more run, less the one-picture share's. Programs:"
for p in "${!programs[@]}"; do echo "  $p: ${programs[$p]}"; done
echo "| share | round trip | tree | find | fdfind | floor (÷ find) | program | cores | scan | scan ÷ find | scan ÷ floor | program CPU | share daemon CPU | futex |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
