#!/usr/bin/env bash
# The program's own file: a user drops it anywhere, under any name, often
# on a share that may go away.
#   where local|share: the program, named with spaces and an umlaut, in a
#          folder whose path has spaces and umlauts, on the local disk or
#          on the test share, below a folder with a picture of its own: the
#          walk starts in the program's folder, and the captions name its
#          pictures as they lie;
#   gone installed|portable: the program (the portable file) started from
#          the test share, ">>" to the second picture; then the share stops
#          answering and the pages of every mapping of a file on the share
#          are dropped, as memory pressure takes back the code of an idle
#          program: "<<" shows the first picture within 0.5 s, and "Ende"
#          ends the program within 0.5 s with status 0 (the portable file's
#          launcher too, its folder in memory gone).
source "$(dirname "$0")/lib.sh"
share_supported || exit 77
case ${1:-}/${2:-} in
where/local | where/share | gone/installed | gone/portable) ;;
*) fail "usage: $0 where local|share, or gone installed|portable" ;;
esac
CASE=$1 HOW=$2

make_work
src=$WORK/src
name="Diashow für Ömer (Kopie)"
start_xvfb 1024x768

if [ "$CASE" = where ]; then
    sub="Fotos vom Süden/Urlaub & mehr"
    mkdir -p "$src/$sub/Strände am Meer"
    make_picture "$src/oben.jpg" 200 100 # above the program's folder: never shown
    make_picture "$src/$sub/a.jpg" 300 200
    make_picture "$src/$sub/Strände am Meer/b.bmp" 120 80
    cp "${LUMAROLL_EXE:?}" "$src/$sub/$name" || fail "copy lumaroll"
    root=$src
    [ "$HOW" = local ] || { root="$WORK/Freigabe für Jürgen"; start_share "$src" "$root" --delay-us 500; }
    folder=$root/$sub
    run_program "$folder/$name"
    wait_viewer
    expect_viewer "$viewer" "$folder/a.jpg" 600 400
    press "$viewer" Return
    expect_viewer "$viewer" "$folder/Strände am Meer/b.bmp" 240 160
    # Nothing else: ">>" stays, "<<" goes back.
    click_next "$viewer"
    click_prev "$viewer"
    expect_viewer "$viewer" "$folder/a.jpg" 600 400
    click_ende "$viewer"
    expect_exit_status_0
    note "$HOW: started as '$folder/$name', the walk began in its folder"
    exit 0
fi

: "${LUMAROLL_PAGEOUT:?LUMAROLL_PAGEOUT names the page-out tool}"
share=$WORK/share
mkdir -p "$src"
make_picture "$src/a.jpg" 300 200
make_picture "$src/b.jpg" 200 300
make_picture "$src/c.jpg" 300 200
case $HOW in
installed) cp "${LUMAROLL_EXE:?}" "$src/$name" || fail "copy lumaroll" ;;
portable)
    : "${LUMAROLL_PORTABLE:?LUMAROLL_PORTABLE names the portable program file}"
    [ -s "$LUMAROLL_PORTABLE" ] || fail "$LUMAROLL_PORTABLE is missing (make portable builds it)"
    cp "$LUMAROLL_PORTABLE" "$src/$name" || fail "copy the portable file"
    # Where the runtime folder is no tmpfs it unpacks into /dev/shm,
    # shared: only its own folder, by the launcher's id, counts.
    unpacked() { ls -d /dev/shm/lumaroll-"$PROG_PID"-* 2>/dev/null; }
    trap 'rc=$?; [ -z "$PROG_PID" ] || rm -rf /dev/shm/lumaroll-"$PROG_PID"-*; (exit $rc); _cleanup' EXIT
    ;;
esac
start_share "$src" "$share" --delay-us 200
run_program "$share/$name"
wait_viewer
expect_viewer "$viewer" "$share/a.jpg" 600 400
click_next "$viewer"
expect_viewer "$viewer" "$share/b.jpg" 400 600
if [ "$HOW" = portable ]; then
    [ -n "$(unpacked)" ] || fail "nothing unpacked into /dev/shm"
    program=$(ps -o pid= --ppid "$PROG_PID" | tr -d ' ')
    [ -n "$program" ] || fail "no program below the launcher"
    # The libOpenGL.so.0 that comes along serves only where the system has none.
    opengl=$(grep -o '/[^ ]*/libOpenGL\.so\.0[.0-9]*$' "/proc/$program/maps" | head -1)
    case $opengl in "$(unpacked)"/*) ours=1 ;; *) ours=0 ;; esac
    if grep -q 'libOpenGL\.so\.0 ' <<<"$(ldconfig -p)"; then want=0; else want=1; fi
    [ "$ours" = "$want" ] || fail "libOpenGL.so.0 used from '$opengl'"
fi

kill -USR1 "$SHARE_PID" || fail "could not silence the share"
"$LUMAROLL_PAGEOUT" "$share" "$PROG_PID" ${program:-} >"$WORK/pageout.log" 2>&1
case $? in
0) note "share silent, pages dropped: $(paste -sd ';' "$WORK/pageout.log")" ;;
77) skip "pages cannot be dropped here: $(cat "$WORK/pageout.log")" ;;
*) fail "pages not dropped: $(cat "$WORK/pageout.log")" ;;
esac

back_and_end "$viewer" "$share/a.jpg - dargestellt: 600*400"
if [ "$HOW" = portable ]; then
    [ -z "$(unpacked)" ] || fail "the launcher left $(unpacked)"
    note "its folder in memory gone"
fi
