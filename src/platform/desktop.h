#pragma once
// What the desktop tells us about a window before it appears: the frame the
// window manager will draw around it and the part of the screen that panels
// and docks leave free. Windows are placed by their outer frame from their
// first appearance on, so nothing jumps once the frame is drawn.
#include <QMargins>
#include <QPoint>
#include <QRect>

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace platform {

// A window's frame in device pixels (left, top, right, bottom), and whether
// the window manager has told it or it is only assumed.
struct Frame {
    QMargins margins;
    bool known = true;
    bool operator==(const Frame&) const = default;
};

// What we reckon with where the window manager tells no frame: a title bar
// of 40 pixels (the tallest seen on common desktops is 41) and a border of
// 4 all round the rest, so a window fitted by it stays whole on the screen.
inline constexpr QMargins assumedFrame{4, 40, 4, 4};

// The frame to reckon with for a window: none where no window manager runs;
// else the window's own as the window manager told it; else the one it told
// for another of our windows (window managers frame them alike); else the
// assumed one, not known.
Frame reckonFrame(bool managerRuns, const std::optional<QMargins>& own, const std::optional<QMargins>& learnt);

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

// Moves w so that the top left corner of its frame lands on frameTopLeft
// (device pixels), visible or not; frame is frameExtents(w).
void placeFrame(QWidget* w, QPoint frameTopLeft, const QMargins& frame);

// The Qt platforms the program should ask for, in Qt's list form, given
// $DISPLAY, $WAYLAND_DISPLAY and $QT_QPA_PLATFORM (nullptr when unset);
// empty: leave the choice to Qt. A window on Wayland cannot place itself, so
// where an X server may be at hand (XWayland on a Wayland desktop) we try it
// first and fall back to Wayland.
std::string preferredPlatform(const char* display, const char* waylandDisplay, const char* qpaPlatform);

}  // namespace platform
