#!/usr/bin/env bash
# The scan on a network share (latencyfs, every request answered after a
# millisecond), where the walk asks ahead on helper threads:
#   walk:   the program started from the share finds the same pictures, in
#           the same order, and logs the same problem, as started from the
#           same tree on the local disk;
#   cancel: "abbrechen" during a long walk: the scan window goes away and the
#           viewer shows what was found until then, nothing from the end;
#   camera: a camera's card, whose folders hold many pictures each, their
#           open tests asked side by side: exactly the pictures find finds,
#           in the program's order.
# Skipped (status 77) where FUSE cannot be used.
source "$(dirname "$0")/lib.sh"

share_supported || exit 77
case ${1:-} in
walk | cancel | camera) ;;
*) fail "usage: $0 walk|cancel|camera" ;;
esac

make_work
src=$WORK/src mnt=$WORK/share
mkdir -p "$src"
cp "${LUMAROLL_EXE:?LUMAROLL_EXE names the built lumaroll}" "$src/lumaroll" || fail "copy lumaroll"

# Starts the copy of the program in $1 on the display.
start_from()
{
    QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=0 "$1/lumaroll" >"$WORK/program.log" 2>&1 &
    PROG_PID=$!
    _started+=("$PROG_PID")
}

if [ "$1" = walk ]; then
    mkdir -p "$src/Alben/2019" "$src/Alben/2020" "$src/Neu" "$src/.versteckt"
    make_picture "$src/a.bmp" 100 80
    make_picture "$src/Alben/b.jpg" 150 100
    make_picture "$src/Alben/2019/c.JPG" 120 90
    make_picture "$src/Alben/2020/d.bmp" 90 60
    make_picture "$src/Neu/e.jpg" 110 70
    make_picture "$src/.versteckt/geheim.jpg" 100 100  # hidden folders are not searched
    echo "kein Bild" >"$src/Neu/notiz.txt"
    ln -s gibt-es-nicht.jpg "$src/Neu/fehlt.jpg"        # logged, left out
    ln -s .. "$src/Alben/2020/zurueck"                  # leads back: followed once
    start_xvfb 1024x768
    start_share "$src" "$mnt" --delay-us 1000

    for root in "$src" "$mnt"; do
        note "from $root"
        start_from "$root"
        wait_window '^Information$'
        press "$WID" Return
        wait_gone "$WID"
        wait_viewer
        # Breadth first, each folder in name order; the last one stays.
        expect_viewer "$viewer" "$root/a.bmp" 200 160
        for shown in "Alben/b.jpg 300 200" "Neu/e.jpg 220 140" "Alben/2019/c.JPG 240 180" "Alben/2020/d.bmp 180 120"; do
            set -- $shown
            press "$viewer" Return
            expect_viewer "$viewer" "$root/$1" "$2" "$3"
        done
        click_next "$viewer"
        click_prev "$viewer"
        wait_title_change "$viewer" "$root/Alben/2020/d.bmp - dargestellt: 180*120"
        expect_viewer "$viewer" "$root/Alben/2019/c.JPG" 240 180
        click_ende "$viewer"
        expect_exit_status_0
    done
elif [ "$1" = camera ]; then
    make_picture "$WORK/klein.jpg" 64 48
    make_camera_card "$src" "$WORK/klein.jpg"
    start_xvfb 1024x768
    start_share "$src" "$mnt" --delay-us 1000
    start_from "$mnt"
    expect_pictures_of_find "$mnt" $((3 * CAMERA_PICTURES))
    note "the scan found find's $((3 * CAMERA_PICTURES)) pictures, in order"
    click_ende "$viewer"
    expect_exit_status_0
else
    make_picture "$src/a.bmp" 100 80
    make_picture "$src/b.jpg" 150 100
    # 4,800 folders without pictures, so that the walk on the share is far
    # from its end when the click takes effect; the last folder holds one.
    mkdir -p "$src/gross" && (cd "$src/gross" && mkdir -p d{00..47}/e{00..99}) || fail "mkdir"
    make_picture "$src/gross/d47/e99/zuletzt.bmp" 100 100
    start_xvfb 1024x768
    start_share "$src" "$mnt" --delay-us 1000

    start_from "$mnt"
    cancel_scan_to_two "$mnt"
fi
