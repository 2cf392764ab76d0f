#!/usr/bin/env bash
# rootfs.sh SUITE: a minimal Debian system of the suite (bookworm, trixie)
# with only what a desktop brings: fonts, fontconfig, freetype, the X11 and
# Wayland client libraries, libxkbcommon and libglvnd's GL and EGL, but not
# its libOpenGL.so.0 (libopengl0), which many desktops lack; nothing of
# what the program brings itself. Prints its folder.
#
# debootstrap takes minutes, so each finished system is kept outside the
# clone, named by the suite and a hash of this script's code (which holds
# the package list): it is built in a temporary folder beside it and renamed
# into place only when complete, so an interrupted build is never used.
# Exit status 77: it cannot be built here (no debootstrap, no mirror, no
# root); the reason is on stderr.
set -euo pipefail

SUITE=${1:?usage: rootfs.sh bookworm|trixie}
MIRROR=${LUMAROLL_DEBIAN_MIRROR:-http://deb.debian.org/debian}

# The desktop's base. The names are the same on both suites: none of these
# libraries was renamed for 64-bit time.
PACKAGES=(
  fonts-dejavu-core fontconfig libfreetype6
  libx11-6 libx11-xcb1 libxcb1 libxkbcommon0
  libwayland-client0 libwayland-cursor0 libwayland-egl1
  libgl1 libegl1
)
case $SUITE in bookworm | trixie) ;; *) echo "rootfs.sh: unknown suite '$SUITE'" >&2; exit 2 ;; esac

unavailable() { echo "rootfs.sh: $*" >&2; exit 77; }

SYSTEM_CACHE=/var/cache/lumaroll-tests
if [ "$(id -u)" -eq 0 ]; then
  CACHE=$SYSTEM_CACHE
else
  CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/lumaroll-tests
fi
# Comments do not change the system.
hash=$(grep -v '^ *#' "${BASH_SOURCE[0]}" | sha256sum | cut -c1-12)
ROOTFS=$CACHE/rootfs-$SUITE-$hash

# Anyone may use the one root built.
for ready in "$SYSTEM_CACHE/${ROOTFS##*/}" "$ROOTFS"; do
  if [ -d "$ready" ]; then
    echo "$ready"
    exit 0
  fi
done

command -v debootstrap >/dev/null || unavailable "debootstrap is missing (make setup installs it)"
[ -e "/usr/share/debootstrap/scripts/$SUITE" ] || unavailable "this debootstrap does not know $SUITE"
# Only root can make the device nodes and owners of a Debian system.
[ "$(id -u)" -eq 0 ] || unavailable "building the $SUITE system needs root (or a ready one in $SYSTEM_CACHE or $CACHE)"
# debootstrap checks the Release file against the keyring and fails on an
# unknown key: trixie's is signed with bookworm's key as well as its own,
# and bookworm's keyring (2023.3+deb12u2) holds trixie's keys too.
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
[ -s "$KEYRING" ] || unavailable "$KEYRING is missing (Debian debian-archive-keyring)"
command -v gpgv >/dev/null || unavailable "gpgv is missing (Debian gpgv)"
release=$(mktemp)
trap 'rm -f "$release"' EXIT
# With wget, which debootstrap itself needs.
wget -q -T 20 -O "$release" "$MIRROR/dists/$SUITE/InRelease" 2>/dev/null ||
  unavailable "$MIRROR cannot be reached"
gpgv --keyring "$KEYRING" "$release" 2>/dev/null ||
  unavailable "$KEYRING does not know the key of $SUITE's Release (update debian-archive-keyring)"

mkdir -p "$CACHE"
# One build per system at a time; whoever waited finds it done.
exec 9>"$ROOTFS.lock"
flock 9
if [ -d "$ROOTFS" ]; then
  echo "$ROOTFS"
  exit 0
fi
# Left by an interrupted build; in a mount namespace of its own it left no
# mounts behind.
rm -rf --one-file-system "$ROOTFS".tmp.*
tmp=$(mktemp -d "$ROOTFS.tmp.XXXXXX")
trap 'rm -f "$release"; rm -rf --one-file-system "$tmp"' EXIT
chmod 755 "$tmp"

log=$tmp.log
echo "rootfs.sh: building $SUITE in $tmp (log: $log)" >&2
t0=$SECONDS
# Its own mount namespace: the /proc and /sys debootstrap mounts inside end
# with it, also when it is killed.
if ! unshare --mount --propagation private \
  debootstrap --variant=minbase --keyring="$KEYRING" \
  --include="$(IFS=,; echo "${PACKAGES[*]}")" \
  "$SUITE" "$tmp" "$MIRROR" >"$log" 2>&1; then
  tail -20 "$log" >&2
  echo "rootfs.sh: debootstrap of $SUITE failed (log: $log)" >&2
  exit 1
fi
# apt needs libseccomp, which the program brings itself: both go (the
# system is never upgraded), and the downloaded packages too.
if ! chroot "$tmp" dpkg --purge apt libseccomp2 >>"$log" 2>&1; then
  tail -20 "$log" >&2
  echo "rootfs.sh: could not remove apt and libseccomp2 from $SUITE (log: $log)" >&2
  exit 1
fi
rm -rf "$tmp"/var/cache/apt/archives/*.deb "$tmp"/var/lib/apt/lists/*

mv -T "$tmp" "$ROOTFS"
rm -f "$log"
echo "rootfs.sh: $SUITE built in $((SECONDS - t0)) s" >&2
echo "$ROOTFS"
