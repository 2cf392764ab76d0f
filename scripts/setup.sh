#!/usr/bin/env bash
# Installs the Debian packages a command needs; idempotent: does nothing
# when every one of them is already there.
#   setup.sh run   what `make run` needs: the build of the program and its
#                  sample generator, and, without a display, the virtual one
#                  the demo runs on (with LUMAROLL_DESKTOP=openbox its
#                  window manager and panel too)
#   setup.sh portable  what `make run` builds with, and what the portable
#                  program file is packed with
#   setup.sh test  all of that and what the tests need (the default)
set -euo pipefail

MODE=${1:-test}

# The program and the demo's sample generator.
BUILD_PACKAGES=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev libxcb1-dev libwayland-dev
  libjpeg-dev liblcms2-dev libseccomp-dev
  fonts-dejavu-core fonts-liberation
)
# Qt's Wayland platform, for a Wayland session without an X display that
# answers; the demo on a virtual X display needs none.
WAYLAND_PACKAGES=(qt6-wayland)
# The portable program file: its launcher links the static LZ4, and it
# brings Qt's Wayland plugins; qtpaths6 tells where Qt keeps them.
PORTABLE_PACKAGES=(liblz4-dev qt6-base-dev-tools binutils "${WAYLAND_PACKAGES[@]}")
# The demo on a machine without a display: a virtual one, driven and
# photographed.
HEADLESS_PACKAGES=(xvfb xdotool x11-utils imagemagick)
DEMO_DESKTOP_PACKAGES=(openbox tint2)
# The tests: ccache for their three builds, GoogleTest, the sanitizer and
# fuzzer runtimes, the colour profiles they embed, djpeg for the benchmark,
# the desktops the program is driven on (openbox with tint2, mutter, KWin
# on X11 and on Wayland, Xfce, sway with grim, wtype and jq to photograph,
# type into and read it), FUSE for the slow share, fd-find for
# its benchmark, debootstrap for the minimal Debian systems the portable
# program file runs in; XTest and XDamage for the benchmark that holds a
# key over the viewer.
TEST_PACKAGES=(
  ccache
  libgtest-dev
  clang libclang-rt-14-dev
  libjpeg-turbo-progs
  icc-profiles-free colord-data libgs-common
  openbox tint2
  mutter dbus
  kwin-x11 kwin-wayland kwin-style-breeze xwayland
  xfwm4 xfce4-panel
  sway sway-backgrounds x11-xserver-utils grim wtype jq
  libfuse3-dev fuse3
  fd-find
  debootstrap
  libxcb-xtest0-dev libxcb-damage0-dev
)
# The tests and benchmark on real network clients: sshfs against OpenSSH's
# server and rclone's SMB backend against Samba, in a network namespace of
# their own whose loopback packets pass through a netfilter queue that
# delays them (iptables, libnetfilter-queue), with ping to measure the round
# trip.
NETWORK_SHARE_PACKAGES=(
  openssh-server openssh-client sshfs
  samba rclone
  iproute2 iptables iputils-ping libnetfilter-queue-dev
)

case $MODE in
run)
  PACKAGES=("${BUILD_PACKAGES[@]}")
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    PACKAGES+=("${HEADLESS_PACKAGES[@]}")
    [ "${LUMAROLL_DESKTOP:-}" != openbox ] || PACKAGES+=("${DEMO_DESKTOP_PACKAGES[@]}")
  else
    PACKAGES+=("${WAYLAND_PACKAGES[@]}")
  fi
  ;;
portable) PACKAGES=("${BUILD_PACKAGES[@]}" "${PORTABLE_PACKAGES[@]}") ;;
test) PACKAGES=("${BUILD_PACKAGES[@]}" "${PORTABLE_PACKAGES[@]}" "${HEADLESS_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${NETWORK_SHARE_PACKAGES[@]}") ;;
list-run) printf '%s\n' "${BUILD_PACKAGES[@]}" "${HEADLESS_PACKAGES[@]}"; exit 0 ;;
list-test) printf '%s\n' "${BUILD_PACKAGES[@]}" "${PORTABLE_PACKAGES[@]}" "${HEADLESS_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${NETWORK_SHARE_PACKAGES[@]}"; exit 0 ;;
*) echo "usage: setup.sh [run|portable|test|list-run|list-test]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then SUDO="sudo"; else
    echo "setup: need root (or sudo) to install: ${missing[*]}" >&2; exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get update -qq || ! $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  echo "setup: could not install: ${missing[*]}" >&2
  echo "setup: install them with apt-get and run again" >&2
  exit 1
fi
