#include "viewer/placement.h"

#include <gtest/gtest.h>

namespace {

struct AreaCase {
    const char* desktop;
    QSize screen;
    QRect work;
    QMargins frame;  // left, top, right, bottom
    QSize expected;  // maxw, maxh
};

const AreaCase areaCases[] = {
    // No panels and at most 25 rows of title bar and bottom border: the
    // screen less 50, as on a desktop without frames.
    {"bare screen", {1024, 768}, {0, 0, 1024, 768}, {}, {1024, 718}},
    {"frame of 2 all round", {1024, 768}, {0, 0, 1024, 768}, {2, 2, 2, 2}, {1024, 718}},
    {"title 20, bottom 5", {1024, 768}, {0, 0, 1024, 768}, {1, 20, 1, 5}, {1024, 718}},
    {"title 21, bottom 5", {1024, 768}, {0, 0, 1024, 768}, {1, 21, 1, 5}, {1024, 717}},
    {"title 32", {1280, 1024}, {0, 0, 1280, 1024}, {4, 32, 4, 0}, {1280, 967}},
    // A panel of 30 pixels at the bottom or the top.
    {"panel below", {1366, 768}, {0, 0, 1366, 738}, {1, 20, 1, 1}, {1366, 692}},
    {"panel above", {1366, 768}, {0, 30, 1366, 738}, {1, 20, 1, 1}, {1366, 692}},
    {"panel below, no frame", {1366, 768}, {0, 0, 1366, 738}, {}, {1366, 713}},
    {"Breeze title 41, panel below", {1366, 768}, {0, 0, 1366, 738}, {0, 41, 0, 0}, {1366, 672}},
    {"Breeze title 37, no panel", {1366, 768}, {0, 0, 1366, 768}, {0, 37, 0, 0}, {1366, 706}},
    {"panel below, full HD", {1920, 1080}, {0, 0, 1920, 1050}, {1, 20, 1, 1}, {1920, 1004}},
    // A dock at the left takes width; the height stays the screen's less 50.
    {"dock at the left", {1920, 1080}, {64, 0, 1856, 1080}, {}, {1856, 1030}},
    {"dock and panel", {1920, 1080}, {64, 0, 1856, 1040}, {0, 24, 0, 4}, {1856, 987}},
};

TEST(FitArea, ScreenWorkAreaAndFrame)
{
    for (const AreaCase& c : areaCases) {
        SCOPED_TRACE(c.desktop);
        EXPECT_EQ(viewer::fitAreaOn(c.screen, c.work, c.frame), c.expected);
    }
}

// A frame the window manager did not tell is only assumed: the fit keeps it
// whole on the screen, the side borders too.
TEST(FitArea, AssumedFrameStaysOnTheScreen)
{
    const AreaCase cases[] = {
        {"no work area", {1366, 768}, {0, 0, 1366, 768}, {4, 40, 4, 4}, {1358, 699}},
        {"no work area, full HD", {1920, 1080}, {0, 0, 1920, 1080}, {4, 40, 4, 4}, {1912, 1011}},
        {"panel below", {1366, 768}, {0, 0, 1366, 738}, {4, 40, 4, 4}, {1358, 669}},
        {"dock at the left", {1920, 1080}, {64, 0, 1856, 1080}, {4, 40, 4, 4}, {1848, 1011}},
    };
    for (const AreaCase& c : cases) {
        SCOPED_TRACE(c.desktop);
        EXPECT_EQ(viewer::fitAreaOn(c.screen, c.work, c.frame, false), c.expected);
    }
}

struct PlaceCase {
    QRect work;
    int outerWidth;
    QPoint expected;
};

TEST(TopCentre, CentredInTheWorkAreaHalvesToEven)
{
    const PlaceCase cases[] = {
        {{0, 0, 1024, 768}, 963, {30, 0}},  // 30.5
        {{0, 0, 1024, 768}, 965, {30, 0}},  // 29.5
        {{0, 0, 1024, 768}, 964, {30, 0}},
        {{0, 0, 1366, 738}, 924, {221, 0}},
        {{0, 30, 1366, 738}, 924, {221, 30}},
        {{64, 0, 1856, 1080}, 1001, {492, 0}},  // 64 + 427.5
        {{64, 0, 1856, 1080}, 1003, {490, 0}},  // 64 + 426.5
        // Wider than the work area: the side frames hang over both edges.
        {{0, 0, 1366, 738}, 1368, {-1, 0}},
        {{0, 0, 1366, 738}, 1367, {0, 0}},  // -0.5
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outerWidth << " in " << c.work.x() << "," << c.work.y() << " "
                                        << c.work.width() << "x" << c.work.height());
        EXPECT_EQ(viewer::topCentreOf(c.work, c.outerWidth), c.expected);
    }
}

}  // namespace
