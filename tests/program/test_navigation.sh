#!/usr/bin/env bash
# A tree of pictures on a screen of the given size: the viewer walks the list
# breadth first in sorted order, steps with Enter, ">>" and "<<", does not
# wrap, ignores Escape, sits at the top centre sized to each picture, and
# "Ende" ends the program.
# Arguments: SCREEN (e.g. 1024x768), the displayed width and height of the
# 1600 x 1200 first picture on that screen.
source "$(dirname "$0")/lib.sh"

screen=$1 big_w=$2 big_h=$3

make_work
mkdir -p "$TREE/aaa/unter" "$TREE/zzz" "$TREE/.versteckt"
# Sorted without regard to case: bild-a before Bild-B.
make_picture "$TREE/Bild-B.jpg" 300 200
make_picture "$TREE/bild-a.jpg" 1600 1200
make_picture "$TREE/aaa/klein.bmp" 120 80
make_picture "$TREE/aaa/unter/tiefer.bmp" 200 150
make_picture "$TREE/zzz/oben.JPG" 640 480
make_picture "$TREE/.versteckt/geheim.jpg" 100 100   # hidden folders are not searched
echo "kein Bild" >"$TREE/notiz.txt"

# Breadth first: the top folder, then aaa and zzz, then aaa/unter.
pics=("$TREE/bild-a.jpg" "$TREE/Bild-B.jpg" "$TREE/aaa/klein.bmp" "$TREE/zzz/oben.JPG" "$TREE/aaa/unter/tiefer.bmp")
sizes=("$big_w $big_h" "600 400" "240 160" "640 480" "400 300")
show() { expect_viewer "$viewer" "${pics[$1]}" ${sizes[$1]}; }

start_xvfb "$screen"
start_program
wait_window "$START_TITLE"
expect_icon "$WID"
wait_viewer
show 0
expect_icon "$viewer"
note "first picture shown"

# "<<" at the first picture does nothing: the next ">>" leads to the second.
click_prev "$viewer"
click_next "$viewer"
show 1
# Escape does nothing: the viewer stays and Enter still steps forwards.
press "$viewer" Escape
press "$viewer" Return
show 2
click_next "$viewer"
show 3
press "$viewer" Return
show 4
note "stepped forwards to the last picture"

# ">>" at the last picture does nothing: the next "<<" leads to the one before.
click_next "$viewer"
click_prev "$viewer"
wait_title_change "$viewer" "${pics[4]} - dargestellt: ${sizes[4]/ /*}"
show 3
# Enter after a step back steps forwards again (the focus is back on ">>").
press "$viewer" Return
show 4

click_ende "$viewer"
expect_exit_status_0
note "Ende ended the program"
