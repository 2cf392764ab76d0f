#!/bin/sh
# Started by a Wayland compositor: writes the X display its XWayland serves
# and its own Wayland display, a line each, to the file named by
# LUMAROLL_DISPLAY_FILE, for the desktop tests.
printf '%s\n%s\n' "$DISPLAY" "$WAYLAND_DISPLAY" >"$LUMAROLL_DISPLAY_FILE.new" && mv "$LUMAROLL_DISPLAY_FILE.new" "$LUMAROLL_DISPLAY_FILE"
