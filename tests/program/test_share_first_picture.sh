#!/usr/bin/env bash
# The first picture on a share that does not answer when the viewer reads it:
#   end:    the reads of a.jpg never answer; the scan runs to its end;
#   cancel: the walk waits on a silent folder, the whole share stops
#           answering, then "abbrechen".
# Within 0.5 s of the scan's end (of the cancel) the viewer is there
# without its picture, titled with the file it waits for, at its designed
# size at the top centre, the start window still up; "Ende" (the close box)
# ends the program within 0.5 s with status 0. Times count from the end
# of the xdotool that sends the click or key.
source "$(dirname "$0")/lib.sh"
share_supported || exit 77
case ${1:-} in
end | cancel) ;;
*) fail "usage: $0 end|cancel" ;;
esac
CASE=$1

SHOWN_MS=500   # "abbrechen" (the scan's end) to the viewer on the screen
ENDE_MS=500    # "Ende" to the program's end

make_work
src=$WORK/src share=$WORK/share
mkdir -p "$src"
make_picture "$src/a.jpg" 300 200
make_picture "$src/b.jpg" 200 300
cp "${LUMAROLL_EXE:?LUMAROLL_EXE names the built lumaroll}" "$src/lumaroll" || fail "copy lumaroll"
case $CASE in
end)
    # Folders enough to keep the scan window up a while.
    mkdir -p "$src"/m{000..199}
    start_share "$src" "$share" --delay-us 2000 --stall a.jpg
    ;;
cancel)
    # Its own folder: the kernel keeps the folder above a silent one locked.
    mkdir -p "$src/a/still" && make_picture "$src/a/still/x.jpg" 100 100
    start_share "$src" "$share" --delay-us 200 --silent a/still
    ;;
esac
start_xvfb 1024x768

# On a desktop the viewer is closed with its close box (openbox closes the
# active window on Alt+F4), else with "Ende".
if [ -n "$DESKTOP" ]; then ENDE='the close box'; else ENDE='"Ende"'; fi

run_program "$share/lumaroll"
wait_window "$START_TITLE"
start=$WID
wait_window "$SCAN_TITLE"
scan=$WID

if [ "$CASE" = cancel ]; then
    poll "the walk waited for the share" stuck_on_share || fail "the walk never got stuck on the share"
    kill -USR1 "$SHARE_PID" || fail "could not silence the share"
    note "walk waiting on the share, the share silent"
    timeout 20 xdotool mousemove --sync --window "$scan" $((480 + 37)) $((6 + 29)) || fail "could not move to abbrechen"
    timeout 20 xdotool click 1 || fail "could not click abbrechen"
fi
# From "abbrechen", or from the scan's end.
T0=$(now)
while viewable "$scan"; do
    [ "$(ms_since "$T0")" -lt $((DEADLINE * 1000)) ] || fail "scan window still there after ${DEADLINE}s"
    sleep 0.01
done
gone=$(ms_since "$T0"); note "scan window gone after $gone ms"
[ "$CASE" = cancel ] || T0=$(now)

# The title is the path alone, as a regular expression.
title=$share/a.jpg
wait_window "^${title//./\\.}\$"
viewer=$WID
shown=$(ms_since "$T0")
[ "$shown" -lt "$SHOWN_MS" ] || fail "viewer shown $shown ms after the scan, not within $SHOWN_MS ms"
frame_extents "$viewer"
wait_geometry "$viewer" $((WX + $(centred_left $((389 + FL + FR)) "$WW") + FL)) $((WY + FT)) 389 322
viewable "$start" || fail "the start window is gone"
title_is "$viewer" "$title" || fail "the viewer's title is '$TITLE'"
if [ "$CASE" = cancel ]; then since='"abbrechen"'; else since='the scan window went'; fi
note "$CASE: viewer without its picture $shown ms after $since"

close_viewer "$viewer"
expect_ended_within "$ENDE_MS" "$ENDE"
note "then $ENDE: program ended after $ENDED_AFTER ms ($ENDED_AFTER_START ms from the start of the xdotool that sent it), status 0"
