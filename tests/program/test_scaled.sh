#!/usr/bin/env bash
# On a desktop scaled by a factor (Qt's QT_SCALE_FACTOR, or per screen
# QT_SCREEN_SCALE_FACTORS), a picture that fits is shown at its own size in
# device pixels: each of its pixels on one pixel of the screen, no row or
# column lost, doubled or blended, from the first whole device row below the
# buttons; the spare device pixels are background.
# Arguments: the variable and the factor, e.g. QT_SCALE_FACTOR 1.5.
source "$(dirname "$0")/lib.sh"

var=${1:?QT_SCALE_FACTOR or QT_SCREEN_SCALE_FACTORS} factor=${2:?the factor}
command -v convert >/dev/null || fail "convert (imagemagick) is missing"

make_work
# Single pixels, black and white, and a red first row: any scaling shows.
convert -size 1100x800 pattern:gray50 -fill red -draw "line 0,0 1099,0" -type TrueColor "BMP3:$TREE/karo.bmp" ||
    fail "could not write the picture"
start_xvfb 2048x1536
export "$var=$factor"
start_program
wait_viewer
wait_title "$viewer" "$TREE/karo.bmp - dargestellt: 1100*800"
# The buttons' 25 logical rows end at 25 * factor device rows.
top=$(awk -v f="$factor" 'BEGIN { t = 25 * f; print (t == int(t)) ? t : int(t) + 1 }')
geometry "$viewer"
[ "$GW" -ge 1100 ] && [ "$GH" -ge $((top + 800)) ] ||
    fail "client area ${GW}x$GH at $var=$factor, the picture needs 1100 x $((top + 800)) from row $top"
t0=$SECONDS
until import -window "$viewer" "$WORK/shot.png" 2>/dev/null &&
    convert "$WORK/shot.png" -crop "1100x800+0+$top" +repage "$WORK/shown.png" &&
    wrong=$(compare -metric AE "$WORK/shown.png" "$TREE/karo.bmp" null: 2>&1) && [ "$wrong" = 0 ]; do
    [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "at $var=$factor $wrong of 880000 pixels differ"
    sleep "$POLL"
done
spare="" below=""
[ "$GW" -eq 1100 ] || spare=$(convert "$WORK/shot.png" -crop "$((GW - 1100))x$((GH - top))+1100+$top" +repage -fill white +opaque white \
    -format '%[fx:mean]' info: 2>/dev/null)
[ "$GH" -eq $((top + 800)) ] || below=$(convert "$WORK/shot.png" -crop "${GW}x$((GH - top - 800))+0+$((top + 800))" +repage -format '%[fx:mean]' info: 2>/dev/null)
note "at $var=$factor: client ${GW}x$GH, 800 rows pixel for pixel from row $top, spare right ${spare:-none} below ${below:-none}"
for m in ${spare:+"$spare"} ${below:+"$below"}; do
    [ "$m" = 1 ] || fail "spare device pixels not background (mean $m)"
done
click_ende "$viewer"
expect_exit_status_0
