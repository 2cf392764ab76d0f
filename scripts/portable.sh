#!/usr/bin/env bash
# Makes the portable program file from a build: the program, and the
# libraries and Qt plugins it needs that a desktop does not bring, packed
# behind the launcher.
#   portable.sh BUILD OUT
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:?the build folder}
OUT=${2:?the program file to make}

# What every Linux desktop has, taken from the system: the newest the
# machine has, and made for its graphics and input.
#   the C library and its loader; the X11 and xcb client libraries (with
#   libXau, libXdmcp and their libbsd, libmd); the Wayland client
#   libraries; libxkbcommon; fontconfig and freetype with what they link
#   (expat, zlib, libpng, bzip2, brotli); libglvnd's OpenGL, GLX and EGL,
#   which load the machine's own drivers (its libOpenGL.so.0 where there is
#   one: see below).
SYSTEM='^(linux-vdso|ld-linux-x86-64|libc|libm|libdl|libpthread|librt|libresolv|libutil|libX11|libX11-xcb|libxcb|libXau|libXdmcp|libbsd|libmd|libwayland-client|libwayland-cursor|libwayland-egl|libxkbcommon|libfontconfig|libfreetype|libexpat|libz|libpng16|libbz2|libbrotlicommon|libbrotlidec|libGL|libEGL|libOpenGL|libGLX|libGLdispatch)\.so'
# The C++ run time comes along, and is used where the system's is older.
RUNTIME='^(libstdc\+\+|libgcc_s)\.so'
# ICU comes along, and is the system's where it has the same version: it
# is half the bundle, and unpacking costs start time.
ICU='^libicu[a-z0-9]*\.so\.[0-9]+$'
# libOpenGL.so.0, which Qt's libraries need and many desktops lack, comes
# as a name for the system's libGL.so.1, used only where the system has
# no libOpenGL.so.0 (src/portable/opengl.c).
OPENGL=$BUILD/src/portable/libOpenGL.so.0

PLUGINS=$(qtpaths6 --query QT_INSTALL_PLUGINS)
# The display's plugins (X11 and Wayland, with its shells and window
# decorations), their OpenGL glue, and the input methods' (compose keys,
# IBus). No image formats: the program reads its pictures itself.
PLUGIN_FILES=(
  platforms/libqxcb.so platforms/libqwayland-generic.so platforms/libqwayland-egl.so
  xcbglintegrations/libqxcb-glx-integration.so xcbglintegrations/libqxcb-egl-integration.so
  wayland-shell-integration/libxdg-shell.so wayland-shell-integration/libwl-shell-plugin.so
  wayland-decoration-client/libbradient.so
  wayland-graphics-integration-client/libqt-plugin-wayland-egl.so
  platforminputcontexts/libcomposeplatforminputcontextplugin.so
  platforminputcontexts/libibusplatforminputcontextplugin.so
)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/lib" "$stage/plugins"
strip --strip-unneeded -o "$stage/lumaroll" "$BUILD/src/portable/lumaroll_portable"
printf '[Paths]\nPrefix = .\nPlugins = plugins\n' >"$stage/qt.conf"
for p in "${PLUGIN_FILES[@]}"; do
  mkdir -p "$stage/plugins/$(dirname "$p")"
  cp "$PLUGINS/$p" "$stage/plugins/$p"
done

# Every library the program and the plugins need, but the system's.
needs=$(ldd "$stage/lumaroll" $(find "$stage/plugins" -name '*.so'))
if grep -q 'not found' <<<"$needs"; then
  grep 'not found' <<<"$needs" >&2
  exit 1
fi
flags=()
while read -r name path; do
  if [[ $name =~ $SYSTEM ]]; then continue; fi
  if [[ $name =~ $RUNTIME ]]; then
    real=$(basename "$(readlink -f "$path")")
    cp -L "$path" "$stage/lib/$real"
    flags+=("runtime=lib/$real")
    if [ "$real" != "$name" ]; then
      ln -s "$real" "$stage/lib/$name"
      flags+=("runtime=lib/$name")
    fi
  else
    cp -L "$path" "$stage/lib/$name"
    [[ ! $name =~ $ICU ]] || flags+=("ifmissing=lib/$name")
  fi
done < <(awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}' <<<"$needs" | sort -u)
strip --strip-unneeded -o "$stage/lib/libOpenGL.so.0" "$OPENGL"
flags+=("ifmissing=lib/libOpenGL.so.0")

mkdir -p "$(dirname "$OUT")"
"$BUILD/src/portable/lumaroll_pack" "$BUILD/src/portable/lumaroll_launcher" "$stage" "$OUT" "${flags[@]}"
echo "portable: $OUT ($(du -h "$OUT" | cut -f1)), $(find "$stage/lib" -type f | wc -l) libraries, $(find "$stage/plugins" -name '*.so' | wc -l) plugins"
