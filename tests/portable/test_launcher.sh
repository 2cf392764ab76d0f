#!/usr/bin/env bash
# The portable file's launcher, with a shell script packed as the program:
# what the program is started with, what it finds beside it, how its end
# is passed on, and that the folder it was unpacked into is gone after
# every end, also a killed launcher's at the next start.
#   test_launcher.sh PACK LAUNCHER
set -uo pipefail
PACK=${1:?lumaroll_pack} LAUNCHER=${2:?lumaroll_launcher}

work=$(mktemp -d)
pids=()
cleanup()
{
    local p
    for p in "${pids[@]}"; do
        kill -KILL "$p" 2>/dev/null
        rm -rf /dev/shm/lumaroll-"$p"-*
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# No session's runtime folder: the folders are unpacked into /dev/shm,
# shared, so only this test's launchers, by their ids, count.
unset XDG_RUNTIME_DIR
unpacked() { ls -d /dev/shm/lumaroll-"$1"-* 2>/dev/null; }

# The program: says where it was started from and what it finds, then
# does what $ACTION says.
mkdir -p "$work/stage/lib" "$work/stage/data"
cat >"$work/stage/lumaroll" <<'SCRIPT'
#!/bin/sh
here=$(dirname "$0")
echo "file=$LUMAROLL_FILE"
echo "args=$*"
[ "$XDG_RUNTIME_DIR" = "$here" ] && echo runtimedir=own || echo "runtimedir=$XDG_RUNTIME_DIR"
cat "$here/data/big"| md5sum | cut -c1-32
readlink "$here/lib/libstdc++.so.6" >/dev/null 2>&1 && echo runtime=ours || echo runtime=system
for lib in libc.so.6 liblumaroll-fehlt.so.1; do [ -e "$here/lib/$lib" ] && echo "$lib=ours" || echo "$lib=system"; done
case $ACTION in
exit) exit 3 ;;
signal) kill -TERM $$ ;;
wait) echo $$ >"$PIDFILE"; sleep 30 ;;
esac
SCRIPT
chmod 755 "$work/stage/lumaroll"
# Big enough for several blocks, some of which do not shrink.
head -c 6000000 /dev/urandom >"$work/stage/data/big"
yes lumaroll | head -c 5000000 >>"$work/stage/data/big"
want_sum=$(md5sum <"$work/stage/data/big" | cut -c1-32)
# A C++ run time newer than any system's: it must be unpacked.
echo x >"$work/stage/lib/libstdc++.so.6.0.999"
ln -s libstdc++.so.6.0.999 "$work/stage/lib/libstdc++.so.6"
# Each library of its own interface is unpacked only where the system has
# none by its name: the C library it has, the other it lacks.
echo x >"$work/stage/lib/libc.so.6"
echo x >"$work/stage/lib/liblumaroll-fehlt.so.1"

pictures="$work/Bilder von Jürgen"
mkdir -p "$pictures"
"$PACK" "$LAUNCHER" "$work/stage" "$pictures/lumaroll" runtime=lib/libstdc++.so.6.0.999 runtime=lib/libstdc++.so.6 \
    ifmissing=lib/libc.so.6 ifmissing=lib/liblumaroll-fehlt.so.1 ||
    fail "could not pack"

# ACTION, then the launcher's status and what the program said.
cases=(
    "exit 3"
    "signal 143"
)
for c in "${cases[@]}"; do
    read -r action status <<<"$c"
    (cd / && ACTION=$action exec "$pictures/lumaroll" eins zwei) >"$work/out" 2>&1 &
    launcher=$!
    pids+=("$launcher")
    wait "$launcher"
    rc=$?
    out=$(cat "$work/out")
    [ "$rc" = "$status" ] || fail "$action: status $rc, not $status ($out)"
    grep -qxF "file=$pictures/lumaroll" <<<"$out" || fail "$action: not started with its file's path: $out"
    grep -qxF "args=eins zwei" <<<"$out" || fail "$action: arguments not passed on: $out"
    grep -qxF "$want_sum" <<<"$out" || fail "$action: the data unpacked differ: $out"
    grep -qxF "runtime=ours" <<<"$out" || fail "$action: the newer C++ run time was not unpacked: $out"
    grep -qxF "libc.so.6=system" <<<"$out" || fail "$action: a library the system has was unpacked: $out"
    grep -qxF "liblumaroll-fehlt.so.1=ours" <<<"$out" || fail "$action: a library the system lacks was not unpacked: $out"
    grep -qxF "runtimedir=own" <<<"$out" || fail "$action: no runtime folder of its own where the session has none: $out"
    [ -z "$(unpacked "$launcher")" ] || fail "$action: left $(unpacked "$launcher")"
done

# A launcher ended from outside passes it on and removes the folder; one
# killed leaves its folder, which the next start removes.
for how in TERM KILL; do
    rm -f "$work/pid"
    ACTION=wait PIDFILE=$work/pid "$pictures/lumaroll" >/dev/null 2>&1 &
    launcher=$!
    pids+=("$launcher")
    for _ in $(seq 100); do [ -s "$work/pid" ] && break; sleep 0.05; done
    [ -s "$work/pid" ] || fail "$how: the program did not start"
    program=$(cat "$work/pid")
    pids+=("$program")
    [ -n "$(unpacked "$launcher")" ] || fail "$how: nothing unpacked for $launcher"
    kill -"$how" "$launcher"
    wait "$launcher" 2>/dev/null
    if [ "$how" = TERM ]; then
        for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.05; done
        kill -0 "$program" 2>/dev/null && fail "TERM: the program was not ended"
        [ -z "$(unpacked "$launcher")" ] || fail "TERM: left $(unpacked "$launcher")"
    else
        kill -KILL "$program"
        [ -n "$(unpacked "$launcher")" ] || fail "KILL: the folder went without its launcher"
        ACTION=exit "$pictures/lumaroll" >/dev/null 2>&1
        [ -z "$(unpacked "$launcher")" ] || fail "KILL: the next start left $(unpacked "$launcher")"
    fi
done

# A file cut short (a copy that broke off) behind the launcher, in the
# packed files or at their index, is refused with a message and leaves
# nothing.
size=$(stat -c %s "$pictures/lumaroll")
for keep in $(($(stat -c %s "$LAUNCHER") + 1000)) $((size - 1000)); do
    head -c "$keep" "$pictures/lumaroll" >"$work/cut"
    chmod 755 "$work/cut"
    ACTION=exit "$work/cut" >"$work/out" 2>&1 &
    launcher=$!
    pids+=("$launcher")
    wait "$launcher"
    rc=$?
    out=$(cat "$work/out")
    [ "$rc" = 1 ] || fail "cut to $keep bytes: status $rc, not 1 ($out)"
    grep -q "^lumaroll: Programmdatei" <<<"$out" || fail "cut to $keep bytes: no message: $out"
    [ -z "$(unpacked "$launcher")" ] || fail "cut to $keep bytes: left $(unpacked "$launcher")"
done
echo "ok"
