#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent: does nothing when every package is already there.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev libxcb1-dev
  libjpeg-dev libjpeg-turbo-progs
  liblcms2-dev icc-profiles-free colord-data libgs-common
  libgtest-dev
  clang libclang-rt-14-dev
  xvfb xdotool x11-utils imagemagick
  openbox tint2
  qt6-wayland mutter dbus
  fonts-dejavu-core fonts-liberation
  libseccomp-dev
  libfuse3-dev fuse3
  fd-find
)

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
