#!/usr/bin/env bash
# Pictures on a share whose reads of c.jpg never answer. After ">>" to b.jpg
# the look-ahead is stuck reading c.jpg; neither "Ende" (the close box on a
# desktop) nor a step back to a.jpg waits for it: the program ends within
# 0.5 s with status 0, and "<<" shows a.jpg at once. A step to c.jpg itself
# waits for the share, but "Ende" still ends the program within 0.5 s, and
# clicks on "<<" meanwhile take the step back, to b.jpg and on to a.jpg.
# Times count from the click, that is from
# the end of the xdotool that sends it (its start can take long on a busy
# machine); the time from its start is shown too.
source "$(dirname "$0")/lib.sh"
share_supported || exit 77

ENDE_MS=500    # "Ende" to the program's end
STEP_MS=1000   # "<<" to the new title, seen by polling with xdotool

make_work
src=$WORK/src share=$WORK/share
mkdir -p "$src"
make_picture "$src/a.jpg" 300 200
make_picture "$src/b.jpg" 200 300
make_picture "$src/c.jpg" 300 200
cp "${LUMAROLL_EXE:?LUMAROLL_EXE names the built lumaroll}" "$src/lumaroll" || fail "copy lumaroll"
start_share "$src" "$share" --stall c.jpg
start_xvfb 1024x768


# Starts the program on the share and steps to b.jpg; returns once the
# look-ahead has c.jpg open (and so is about to read it, or reading).
to_b_with_stuck_look_ahead()
{
    run_program "$share/lumaroll"
    wait_viewer
    expect_viewer "$viewer" "$share/a.jpg" 600 400
    click_next "$viewer"
    expect_viewer "$viewer" "$share/b.jpg" 400 600
    local t0=$SECONDS
    until grep -q "$share/c.jpg" <<<"$(ls -l "/proc/$PROG_PID/fd" 2>/dev/null)"; do
        program_alive || fail "program ended before the look-ahead opened c.jpg"
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "the look-ahead did not open c.jpg within ${DEADLINE}s"
        sleep "$POLL"
    done
    sleep 0.2   # into the read
}

# On a desktop the program is ended with the close box, else with "Ende".
if [ -n "$DESKTOP" ]; then ENDE='the close box'; else ENDE='"Ende"'; fi

end_and_time()
{
    close_viewer "$viewer"
    expect_ended_within "$ENDE_MS" "$ENDE"
}

to_b_with_stuck_look_ahead
end_and_time
note "$ENDE with the look-ahead stuck on c.jpg: ended after $ENDED_AFTER ms ($ENDED_AFTER_START ms from the start of the xdotool that sent it), status 0"

to_b_with_stuck_look_ahead
timed_click "$viewer" 37 12
wait_title "$viewer" "$share/a.jpg - dargestellt: 600*400"
after=$(ms_since "$T0")
[ "$after" -lt "$STEP_MS" ] || fail "a.jpg shown $after ms after \"<<\", not within $STEP_MS ms"
expect_viewer "$viewer" "$share/a.jpg" 600 400
note "\"<<\" away from the stuck look-ahead: a.jpg shown after $after ms"
end_and_time
note "then $ENDE: ended after $ENDED_AFTER ms ($ENDED_AFTER_START ms from the start of the xdotool that sent it), status 0"

to_b_with_stuck_look_ahead
click_next "$viewer"
sleep 0.3
title_is "$viewer" "$share/b.jpg - dargestellt: 400*600" || fail "the title changed to \"$TITLE\" while the step to c.jpg waited"
end_and_time
note "\">>\" to c.jpg, which never arrives, then $ENDE: ended after $ENDED_AFTER ms ($ENDED_AFTER_START ms from the start of the xdotool that sent it), status 0"

to_b_with_stuck_look_ahead
click_next "$viewer"
sleep 0.3
click_prev "$viewer"
timed_click "$viewer" 38 12
wait_title "$viewer" "$share/a.jpg - dargestellt: 600*400"
after=$(ms_since "$T0")
[ "$after" -lt "$STEP_MS" ] || fail "a.jpg shown $after ms after the second \"<<\", not within $STEP_MS ms"
expect_viewer "$viewer" "$share/a.jpg" 600 400
end_and_time
note "\">>\" to c.jpg, which never arrives, then \"<<\" twice: a.jpg after $after ms; $ENDE: ended after $ENDED_AFTER ms, status 0"
