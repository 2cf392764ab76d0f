// The desktop as the offscreen platform shows it: a 1024 x 768 screen
// without panels, and a frame of 2 pixels all round every window.
#include "platform/desktop/desktop.h"
#include "platform/desktop/screen.h"
#include "platform/desktop/windows.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// An empty variable counts as unset. With DISPLAY set, only an unset, empty or wayland choice gets
// xcb put before it, and a named variant is kept: "wayland-egl" gives "xcb;wayland-egl". Qt tries
// the names of such a list in order. An empty result goes with a choice that needs no change, or
// with no display at all.
TEST(PreferredPlatform, XcbFirstWithWaylandToFallBackOnUnlessAnotherIsNamed)
{
    struct Case {
        const char* display;
        const char* wayland;
        const char* qpa;
        std::string expected;
    };
    const Case cases[] = {
        {":0", nullptr, nullptr, "xcb;wayland"},
        {":0", "wayland-0", nullptr, "xcb;wayland"},
        {":0", "wayland-0", "", "xcb;wayland"},
        {":0", "wayland-0", "wayland", "xcb;wayland"},
        {":0", nullptr, "wayland-egl", "xcb;wayland-egl"},
        {":0", "wayland-0", "xcb", ""},
        {":0", nullptr, "xcb", ""},
        {":0", "wayland-0", "offscreen", ""},
        {":0", nullptr, "offscreen:configfile=x.json", ""},
        {nullptr, "wayland-0", nullptr, "wayland"},
        {"", "wayland-0", "", "wayland"},
        {nullptr, "wayland-0", "wayland", ""},
        {nullptr, "wayland-0", "xcb", ""},
        {nullptr, "wayland-0", "offscreen", ""},
        {nullptr, nullptr, nullptr, ""},
        {nullptr, "", nullptr, ""},
        {"", nullptr, "wayland", ""},
        {nullptr, nullptr, "offscreen", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "DISPLAY=" << (c.display ? c.display : "(unset)") << " WAYLAND_DISPLAY="
                                        << (c.wayland ? c.wayland : "(unset)")
                                        << " QT_QPA_PLATFORM=" << (c.qpa ? c.qpa : "(unset)"));
        EXPECT_EQ(platform::preferredPlatform(c.display, c.wayland, c.qpa), c.expected);
    }
}

// Without a window manager there is no frame, whatever was learnt before. The flag beside the
// margins is false only for the assumed frame. Margins of zero that the window was told count as
// an answer, so "told as none" must not fall through to breeze; hence optionals instead of null
// margins.
TEST(Desktop, FrameReckonedWithTheWindowsOwnThenAnotherWindowsThenAssumed)
{
    struct Case {
        const char* what;
        bool managerRuns;
        std::optional<QMargins> own, learnt;
        platform::Frame expected;
    };
    const QMargins breeze(0, 41, 0, 0), openbox(1, 20, 1, 1);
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

// The window is never shown, so its frame must be known before it is mapped.
TEST(Desktop, FrameAndWorkArea)
{
    QWidget w;
    EXPECT_EQ(platform::frameExtents(&w), QMargins(2, 2, 2, 2));
    EXPECT_EQ(platform::workArea(), QRect(0, 0, 1024, 768));
    EXPECT_EQ(platform::screenArea(), QRect(0, 0, 1024, 768));
}

TEST(Desktop, FramePlacedWhereAskedHiddenOrShown)
{
    QWidget w;
    w.setFixedSize(300, 200);
    // The window is still hidden here, so the frame's size has to be passed in. With 2 pixels all
    // round, the content starts at (102, 52).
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
    // QRect centres on its last pixels: (100 + 923) / 2 - 364 / 2 = 329 and (30 + 729) / 2 - 67 /
    // 2 = 346, each division rounded down.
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
    // Only the top is held, at 30; the bottom hangs over the screen's edge, at 30 + 764 = 794.
    // Across, the frame is centred as usual: 1023 / 2 - 303 / 2 = 360.
    EXPECT_EQ(w.frameGeometry(), QRect(360, 30, 304, 764));
}

TEST(Screen, OffscreenConfigGivesDevicePixels)
{
    EXPECT_EQ(platform::screenWidth(), 1024);
    EXPECT_EQ(platform::screenHeight(), 768);
    EXPECT_GT(platform::screenDepth(), 8);
}

}  // namespace
