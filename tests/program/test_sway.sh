#!/usr/bin/env bash
# The program under sway, headless, left to choose its platform as in a
# user's sway session: at scale 1 through XWayland (1366 x 768), at other
# scales natively on Wayland (2560 x 1440; at 3 3840 x 2160), which sway's
# XWayland would only show enlarged. sway places the windows and draws
# their frames; the program controls what it shows. Seen in sway's tree and
# in screenshots (grim), driven by keys alone (wtype), as a keyboard user
# does, on the platform the program chose. What is done:
#   steps:     every window whole on the output, the start and scan windows,
#              the report box with Enter, each picture fitted to the output
#              in device pixels with the frame the program assumes (grown
#              with the scale), a picture of single pixels exact row for
#              row, the warning box of a broken picture, Right, Left and
#              Enter (the focus stays on ">>"), Tab to "Ende" and Enter ends
#              with status 0;
#   abbrechen: the walk waits for a share folder that never answers, Space
#              on "abbrechen" (the scan window's focused button);
#   close:     the same, sway closes the scan window (its kill, as the
#              user's Mod+Shift+q).
# After a cancel the scan window goes within half a second, the viewer shows
# the pictures found before the silent folder, and "Ende" ends the program
# with status 0 within half a second, a helper still waiting for the share.
# Arguments: the scale (1, 2, 3, or another such as 1.5) and what is done
# (steps unless given). Skipped where sway is not installed.
source "$(dirname "$0")/lib.sh"

scale=${1:?the output scale}
CASE=${2:-steps}
fit=${LUMAROLL_FIT_RULE:?LUMAROLL_FIT_RULE names the fit_rule helper}
[[ $scale =~ ^[1-9][0-9]*(\.[0-9]+)?$ ]] || fail "scale '$scale' is no number"
case $scale in
1) SIZE=1366x768 shell=xwayland ;;
3) SIZE=3840x2160 shell=xdg_shell ;;
*) SIZE=2560x1440 shell=xdg_shell ;;
esac
case $CASE in
steps | abbrechen | close) ;;
*) fail "usage: $0 SCALE [steps|abbrechen|close]" ;;
esac
for tool in sway Xwayland setpriv grim wtype jq convert compare; do
    command -v "$tool" >/dev/null || skip "$tool is missing (make test installs it): no test under sway"
done
[ -d /usr/share/backgrounds/sway ] || skip "sway's default configuration needs sway-backgrounds"

make_work
if [ "$CASE" = steps ]; then
    # Single pixels, black and white, and a red first row: any scaling shows.
    # It fits at scale 1 and 2, and is doubled at 3.
    convert -size 1300x690 pattern:gray50 -fill red -draw "line 0,0 1299,0" -type TrueColor "BMP3:$TREE/a-karo.bmp" ||
        fail "could not write the picture"
    make_picture "$TREE/b-quer.jpg" 1600 1200
    printf 'Dies ist kein JPEG.\n' >"$TREE/c-kaputt.jpg"
    make_picture "$TREE/d-klein.bmp" 300 200
    make_picture "$TREE/e-hoch.jpg" 900 1400
    ln -s gibt-es-nicht.jpg "$TREE/fehlt.jpg"   # logged: the scan window stays, the report comes
    ROOT=$TREE
else
    share_supported || exit 77
    # The program on the share, mounted by root for nobody. The silent
    # folder has one of its own: the kernel keeps the folder above a silent
    # one locked.
    make_picture "$TREE/a.jpg" 300 200
    make_picture "$TREE/b.jpg" 200 300
    make_picture "$TREE/c.jpg" 300 200
    mkdir -p "$TREE/a/still" && make_picture "$TREE/a/still/x.jpg" 100 100
    ROOT=$WORK/share
fi

# sway refuses to run as root: it and the program run as nobody, in folders
# nobody may use. Its configuration is ours alone, whatever the user running
# the tests has.
export XDG_CONFIG_HOME=$WORK/config HOME=$WORK/home
mkdir -p "$XDG_CONFIG_HOME" "$HOME" "$WORK/sway-runtime" "$WORK/sway"
chmod 755 "$WORK" "$HOME"
chown -R nobody "$WORK/sway-runtime" "$WORK/sway" "$TREE" "$HOME" || fail "chown"
chmod 700 "$WORK/sway-runtime"
[ "$CASE" = steps ] || start_share "$TREE" "$ROOT" --delay-us 200 --silent a/still --allow-other
# A copy nobody may run: the project may lie below a folder only root enters (/root).
cp "$HERE/desktop_display.sh" "$WORK/desktop_display.sh" || fail "copy desktop_display.sh"
chmod 755 "$WORK/desktop_display.sh"
printf 'include /etc/sway/config\noutput HEADLESS-1 mode %s scale %s\nexec env LUMAROLL_DISPLAY_FILE=%s %s\n' \
    "$SIZE" "$scale" "$WORK/sway/display" "$WORK/desktop_display.sh" >"$WORK/sway.conf"
# Nor a platform the tests' other programs are given: the program chooses.
AS_USER=(setpriv --reuid=nobody --regid=nogroup --clear-groups
    env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$WORK/sway-runtime" HOME="$HOME" XDG_CONFIG_HOME="$XDG_CONFIG_HOME")
"${AS_USER[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$WORK/sway.conf" >"$WORK/sway.log" 2>&1 &
_started+=("$!")
t0=$SECONDS
until [ "$(wc -l 2>/dev/null <"$WORK/sway/display")" = 2 ]; do
    [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "sway did not start: $(tail -3 "$WORK/sway.log")"
    sleep "$POLL"
done
{ read -r X_DISPLAY && read -r WL_DISPLAY; } <"$WORK/sway/display"
AS_USER+=(WAYLAND_DISPLAY="$WL_DISPLAY")
swaymsg_() { "${AS_USER[@]}" SWAYSOCK="$(ls "$WORK"/sway-runtime/sway-ipc.*.sock)" swaymsg "$@"; }
has_keyboard() { swaymsg_ -t get_seats -r | jq -e '.[0].capabilities > 0' >/dev/null; }
output=$(swaymsg_ -t get_outputs -r) || fail "swaymsg"
read -r OX OY OW OH MODE OS < <(jq -r '.[0] | [.rect.x, .rect.y, .rect.width, .rect.height,
    "\(.current_mode.width)x\(.current_mode.height)", .scale] | map(tostring) | join(" ")' <<<"$output")
[ "$MODE" = "$SIZE" ] && awk -v a="$OS" -v b="$scale" 'BEGIN { exit !(a == b) }' ||
    fail "sway's output is $MODE at scale $OS, not $SIZE at $scale"
note "sway's output: $SIZE at scale $scale, ${OW}x$OH logical"
# A keyboard for the whole test: a program binds it only once the seat has
# one, which each short wtype alone would take away again at once.
"${AS_USER[@]}" wtype -s 3600000 &
_started+=("$!")
await "sway's seat has no keyboard" has_keyboard

# The program as in the user's session: both displays, no platform named.
# Copied into $TREE, it runs from $ROOT, the share that shows $TREE or $TREE itself.
run_program_as_user()
{
    cp "${LUMAROLL_EXE:?}" "$TREE/lumaroll" && chown nobody "$TREE/lumaroll" || fail "copy lumaroll"
    "${AS_USER[@]}" DISPLAY="$X_DISPLAY" QT_ACCESSIBILITY=0 "$ROOT/lumaroll" >"$WORK/program.log" 2>&1 &
    PROG_PID=$!
    _started+=("$PROG_PID")
}

# view REGEX: sway's window whose title matches, in VX VY VW VH (the whole
# window with title bar and borders), CX CY CW CH (its content), in logical
# pixels, VSHELL and VNAME (its title). Status 1 while there is none.
view()
{
    local v
    v=$(swaymsg_ -t get_tree -r | jq -r --arg re "$1" '[.. | objects | select(.type == "floating_con" or
        .type == "con") | select((.name // "") | test($re))] | first // empty | [.rect.x,
        .rect.y - .deco_rect.height, .rect.width, .rect.height + .deco_rect.height, .rect.x + .window_rect.x,
        .rect.y + .window_rect.y, .window_rect.width, .window_rect.height, .shell, .name] | map(tostring) |
        join(" ")') || fail "swaymsg"
    [ -n "$v" ] || return 1
    read -r VX VY VW VH CX CY CW CH VSHELL VNAME <<<"$v"
}
whole() { view "$1" && [ "$VX" -ge "$OX" ] && [ "$VY" -ge "$OY" ] && [ $((VX + VW)) -le $((OX + OW)) ] &&
    [ $((VY + VH)) -le $((OY + OH)) ]; }

# await_whole REGEX: a window that title names appears whole on the output,
# on the platform the program chose.
await_whole()
{
    if ! poll "waiting for '$1'" whole "$1"; then
        view "$1" || fail "no window '$1' within ${DEADLINE}s"
        fail "window '$1' at $VX,$VY size ${VW}x$VH leaves the output ${OW}x$OH"
    fi
    [ "$VSHELL" = "$shell" ] || fail "window '$1' shown through $VSHELL, not $shell"
}
gone() { ! view "$1"; }
await_gone() { poll "waiting for '$1' to go" gone "$1" || fail "window '$1' still there"; }

# press REGEX KEY...: keys to the window that title names, as sway's seat
# gives them to the focused window.
press()
{
    local re=$1
    shift
    swaymsg_ "[title=\"$re\"] focus" >/dev/null || fail "could not focus '$re'"
    local keys=() k
    for k in "$@"; do keys+=(-k "$k"); done
    # At once: each wtype brings its own keyboard, which XWayland may take
    # a moment to follow.
    "${AS_USER[@]}" wtype "${keys[@]}" || fail "wtype could not press $*"
}

# device N [ceil]: N logical pixels in device pixels at the output's scale,
# to the nearest (as the program scales its frame and sway places windows)
# or up to the next whole one (where the program's picture begins).
device()
{
    awk -v n="$1" -v s="$scale" -v up="${2:-}" 'BEGIN { d = n * s; r = int(d + 0.5)
        if (up != "") { r = int(d); if (r < d - 1e-9) r++ }
        print r }'
}

# The fit the program reckons with: the output in device pixels, no work
# area told, the frame it assumes grown with the scale, the button row in
# device pixels.
expected_size()
{
    local w=${SIZE%x*} h=${SIZE#*x} b t
    b=$(device 4) t=$(device 40)
    "$fit" "$w" "$h" 0 0 "$w" "$h" "$b" "$b" "$t" "$b" "$1" "$2" assumed "$(device 25 ceil)"
}

# exact_rows PICTURE W H: how many of the W x H picture's rows, shown at its
# caption's size from the viewer's first whole device row below the
# buttons, are exact in a screenshot (a doubled picture against the picture
# doubled).
exact_rows()
{
    local pic=$1 w=$2 h=$3
    "${AS_USER[@]}" grim "$WORK/sway/shot.png" || fail "grim"
    convert "$WORK/sway/shot.png" -crop "${w}x$h+$(device "$CX")+$(($(device "$CY") + $(device 25 ceil)))" +repage \
        "$WORK/shown.png" && convert "$pic" -sample "${w}x$h!" "$WORK/expected.png" || fail "convert"
    convert "$WORK/shown.png" "$WORK/expected.png" -compose difference -composite -alpha off -colorspace gray \
        -threshold 0 -scale "1x$h!" -threshold 0 -depth 8 txt:- | grep -c '#000000'
}

# settle NAME: the viewer shows NAME whole on the output, and sway's place
# is kept (the program does not fight over it).
settle()
{
    await_whole "^$ROOT/$1 - dargestellt: "
    local was="$VX $VY $VW $VH"
    sleep 0.3
    view "^$ROOT/$1 - dargestellt: " && [ "$VX $VY $VW $VH" = "$was" ] ||
        fail "the viewer still moves: at $was, then at $VX $VY $VW $VH"
}

# expect_shown NAME SIZE: each step settles with the caption of NAME at SIZE.
expect_shown()
{
    settle "$1"
    [ "$VNAME" = "$ROOT/$1 - dargestellt: $2" ] || fail "title '$VNAME', expected '$ROOT/$1 - dargestellt: $2'"
    note "$1 shown at $2, whole at $VX,$VY size ${VW}x$VH"
}

steps()
{
    await_whole '^Information$'
    note "report box at $VX,$VY size ${VW}x$VH"
    await_whole "$SCAN_TITLE"
    press '^Information$' Return
    await_gone '^Information$'
    view "$SCAN_TITLE" || fail "the scan window did not stay with its log"

    # All that is seen of the picture of single pixels is told before any
    # of it fails: at a scale the compositor or Qt cannot give exactly, the
    # message says what they do.
    local karo shown rows
    karo=$(expected_size 1300 690)
    settle a-karo.bmp
    shown=${VNAME##*: }
    rows=$(exact_rows "$TREE/a-karo.bmp" "${shown%\**}" "${shown#*\*}")
    note "a-karo.bmp at scale $scale: caption $shown (fitted to the output: $karo), content" \
        "$(device "$CW")x$(device "$CH") device pixels at $VX,$VY, $rows of ${shown#*\*} rows exact"
    [ "$shown" = "$karo" ] || fail "caption $shown at scale $scale, the picture fitted to the output is $karo"
    [ "$rows" = "${karo#*\*}" ] || fail "$rows of ${karo#*\*} rows of the picture exact at scale $scale"

    press "^$TREE/a-karo.bmp - " Right
    local quer klein
    quer=$(expected_size 1600 1200)
    expect_shown b-quer.jpg "$quer"
    broken b-quer.jpg Return "$quer"
    press "^$TREE/c-kaputt.jpg - " Right
    klein=$(expected_size 300 200)
    expect_shown d-klein.bmp "$klein"
    broken d-klein.bmp Left "$klein"
    # Left moved no focus: Enter steps on, twice.
    press "^$TREE/c-kaputt.jpg - " Return
    expect_shown d-klein.bmp "$klein"
    press "^$TREE/d-klein.bmp - " Return
    expect_shown e-hoch.jpg "$(expected_size 900 1400)"
    press "^$TREE/e-hoch.jpg - " Tab Return
    expect_exit_status_0
    note "Tab and Enter on \"Ende\" ended the program"
}

# broken STEP KEY SIZE: the key steps to the broken picture: its warning
# box, Enter dismisses it, the caption names it at the size shown before.
broken()
{
    press "^$TREE/$1 - " "$2"
    await_whole '^Warnung$'
    press '^Warnung$' Return
    await_gone '^Warnung$'
    expect_shown c-kaputt.jpg "$3"
}

# cancel: the walk waits for the silent folder; the scan window is closed
# as $CASE says. Times count from the end of the wtype or swaymsg that does it.
cancel()
{
    await_whole "$SCAN_TITLE"
    poll "the walk waited for the share" stuck_on_share || fail "the walk never got stuck on the share"
    if [ "$CASE" = abbrechen ]; then
        press "$SCAN_TITLE" space
    else
        swaymsg_ "[title=\"$SCAN_TITLE\"] kill" >/dev/null || fail "sway could not close the scan window"
    fi
    T0=$(now)
    await_gone "$SCAN_TITLE"
    local gone shown small tall
    gone=$(ms_since "$T0")
    [ "$gone" -lt 500 ] || fail "scan window gone $gone ms after $CASE, not within 500 ms"
    await_whole "^$ROOT/a\.jpg - dargestellt: "
    shown=$(ms_since "$T0")
    note "$CASE with the walk stuck on the share: scan window gone after $gone ms, viewer after $shown ms"
    small=$(expected_size 300 200) tall=$(expected_size 200 300)
    expect_shown a.jpg "$small"
    # The pictures found before the silent folder, and none after them:
    # Right at the last does nothing, Left leads back.
    press "^$ROOT/a.jpg - " Return
    expect_shown b.jpg "$tall"
    press "^$ROOT/b.jpg - " Return
    expect_shown c.jpg "$small"
    press "^$ROOT/c.jpg - " Right Left
    expect_shown b.jpg "$tall"
    press "^$ROOT/b.jpg - " Tab Return
    T0=$(now) TSTART=""
    expect_ended_within 500 '"Ende"'
    note "then \"Ende\" with a walk helper still stuck: program ended after $ENDED_AFTER ms, status 0"
}

run_program_as_user
await_whole "$START_TITLE"
note "start window at $VX,$VY size ${VW}x$VH through $VSHELL"
case $CASE in
steps) steps ;;
*) cancel ;;
esac
