#!/usr/bin/env bash
# "abbrechen" (the close box on a desktop) while the scan waits for a share
# that never answers:
#   plain:      a folder test of a silent folder, with few folders to read;
#   overlapped: the same with many folders, read many at once;
#   start:      the share stops answering before the scan's first request;
#   below:      the program on the local disk, a share mounted below its
#               folder with a silent folder in it;
#   picture:    a phone's folder of 500 pictures, its open tests asked side
#               by side, of which the 250th never answers (PICTURES,
#               DELAY_US and SHARE_OPTIONS, more options of latencyfs, give
#               others, for a measurement by hand: PICTURES=5000
#               DELAY_US=20000 is a VPN's).
# The scan window goes at once, the viewer shows the pictures found so far
# (none for start: the program ends), and "Ende" (the close box) ends the
# program with status 0. Times count from the click (the close box's
# request on a desktop), that is from the end of the command that sends it.
source "$(dirname "$0")/lib.sh"
share_supported || exit 77
case ${1:-} in
plain | overlapped | start | below | picture) ;;
*) fail "usage: $0 plain|overlapped|start|below|picture" ;;
esac
CASE=$1

CANCEL_MS=500   # the click to the scan window gone, and the walk's end
ENDE_MS=500     # "Ende" to the program's end

make_work
src=$WORK/src share=$WORK/share
# Where the program lives and the pictures with it: the share, or the local
# folder above it.
root=$share
[ "$CASE" != below ] || root=$TREE
mkdir -p "$src"
pics=$src
[ "$CASE" != below ] || pics=$TREE
make_picture "$pics/a.jpg" 300 200
make_picture "$pics/b.jpg" 200 300
make_picture "$pics/c.jpg" 300 200
cp "${LUMAROLL_EXE:?LUMAROLL_EXE names the built lumaroll}" "$pics/lumaroll" || fail "copy lumaroll"
case $CASE in
plain)
    # Its own folder: the kernel keeps the folder above a silent one locked.
    mkdir -p "$src/a/still" && make_picture "$src/a/still/x.jpg" 100 100
    start_share "$src" "$share" --delay-us 200 --silent a/still
    ;;
overlapped)
    # Enough folders, each with pictures to test, for the walk to find the
    # share slow and read many at once.
    mkdir -p "$src"/m{000..099} "$src/z/still" && make_picture "$src/z/still/x.jpg" 100 100
    for m in "$src"/m*; do cp "$src/z/still/x.jpg" "$m/1.jpg" && cp "$m/1.jpg" "$m/2.jpg" && cp "$m/1.jpg" "$m/3.jpg" || fail "copy"; done
    start_share "$src" "$share" --delay-us 200 --silent z/still
    ;;
start) start_share "$src" "$share" --delay-us 200 ;;
picture)
    n=${PICTURES:-500}
    mkdir -p "$src/DCIM/100APPLE" || fail "mkdir"
    for i in $(seq 1 "$n"); do cp "$src/a.jpg" "$src/DCIM/100APPLE/IMG_$(printf %05d "$i").JPG" || fail "copy"; done
    # shellcheck disable=SC2086
    start_share "$src" "$share" --delay-us "${DELAY_US:-200}" ${SHARE_OPTIONS:-} \
        --silent "DCIM/100APPLE/IMG_$(printf %05d $((n / 2))).JPG"
    ;;
below)
    mkdir -p "$src/still" && make_picture "$src/still/x.jpg" 100 100
    share=$TREE/nas
    start_share "$src" "$share" --delay-us 200 --silent still
    ;;
esac
start_xvfb 1024x768

threads() { sed -n 's/^Threads:[[:space:]]*//p' "/proc/$PROG_PID/status" 2>/dev/null; }

if [ -n "$DESKTOP" ]; then HOW='the close box'; else HOW='"abbrechen"'; fi

# cancel_and_time WID: closes the scan window; T0 is when that was sent.
cancel_and_time()
{
    if [ -n "$DESKTOP" ]; then
        close_box "$1"
    else
        timeout 20 xdotool mousemove --sync --window "$1" $((480 + 37)) $((6 + 29)) || fail "could not move to abbrechen"
        timeout 20 xdotool click 1 || fail "could not click abbrechen"
    fi
    T0=$(now)
}

run_program "$root/lumaroll"
if [ "$CASE" = start ]; then
    wait_window "$START_TITLE"
    kill -USR1 "$SHARE_PID" || fail "could not silence the share"
    note "share silent from the start window on"
fi
wait_window "$SCAN_TITLE"
scan=$WID
# For the phone's folder, one thread alone: the folder's other tests,
# answered side by side, are done, and the walk waits for the one that
# never answers.
stuck=(stuck_on_share)
[ "$CASE" != picture ] || stuck=(stuck_on_share alone)
poll "the walk waited for the share" "${stuck[@]}" || fail "the walk never got stuck on the share"
n=$(threads)
case $CASE in
overlapped) [ "${n:-0}" -ge 12 ] || fail "stuck with $n threads: the walk does not read many folders at once" ;;
picture) ;;  # a folder's open tests fill the level as many folders do
*) [ "${n:-0}" -lt 64 ] || fail "stuck with $n threads for a few folders" ;;
esac
note "walk stuck on the share ($n threads)"

cancel_and_time "$scan"
while viewable "$scan"; do
    [ "$(ms_since "$T0")" -lt $((DEADLINE * 1000)) ] || fail "scan window still there after ${DEADLINE}s"
    sleep 0.01
done
gone=$(ms_since "$T0")
[ "$gone" -lt "$CANCEL_MS" ] || fail "scan window gone $gone ms after $HOW, not within $CANCEL_MS ms"

if [ "$CASE" = start ]; then
    # Nothing found: the program ends after the scan.
    wait_exit
    ended=$(ms_since "$T0")
    [ "$PROG_RC" -eq 0 ] || fail "program ended with status $PROG_RC"
    note "$HOW on a share silent from the start: scan window gone after $gone ms, program ended after $ended ms, status 0"
    [ "$ended" -lt $((CANCEL_MS + ENDE_MS)) ] || fail "program ended $ended ms after $HOW"
    exit 0
fi

wait_window ' - dargestellt: '
viewer=$WID
shown=$(ms_since "$T0")
expect_viewer "$viewer" "$root/a.jpg" 600 400
note "$HOW with the walk stuck ($CASE): scan window gone after $gone ms, viewer after $shown ms"
# The pictures found before the silent folder.
press "$viewer" Return
expect_viewer "$viewer" "$root/b.jpg" 400 600
press "$viewer" Return
expect_viewer "$viewer" "$root/c.jpg" 600 400
click_next "$viewer"
click_prev "$viewer"
if [ "$CASE" = overlapped ] || [ "$CASE" = picture ]; then
    # The pictures of the folders read before the silent one follow.
    expect_viewer "$viewer" "$root/c.jpg" 600 400
else
    expect_viewer "$viewer" "$root/b.jpg" 400 600
fi

if [ -n "$DESKTOP" ]; then
    close_box "$viewer"
else
    geometry "$viewer"
    timeout 20 xdotool mousemove --sync --window "$viewer" $((GW / 2)) 12 || fail "could not move to Ende"
    timeout 20 xdotool click 1 || fail "could not click Ende"
fi
T0=$(now) TSTART=""
expect_ended_within "$ENDE_MS" "the end"
note "then the end with a walk helper still stuck: program ended after $ENDED_AFTER ms, status 0"
