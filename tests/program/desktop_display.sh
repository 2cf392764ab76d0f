#!/bin/sh
# Started by a Wayland compositor: writes the X display its XWayland serves
# to the file given, for the desktop tests.
echo "$DISPLAY" >"$1.new" && mv "$1.new" "$1"
