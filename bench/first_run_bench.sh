#!/usr/bin/env bash
# The time a new user waits: a fresh minimal Debian 12 (debootstrap's
# minbase, with only git and make added), the project cloned into root's
# home, then `make run` without a display, from the clone to the first
# screenshot, with where the time goes (packages, configure, compile, the
# demo up to its first screenshot). Every run starts from the same minimal
# system in a fresh overlay and downloads its packages anew, as a new
# machine does. Needs root, debootstrap and the Debian mirror.
#
#   bench/first_run_bench.sh [COMMIT]     (default: HEAD)
#   RUNS=N: runs (default 10); CORES=LIST: the runs held to these cores
#   (taskset), e.g. CORES=0,1 for a machine of two.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
commit="$(git -C "$repo" rev-parse --verify "${1:-HEAD}^{commit}")"
runs="${RUNS:-10}"
mirror="${LUMAROLL_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
hold=()
[ -z "${CORES:-}" ] || hold=(taskset -c "$CORES")
[ "$(id -u)" -eq 0 ] || { echo "first_run_bench: needs root (debootstrap, chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "first_run_bench: debootstrap is missing" >&2; exit 2; }

# On the disk, not in memory: installing packages writes and syncs a lot.
work="$(mktemp -d "${TMPDIR:-/var/tmp}/lumaroll-first-run-XXXXXX")"
trap 'rm -rf --one-file-system "$work"' EXIT
echo "first_run_bench: the minimal system (debootstrap --variant=minbase bookworm)"
debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail "$work/debootstrap.log"; exit 1; }
cp /etc/resolv.conf "$work/base/etc/resolv.conf"
# In a mount namespace of its own, so that no mount outlives the script.
unshare --mount sh -c 'for d in proc sys dev; do mount --bind "/$d" "$1/$d"; done
  chroot "$1" sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends git make && apt-get clean && rm -rf /var/lib/apt/lists/*"' \
  sh "$work/base" >"$work/base.log" 2>&1 || { tail "$work/base.log"; echo "first_run_bench: cannot add git and make" >&2; exit 1; }

# one_run N: prints each line of the run with its seconds since the clone
# began; the system and the clone are gone afterwards.
one_run() {
  local r=$work/run$1
  mkdir -p "$r/upper" "$r/work" "$r/root"
  unshare --mount sh -c '
    set -e
    r=$1 base=$2 repo=$3 commit=$4
    shift 4
    mount -t overlay -o "lowerdir=$base,upperdir=$r/upper,workdir=$r/work" overlay "$r/root"
    for d in proc sys dev dev/pts dev/shm; do mount --bind "/$d" "$r/root/$d"; done
    mkdir -p "$r/root/src"
    mount --bind -o ro "$repo" "$r/root/src"
    exec "$@" chroot "$r/root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
      sh -c "echo clone; cd /root && git clone -q /src lumaroll && cd lumaroll && git checkout -q $commit && make run; echo status \$?"
  ' sh "$r" "$work/base" "$repo" "$commit" "${hold[@]}" 2>&1 |
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done |
    awk 'NR == 1 { t0 = $1 } { printf "%7.1f %s\n", $1 - t0, substr($0, index($0, " ") + 1) }'
  rm -rf --one-file-system "$r"
}

# at LOG TEXT: the seconds of the first line of LOG that holds TEXT.
at() { awk -v t="$2" 'index($0, t) { print $1; exit }' "$1"; }

printf '%-4s %9s %9s %9s %9s %9s\n' run packages configure compile demo total
totals=()
for i in $(seq "$runs"); do
  log=$work/log$i
  one_run "$i" >"$log"
  grep -q '^ *[0-9.]* status 0$' "$log" || { cat "$log"; echo "first_run_bench: make run failed in run $i" >&2; exit 1; }
  c=$(at "$log" 'run: configuring') b=$(at "$log" 'run: compiling') d=$(at "$log" 'demo: ') s=$(at "$log" 'shots/01-')
  [ -n "$s" ] || { cat "$log"; echo "first_run_bench: no first screenshot in run $i" >&2; exit 1; }
  awk -v i="$i" -v c="$c" -v b="$b" -v d="$d" -v s="$s" 'BEGIN { printf "%-4s %9.1f %9.1f %9.1f %9.1f %9.1f\n", i, c, b - c, d - b, s - d, s }'
  totals+=("$s")
done
printf '%s\n' "${totals[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "clone to first screenshot, s: best %.1f, median %.1f, worst %.1f (%d runs)\n", t[1], (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2), t[NR], NR }'
echo "the last run:"
cat "$log"
