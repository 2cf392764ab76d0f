#pragma once
// A window's frame, as the window manager tells it or as we reckon with it.
#include <QMargins>

#include <optional>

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
// A Wayland compositor's grows with its scale (sway's is 25 logical rows).
inline constexpr QMargins assumedFrame{4, 40, 4, 4};

// The frame to reckon with for a window: none where no window manager runs;
// else the window's own as the window manager told it; else the one it told
// for another of our windows (window managers frame them alike); else the
// assumed one, not known.
Frame reckonFrame(bool managerRuns, const std::optional<QMargins>& own, const std::optional<QMargins>& learnt);

}  // namespace platform
