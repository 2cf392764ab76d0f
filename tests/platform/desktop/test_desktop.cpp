// The desktop as the offscreen platform shows it: a 1024 x 768 screen
// without panels, and a frame of 2 pixels all round every window.
#include "platform/desktop/desktop.h"
#include "platform/desktop/screen.h"
#include "platform/desktop/session.h"
#include "platform/desktop/windows.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// What each desktop tells, as measured there: the X screen of its XWayland,
// the name of its X window manager, its outputs in device pixels.
TEST(ChoosePlatform, NativeWaylandOnlyWhereTheCompositorUpscalesAndPlacesXWindows)
{
    // A session lists the X display, the Wayland display, the platform the user names, the X
    // screen with its manager's name (nullopt where there is none to ask), and the output sizes.
    // The expected text names the platforms in the order to try them; empty means that no choice
    // is made.
    struct Case {
        const char* what;
        platform::Session session;
        std::string expected;
    };
    using platform::XScreen;
    const QSize qhd(2560, 1440);
    const XScreen sway2{{1280, 720}, "wlroots wm"}, sway1{qhd, "wlroots wm"};
    // With both displays set, wayland comes before xcb only if the manager is "wlroots wm" and the
    // X screen is smaller than the outputs side by side. Outputs of 1920 x 1080 and 2560 x 1440
    // make 4480 x 1440 at scale 1; with the second at 2 they make 1920 + 1280 = 3200 by 1080.
    // Where a piece of this is not known, xcb stays first.
    const Case cases[] = {
        {"X11 session", {":0", "", "", std::nullopt, {}}, "xcb;wayland"},
        {"KWin, X programs scale themselves (Xft.dpi)", {":0", "wayland-0", "", XScreen{qhd, "KWin"}, {qhd}},
         "xcb;wayland"},
        {"mutter without X scaling at 2: upscaled, placed as asked",
         {":0", "wayland-0", "", XScreen{{1280, 720}, "GNOME Shell"}, {qhd}}, "xcb;wayland"},
        {"sway at 2: upscaled, placed by sway", {":0", "wayland-0", "", sway2, {qhd}}, "wayland;xcb"},
        {"sway at 1.5", {":0", "wayland-0", "", XScreen{{1707, 960}, "wlroots wm"}, {qhd}}, "wayland;xcb"},
        {"sway at 1", {":0", "wayland-0", "", sway1, {qhd}}, "xcb;wayland"},
        {"sway, an output turned upright at 2", {":0", "wayland-0", "", XScreen{{720, 1280}, "wlroots wm"},
                                                  {{1440, 2560}}}, "wayland;xcb"},
        {"sway, only the second output scaled", {":0", "wayland-0", "", XScreen{{3200, 1080}, "wlroots wm"},
                                                 {{1920, 1080}, qhd}}, "wayland;xcb"},
        {"sway, two outputs at 1", {":0", "wayland-0", "", XScreen{{4480, 1440}, "wlroots wm"}, {{1920, 1080}, qhd}},
         "xcb;wayland"},
        {"sway, no window manager on its X screen yet", {":0", "wayland-0", "", XScreen{{1280, 720}, ""}, {qhd}},
         "xcb;wayland"},
        {"stale DISPLAY in a Wayland session", {":0", "wayland-0", "", std::nullopt, {}}, "xcb;wayland"},
        {"sway's outputs not told", {":0", "wayland-0", "", sway2, {}}, "xcb;wayland"},
        {"Wayland without X", {"", "wayland-0", "", std::nullopt, {}}, "wayland"},
        {"no display at all", {"", "", "", std::nullopt, {}}, ""},
        // Whatever the session, a platform the user names is followed as it is.
        {"user names wayland on KWin", {":0", "wayland-0", "wayland", XScreen{qhd, "KWin"}, {qhd}}, ""},
        {"user names xcb on sway at 2", {":0", "wayland-0", "xcb", sway2, {qhd}}, ""},
        {"user names wayland without X", {"", "wayland-0", "wayland", std::nullopt, {}}, ""},
        {"user names offscreen", {":0", "", "offscreen:configfile=x.json", std::nullopt, {}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::choosePlatform(c.session), c.expected);
    }
}

TEST(Desktop, FrameReckonedWithTheWindowsOwnThenAnotherWindowsThenAssumed)
{
    // The flag in the expected frame is false only for the assumed one: it tells a known frame
    // from a guess.
    struct Case {
        const char* what;
        bool managerRuns;
        std::optional<QMargins> own, learnt;
        platform::Frame expected;
    };
    // Left, top, right, bottom. The two differ on every side, so a row answered with the wrong one
    // fails.
    const QMargins breeze(0, 41, 0, 0), openbox(1, 20, 1, 1);
    // Without a manager both margins are ignored. With one, the window's own margins win over the
    // learnt ones even when all four are 0: an optional that holds zeros is an answer, an empty
    // one is not.
    const Case cases[] = {
        {"bare screen", false, std::nullopt, std::nullopt, {{}, true}},
        {"bare screen, stale frame", false, breeze, breeze, {{}, true}},
        {"told, not yet mapped", true, openbox, std::nullopt, {openbox, true}},
        {"told, another window's differs", true, openbox, breeze, {openbox, true}},
        {"told as none", true, QMargins(), breeze, {{}, true}},
        {"learnt from another window", true, std::nullopt, breeze, {breeze, true}},
        {"never told", true, std::nullopt, std::nullopt, {platform::assumedFrame, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::reckonFrame(c.managerRuns, c.own, c.learnt), c.expected);
    }
}

TEST(Desktop, FrameAndWorkArea)
{
    QWidget w;
    // Asked of a window that was never shown, so the answer cannot wait for the window to be
    // mapped.
    EXPECT_EQ(platform::frameExtents(&w), QMargins(2, 2, 2, 2));
    EXPECT_EQ(platform::workArea(), QRect(0, 0, 1024, 768));
    EXPECT_EQ(platform::screenArea(), QRect(0, 0, 1024, 768));
}

TEST(Desktop, FramePlacedWhereAskedHiddenOrShown)
{
    QWidget w;
    w.setFixedSize(300, 200);
    // Placed while still hidden: the later show() must keep the position. The point is the frame's
    // corner, so with 2 pixels of frame the content starts at (102, 52).
    platform::placeFrame(&w, {100, 50}, platform::frameExtents(&w));
    w.show();
    EXPECT_EQ(w.frameGeometry().topLeft(), QPoint(100, 50));
    // A shown window may hang over the screen's edge.
    platform::placeFrame(&w, {-2, 0}, platform::frameExtents(&w));
    QApplication::processEvents();  // a shown window reports its move
    EXPECT_EQ(w.frameGeometry().topLeft(), QPoint(-2, 0));
}

TEST(Desktop, CentredByTheFrame)
{
    QWidget w;
    w.setFixedSize(361, 64);
    platform::centreIn(&w, {0, 0, 1024, 768});
    w.show();
    // 365 x 68 outside: (1023 - 364) / 2 and (767 - 67) / 2, as QRect centres.
    EXPECT_EQ(w.frameGeometry(), QRect(329, 350, 365, 68));
    // Now the window is shown and the area does not start at 0: 100 + (823 - 364) / 2 is 329
    // again, and 30 + (699 - 67) / 2 is 346.
    platform::centreIn(&w, {100, 30, 824, 700});
    QApplication::processEvents();
    EXPECT_EQ(w.frameGeometry(), QRect(329, 346, 365, 68));
}

TEST(Desktop, TallerThanTheAreaTheTitleBarStaysInIt)
{
    QWidget w;
    w.setFixedSize(300, 760);
    w.show();
    // 764 outside: centred, the top would be at 30 - 17.
    platform::centreIn(&w, {0, 30, 1024, 730});
    QApplication::processEvents();
    // The top is held at 30 and the excess goes below: the frame ends at 794, past the area's end
    // at 760. Across it is centred as usual, (1023 - 303) / 2 = 360.
    EXPECT_EQ(w.frameGeometry(), QRect(360, 30, 304, 764));
}

TEST(Screen, OffscreenConfigGivesDevicePixels)
{
    EXPECT_EQ(platform::screenWidth(), 1024);
    EXPECT_EQ(platform::screenHeight(), 768);
    // Only a lower bound, so the test does not depend on the exact depth the platform reports.
    EXPECT_GT(platform::screenDepth(), 8);
}

}  // namespace
