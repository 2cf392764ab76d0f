#pragma once
// The Qt platform the program runs on, chosen before Qt starts from what the
// desktop session tells.
#include <QSize>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What an X display told: its screen, and the name its window manager
// gives itself (empty where none runs).
struct XScreen {
    QSize size;
    std::string windowManager;
};

struct Session {
    // $DISPLAY, $WAYLAND_DISPLAY, $QT_QPA_PLATFORM; empty when unset.
    std::string display, waylandDisplay, qpaPlatform;
    // Asked only where the choice depends on them: the X display (none
    // where it did not answer) and the Wayland outputs in device pixels.
    std::optional<XScreen> x;
    std::vector<QSize> outputs;
};

// wlroots' X window manager places every X window itself, whatever the
// window asks for (sway and the other compositors built on wlroots).
inline constexpr const char* compositorPlacedWm = "wlroots wm";

// The Qt platforms to ask for, in Qt's list form; empty: leave the choice to
// Qt (and to $QT_QPA_PLATFORM, which is followed as it is).
std::string choosePlatform(const Session& s);

// The session as this process finds it; the displays are asked only when
// the choice depends on them, each within a bound.
Session askSession();

// The current modes of the compositor's outputs, turned as the outputs are;
// none when it does not answer within the bound.
std::vector<QSize> waylandOutputs(const char* waylandDisplay, std::chrono::milliseconds bound);

// The X display's screen and window manager; none when it does not answer.
std::optional<XScreen> xScreen(const char* display, std::chrono::milliseconds bound);

}  // namespace platform
