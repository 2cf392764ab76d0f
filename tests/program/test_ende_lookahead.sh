#!/usr/bin/env bash
# "Ende" while the look-ahead decodes the next picture, a large photo: the
# program ends at once with status 0 (in the sanitizer build also without a
# leak or a thread left behind).
source "$(dirname "$0")/lib.sh"

make_work
make_picture "$TREE/a.jpg" 300 200
make_picture "$TREE/b.jpg" 8000 6000   # about a second to decode

start_xvfb 1024x768
start_program
wait_viewer
expect_viewer "$viewer" "$TREE/a.jpg" 600 400
# a.jpg is on the screen, so the look-ahead is at work on b.jpg.
click_ende "$viewer"
expect_exit_status_0
note "ended during the look-ahead"
