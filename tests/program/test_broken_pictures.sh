#!/usr/bin/env bash
# Pictures that cannot be read: each brings the warning box ("Warnung"),
# Enter dismisses it, and the viewer goes on with the caption naming the
# broken file at the size shown before.
source "$(dirname "$0")/lib.sh"

make_work
make_picture "$TREE/a-gut.bmp" 320 240
printf 'Dies ist kein JPEG.\n' >"$TREE/b-kein-jpeg.jpg"
printf 'Dies ist keine Bitmap.\n' >"$TREE/c-keine-bitmap.bmp"
make_picture "$TREE/d-kopf-fehlt.jpg" 200 100
printf '\0\0\0\0' | dd of="$TREE/d-kopf-fehlt.jpg" bs=1 conv=notrunc status=none   # damaged header
make_picture "$TREE/e-gut.jpg" 200 100

start_xvfb 1024x768
start_program
wait_viewer
expect_viewer "$viewer" "$TREE/a-gut.bmp" 640 480

for broken in b-kein-jpeg.jpg c-keine-bitmap.bmp d-kopf-fehlt.jpg; do
    press "$viewer" Return
    wait_window '^Warnung$'
    box=$WID
    expect_icon "$box"
    find_window ' - dargestellt: '
    [ "$WID" = "$viewer" ] || fail "viewer not on screen behind the warning"
    press "$box" Return
    wait_gone "$box"
    expect_viewer "$viewer" "$TREE/$broken" 640 480
    note "$broken: warning, dismissed with Enter"
done

press "$viewer" Return
expect_viewer "$viewer" "$TREE/e-gut.jpg" 400 200
click_ende "$viewer"
expect_exit_status_0
