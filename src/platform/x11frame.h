#pragma once
// The window manager's frame on X11, learnt before a window is mapped
// (EWMH: _NET_REQUEST_FRAME_EXTENTS answered by _NET_FRAME_EXTENTS).
#include <QMargins>

namespace platform::x11 {

// True when the program runs on an X server through Qt's xcb platform.
bool active();

// The frame the window manager puts around the native window win, in device
// pixels. Zero when no EWMH window manager runs or it does not answer within
// half a second: then the window is placed as if it had no frame, and so is
// every later one, without waiting again. Each window's frame is asked once
// and kept. Never waits longer than that half second.
QMargins frameExtents(unsigned long win);

}  // namespace platform::x11
