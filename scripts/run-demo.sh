#!/usr/bin/env bash
# `make run`: puts the built program into demo/ beside a tree of sample
# pictures (made by our own generator) and starts it there.
#  - On a desktop ($DISPLAY or $WAYLAND_DISPLAY set) it opens the real
#    windows and waits until you end the program.
#  - Without a display it runs the program on a virtual display (Xvfb),
#    steps through the pictures by itself, saves screenshots into shots/ and
#    ends the program; it never waits for a person. LUMAROLL_SCREEN sets the
#    virtual screen's size (default 1024x768); LUMAROLL_DESKTOP=openbox puts
#    a desktop on it (openbox and a tint2 panel at the bottom).
# Arguments: the build folder (default: build) and the program file to
# start (default: the build's lumaroll; dist/lumaroll runs the portable one).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
absolute() { case $1 in /*) echo "$1" ;; *) echo "$ROOT/$1" ;; esac; }
BUILD=$(absolute "${1:-build}")
PROGRAM=$(absolute "${2:-$BUILD/lumaroll}")
DEMO=$ROOT/demo
SHOTS=$ROOT/shots

for f in "$PROGRAM" "$BUILD/tools/samples/lumaroll_samples"; do
    [ -x "$f" ] || { echo "run-demo: $f is missing; build first (make run)" >&2; exit 1; }
done

rm -rf "$DEMO"
mkdir -p "$DEMO"
"$BUILD/tools/samples/lumaroll_samples" "$DEMO" 2>/dev/null || { echo "run-demo: could not write the sample pictures" >&2; exit 1; }
cp "$PROGRAM" "$DEMO/lumaroll"
echo "demo: $DEMO"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    unset QT_QPA_PLATFORM
    echo "starting $DEMO/lumaroll on your desktop"
    exec "$DEMO/lumaroll"
fi

# No display: the same run on a virtual one, driven like the program tests.
export LUMAROLL_WAIT_WINDOW=$BUILD/tools/wait_window/wait_window
[ -x "$LUMAROLL_WAIT_WINDOW" ] || { echo "run-demo: $LUMAROLL_WAIT_WINDOW is missing; build first (make run)" >&2; exit 1; }
export LUMAROLL_DEADLINE=${LUMAROLL_DEADLINE:-60}
source "$ROOT/tests/program/lib.sh"
command -v import >/dev/null || fail "import (imagemagick) is missing; make setup installs it"

make_work
rmdir "$TREE"
TREE=$DEMO
rm -rf "$SHOTS"
mkdir -p "$SHOTS"
shot=0

# screenshot NAME: the whole virtual screen, once drawing has settled.
screenshot()
{
    sleep 0.5
    shot=$((shot + 1))
    local file
    file=$(printf '%s/%02d-%s.png' "$SHOTS" "$shot" "$1")
    import -window root "$file" || fail "screenshot $file"
    echo "   $file"
}

# wait_picture FILE: the viewer's caption names FILE.
wait_picture()
{
    local t0=$SECONDS
    until title_of "$viewer" && [[ $TITLE == "$DEMO/$1 - dargestellt: "* ]]; do
        program_alive || fail "program ended while waiting for $1"
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "viewer shows '$TITLE', expected $1"
        sleep "$POLL"
    done
    geometry "$viewer"
    echo "-- $TITLE (window ${GW}x$GH at $GX,$GY)"
}

screen=${LUMAROLL_SCREEN:-1024x768}
echo "no display: running on a virtual $screen screen (Xvfb${DESKTOP:+ with $DESKTOP and a panel})"
start_xvfb "$screen"
run_program "$DEMO/lumaroll"

wait_window "$START_TITLE"
note "start window"
screenshot startfenster

# fehlt.jpg cannot be opened: the scan logs it and reports after the walk.
wait_window '^Information$'
box=$WID
note "scan window with its report"
screenshot suchfenster-bericht
press "$box" Return

wait_window ' - dargestellt: '
viewer=$WID
wait_picture 01-Alpensee.jpg
screenshot bild-1-verkleinert
press "$viewer" Return
wait_picture 02-Leuchtturm.bmp
screenshot bild-2-verdoppelt

# The damaged picture brings a warning; Enter dismisses it.
press "$viewer" Return
wait_window '^Warnung$'
note "warning for 03-beschaedigt.jpg"
screenshot warnung
press "$WID" Return
wait_picture 03-beschaedigt.jpg

n=3
for pic in 04-Wald.jpg Reise/Strand.BMP Reise/Telefon.jpg Sammlung/Druckvorlage.jpg Sammlung/Kreise.bmp \
    "Reise/Tag 2/Abendrot.jpg" "Reise/Tag 2/Panorama.jpg"; do
    press "$viewer" Return
    wait_picture "$pic"
    n=$((n + 1))
    name=${pic##*/}
    name=${name#[0-9][0-9]-}
    screenshot "bild-$n-${name%.*}"
done

click_ende "$viewer"
expect_exit_status_0
note "\"Ende\": the program ended with status 0"
echo "screenshots: $SHOTS"
