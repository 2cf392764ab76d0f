#!/bin/sh
# Started by a Wayland compositor: writes the X display its XWayland serves
# to the file named by LUMAROLL_DISPLAY_FILE, for the desktop tests.
echo "$DISPLAY" >"$LUMAROLL_DISPLAY_FILE.new" && mv "$LUMAROLL_DISPLAY_FILE.new" "$LUMAROLL_DISPLAY_FILE"
