# Shared by the program tests and the demo: a virtual X display, the program
# running on it in a folder tree of its own, and what a user sees of it
# (window titles, geometry, message boxes), driven with xdotool.
#
# With LUMAROLL_DESKTOP=openbox the display gets a desktop: the openbox
# window manager, which frames every window, and a tint2 panel of 30 pixels
# at the bottom, which the work area leaves out.
#
# Everything waits by polling with a generous deadline, so a slow, shared
# machine only makes the tests slower. Every process started here is killed
# by its pid when the script ends, also on failure.

set -uo pipefail

DEADLINE=${LUMAROLL_DEADLINE:-30}   # seconds to wait for anything to appear
POLL=0.05

WORK=""       # this run's folder: the tree, the logs
TREE=""       # the folder the program is copied into and walks
XVFB_PID=""
PROG_PID=""
PROG_RC=""
KEEP_WORK=${KEEP_WORK:-0}
DESKTOP=${LUMAROLL_DESKTOP:-}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
_started=()
_mounts=()   # FUSE mounts of start_share, unmounted before anything is killed
_trees=()    # started processes whose descendants end with them (servers, clients)
_netns=()    # network namespaces, deleted once every process has ended

note() { echo "-- $*"; }

fail()
{
    echo "FAIL: $*" >&2
    if [ -n "${PROG_PID:-}" ] && program_alive; then
        echo "== the program: $(program_state)" >&2
        # Its window thread's own wait, in the kernel's words.
        echo "== its window thread's kernel stack" >&2
        cat "/proc/$PROG_PID/stack" >&2 2>/dev/null
        if command -v gdb >/dev/null; then
            echo "== its threads' stacks" >&2
            timeout 30 gdb -q -p "$PROG_PID" -batch -ex "thread apply all bt 40" 2>&1 | grep -E '^(Thread|#)' >&2
        fi
    elif [ -n "${PROG_PID:-}" ] && [ -z "${PROG_RC:-}" ]; then
        wait "$PROG_PID" 2>/dev/null
        echo "== the program ended with status $?" >&2
    fi
    exit 1
}

# skip WHY: this machine lacks what the test needs; CTest counts it skipped.
skip()
{
    echo "SKIP: $*"
    exit 77
}

_cleanup()
{
    local rc=$?
    trap - EXIT INT TERM
    local pid mnt ns more=()
    # Found before any of them ends, while each still has its parent: a
    # client ends once its mount goes, and its children (sshfs's ssh) would
    # be lost.
    for pid in "${_trees[@]}"; do more+=($(_descendants "$pid")); done
    # And those that left the tree (sshfs starts its ssh detached, D-Bus
    # its services): their command line or environment names this test's
    # folder.
    [ -z "$WORK" ] || more+=($(grep -lsF -- "$WORK/" /proc/[0-9]*/cmdline /proc/[0-9]*/environ | cut -d/ -f3 | grep -vx "$$"))
    # Lazily: a reader stuck on the share must not keep the mount busy.
    for mnt in "${_mounts[@]}"; do fusermount3 -u -z "$mnt" 2>/dev/null; done
    # All asked first, so they end side by side; a stopped one (a frozen
    # server) is woken to hear it.
    for pid in "${_started[@]}" "${more[@]}"; do kill "$pid" 2>/dev/null && kill -CONT "$pid" 2>/dev/null; done
    for pid in "${_started[@]}" "${more[@]}"; do await_pid "$pid"; done
    # Whatever still runs in the test's network (a server's session begun
    # while the rest ended) ends with it.
    for ns in "${_netns[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
        ip netns delete "$ns"
    done
    if [ $rc -ne 0 ] && [ -n "$WORK" ]; then
        [ -s "$WORK/program.log" ] && { echo "== program output"; cat "$WORK/program.log"; } >&2
        [ -s "$WORK/xvfb.log" ] && { echo "== Xvfb output"; tail -20 "$WORK/xvfb.log"; } >&2
    fi
    if [ -n "$WORK" ] && [ "$KEEP_WORK" != 1 ]; then rm -rf "$WORK"; fi
    exit $rc
}
trap _cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for tool in Xvfb xdotool xwininfo xprop; do
    command -v "$tool" >/dev/null || fail "$tool is missing (make setup installs it)"
done

# A fresh folder; $TREE is where the program will live.
make_work()
{
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/lumaroll-program.XXXXXX") || fail "mktemp"
    TREE=$WORK/tree
    mkdir -p "$TREE" "$WORK/runtime"
    chmod 700 "$WORK/runtime"
    export XDG_RUNTIME_DIR=$WORK/runtime
}

# make_picture FILE WIDTH HEIGHT: a BMP or JPEG by the file's extension.
make_picture()
{
    "${LUMAROLL_SAMPLES:?LUMAROLL_SAMPLES names the sample generator}" --picture "$@" ||
        fail "could not write picture $1"
}

# Starts Xvfb with one screen of the given size (e.g. 1024x768) on a display
# number the server picks itself, so parallel tests never collide.
start_xvfb()
{
    local size=$1 dfile="$WORK/display" try
    # Two servers started at once may pick the same free display; the one
    # that loses says "server already running" and ends: it tries again.
    for try in 1 2 3 4 5; do
        : >"$dfile"
        # -noreset: otherwise the server resets when its last client (our own
        # xdotool probe) leaves, and a program connecting just then is refused.
        Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$dfile" >"$WORK/xvfb.log" 2>&1 &
        XVFB_PID=$!
        _started+=("$XVFB_PID")
        local t0=$SECONDS
        until grep -q '^[0-9][0-9]*$' "$dfile" 2>/dev/null; do
            kill -0 "$XVFB_PID" 2>/dev/null || break
            [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "Xvfb did not start within ${DEADLINE}s"
            sleep "$POLL"
        done
        grep -q '^[0-9][0-9]*$' "$dfile" 2>/dev/null && break
        wait "$XVFB_PID" 2>/dev/null
        grep -q 'server already running' "$WORK/xvfb.log" || fail "Xvfb ended at start: $(cat "$WORK/xvfb.log")"
        [ "$try" -lt 5 ] || fail "Xvfb found no free display: $(cat "$WORK/xvfb.log")"
        sleep "0.$((RANDOM % 5 + 1))"
    done
    export DISPLAY=":$(head -1 "$dfile")"
    read -r SCREEN_W SCREEN_H < <(xdotool getdisplaygeometry) || fail "display $DISPLAY does not answer"
    case $DESKTOP in
    "") ;;
    openbox) start_desktop ;;
    *) fail "unknown LUMAROLL_DESKTOP '$DESKTOP' (openbox or empty)" ;;
    esac
    work_area
}

# start_desktop: openbox and a tint2 panel on the display; returns once the
# window manager runs and the panel's strut is out of the work area.
start_desktop()
{
    for tool in openbox tint2; do
        command -v "$tool" >/dev/null || fail "$tool is missing (make setup installs it)"
    done
    # Their own settings only, whatever the user running the tests has.
    export XDG_CONFIG_HOME=$WORK/config
    mkdir -p "$XDG_CONFIG_HOME"
    openbox >"$WORK/openbox.log" 2>&1 &
    _started+=("$!")
    local t0=$SECONDS
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "openbox did not start within ${DEADLINE}s"
        sleep "$POLL"
    done
    local panel=""
    while work_area && [ "$WH" -ne $((SCREEN_H - 30)) ]; do
        # A panel that ended at its start (the window manager was still
        # settling in) is started again.
        if [ -z "$panel" ] || ! kill -0 "$panel" 2>/dev/null; then
            tint2 -c "$HERE/../fixtures/tint2rc" >>"$WORK/tint2.log" 2>&1 &
            panel=$!
            _started+=("$panel")
        fi
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] ||
            fail "the panel took no room within ${DEADLINE}s: $(tail -5 "$WORK/tint2.log")"
        sleep "$POLL"
    done
}

# work_area: the desktop less panels in WX WY WW WH; the screen without a
# window manager.
work_area()
{
    local v
    v=$(xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/^_NET_WORKAREA(CARDINAL) = //p' | tr -d ' ')
    if [ -n "$v" ]; then
        IFS=, read -r WX WY WW WH _ <<<"$v"
    else
        WX=0 WY=0 WW=$SCREEN_W WH=$SCREEN_H
    fi
}

# frame_extents WID: the window manager's frame around the window in FL FR
# FT FB (left, right, top, bottom); 0 without a window manager.
frame_extents()
{
    FL=0 FR=0 FT=0 FB=0
    [ -n "$DESKTOP" ] || return 0
    local v t0=$SECONDS
    until v=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/^_NET_FRAME_EXTENTS(CARDINAL) = //p' |
        tr -d ' ') && [ -n "$v" ]; do
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "window $1 has no frame extents"
        sleep "$POLL"
    done
    IFS=, read -r FL FR FT FB <<<"$v"
}

# outer_geometry WID: the window with its frame in OX OY OW OH.
outer_geometry()
{
    geometry "$1"
    frame_extents "$1"
    OX=$((GX - FL)) OY=$((GY - FT)) OW=$((GW + FL + FR)) OH=$((GH + FT + FB))
}

# expect_centred WID AX AY AW AH: the window's frame is centred in the area
# as Qt centres rectangles (the centre pixel of the area, halves down).
expect_centred()
{
    local wid=$1 ax=$2 ay=$3 aw=$4 ah=$5
    outer_geometry "$wid"
    local x=$((ax + (aw - 1) / 2 - (OW - 1) / 2)) y=$((ay + (ah - 1) / 2 - (OH - 1) / 2))
    [ "$OX $OY" = "$x $y" ] || fail "window $wid framed at $OX,$OY size ${OW}x$OH, expected at $x,$y"
}

# share_supported: whether FUSE file systems can be mounted here; says why
# not on stdout ("SKIP: ..."), so a test can end with `exit 77` (skipped).
share_supported()
{
    if [ ! -c /dev/fuse ]; then
        echo "SKIP: /dev/fuse missing"
        return 1
    fi
    if ! command -v fusermount3 >/dev/null; then
        echo "SKIP: fusermount3 missing (Debian fuse3)"
        return 1
    fi
    return 0
}

# start_share SOURCE MOUNTPOINT [latencyfs options...]: mirrors SOURCE at
# MOUNTPOINT through latencyfs (a network share: --delay-us N per request,
# --stall RELPATH for a file whose reads never answer, --silent RELPATH for a
# folder that never answers, --eio-after OFFSET:RELPATH for a file whose
# reads fail (until `kill -USR2 $SHARE_PID`), --slow-read US:RELPATH for a
# file each of whose reads answers US µs late, --silent-after-ms N or
# `kill -USR1 $SHARE_PID` for a share that stops answering, --keep-ms N and
# --parallel-lookups for a client that keeps names and asks many at once,
# --allow-other for a program run as another user; see latencyfs.cpp);
# returns once the mount is up. The mount goes and the daemon ends with the
# script.
start_share()
{
    local src=$1 mnt=$2
    shift 2
    mkdir -p "$mnt" || fail "mkdir $mnt"
    local log=${WORK:-${TMPDIR:-/tmp}}/latencyfs.$(basename "$mnt").log
    "${LUMAROLL_LATENCYFS:?LUMAROLL_LATENCYFS names the built latencyfs}" "$src" "$mnt" "$@" >"$log" 2>&1 &
    local pid=$!
    _started+=("$pid")
    _mounts+=("$mnt")
    SHARE_PID=$pid
    local t0=$SECONDS
    until mountpoint -q "$mnt"; do
        kill -0 "$pid" 2>/dev/null || fail "latencyfs ended before mounting $mnt: $(cat "$log")"
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "$mnt not mounted within ${DEADLINE}s"
        sleep "$POLL"
    done
}

# Copies the built program into $TREE and starts it there on the display,
# on Qt's xcb platform; start_program "" leaves QT_QPA_PLATFORM unset, so
# the program chooses as it does for a user.
start_program()
{
    local qpa=${1-xcb}
    cp "${LUMAROLL_EXE:?LUMAROLL_EXE names the built lumaroll}" "$TREE/lumaroll" || fail "copy lumaroll"
    run_program "$TREE/lumaroll" "$qpa"
}

# run_program EXE [PLATFORM]: starts a copy of the program placed beforehand
# (e.g. one on a share, which walks the share) on the display; PLATFORM as
# for start_program. RUN_WITH may hold a command to start it with (taskset
# and its cores, say), which then has its pid.
RUN_WITH=()
run_program()
{
    local qpa=${2-xcb}
    if [ -n "$qpa" ]; then
        QT_QPA_PLATFORM=$qpa QT_ACCESSIBILITY=0 "${RUN_WITH[@]}" "$1" >"$WORK/program.log" 2>&1 &
    else
        env -u QT_QPA_PLATFORM QT_ACCESSIBILITY=0 "${RUN_WITH[@]}" "$1" >"$WORK/program.log" 2>&1 &
    fi
    PROG_PID=$!
    _started+=("$PROG_PID")
}

# _descendants PID: the process's children, their children, and so on.
_descendants()
{
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        echo "$child"
        _descendants "$child"
    done
}

# await_pid PID: waits up to 5 s for a process this script started and
# asked to end, then kills it.
await_pid()
{
    local i=0
    while kill -0 "$1" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    kill -9 "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

# stop_pid PID: ends a process this script started and waits for it.
stop_pid()
{
    kill "$1" 2>/dev/null
    await_pid "$1"
}

program_alive() { kill -0 "$PROG_PID" 2>/dev/null; }

# program_state: what the program shows and where its threads wait, to say
# why it did not do what was asked.
program_state()
{
    local w f titles=() waits
    for w in $(timeout 5 xdotool search --onlyvisible --pid "$PROG_PID" 2>/dev/null); do
        titles+=("'$(timeout 5 xdotool getwindowname "$w" 2>/dev/null)'")
    done
    waits=$(for f in /proc/"$PROG_PID"/task/*/wchan; do echo "$(cat "$f" 2>/dev/null)"; done | sort | uniq -c | tr -s ' \n' ' ')
    echo "its windows on screen: ${titles[*]:-none}; its threads wait in:${waits:- nothing}"
}

# share_waiters: how many of the program's threads wait for the share.
share_waiters() { grep -ls request_wait_answer /proc/"$PROG_PID"/task/*/wchan 2>/dev/null | wc -l; }
waiting_on_share() { [ "$(share_waiters)" -gt 0 ]; }

# stuck_on_share [alone]: whether a thread of the program (alone: one, and
# no other) has waited for the share for half a second: stuck on a silent
# folder, not in one of the share's quick answers.
stuck_since=""
stuck_on_share()
{
    local n
    n=$(share_waiters)
    if [ "$n" -gt 0 ] && { [ "${1:-}" != alone ] || [ "$n" -eq 1 ]; }; then
        [ -n "$stuck_since" ] || stuck_since=$(now)
        [ "$(ms_since "$stuck_since")" -ge 500 ]
    else
        stuck_since=""
        return 1
    fi
}

# Waits until the program has ended by itself; its status goes to PROG_RC.
wait_exit()
{
    local t0=$SECONDS
    while program_alive; do
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "program still running after ${DEADLINE}s"
        sleep "$POLL"
    done
    PROG_RC=0
    wait "$PROG_PID" || PROG_RC=$?
}

expect_exit_status_0()
{
    wait_exit
    [ "$PROG_RC" -eq 0 ] || fail "program ended with status $PROG_RC"
}

# The clock of the tests that time what the user sees: now in microseconds,
# and the milliseconds since such a time.
now() { echo "${EPOCHREALTIME/./}"; }
ms_since() { echo $((($(now) - $1) / 1000)); }

# timed_click WID X Y: clicks there; T0 is when the click has been sent,
# TSTART when the xdotool sending it started.
timed_click()
{
    timeout 20 xdotool mousemove --sync --window "$1" "$2" "$3" || fail "could not move to $2,$3 in $1"
    TSTART=$(now)
    timeout 20 xdotool click 1 || fail "could not click in $1"
    T0=$(now)
}

# close_box WID: closes the window with its close box: the window manager
# closes it and tells the program.
close_box()
{
    timeout 20 "${LUMAROLL_CLOSE_WINDOW:?LUMAROLL_CLOSE_WINDOW names the built close_window}" "$1" ||
        fail "could not close $1"
}

# close_viewer VIEWER: closes the viewer as a user does: with its close box
# on a desktop, else with "Ende"; TSTART and T0 as timed_click sets them.
close_viewer()
{
    if [ -n "$DESKTOP" ]; then
        TSTART=$(now)
        close_box "$1"
        T0=$(now)
    else
        geometry "$1"
        timed_click "$1" $((GW / 2)) 12
    fi
}

# expect_ended_within MS WHAT: waits until the program has ended, looking
# every 10 ms; fails unless it ended with status 0 within MS ms of T0 (WHAT
# names what was done at T0). ENDED_AFTER and ENDED_AFTER_START are the
# milliseconds from T0 and from TSTART (T0 when unset).
expect_ended_within()
{
    local t0=$T0 tstart=${TSTART:-$T0}
    while program_alive; do
        [ "$(ms_since "$t0")" -lt $((DEADLINE * 1000)) ] || fail "program still running after ${DEADLINE}s; $(program_state)"
        sleep 0.01
    done
    ENDED_AFTER=$(ms_since "$t0") ENDED_AFTER_START=$(ms_since "$tstart")
    wait_exit
    [ "$PROG_RC" -eq 0 ] || fail "program ended with status $PROG_RC"
    [ "$ENDED_AFTER" -lt "$1" ] || fail "program ended $ENDED_AFTER ms after $2, not within $1 ms"
}

# back_and_end VIEWER TITLE: "<<" shows TITLE within 0.5 s, then "Ende"
# ends the program within 0.5 s with status 0: a share that stopped
# answering holds up neither. Times count from the end of the xdotool that
# sends the click; the time from its start is shown too.
back_and_end()
{
    local after after_start
    timed_click "$1" 37 12
    wait_title "$1" "$2"
    after=$(ms_since "$T0") after_start=$(ms_since "$TSTART")
    [ "$after" -lt 500 ] || fail "'$2' shown $after ms after \"<<\", not within 500 ms"
    note "\"<<\": '$2' after $after ms ($after_start ms from the start of the xdotool)"
    geometry "$1"
    timed_click "$1" $((GW / 2)) 12
    expect_ended_within 500 '"Ende"'
    note "then \"Ende\": ended after $ENDED_AFTER ms ($ENDED_AFTER_START ms from the start of the xdotool), status 0"
}

# find_window REGEX: the first visible window whose title matches, in WID
# (empty when there is none).
find_window()
{
    WID=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
}

# poll WHAT CMD...: runs CMD every $POLL seconds until it succeeds (status
# 0) or $DEADLINE seconds have passed (status 1); fails at once when the
# program ends meanwhile ("program ended while WHAT").
poll()
{
    local what=$1 t0=$SECONDS
    shift
    until "$@"; do
        program_alive || fail "program ended while $what"
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || return 1
        sleep "$POLL"
    done
}

# await WHAT CMD...: polls CMD until it succeeds, or fails after $DEADLINE
# (the program need not run).
await()
{
    local what=$1 t0=$SECONDS
    shift
    until "$@"; do
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "$what within ${DEADLINE}s"
        sleep "$POLL"
    done
}

# wait_window REGEX: waits until a visible window's title matches; sets WID.
# The server's events tell it, at once and without asking again and again.
wait_window()
{
    WID=$("${LUMAROLL_WAIT_WINDOW:?LUMAROLL_WAIT_WINDOW names the built wait_window}" "$1" "$DEADLINE" "$PROG_PID")
    case $? in
    0) ;;
    2) fail "program ended while waiting for a window '$1'" ;;
    *) fail "no window '$1' within ${DEADLINE}s" ;;
    esac
}

# viewable WID: whether the window is on screen. Read whole before it is
# matched: under pipefail, a grep -q that stops reading early fails the
# writer it cut off, and so the test.
viewable() { [[ $(xwininfo -id "$1" 2>/dev/null) == *'Map State: IsViewable'* ]]; }

# wait_gone WID: waits until the window is no longer on screen.
wait_gone()
{
    local t0=$SECONDS
    while viewable "$1"; do
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "window $1 still on screen after ${DEADLINE}s"
        sleep "$POLL"
    done
}

title_of() { TITLE=$(xdotool getwindowname "$1" 2>/dev/null); }

# wait_viewer: waits until the viewer is on screen; its id in viewer and WID.
wait_viewer()
{
    wait_window ' - dargestellt: '
    viewer=$WID
}

title_is() { title_of "$1"; [ "$TITLE" = "$2" ]; }
title_is_not() { title_of "$1"; [ "$TITLE" != "$2" ]; }

# wait_title WID TEXT: waits until the window's title is TEXT.
wait_title()
{
    poll "waiting for title '$2'" title_is "$1" "$2" || fail "title is '$TITLE', expected '$2'"
}

# wait_title_change WID OLD: waits until the title differs from OLD; the new
# one is in TITLE. Lets a test see the first effect of a sequence of inputs.
wait_title_change()
{
    poll "the title was '$2'" title_is_not "$1" "$2" || fail "title stayed '$2' for ${DEADLINE}s"
}

# geometry WID: client area in GX GY GW GH.
geometry()
{
    local info
    info=$(xwininfo -id "$1" 2>/dev/null) || fail "window $1 is gone"
    GX=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
    GY=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
    GW=$(sed -n 's/^ *Width: *//p' <<<"$info")
    GH=$(sed -n 's/^ *Height: *//p' <<<"$info")
}

# wait_geometry WID X Y W H: the window takes this place and size (Qt moves
# and resizes asynchronously after setting the title).
wait_geometry()
{
    local t0=$SECONDS
    while :; do
        geometry "$1"
        [ "$GX $GY $GW $GH" = "$2 $3 $4 $5" ] && return 0
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] ||
            fail "window at $GX,$GY size ${GW}x$GH, expected $2,$3 size ${4}x$5"
        sleep "$POLL"
    done
}

# centred_left W [AREA]: left edge that centres a window of width W in an
# area as wide as AREA (default: the screen): AREA/2 - W/2, rounded to the
# nearest integer, halves to the even one.
centred_left()
{
    local twice=$((${2:-$SCREEN_W} - $1))
    if [ $((twice % 2)) -eq 0 ]; then
        echo $((twice / 2))
    else
        local lower=$(((twice - 1) / 2))
        [ $((lower % 2)) -eq 0 ] && echo "$lower" || echo $((lower + 1))
    fi
}

# expect_viewer WID PATH W H: the viewer shows PATH at W x H: its caption,
# and a client area of the picture plus the 25-pixel button row (never
# narrower than the buttons' 389 pixels), the frame at the top of the work
# area and centred in it.
expect_viewer()
{
    local wid=$1 path=$2 w=$3 h=$4
    wait_title "$wid" "$path - dargestellt: $w*$h"
    local cw=$((w > 389 ? w : 389))
    frame_extents "$wid"
    local left=$((WX + $(centred_left $((cw + FL + FR)) "$WW")))
    wait_geometry "$wid" $((left + FL)) $((WY + FT)) "$cw" $((h + 25))
}

# Input goes to the window that has the focus; without a window manager we
# give it ourselves, with one we ask it to activate the window.
press()
{
    local wid=$1 how=windowfocus
    shift
    [ -z "$DESKTOP" ] || how=windowactivate
    timeout 20 xdotool "$how" --sync "$wid" key --clearmodifiers "$@" || fail "could not press $* on $wid"
}

# click WID X Y: a left click at client coordinates.
click()
{
    timeout 20 xdotool mousemove --sync --window "$1" "$2" "$3" click 1 || fail "could not click $1 at $2,$3"
}

# The viewer's buttons: "<<" at the left, ">>" at the right, "Ende" centred
# between them, all in the 25-pixel row at the top.
click_prev() { click "$1" 37 12; }
click_next() { geometry "$1"; click "$1" $((GW - 38)) 12; }
click_ende() { geometry "$1"; click "$1" $((GW / 2)) 12; }

# expect_icon WID: the window carries the program's 32 x 32 icon.
expect_icon()
{
    [[ $(xprop -id "$1" _NET_WM_ICON 2>/dev/null) == *'Icon (32 x 32)'* ]] ||
        fail "window $1 has no 32 x 32 icon"
}

SCAN_TITLE='^Verzeichnisse und Dateien werden ermittelt$'
START_TITLE='^Lumaroll - 1\.01$'

# cancel_scan_to_two ROOT: clicks "abbrechen" in the scan window while the
# walk is deep in a large tree, then checks that the viewer holds just what
# was found before the click (ROOT/a.bmp, then ROOT/b.jpg: ">>" does nothing
# there, "<<" goes back) and that "Ende" ends the program with status 0.
# Had the walk run to its end, ">>" would show the tree's last picture.
cancel_scan_to_two()
{
    local root=$1 scan viewer
    wait_window "$SCAN_TITLE"
    scan=$WID
    click "$scan" $((480 + 37)) $((6 + 29)) # "abbrechen"
    wait_gone "$scan"
    note "scan cancelled"
    wait_viewer
    expect_viewer "$viewer" "$root/a.bmp" 200 160
    press "$viewer" Return
    expect_viewer "$viewer" "$root/b.jpg" 300 200
    click_next "$viewer"
    click_prev "$viewer"
    expect_viewer "$viewer" "$root/a.bmp" 200 160
    click_ende "$viewer"
    expect_exit_status_0
}

# make_camera_card DIR PICTURE: a camera's card as a user copies it to a
# share: DCIM with three folders of CAMERA_PICTURES photos (copies of
# PICTURE) and the camera's thumbnail file beside each tenth, and a hidden
# folder of thumbnails, which the scan leaves out.
CAMERA_PICTURES=60
make_camera_card()
{
    local dir=$1 picture=$2 f n
    for f in 100CANON 101CANON 102CANON; do
        mkdir -p "$dir/DCIM/$f" || fail "mkdir $dir/DCIM/$f"
        for ((n = 1; n <= CAMERA_PICTURES; n++)); do
            cp "$picture" "$dir/DCIM/$f/IMG_$(printf %04d $n).JPG" || fail "cannot write a picture in $dir/DCIM/$f"
            [ $((n % 10)) -ne 0 ] || echo thumbnail >"$dir/DCIM/$f/IMG_$(printf %04d $n).THM"
        done
    done
    mkdir -p "$dir/DCIM/.thumbnails" && cp "$picture" "$dir/DCIM/.thumbnails/IMG_0001.JPG" || fail "mkdir"
}

# expect_pictures_of_find ROOT N: the program started from ROOT shows
# exactly the pictures find finds below it, N of them, hidden folders left
# out, in the program's order: by depth, then folder by folder (the path's
# components compared one by one, ASCII letters folded), then by name; ">>"
# on the last stays there. Leaves the viewer in viewer.
expect_pictures_of_find()
{
    local root=$1 n=$2 p i=0 last expected
    mapfile -t expected < <(cd "$root" && find . -name '.?*' -prune -o -type f \( -iname '*.jpg' -o -iname '*.bmp' \) \
        -printf '%d\t%P\n' | tr '/' '\001' | LC_ALL=C sort -t $'\t' -k1,1n -k2,2f | cut -f2 | tr '\001' '/')
    [ "${#expected[@]}" -eq "$n" ] || fail "find found ${#expected[@]} pictures below $root, not $n"
    wait_viewer
    for p in "${expected[@]}"; do
        [ $i -eq 0 ] || press "$viewer" Return
        i=$((i + 1))
        poll "waiting for picture $i, $p" eval '[[ "$(xdotool getwindowname "$viewer" 2>/dev/null)" == "$root/$p - dargestellt: "* ]]' ||
            fail "picture $i is '$(xdotool getwindowname "$viewer")', find's is $root/$p"
    done
    # Nothing after the last: ">>" stays, so "<<" goes to the one before.
    title_of "$viewer"
    last=$TITLE
    press "$viewer" Return
    click_prev "$viewer"
    wait_title_change "$viewer" "$last"
    [[ $TITLE == "$root/${expected[-2]} - dargestellt: "* ]] || fail "a picture after find's last: '$TITLE'"
}
