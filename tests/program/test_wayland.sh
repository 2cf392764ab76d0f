#!/usr/bin/env bash
# A Wayland session whose DISPLAY is stale (no X server answers there): the
# program, left to choose its platform, starts on Wayland and stays up with
# its windows. With neither an X server nor a compositor it ends at once with
# Qt's message and a non-zero status.
source "$(dirname "$0")/lib.sh"

for tool in mutter dbus-daemon; do
    command -v "$tool" >/dev/null || skip "$tool is missing (make setup installs it): no Wayland compositor"
done

make_work
make_picture "$TREE/bild.jpg" 300 200

# A display number nobody serves.
n=$((600 + $$ % 300))
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
export DISPLAY=":$n"
unset WAYLAND_DISPLAY

note "neither an X server nor a compositor"
start_program ""
wait_exit
[ "$PROG_RC" -ne 0 ] || fail "the program ended with status 0 without a display"
grep -q 'could not connect to display' "$WORK/program.log" ||
    fail "Qt's message about the display is missing"
note "ended with status $PROG_RC: $(grep -m1 -i 'failed to start\|could not' "$WORK/program.log")"

note "a headless Wayland compositor, DISPLAY still stale"
# mutter wants a session bus of its own.
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$WORK/bus" >"$WORK/dbus.log" 2>&1 &
_started+=("$!")
t0=$SECONDS
until [ -s "$WORK/bus" ]; do
    [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "the session bus did not start"
    sleep "$POLL"
done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$WORK/bus")
mutter --wayland --headless --no-x11 --virtual-monitor 1024x768 --wayland-display lumaroll-test \
    >"$WORK/mutter.log" 2>&1 &
mutter_pid=$!
_started+=("$mutter_pid")
t0=$SECONDS
until [ -S "$XDG_RUNTIME_DIR/lumaroll-test" ]; do
    kill -0 "$mutter_pid" 2>/dev/null || skip "mutter cannot run here: $(tail -3 "$WORK/mutter.log")"
    [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "mutter made no Wayland socket within ${DEADLINE}s"
    sleep "$POLL"
done
export WAYLAND_DISPLAY=lumaroll-test

# The protocol log names every window's title as the program sets it.
WAYLAND_DEBUG=client start_program ""
wait_log()
{
    local t0=$SECONDS
    until grep -q "$1" "$WORK/program.log"; do
        program_alive || fail "the program ended while waiting for $2"
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "no $2 within ${DEADLINE}s"
        sleep "$POLL"
    done
}
wait_log 'set_title("Lumaroll - 1.01")' "start window"
wait_log 'set_title("Verzeichnisse und Dateien werden ermittelt")' "scan window"
wait_log "set_title(\"$TREE/bild.jpg - dargestellt: 600\\*400\")" "viewer"
sleep 2
program_alive || fail "the program ended on Wayland"
grep -q 'could not connect to display' "$WORK/program.log" || fail "the program did not try the stale X display first"
note "on Wayland: start window, scan window and viewer shown, still running after 2 s"
