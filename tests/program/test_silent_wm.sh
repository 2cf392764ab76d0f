#!/usr/bin/env bash
# Under a window manager that announces _NET_REQUEST_FRAME_EXTENTS and never
# answers it, the program waits for it once and then reckons with an assumed
# frame (a 40-pixel title bar, 4 pixels elsewhere): stepping costs no more
# than without a window manager, and the same picture always gets the same
# size. A window manager that sets the frame once it has mapped a window
# teaches it: the viewer, shown after the start window, is fitted by it.
source "$(dirname "$0")/lib.sh"

wm=${LUMAROLL_SILENT_WM:?LUMAROLL_SILENT_WM names the test window manager}
steps=10

make_work
make_picture "$TREE/a.jpg" 1600 1200
make_picture "$TREE/b.jpg" 1600 1200
start_xvfb 1024x768

# start_wm [--frame-on-map]: the window manager, running once it claims the root.
WM_PID=""
start_wm()
{
    "$wm" "$@" >"$WORK/wm.log" 2>&1 &
    WM_PID=$!
    _started+=("$WM_PID")
    local t0=$SECONDS
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
        kill -0 "$WM_PID" 2>/dev/null || fail "the test window manager ended: $(cat "$WORK/wm.log")"
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "the test window manager did not start"
        sleep "$POLL"
    done
}

# size_of WID: the picture size in the caption, and the client size, in SHOWN.
size_of()
{
    title_of "$1"
    geometry "$1"
    SHOWN="${TITLE##* } ${GW}x$GH"
}

# run_steps SIZE: steps forward to b and back to a, $steps times in all;
# every picture keeps the size a was shown at first, SIZE (W*H). Sets TOOK
# (milliseconds).
run_steps()
{
    start_program
    wait_viewer
    wait_title "$viewer" "$TREE/a.jpg - dargestellt: $1"
    wait_geometry_size "$viewer"
    local first=$SHOWN
    local t0 k
    t0=$(date +%s%N)
    for ((k = 1; k <= steps; k++)); do
        if ((k % 2)); then
            press "$viewer" Return
            wait_title "$viewer" "$TREE/b.jpg - dargestellt: ${first%% *}"
        else
            # A pointer already on the spot would make xdotool wait for a move.
            xdotool mousemove --sync $((SCREEN_W - 1)) $((SCREEN_H - 1)) || fail "mousemove"
            click_prev "$viewer"
            wait_title "$viewer" "$TREE/a.jpg - dargestellt: ${first%% *}"
        fi
        wait_geometry_size "$viewer"
        [ "$SHOWN" = "$first" ] || fail "step $k: shown at $SHOWN, the first time at $first"
    done
    TOOK=$((($(date +%s%N) - t0) / 1000000))
    click_ende "$viewer"
    expect_exit_status_0
}

# wait_geometry_size WID: the client area has settled to the caption's size
# plus the button row; its size in SHOWN.
wait_geometry_size()
{
    local t0=$SECONDS
    while :; do
        size_of "$1"
        local s=${TITLE##* }
        [ "${GW}x$GH" = "${s%\**}x$((${s#*\*} + 25))" ] && return 0
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "client area ${GW}x$GH for a picture shown at $s"
        sleep "$POLL"
    done
}

run_steps "957*718"
bare=$TOOK
start_wm
# Within 1016 x 699: the screen less the assumed frame and the buttons.
run_steps "931*698"
note "$steps steps took $TOOK ms under a window manager that never answers, $bare ms without one"
# Another half second at each step would be the wait paid again.
[ "$TOOK" -lt $((bare + steps * 400)) ] || fail "the wait on the window manager is paid again and again"
stop_pid "$WM_PID"
# Its mark on the root outlives it: the next one is running only once it sets its own.
xprop -root -remove _NET_SUPPORTING_WM_CHECK

start_wm --frame-on-map
# Within 1024 x 715: the screen less 50, or less the frame (4, 24, 4, 4)
# learnt from the start window and the buttons.
run_steps "952*714"
note "the window manager framing the windows once mapped: every step the same size"
