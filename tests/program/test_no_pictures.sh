#!/usr/bin/env bash
# A tree without a picture the scan collects: the start window appears, the
# scan runs, no viewer appears, and the program ends by itself with status 0.
source "$(dirname "$0")/lib.sh"

make_work
mkdir -p "$TREE/.versteckt" "$TREE/Ordner/Unterordner"
make_picture "$TREE/.versteckt/geheim.jpg" 200 100   # hidden folders are not searched
make_picture "$TREE/Ordner/bild.jpeg" 200 100        # ".jpeg" is not collected
printf 'GIF89a' >"$TREE/Ordner/Unterordner/bild.gif"
echo "kein Bild" >"$TREE/notiz.txt"
# Enough folders (16,000) that the scan window stays on screen long enough to
# be seen.
mkdir -p "$TREE/viele" && (cd "$TREE/viele" && mkdir -p d{00..19}/e{000..799}) || fail "mkdir"

start_xvfb 1024x768
start_program
wait_window "$START_TITLE"
start=$WID
expect_icon "$start"
geometry "$start"
[ "$GW $GH" = "362 64" ] || fail "start window ${GW}x$GH, expected 362x64"
[ "$GX $GY" = "$(((SCREEN_W - 362) / 2)) $(((SCREEN_H - 64) / 2))" ] || fail "start window not centred: $GX,$GY"

wait_window "$SCAN_TITLE"
expect_icon "$WID"
note "scan window seen"

# Until the program ends, neither a viewer nor a message box may appear.
t0=$SECONDS
while program_alive; do
    find_window ' - dargestellt: |^Information$|^Warnung$|^Lumaroll$'
    [ -z "$WID" ] || { title_of "$WID"; fail "unexpected window '$TITLE'"; }
    [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "program still running after ${DEADLINE}s"
    sleep "$POLL"
done
expect_exit_status_0
