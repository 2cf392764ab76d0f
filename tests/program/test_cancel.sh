#!/usr/bin/env bash
# "abbrechen" during a long scan: the scan window goes away and the viewer
# shows what was found until then; a picture found only at the very end of
# the walk is not in the list.
source "$(dirname "$0")/lib.sh"

make_work
make_picture "$TREE/a.bmp" 100 80
make_picture "$TREE/b.jpg" 150 100
# A large tree of folders without pictures (48,000, so that the walk is far
# from its end when the click takes effect); the last folder read holds one.
mkdir -p "$TREE/gross" && (cd "$TREE/gross" && mkdir -p d{000..479}/e{00..99}) || fail "mkdir"
make_picture "$TREE/gross/d479/e99/zuletzt.bmp" 100 100

start_xvfb 1024x768
start_program
cancel_scan_to_two "$TREE"
