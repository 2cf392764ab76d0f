/*
 * Paints the icon by computing a palette index for every point. The distance to the nearest edge
 * picks border or frame, and the inner 24 x 24 points go on to the landscape, which tests its
 * shapes from front to back and takes the first hit. The image stores those indices, and the icon
 * is built from it through a QPixmap, so a QGuiApplication must exist by then.
 */
#include "app/appicon.h"

#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace app {

namespace {

// Each value is an index into the palette below, so both must keep the same order.
enum Colour : unsigned char {
    Black,
    FrameDark,
    FrameMid,
    FrameLight,
    SkyHigh,
    SkyLow,
    Cloud,
    Sun,
    SunRim,
    Rock,
    RockShade,
    Snow,
    Meadow,
    MeadowDark,
    Lake,
    Trunk,
    ColourCount
};

constexpr QRgb palette[ColourCount] = {
    qRgb(0, 0, 0),       qRgb(92, 52, 20),    qRgb(150, 96, 40),   qRgb(214, 166, 92),
    qRgb(58, 110, 200),  qRgb(140, 190, 240), qRgb(250, 250, 250), qRgb(255, 222, 40),
    qRgb(240, 150, 30),  qRgb(128, 128, 136), qRgb(84, 84, 96),    qRgb(236, 240, 250),
    qRgb(90, 180, 60),   qRgb(40, 120, 40),   qRgb(30, 80, 170),   qRgb(110, 70, 30),
};

// The picture inside the frame, in coordinates of the whole icon.
Colour landscape(int x, int y)
{
    const double sx = x - 22.0;
    const double sy = y - 9.0;
    const double sun = std::sqrt(sx * sx + sy * sy);
    const double lake = std::pow((x - 19.0) / 6.5, 2) + std::pow((y - 24.5) / 2.2, 2);
    // y grows downwards: the ground starts at row 20, at 21 where x is 14, and at 19 for x = 25.
    const int ground = 20 + (x % 7 == 0 ? 1 : 0) - (x > 24 ? 1 : 0);

    if (y >= ground) {
        if (lake <= 1.0) return Lake;
        if (x == 8 && y <= 23) return Trunk;
        return y >= 25 ? MeadowDark : Meadow;
    }
    if (x >= 6 && x <= 10 && y >= 16 && y <= 19 && std::abs(x - 8) <= y - 16) return MeadowDark;  // fir tree

    // Two peaks; the right-hand slopes lie in shadow.
    struct Peak { int px, py; };
    // The left peak is tested first and so hides the right one where they overlap.
    for (const Peak p : {Peak{12, 10}, Peak{20, 13}}) {
        const int dx = x - p.px;
        if (y >= p.py && std::abs(dx) <= y - p.py) {
            if (y - p.py <= 1) return Snow;
            return dx > 0 ? RockShade : Rock;
        }
    }
    if (sun <= 2.3) return Sun;
    if (sun <= 3.2) return SunRim;
    const double cx = (x - 8.5) / 3.5;
    const double cy = (y - 7.0) / 1.5;
    if (cx * cx + cy * cy <= 1.0) return Cloud;
    return y <= 10 ? SkyHigh : SkyLow;
}

Colour pixel(int x, int y)
{
    const int last = appIconSize - 1;
    const int ring = std::min(std::min(x, y), std::min(last - x, last - y));
    if (ring == 0) return Black;
    if (ring <= 2) {
        // Light falls from the top left onto the moulding.
        const bool lit = (x < y ? x : y) == ring && !(last - x == ring || last - y == ring);
        // Corners shared with the right or bottom side count as unlit: (1, 5) is light, (1, 30)
        // dark.
        return lit ? FrameLight : (ring == 1 ? FrameDark : FrameMid);
    }
    if (ring == 3) return FrameDark;
    return landscape(x, y);
}

}  // namespace

QImage appIconImage()
{
    QImage image(appIconSize, appIconSize, QImage::Format_Indexed8);
    // Set before the loop, as setPixel rejects an index outside the colour table.
    image.setColorTable(QList<QRgb>(std::begin(palette), std::end(palette)));
    for (int y = 0; y < appIconSize; ++y)
        for (int x = 0; x < appIconSize; ++x) image.setPixel(x, y, pixel(x, y));
    return image;
}

QIcon appIcon() { return QIcon(QPixmap::fromImage(appIconImage())); }

}  // namespace app
