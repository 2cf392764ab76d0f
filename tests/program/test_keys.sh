#!/usr/bin/env bash
# Right and PageDown step forwards as ">>" does, Left and PageUp backwards
# as "<<" does, nothing at either end, and the focus stays on ">>", so Enter
# after an arrow key steps on instead of ending the program.
source "$(dirname "$0")/lib.sh"

make_work
make_picture "$TREE/a.jpg" 1600 1200
make_picture "$TREE/b.jpg" 300 200
make_picture "$TREE/c.bmp" 120 80
pics=("$TREE/a.jpg" "$TREE/b.jpg" "$TREE/c.bmp")
sizes=("957 718" "600 400" "240 160")
show() { expect_viewer "$viewer" "${pics[$1]}" ${sizes[$1]}; }
caption() { echo "${pics[$1]} - dargestellt: ${sizes[$1]/ /*}"; }

start_xvfb 1024x768
start_program
wait_viewer
show 0

# Left at the first picture does nothing: had it moved the focus, Right would
# only move it back.
press "$viewer" Left
press "$viewer" Right
show 1
press "$viewer" Next    # PageDown
show 2
note "Right and PageDown step forwards"

# Nothing after the last: the next PageUp leads to the one before.
press "$viewer" Right
press "$viewer" Next
press "$viewer" Prior   # PageUp
wait_title_change "$viewer" "$(caption 2)"
show 1
press "$viewer" Left
show 0
note "PageUp and Left step backwards, nothing at either end"

# The focus is on ">>" after each step: Enter steps forwards.
press "$viewer" Right
show 1
press "$viewer" Return
show 2
press "$viewer" Left
show 1
press "$viewer" Return
show 2
press "$viewer" Escape
press "$viewer" Prior
show 1
program_alive || fail "the program ended"
note "Enter after an arrow key steps forwards"

click_ende "$viewer"
expect_exit_status_0
