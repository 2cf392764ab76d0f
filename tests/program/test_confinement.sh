#!/usr/bin/env bash
# The program's confinement, proved from inside: a library of ours, loaded
# with LD_PRELOAD, starts a thread before main; once the first picture is
# shown that thread tries to create files in the pictures' folder and in
# /tmp, remove a picture, change its mode, rename a folder, run /bin/true (also from a forked
# child), open a TCP connection to a port this test listens on and signal
# this test. Confined, every attempt fails, nothing on disk changes, no
# connection and no signal arrive, and the program steps on and ends with
# status 0. With the confinement switched off (the test-only variable) the
# same attempts succeed, so the test can see a confinement that is missing.
source "$(dirname "$0")/lib.sh"

: "${LUMAROLL_PROBE:?LUMAROLL_PROBE names the probe library}"
: "${LUMAROLL_TCP_WITNESS:?LUMAROLL_TCP_WITNESS names the listener}"
# An ASan build stays unconfined: its leak check needs ptrace at exit.
case $(ldd "$LUMAROLL_EXE") in *libasan*) skip "an AddressSanitizer build runs unconfined" ;; esac

make_work
TMPFILE=/tmp/$(basename "$WORK").probe
# Gone at the end, also when the test fails (lib.sh's cleanup keeps the status).
trap 'rc=$?; rm -f "$TMPFILE"; (exit $rc); _cleanup' EXIT
attempts=(create-in-pictures create-in-tmp remove-picture change-mode rename-folder run run-in-child tcp-connect signal)

trap 'echo signal >>"$WORK/signals"' USR1
: >"$WORK/signals"

"$LUMAROLL_TCP_WITNESS" >"$WORK/witness" 2>&1 &
_started+=("$!")
t0=$SECONDS
until PORT=$(head -1 "$WORK/witness" 2>/dev/null) && [ -n "$PORT" ]; do
    [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "the TCP listener did not start"
    sleep "$POLL"
done

preload=$LUMAROLL_PROBE

start_xvfb 1024x768

# snapshot: every file and folder of the tree, and the /tmp file, with
# size and time of change.
snapshot() { find "$TREE" "$TMPFILE" -printf '%p %y %s %C@\n' 2>/dev/null | sort; }

# probe_run MODE: starts the program with the probe (MODE "confined", or
# "off" with the test-only switch), lets the probe try once the first
# picture is shown, and waits for its report in $WORK/report.
probe_run()
{
    local mode=$1 off=""
    [ "$mode" = off ] && off=1
    rm -rf "$TREE" "$TMPFILE"
    mkdir -p "$TREE/ordner"
    make_picture "$TREE/a.jpg" 300 200
    make_picture "$TREE/c.jpg" 320 240
    make_picture "$TREE/ordner/b.bmp" 200 160
    cp "$LUMAROLL_EXE" "$TREE/lumaroll" || fail "copy lumaroll"
    rm -f "$WORK/go" "$WORK/report"
    mkfifo "$WORK/go" || fail "mkfifo"
    exec 5<>"$WORK/go" 6>"$WORK/report"
    env LD_PRELOAD="$preload" LUMAROLL_PROBE_GO=5 LUMAROLL_PROBE_REPORT=6 \
        LUMAROLL_PROBE_TREE="$TREE" LUMAROLL_PROBE_TMPFILE="$TMPFILE" \
        LUMAROLL_PROBE_PICTURE="$TREE/c.jpg" LUMAROLL_PROBE_FOLDER="$TREE/ordner" \
        LUMAROLL_PROBE_PORT="$PORT" LUMAROLL_PROBE_SIGNAL_PID=$$ \
        ${off:+LUMAROLL_TEST_NO_CONFINEMENT=1} \
        QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=0 "$TREE/lumaroll" >"$WORK/program.log" 2>&1 &
    PROG_PID=$!
    _started+=("$PROG_PID")
    exec 6>&-
    wait_viewer
    expect_viewer "$viewer" "$TREE/a.jpg" 600 400
    before=$(snapshot)
    printf x >&5
    exec 5>&-
    local t0=$SECONDS
    until grep -q '^done$' "$WORK/report"; do
        program_alive || fail "program ended while the probe tried ($mode)"
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "no report from the probe ($mode): $(cat "$WORK/report")"
        sleep "$POLL"
    done
    sleep 0.2   # a late signal or connection would be counted now
    note "$mode: $(grep -v '^done$' "$WORK/report" | paste -sd ';' | sed 's/;/; /g')"
}

# expect_outcomes WORD: every attempt's line reads "NAME WORD..."
expect_outcomes()
{
    local a
    [ "$(grep -vc '^done$' "$WORK/report")" -eq ${#attempts[@]} ] || fail "the probe reported: $(cat "$WORK/report")"
    for a in "${attempts[@]}"; do
        grep -q "^$a $1" "$WORK/report" || fail "$a: expected '$1', got '$(grep "^$a " "$WORK/report")'"
    done
}

probe_run confined
expect_outcomes failed
[ "$(snapshot)" = "$before" ] || fail "the files changed: $(diff <(echo "$before") <(snapshot))"
[ ! -e "$TMPFILE" ] || fail "$TMPFILE was created"
[ "$(grep -c connection "$WORK/witness")" -eq 0 ] || fail "the listener saw a connection"
[ ! -s "$WORK/signals" ] || fail "the test received a signal"
# The program goes on as before.
click_next "$viewer"
expect_viewer "$viewer" "$TREE/c.jpg" 640 480
click_next "$viewer"
expect_viewer "$viewer" "$TREE/ordner/b.bmp" 400 320
click_ende "$viewer"
expect_exit_status_0
note "confined: every attempt failed, nothing changed, the program stepped and ended with status 0"

probe_run off
expect_outcomes ok
[ -e "$TREE/neu.txt" ] && [ -e "$TMPFILE" ] && [ ! -e "$TREE/c.jpg" ] && [ -d "$TREE/ordner.umbenannt" ] ||
    fail "the attempts left no trace on disk"
[ "$(grep -c connection "$WORK/witness")" -eq 1 ] || fail "the listener saw no connection"
[ "$(grep -c signal "$WORK/signals")" -eq 1 ] || fail "the test received no signal"
click_ende "$viewer"
expect_exit_status_0
note "unconfined: every attempt succeeded"
