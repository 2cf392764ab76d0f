#pragma once
// The window manager's frame on X11. Asked before a window is mapped where
// the window manager supports it (EWMH: _NET_REQUEST_FRAME_EXTENTS answered
// by _NET_FRAME_EXTENTS); otherwise learnt from _NET_FRAME_EXTENTS once one
// of our windows is mapped, and used for the windows shown after it.
#include "platform/desktop/frame.h"

#include <functional>

namespace platform::x11 {

// The frame the window manager puts around the native window win, in device
// pixels: its own once told (and then kept for the window's life), else the
// one learnt from another of our windows, else the assumed one (not known).
// Zero and known where no EWMH window manager runs. A window manager that
// does not answer the request within half a second is not asked again;
// never waits longer than that half second.
Frame frameOf(unsigned long win);

// Called on the window thread with a window whose own frame the window
// manager has just told, when it differs from the frame the window was
// reckoned with before.
void onFrameTold(std::function<void(unsigned long win)> handler);

}  // namespace platform::x11
