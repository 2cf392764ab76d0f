#!/usr/bin/env bash
# chroot_run.sh ROOTFS SCRATCH FOLDER rw|ro runtime|none REPORT PROGRAM:
# runs PROGRAM as root in the Debian system ROOTFS on $DISPLAY, with the
# host's FOLDER at the same path (read-only with ro), so that the program
# shows the same paths there as on the host; with none XDG_RUNTIME_DIR is
# unset. Meant for a mount namespace of its own
# (unshare --mount): the system is an overlay whose changes go to a tmpfs
# in SCRATCH and whose root is SCRATCH/root, so the kept system stays as it was; /proc and /dev are the
# host's, /dev/shm and the runtime folder fresh tmpfs, /tmp holds the X
# socket's folder only. Once the program has ended, REPORT gets what is left
# in the runtime folder and /dev/shm; every mount goes, and the script ends
# with the program's status.
set -uo pipefail

rootfs=$1 scratch=$2 folder=$3 access=$4 xdg=$5 report=$6 program=$7
new=$scratch/root
runtime=/run/user/0
mounted=()
child=""

unmount_all()
{
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        # In a user namespace the host's mounts below /proc and /dev are
        # locked to theirs: they go with the namespace.
        umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" 2>/dev/null
    done
}
trap unmount_all EXIT
trap '[ -z "$child" ] || kill "$child" 2>/dev/null; exit 143' TERM INT

# mnt TARGET MOUNT-ARGS...: mounts, and remembers it for the unmount.
mnt()
{
    local target=$1
    shift
    mount "$@" "$target" || { echo "chroot_run.sh: cannot mount $target" >&2; exit 125; }
    mounted+=("$target")
}

mkdir -p "$scratch/tmpfs" || exit 125
mnt "$scratch/tmpfs" -t tmpfs tmpfs
mkdir -p "$scratch/tmpfs/upper" "$scratch/tmpfs/work" "$new" || exit 125
mnt "$new" -t overlay -o "lowerdir=$rootfs,upperdir=$scratch/tmpfs/upper,workdir=$scratch/tmpfs/work" overlay
mnt "$new/proc" --rbind /proc
mnt "$new/dev" --rbind /dev
mnt "$new/dev/shm" -t tmpfs -o mode=1777 tmpfs
mnt "$new/run" -t tmpfs -o mode=755 tmpfs
mkdir -p "$new$runtime" || exit 125
mnt "$new$runtime" -t tmpfs -o mode=700 tmpfs
# A user namespace cannot copy the system's folders up into the overlay
# (their owner is not mapped): the folders made here are made in a tmpfs.
mnt "$new/tmp" -t tmpfs -o mode=1777 tmpfs
mkdir -p "$new/tmp/.X11-unix" "$new$folder" || exit 125
mnt "$new/tmp/.X11-unix" --bind /tmp/.X11-unix
mnt "$new$folder" --bind "$folder"
if [ "$access" = ro ]; then
    mount -o remount,bind,ro "$new$folder" || exit 125
fi

env=(PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=0)
[ "$xdg" = none ] || env+=(XDG_RUNTIME_DIR="$runtime")
chroot "$new" /usr/bin/env -i "${env[@]}" "$program" &
child=$!
wait "$child"
rc=$?
child=""
{
    echo "runtime: $(ls -A "$new$runtime" | paste -sd ' ')"
    echo "shm: $(ls -A "$new/dev/shm" | paste -sd ' ')"
} >"$report"
exit $rc
