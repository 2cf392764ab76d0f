#include "viewer/fitsize.h"

#include <gtest/gtest.h>

namespace {

struct FitCase {
    int w, h;            // the picture
    int maxh, maxw;      // the area, height first
    bool allowdouble;
    viewer::FitSize expected;
};

// 1024 x 768 screen: maxh 718, maxw 1024. 800 x 600 screen: maxh 550, maxw 800,
// where a swap of the two limits shows.
const FitCase cases[] = {
    // Shrunk until both sides fit; the width is 0.598 of 1600.
    {1600, 1200, 718, 1024, true, {957, 718, true}},
    {1024, 718, 718, 1024, true, {1024, 718, false}},
    {1025, 100, 718, 1024, true, {1024, 100, true}},
    // f lies just below 0.995, so 99.5 rounds down.
    {1029, 100, 718, 1024, true, {1024, 99, true}},
    // 500 * f just below 499.5; a product rounded to double would give 500.
    {1025, 500, 718, 1024, true, {1024, 499, true}},
    {2048, 1007, 718, 1024, true, {1024, 503, true}},
    {2000, 1436, 718, 1024, true, {1000, 718, true}},
    {1024, 719, 718, 1024, true, {1022, 718, true}},
    {1024, 768, 718, 1024, true, {956, 717, true}},
    {300, 200, 718, 1024, true, {600, 400, true}},
    // Doubling needs both sides strictly below the limits.
    {512, 300, 718, 1024, true, {512, 300, false}},
    {300, 359, 718, 1024, true, {300, 359, false}},
    {300, 200, 718, 1024, false, {300, 200, false}},
    // An empty file's picture passes the doubling test.
    {0, 0, 718, 1024, true, {0, 0, true}},

    {800, 550, 550, 800, true, {800, 550, false}},
    {801, 550, 550, 800, true, {799, 549, true}},
    {1200, 900, 550, 800, true, {733, 550, true}},
    {900, 1200, 550, 800, true, {412, 550, true}},
    {550, 800, 550, 800, true, {378, 550, true}},
    {399, 274, 550, 800, true, {798, 548, true}},
    {400, 274, 550, 800, true, {400, 274, false}},
    {399, 275, 550, 800, true, {399, 275, false}},

    // A screen lower than 50 pixels: no factor ever meets a negative limit
    // for a picture of height 0, so the shrinking stops at f just below 0.
    {0, 0, -10, 1024, true, {0, 0, true}},
};

TEST(Fitsize, CasesOnTwoScreens)
{
    for (const FitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " in " << c.maxw << " x " << c.maxh
                                        << (c.allowdouble ? " double" : ""));
        const viewer::FitSize r = viewer::fitsize(c.w, c.h, c.maxh, c.maxw, c.allowdouble);
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
        EXPECT_EQ(r.stretch, c.expected.stretch);
    }
}

}  // namespace
