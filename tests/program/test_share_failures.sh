#!/usr/bin/env bash
# A share that fails while the viewer runs. Reads of b.jpg fail with EIO
# after its first 8 KiB: ">>" to it brings the warning box, not a picture;
# once the share has recovered (the file unchanged), a step back to it reads
# it again and shows it. Then the share stops answering altogether: "<<"
# shows the kept a.jpg within 0.5 s, and "Ende" ends the program within
# 0.5 s with status 0.
source "$(dirname "$0")/lib.sh"
share_supported || exit 77

make_work
src=$WORK/src share=$WORK/share
mkdir -p "$src"
make_picture "$src/a.jpg" 300 200
make_picture "$src/b.jpg" 1200 900
make_picture "$src/c.jpg" 300 200
[ "$(stat -c %s "$src/b.jpg")" -gt 16384 ] || fail "b.jpg is too small to fail part-way"
cp "${LUMAROLL_EXE:?LUMAROLL_EXE names the built lumaroll}" "$src/lumaroll" || fail "copy lumaroll"
start_share "$src" "$share" --delay-us 200 --eio-after 8192:b.jpg
start_xvfb 1024x768


run_program "$share/lumaroll"
wait_viewer
expect_viewer "$viewer" "$share/a.jpg" 600 400

click_next "$viewer"
wait_window '^Warnung$'
box=$WID
find_window ' - dargestellt: '
[ "$WID" = "$viewer" ] || fail "viewer not on screen behind the warning"
press "$box" Return
wait_gone "$box"
expect_viewer "$viewer" "$share/b.jpg" 600 400
note "b.jpg failing with EIO after 8 KiB: the warning box, no picture"

click_prev "$viewer"
expect_viewer "$viewer" "$share/a.jpg" 600 400
kill -USR2 "$SHARE_PID"
click_next "$viewer"
expect_viewer "$viewer" "$share/b.jpg" 956 717
find_window '^Warnung$'
[ -z "$WID" ] || fail "a warning box after the share recovered"
note "recovered, unchanged: b.jpg read again and shown"

kill -USR1 "$SHARE_PID"
note "share gone"
back_and_end "$viewer" "$share/a.jpg - dargestellt: 600*400"
