#pragma once
// What the desktop tells us about a window before it appears: the frame the
// window manager will draw around it and the part of the screen that panels
// and docks leave free. Windows are placed by their outer frame from their
// first appearance on, so nothing jumps once the frame is drawn.
#include "platform/desktop/frame.h"

#include <QMargins>
#include <QPoint>
#include <QRect>

#include <functional>

class QWidget;

namespace platform {

// The frame around w's window; creates w's native window if it has none
// yet. On X11 it may wait a moment for the window manager's answer.
Frame frameOf(QWidget* w);
inline QMargins frameExtents(QWidget* w) { return frameOf(w).margins; }

// Runs f whenever the window manager tells w's own frame and it differs
// from the one w was last reckoned with (on X11, once w is mapped), so that
// w can be placed again by it. f lives as long as w.
void whenFrameTold(QWidget* w, std::function<void()> f);

// The primary screen, and the primary screen less panels and docks, in
// device pixels.
QRect screenArea();
QRect workArea();

// Whether the compositor places windows where it will, when they appear
// (Wayland): there a window that changes its size keeps its top left.
bool placedByCompositor();

// Moves w so that the top left corner of its frame lands on frameTopLeft
// (device pixels), visible or not; frame is frameExtents(w).
void placeFrame(QWidget* w, QPoint frameTopLeft, const QMargins& frame);

}  // namespace platform
