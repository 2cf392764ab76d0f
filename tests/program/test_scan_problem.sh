#!/usr/bin/env bash
# A listed picture name that cannot be opened (a dangling link) is logged by
# the scan: after the scan the information box ("Information") appears over
# the scan window, the scan window stays open behind the viewer, and the
# file is left out of the picture list.
source "$(dirname "$0")/lib.sh"

make_work
make_picture "$TREE/a.bmp" 100 80
ln -s gibt-es-nicht.jpg "$TREE/fehlt.jpg"
make_picture "$TREE/z.jpg" 150 100

start_xvfb 1024x768
start_program
wait_window '^Information$'
box=$WID
find_window "$SCAN_TITLE"
scan=$WID
[ -n "$scan" ] || fail "scan window not on screen under the information box"
find_window ' - dargestellt: '
[ -z "$WID" ] || fail "viewer shown before the information box was dismissed"
expect_icon "$box"
expect_icon "$scan"

press "$box" Return
wait_gone "$box"
wait_viewer
expect_viewer "$viewer" "$TREE/a.bmp" 200 160
find_window "$SCAN_TITLE"
[ "$WID" = "$scan" ] || fail "scan window closed though a problem was logged"

# fehlt.jpg is not in the list: the next picture is z.jpg, and it is the last.
press "$viewer" Return
expect_viewer "$viewer" "$TREE/z.jpg" 300 200
click_next "$viewer"
click_prev "$viewer"
wait_title_change "$viewer" "$TREE/z.jpg - dargestellt: 300*200"
expect_viewer "$viewer" "$TREE/a.bmp" 200 160

click_ende "$viewer"
expect_exit_status_0
