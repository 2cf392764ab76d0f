// The icon as an image: its size and colour depth are what the program
// promises, and its picture is a framed landscape (sky above, meadow below).
#include "app/appicon.h"

#include <QApplication>
#include <QColor>

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr int frame = 4;  // rings of frame around the landscape

bool onFrame(int x, int y)
{
    const int last = app::appIconSize - 1;
    return std::min(std::min(x, y), std::min(last - x, last - y)) < frame;
}

TEST(AppIcon, Is32x32WithSixteenColours)
{
    const QImage icon = app::appIconImage();
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_EQ(icon.format(), QImage::Format_Indexed8);
    EXPECT_EQ(icon.colorCount(), 16);
    std::set<QRgb> used;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) used.insert(icon.pixel(x, y));
    EXPECT_LE(used.size(), 16u);
}

TEST(AppIcon, FrameColoursDoNotAppearInThePicture)
{
    const QImage icon = app::appIconImage();
    std::set<int> frameIndexes;
    std::set<int> pictureIndexes;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            (onFrame(x, y) ? frameIndexes : pictureIndexes).insert(icon.pixelIndex(x, y));
    for (int i : frameIndexes) EXPECT_EQ(pictureIndexes.count(i), 0u) << "colour " << i;
    // A landscape, not a flat fill.
    EXPECT_GE(pictureIndexes.size(), 6u);
}

TEST(AppIcon, SkyAboveMeadowBelow)
{
    const QImage icon = app::appIconImage();
    for (int x = frame; x < 32 - frame; ++x) {
        const QColor top = icon.pixelColor(x, frame);
        const QColor bottom = icon.pixelColor(x, 31 - frame);
        EXPECT_GT(top.blue(), top.red()) << "sky at x " << x;
        EXPECT_TRUE(bottom.green() > bottom.red() || bottom.blue() > bottom.red()) << "ground at x " << x;
    }
}

TEST(AppIcon, QIconOffersThe32PixelPicture)
{
    const QIcon icon = app::appIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
}

}  // namespace
