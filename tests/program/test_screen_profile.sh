#!/usr/bin/env bash
# The screen's colour profile, the _ICC_PROFILE property of the root window
# as a colour manager sets it: a picture without a profile counts as sRGB and
# is converted to it. Without the property, or with one that is no profile,
# the picture is shown exactly as decoded.
source "$(dirname "$0")/lib.sh"

SWAPPED=/usr/share/color/icc/colord/SwappedRedAndGreen.icc
[ -r "$SWAPPED" ] || fail "$SWAPPED is missing (make setup installs colord-data)"
for tool in convert import djpeg; do
    command -v "$tool" >/dev/null || fail "$tool is missing (make setup installs it)"
done

make_work
# A flat colour, so every pixel of it shows the same value.
convert -size 300x200 'xc:rgb(220,40,30)' -quality 100 "$TREE/a.jpg" || fail "convert"
decoded=$(djpeg -pnm "$TREE/a.jpg" | convert - -crop 1x1+150+100 -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}')
note "decoded: $decoded"

# shown: the picture's colour on the screen, as #RRGGBB, in SHOWN.
shown()
{
    start_program
    local viewer
    wait_viewer
    expect_viewer "$viewer" "$TREE/a.jpg" 600 400
    geometry "$viewer"
    # Below the 25-pixel button row, in the middle of the picture.
    SHOWN=$(import -window root -crop "1x1+$((GX + 300))+$((GY + 25 + 200))" -depth 8 txt:- |
        grep -o '#[0-9A-F]\{6\}') || fail "no screenshot"
    click_ende "$viewer"
    expect_exit_status_0
}

channel() { echo $((16#${1:$2:2})); }
near() { local d=$(($1 - $2)); [ ${d#-} -le 3 ]; }

start_xvfb 1024x768

shown
[ "$SHOWN" = "$decoded" ] || fail "without a screen profile: shown $SHOWN, decoded $decoded"
note "no screen profile: shown as decoded"

"${LUMAROLL_SET_ICC:?LUMAROLL_SET_ICC names set_icc_profile}" "$SWAPPED" || fail "could not set _ICC_PROFILE"
shown
r=$(channel "$decoded" 1) g=$(channel "$decoded" 3) b=$(channel "$decoded" 5)
sr=$(channel "$SHOWN" 1) sg=$(channel "$SHOWN" 3) sb=$(channel "$SHOWN" 5)
near "$sr" "$g" && near "$sg" "$r" && near "$sb" "$b" ||
    fail "on a screen with red and green swapped: shown $SHOWN, decoded $decoded"
note "screen profile with red and green swapped: shown $SHOWN"

head -c 300 /dev/zero | tr '\0' 'A' >"$WORK/garbage.icc"
"$LUMAROLL_SET_ICC" "$WORK/garbage.icc" || fail "could not set _ICC_PROFILE"
shown
[ "$SHOWN" = "$decoded" ] || fail "with a property that is no profile: shown $SHOWN, decoded $decoded"
note "a property that is no profile counts as sRGB"
