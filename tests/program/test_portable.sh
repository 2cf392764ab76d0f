#!/usr/bin/env bash
# The portable program file where nothing of the program is installed: a
# fresh minimal Debian system (rootfs.sh) with only a desktop's base. Copied
# alone into a folder of pictures whose path has spaces and umlauts, it runs
# there as root in a chroot and must show the same titles and window sizes
# as the built program run on the same folder and display, step with ">>",
# Enter and "<<", end with "Ende" and status 0, run confined as the built
# program does (its program a child of the launcher), find nothing but the
# pictures, write nothing into their folder and leave nothing in the
# runtime folder it unpacks into.
# Arguments: SUITE (bookworm, trixie) and how the folder is reached: plain,
# ro (a read-only bind mount, and no XDG_RUNTIME_DIR: the file unpacks into
# /dev/shm), share (the FUSE share with a delay).
source "$(dirname "$0")/lib.sh"

suite=$1 mode=$2
: "${LUMAROLL_PORTABLE:?LUMAROLL_PORTABLE names the portable program file}"
[ -s "$LUMAROLL_PORTABLE" ] || fail "$LUMAROLL_PORTABLE is missing (make portable builds it)"

# Root chroots in a mount namespace; anyone else needs a user namespace.
if [ "$(id -u)" -eq 0 ]; then
    ns=(unshare --mount --propagation private)
elif unshare --user --map-root-user --mount true 2>/dev/null; then
    ns=(unshare --user --map-root-user --mount --propagation private)
else
    skip "neither root nor user namespaces: no chroot"
fi
if [ "$mode" = share ]; then
    why=$(share_supported) || skip "${why#SKIP: }"
fi

make_work
rootfs=$(bash "$HERE/rootfs.sh" "$suite" 2>"$WORK/rootfs.log")
case $? in
0) ;;
77) skip "no $suite system: $(cat "$WORK/rootfs.log")" ;;
*) fail "no $suite system: $(cat "$WORK/rootfs.log")" ;;
esac
# The program must bring these itself, and, as many desktops, the system
# lacks libOpenGL.so.0.
own=$(find "$rootfs" -xdev \( -name 'libQt6*' -o -name 'libjpeg*' -o -name 'liblcms2*' -o -name 'libseccomp*' \
    -o -name 'libOpenGL.so*' \) 2>/dev/null | head -5)
[ -z "$own" ] || fail "the $suite system holds libraries a desktop may lack: $own"

src="$WORK/Fotos vom Süden"
case $mode in
plain | ro) folder=$src ;;
share) folder="$WORK/Freigabe für Ömer" ;;
*) fail "unknown mode '$mode' (plain, ro or share)" ;;
esac
mkdir -p "$src/Strände am Meer/Nacht" "$src/zzz"
make_picture "$src/Bild-B.jpg" 300 200
make_picture "$src/bild-a.jpg" 1600 1200
make_picture "$src/Strände am Meer/klein.bmp" 120 80
make_picture "$src/Strände am Meer/Nacht/tiefer.bmp" 200 150
make_picture "$src/zzz/oben.JPG" 640 480
echo "kein Bild" >"$src/notiz.txt"
[ "$mode" != share ] || start_share "$src" "$folder" --delay-us 2000

# Breadth first in sorted order, as the 1024 x 768 screen shows them.
pics=("bild-a.jpg" "Bild-B.jpg" "Strände am Meer/klein.bmp" "zzz/oben.JPG" "Strände am Meer/Nacht/tiefer.bmp")
sizes=("957 718" "600 400" "240 160" "640 480" "400 300")
last=$((${#pics[@]} - 1))

start_xvfb 1024x768

# The chroot's root as the host sees its processes' files.
newroot=$WORK/chroot/root

# the_program: the process that shows the pictures: PROG_PID itself, or the
# child of the launcher that runs from the unpacked folder ($1: launcher).
the_program()
{
    local pid exe
    PROGRAM=""
    if [ -z "${1:-}" ]; then PROGRAM=$PROG_PID; return 0; fi
    for pid in $(ps -o pid= --ppid "$1"); do
        exe=$(readlink "/proc/$pid/exe") || continue
        case $exe in "$newroot$unpack"/*) PROGRAM=$pid ;; esac
    done
    [ -n "$PROGRAM" ]
}

# step_through [LAUNCHER]: waits for the viewer, steps through every picture
# and back, notes each title and geometry in SEEN and the confinement in
# CONFINED, and ends the program with "Ende".
step_through()
{
    local i
    SEEN=()
    wait_viewer
    poll "looking for the program's process" the_program "${1:-}" || fail "no program process below the launcher"
    CONFINED=$(grep -E '^(NoNewPrivs|Seccomp):' "/proc/$PROGRAM/status" | tr -s '\t ' ' ' | paste -sd ' ')
    OPENGL=$(grep -o '/[^ ]*/libOpenGL\.so\.0$' "/proc/$PROGRAM/maps" | head -1)
    for i in $(seq 0 "$last"); do
        expect_viewer "$viewer" "$folder/${pics[i]}" ${sizes[i]}
        SEEN+=("$TITLE at $GX,$GY ${GW}x$GH")
        [ "$i" -eq "$last" ] && break
        if [ $((i % 2)) -eq 0 ]; then press "$viewer" Return; else click_next "$viewer"; fi
    done
    # ">>" at the last picture does nothing: nothing else was found.
    click_next "$viewer"
    click_prev "$viewer"
    expect_viewer "$viewer" "$folder/${pics[last - 1]}" ${sizes[last - 1]}
    SEEN+=("back: $TITLE at $GX,$GY ${GW}x$GH")
    click_ende "$viewer"
    expect_exit_status_0
}

# The built program on the same folder and display.
cp "${LUMAROLL_EXE:?}" "$src/lumaroll" || fail "copy lumaroll"
run_program "$folder/lumaroll"
step_through
installed=("${SEEN[@]}") installed_confined=$CONFINED
[ "$installed_confined" = "NoNewPrivs: 1 Seccomp: 2" ] ||
    fail "the built program runs unconfined: $installed_confined"
rm "$src/lumaroll"
note "the built program showed ${#installed[@]} steps, $installed_confined"

# The portable file, alone, in the system.
cp "$LUMAROLL_PORTABLE" "$src/lumaroll" || fail "copy the portable file"
# snapshot: every file and folder of the pictures, with size and times.
snapshot() { find "$src" -printf '%P %y %m %s %T@ %C@\n' | sort; }
before=$(snapshot)
access=rw xdg=runtime unpack=/run/user/0
[ "$mode" != ro ] || access=ro xdg=none unpack=/dev/shm
"${ns[@]}" bash "$HERE/chroot_run.sh" "$rootfs" "$WORK/chroot" "$folder" "$access" "$xdg" "$WORK/left" \
    "$folder/lumaroll" >"$WORK/program.log" 2>&1 &
PROG_PID=$!
_started+=("$PROG_PID")
_trees+=("$PROG_PID")
# The launcher: chroot_run.sh's child once it runs the portable file.
find_launcher()
{
    local pid
    for pid in $(ps -o pid= --ppid "$PROG_PID"); do
        [ "$(readlink "/proc/$pid/exe")" = "$newroot$folder/lumaroll" ] && launcher=$pid && return 0
    done
    return 1
}
poll "starting the launcher" find_launcher || fail "the portable file did not start"
wait_window "$START_TITLE"
unpacked_there() { unpacked=$(ls -A "/proc/$launcher/root$unpack" 2>/dev/null) && [ -n "$unpacked" ]; }
poll "unpacking" unpacked_there || fail "nothing unpacked into $unpack"
step_through "$launcher"
note "the portable file unpacked into $unpack/$unpacked"
# Where the system lacks libOpenGL.so.0, the one that comes along serves.
[ "$OPENGL" = "$newroot$unpack/$unpacked/lib/libOpenGL.so.0" ] || fail "the program used '$OPENGL' for libOpenGL.so.0"

for i in "${!installed[@]}"; do
    [ "${SEEN[i]}" = "${installed[i]}" ] ||
        fail "step $i: the portable file showed '${SEEN[i]}', the built program '${installed[i]}'"
done
[ ${#SEEN[@]} -eq ${#installed[@]} ] || fail "the portable file took ${#SEEN[@]} steps, the built program ${#installed[@]}"
[ "$CONFINED" = "$installed_confined" ] || fail "the portable file's program runs with $CONFINED, not $installed_confined"
[ "$(snapshot)" = "$before" ] || fail "the pictures' folder changed: $(diff <(echo "$before") <(snapshot))"
[ "$(cat "$WORK/left")" = "$(printf 'runtime: \nshm: ')" ] || fail "left behind: $(cat "$WORK/left")"
note "same titles and sizes, $CONFINED, nothing written, nothing left"
