#!/usr/bin/env bash
# On a desktop with a window manager and a panel, every window is placed by
# its frame from its first appearance on (the start and scan windows centred
# in the work area, the report box on the screen, the viewer at the top of
# the work area and centred in it, wholly inside it, the same picture size
# always at the same place); the button that Enter presses is marked and the
# mark follows Tab and a click; a name with "[*]" and markup is shown in the
# title as it is.
# The same holds on a bare X server, where windows have no frame.
# Argument: SCREEN (e.g. 1366x768); LUMAROLL_DESKTOP=openbox for a desktop.
source "$(dirname "$0")/lib.sh"

command -v convert >/dev/null || fail "convert (imagemagick) is missing"

make_work
make_picture "$TREE/a-gross.jpg" 1600 1200
make_picture "$TREE/b-klein.bmp" 300 200
odd="c-Foto[*] <b>fett.jpg"
make_picture "$TREE/$odd" 1600 1200
ln -s gibt-es-nicht.jpg "$TREE/fehlt.jpg"   # logged: the scan window stays, the report comes

start_xvfb "$1"
note "work area $WX,$WY ${WW}x$WH on a ${SCREEN_W}x$SCREEN_H screen"
start_program

wait_window "$START_TITLE"
expect_centred "$WID" "$WX" "$WY" "$WW" "$WH"
note "start window framed at $OX,$OY, frame $FL $FR $FT $FB (left right top bottom)"

wait_window '^Information$'
box=$WID
expect_centred "$box" 0 0 "$SCREEN_W" "$SCREEN_H"
find_window "$SCAN_TITLE"
expect_centred "$WID" "$WX" "$WY" "$WW" "$WH"
note "scan window and report box centred by their frames"
press "$box" Return
wait_gone "$box"

# The frame wholly inside the work area, its top at the work area's top.
expect_inside()
{
    outer_geometry "$1"
    [ "$OY" -eq "$WY" ] || fail "viewer's frame at top $OY, the work area begins at $WY"
    [ "$OX" -ge "$WX" ] && [ $((OX + OW)) -le $((WX + WW)) ] && [ $((OY + OH)) -le $((WY + WH)) ] ||
        fail "viewer framed at $OX,$OY size ${OW}x$OH leaves the work area"
}

wait_viewer
title_of "$viewer"
size=${TITLE##* }
expect_viewer "$viewer" "$TREE/a-gross.jpg" "${size%\**}" "${size#*\*}"
expect_inside "$viewer"
first="$OX $OY $OW $OH"
note "first picture shown at ${size}, framed at $OX,$OY size ${OW}x$OH"

# button_look NAME X: the pixels of a button of the viewer's top row, once
# the screen has settled (two screenshots alike).
button_look()
{
    local x=$2 prev="" cur t0=$SECONDS
    geometry "$viewer"
    while :; do
        import -window root "$WORK/shot.png" || fail "screenshot"
        cur=$(convert "$WORK/shot.png" -crop "75x25+$((GX + x))+$GY" +repage rgb:- | md5sum)
        [ "$cur" = "$prev" ] && break
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "the screen did not settle"
        prev=$cur
        sleep 0.1
    done
    printf -v "$1" '%s' "${cur%% *}"
}
# Without the pointer over a button, which would light it up.
pointer_away() { xdotool mousemove --sync $((SCREEN_W - 1)) $((SCREEN_H - 1)) || fail "mousemove"; }

pointer_away
geometry "$viewer"
button_look next_marked $((GW - 75))
button_look prev_plain 0
press "$viewer" shift+Tab
button_look next_plain $((GW - 75))
button_look prev_marked 0
[ "$next_marked" != "$next_plain" ] || fail "\">>\" looks the same with and without the focus"
[ "$prev_marked" != "$prev_plain" ] || fail "the mark did not move to \"<<\" with Shift+Tab"
press "$viewer" Tab
button_look next_again $((GW - 75))
button_look prev_again 0
[ "$next_again $prev_again" = "$next_marked $prev_plain" ] || fail "Tab did not bring the mark back to \">>\""
# "<<" at the first picture does nothing but take the focus, and the mark.
click_prev "$viewer"
pointer_away
button_look next_after_click $((GW - 75))
button_look prev_after_click 0
[ "$next_after_click $prev_after_click" = "$next_plain $prev_marked" ] || fail "a click did not move the mark"
note "the mark is on the focused button and follows Tab and clicks"

press "$viewer" Tab   # back to ">>", which Enter presses
press "$viewer" Return
expect_viewer "$viewer" "$TREE/b-klein.bmp" 600 400
expect_inside "$viewer"
press "$viewer" Return
# Shown literally: Qt would drop "[*]", and a label would read <b> as markup.
expect_viewer "$viewer" "$TREE/$odd" "${size%\**}" "${size#*\*}"
outer_geometry "$viewer"
[ "$OX $OY $OW $OH" = "$first" ] || fail "same size framed at $OX $OY $OW $OH, the first one at $first"
note "a later picture of the same size at the same place, its name as it is"

if [ -n "$DESKTOP" ]; then
    # The window manager offers a minimise button: the viewer goes away for
    # a while, the program goes on, and it comes back where it was.
    xdotool windowminimize --sync "$viewer" || fail "could not minimise the viewer"
    sleep 0.5
    program_alive || fail "minimising the viewer ended the program"
    xdotool windowactivate --sync "$viewer" || fail "could not bring the viewer back"
    # openbox lets the window grow out of the task bar first.
    t0=$SECONDS
    until outer_geometry "$viewer" && [ "$OX $OY $OW $OH" = "$first" ]; do
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "back from the task bar at $OX $OY $OW $OH, before at $first"
        sleep "$POLL"
    done
    press "$viewer" shift+Tab
    press "$viewer" Return
    expect_viewer "$viewer" "$TREE/b-klein.bmp" 600 400
    note "minimised and brought back, the viewer goes on"
fi

click_ende "$viewer"
expect_exit_status_0
