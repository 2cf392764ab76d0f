#!/usr/bin/env bash
# The program on the desktops users have, at 1366 x 768 with three pictures
# (1600 x 1200, 300 x 200, 900 x 1400): the start and scan windows centred
# by their frames in the work area, the viewer's frame at the work area's
# top and centred in it, each picture fitted by the real frame, every title
# bar on the screen, Right steps, "Ende" ends with status 0 (sway, which
# places the windows itself, has test_sway.sh).
# Argument: kwin-x11 | kwin-wayland | xfce. Skipped where the desktop is not
# installed.
source "$(dirname "$0")/lib.sh"

which=${1:?kwin-x11, kwin-wayland or xfce}
fit=${LUMAROLL_FIT_RULE:?LUMAROLL_FIT_RULE names the fit_rule helper}
SIZE=1366x768

need()
{
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || skip "$tool is missing (make test installs it): no test under $which"
    done
}


wm_runs() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
panel_took_room() { work_area && [ "$WH" -lt "$SCREEN_H" ]; }

# A session bus of the script's own, for desktops that want one.
start_bus()
{
    local out
    out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || fail "dbus-daemon did not start"
    export DBUS_SESSION_BUS_ADDRESS=$(head -1 <<<"$out")
    _started+=("$(sed -n 2p <<<"$out")")
}

# Ours alone: whatever the user running the tests has configured.
own_config()
{
    export XDG_CONFIG_HOME=$WORK/config HOME=$WORK/home
    mkdir -p "$XDG_CONFIG_HOME" "$HOME"
}

start_kwin_x11()
{
    need kwin_x11 dbus-daemon
    own_config
    start_xvfb "$SIZE"
    start_bus
    # Without compositing: lighter, and screenshots of the root show what
    # is on the screen.
    KWIN_COMPOSE=N kwin_x11 >"$WORK/kwin.log" 2>&1 &
    _started+=("$!")
    await "kwin_x11 did not start" wm_runs
    "${LUMAROLL_DOCK_PANEL:?}" 30 >"$WORK/panel.log" 2>&1 &
    _started+=("$!")
    await "the panel took no room" panel_took_room
}

start_xfce()
{
    need xfwm4 xfce4-panel dbus-daemon
    own_config
    mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
    cp "$HERE/../fixtures/xfce4-panel.xml" "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/" || fail "panel config"
    start_xvfb "$SIZE"
    start_bus
    xfwm4 --compositor=off >"$WORK/xfwm4.log" 2>&1 &
    _started+=("$!")
    await "xfwm4 did not start" wm_runs
    xfce4-panel >"$WORK/panel.log" 2>&1 &
    _started+=("$!")
    await "the panel took no room" panel_took_room
}

# The X display a compositor's XWayland serves, written by a command the
# compositor starts to the file given.
has_display() { grep -qs '^:' "$1"; }
await_display()
{
    await "the compositor did not start" has_display "$1"
    export DISPLAY=$(head -1 "$1")
    read -r SCREEN_W SCREEN_H < <(xdotool getdisplaygeometry) || fail "display $DISPLAY does not answer"
}

start_kwin_wayland()
{
    need kwin_wayland Xwayland dbus-daemon
    own_config
    start_bus
    # Its file capability is refused where the tests run; a copy has none.
    cp "$(command -v kwin_wayland)" "$WORK/kwin_wayland" || fail "copy kwin_wayland"
    local w=${SIZE%x*} h=${SIZE#*x}
    LUMAROLL_DISPLAY_FILE=$WORK/display "$WORK/kwin_wayland" --virtual --xwayland --width "$w" --height "$h" \
        --socket "lumaroll-$$" "$HERE/desktop_display.sh" >"$WORK/kwin.log" 2>&1 &
    _started+=("$!")
    await_display "$WORK/display"
    await "kwin's X11 window manager did not start" wm_runs
    work_area
}

make_work
make_picture "$TREE/a-quer.jpg" 1600 1200
make_picture "$TREE/b-klein.bmp" 300 200
make_picture "$TREE/c-hoch.jpg" 900 1400
ln -s gibt-es-nicht.jpg "$TREE/fehlt.jpg"   # logged: the scan window stays, the report comes

case $which in
kwin-x11) start_kwin_x11 ;;
kwin-wayland) start_kwin_wayland ;;
xfce) start_xfce ;;
*) fail "unknown desktop '$which'" ;;
esac
# lib.sh reads frames on a desktop only.
DESKTOP=$which
note "$which: work area $WX,$WY ${WW}x$WH on a ${SCREEN_W}x$SCREEN_H screen"

start_program

# expect_centred_by_frame WID AX AY AW AH: the window's frame is centred in the
# area (it may move once, when the window manager has told its frame).
centred_now() { (expect_centred "$@") 2>/dev/null; }
expect_centred_by_frame()
{
    poll "a window was centred" centred_now "$@"
    expect_centred "$@"
}

wait_window "$START_TITLE"
expect_centred_by_frame "$WID" "$WX" "$WY" "$WW" "$WH"
note "start window framed at $OX,$OY size ${OW}x$OH, frame $FL $FR $FT $FB (left right top bottom)"

wait_window '^Information$'
box=$WID
find_window "$SCAN_TITLE"
expect_centred_by_frame "$WID" "$WX" "$WY" "$WW" "$WH"
expect_centred_by_frame "$box" 0 0 "$SCREEN_W" "$SCREEN_H"
note "scan window and report box centred by their frames"
press "$box" Return
wait_gone "$box"

wait_viewer
for pic in a-quer.jpg:1600:1200 b-klein.bmp:300:200 c-hoch.jpg:900:1400; do
    IFS=: read -r name pw ph <<<"$pic"
    frame_extents "$viewer"
    size=$("$fit" "$SCREEN_W" "$SCREEN_H" "$WX" "$WY" "$WW" "$WH" "$FL" "$FR" "$FT" "$FB" "$pw" "$ph")
    expect_viewer "$viewer" "$TREE/$name" "${size%\**}" "${size#*\*}"
    outer_geometry "$viewer"
    [ "$OY" -ge "$WY" ] && [ $((OY + OH)) -le $((WY + WH)) ] ||
        fail "viewer framed at $OX,$OY size ${OW}x$OH leaves the work area"
    note "$name shown at $size, framed at $OX,$OY size ${OW}x$OH"
    # For looking at: LUMAROLL_SHOTS=FOLDER keeps a screenshot of each
    # picture (of the viewer alone where XWayland has no root to show).
    [ -z "${LUMAROLL_SHOTS:-}" ] || { sleep 1; import -window root "$LUMAROLL_SHOTS/$which-$name.png" 2>/dev/null ||
        import -window "$viewer" "$LUMAROLL_SHOTS/$which-$name.png"; }
    [ "$name" = c-hoch.jpg ] || press "$viewer" Right
done

click_ende "$viewer"
expect_exit_status_0
