// The display maps against Qt's own painting, and the sampler's turns.
#include "pictures/sampling.h"
#include "picturetestdata.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <string>
#include <vector>

namespace {

// The source index Qt shows at each display pixel along one axis: the
// picture's pixels carry their own index, and Qt stretches it over a target
// that lies 25 rows down, where the viewer has its picture. Indexed8 has
// only 256 values, so it takes two paintings (low and high byte).
std::vector<int> paintedMap(int source, int display, QImage::Format format, bool horizontal)
{
    const int across = 3;
    const QSize src = horizontal ? QSize(source, across) : QSize(across, source);
    const QSize dst = horizontal ? QSize(display, across) : QSize(across, display);
    std::vector<int> got(static_cast<std::size_t>(display), 0);
    const bool indexed = format == QImage::Format_Indexed8;
    for (int pass = 0; pass < (indexed ? 2 : 1); ++pass) {
        QImage img(src, format);
        if (indexed) {
            QList<QRgb> grey;
            for (int i = 0; i < 256; ++i) grey.append(qRgb(i, i, i));
            img.setColorTable(grey);
        }
        for (int y = 0; y < src.height(); ++y)
            for (int x = 0; x < src.width(); ++x) {
                const int v = horizontal ? x : y;
                img.setPixel(x, y, indexed ? static_cast<uint>(pass ? v >> 8 : v & 255) : 0xFF000000u | static_cast<uint>(v));
            }
        QImage screen(dst.width(), dst.height() + 25, QImage::Format_RGB32);
        screen.fill(Qt::white);
        QPainter p(&screen);
        p.translate(0, 25);
        p.drawImage(QRect(QPoint(0, 0), dst), img);
        p.end();
        for (int k = 0; k < display; ++k) {
            const QRgb c = horizontal ? screen.pixel(k, 25 + 1) : screen.pixel(1, 25 + k);
            got[static_cast<std::size_t>(k)] |= indexed ? qRed(c) << (8 * pass) : static_cast<int>(c & 0xFFFFFF);
        }
    }
    return got;
}

struct MapCase {
    int source, display;
};

// Shrinking by odd ratios, just below 1 and by half, to tiny sizes;
// widening (doubled pictures); displays wider than Qt's 2048-pixel fetch
// chunks, where the texture fetch starts afresh; shrinking 100 times or
// more, and sources beyond 32767 pixels, where it falls back to floating
// point.
const MapCase mapCases[] = {
    {6000, 1024}, {4000, 683}, {1600, 957}, {1200, 718}, {1029, 1024}, {1025, 1024}, {500, 499},
    {2048, 1024}, {1007, 503}, {1436, 718}, {301, 13}, {5000, 1}, {9, 2}, {7, 3}, {3, 7}, {300, 600},
    {640, 1280}, {1, 5}, {4096, 4095}, {2768, 2765}, {2943, 2941}, {1932, 1929}, {602, 396},
    {878, 876}, {2440, 855}, {1479, 1476}, {20000, 150}, {20000, 199}, {40000, 2000}, {40000, 3000},
    {65535, 1000}, {60000, 700},
};

TEST(DisplayMap, PicksWhatQtPaints)
{
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_Indexed8})
        for (bool horizontal : {true, false})
            for (const MapCase& c : mapCases) {
                SCOPED_TRACE(testing::Message() << c.source << " -> " << c.display << (horizontal ? " columns" : " rows")
                                                << (format == QImage::Format_Indexed8 ? " Indexed8" : " RGB32"));
                const pictures::DisplayMaps maps =
                    horizontal ? pictures::displayMaps({c.source, 3}, {c.display, 3}, format)
                               : pictures::displayMaps({3, c.source}, {3, c.display}, format);
                EXPECT_EQ(horizontal ? maps.columns : maps.rows, paintedMap(c.source, c.display, format, horizontal));
            }
}

// A palette picture, every pixel different from its neighbours.
QImage stripes(int w, int h)
{
    QImage img(w, h, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i) table.append(qRgb(i, (i * 5) % 256, 255 - i));
    img.setColorTable(table);
    for (int y = 0; y < h; ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < w; ++x) line[x] = static_cast<uchar>(x * 7 + y * 13);
    }
    return img;
}

// Below source row 32767 Qt's texture fetch leaves 16.16 fixed point for the
// whole row, and its floating-point steps pick other columns: 644 columns
// shown on 643 differ in some. Both by rows and, turned, by columns.
TEST(DisplayMap, RowsBeyondFixedPointPickTheirOwnColumns)
{
    const QSize source(644, 33000), kept(643, 400);
    const pictures::DisplayMaps maps = pictures::displayMaps(source, kept, QImage::Format_Indexed8);
    ASSERT_LT(maps.farRows, kept.height());
    ASSERT_NE(maps.columns, maps.farColumns);

    const QImage upright = stripes(source.width(), source.height());
    for (int orientation : {1, 6}) {
        SCOPED_TRACE(orientation);
        // Orientation 6 is stored turned back, a quarter turn anticlockwise.
        const QImage stored = orientation == 1 ? upright : upright.transformed(QTransform().rotate(270));
        pictures::Sampler sampler(stored.size(), orientation, kept, QImage::Format_Indexed8);
        sampler.image().setColorTable(upright.colorTable());
        for (int row = 0; row < stored.height(); ++row) sampler.putRow(row, stored.constScanLine(row));
        EXPECT_TRUE(picturetest::onScreen(sampler.image(), kept) == picturetest::onScreen(upright, kept));
    }
}

// A small picture whose every pixel differs, so any turn or mirror shows.
QImage numbered(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 40, y * 40, 7));
    return img;
}

// The EXIF orientations: how the stored picture is turned upright, as Qt's
// own transformations (rotations clockwise).
QImage upright(const QImage& stored, int orientation)
{
    switch (orientation) {
    case 2: return stored.mirrored(true, false);
    case 3: return stored.mirrored(true, true);
    case 4: return stored.mirrored(false, true);
    case 5: return stored.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6: return stored.transformed(QTransform().rotate(90));
    case 7: return stored.transformed(QTransform().rotate(270)).mirrored(true, false);
    case 8: return stored.transformed(QTransform().rotate(270));
    default: return stored;
    }
}

// Rows are handed over bottom up, as BMP files hold them; kept at the
// upright size or shrunk (columns and rows swap for 5 to 8).
TEST(Sampler, TurnsAndShrinksLikeTheUprightPictureStretched)
{
    const QImage stored = numbered(5, 3);
    for (int orientation = 1; orientation <= 8; ++orientation)
        for (bool shrink : {false, true}) {
            SCOPED_TRACE(testing::Message() << "orientation " << orientation << (shrink ? " shrunk" : ""));
            const QImage want = upright(stored, orientation);
            const QSize kept = shrink ? QSize(want.width() - 1, want.height() - 1) : want.size();
            pictures::Sampler sampler(stored.size(), orientation, kept, QImage::Format_RGB32);
            EXPECT_EQ(sampler.upright(), want.size());
            for (int row = stored.height() - 1; row >= 0; --row) sampler.putRow(row, stored.constScanLine(row));
            EXPECT_EQ(picturetest::onScreen(sampler.image(), kept), picturetest::onScreen(want, kept));
        }
}

TEST(Sampler, KeepsOnlyTheRowsItShows)
{
    // 10 rows shown on 3: Qt shows rows 1, 4 and 8. The middle row's centre
    // lies exactly on row 5, and Qt's steps fall just short of it.
    pictures::Sampler sampler(QSize(4, 10), 1, QSize(2, 3), QImage::Format_Indexed8);
    std::vector<int> wanted;
    for (int row = 0; row < 10; ++row)
        if (sampler.wants(row)) wanted.push_back(row);
    EXPECT_EQ(wanted, (std::vector<int>{1, 4, 8}));
    EXPECT_FALSE(sampler.wants(-1));
    EXPECT_FALSE(sampler.wants(10));

    // Nothing to keep: no row is wanted and the picture is null.
    pictures::Sampler none(QSize(4, 10), 1, QSize(0, 3), QImage::Format_RGB32);
    EXPECT_TRUE(none.image().isNull());
    for (int row = 0; row < 10; ++row) EXPECT_FALSE(none.wants(row));
}

}  // namespace
