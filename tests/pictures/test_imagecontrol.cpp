#include "platform/application.h"
#include "pictures/bmp.h"
#include "pictures/bmpwriter.h"
#include "pictures/imagecontrol.h"
#include "pictures/jpeg.h"
#include "picturetestdata.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QPalette>

#include <jerror.h>

namespace {

const QRgb R = qRgb(255, 0, 0), G = qRgb(0, 255, 0), B = qRgb(0, 0, 255), Y = qRgb(255, 255, 0),
           W = qRgb(255, 255, 255);

// The control on a white parent, as in the viewer window.
struct Scene {
    QWidget parent;
    pictures::ImageControl* control;

    Scene()
    {
        parent.resize(40, 40);
        QPalette pal = parent.palette();
        pal.setColor(QPalette::Window, Qt::white);
        parent.setPalette(pal);
        parent.setAutoFillBackground(true);
        control = new pictures::ImageControl(&parent);
        control->move(0, 0);
    }
    QImage shot() { return parent.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

pictures::Bitmap bitmapOf(const QImage& img)
{
    const std::vector<unsigned char> bytes = pictures::encodeBmp(img);
    pictures::Bitmap bmp;
    bmp.loadFromMemory(bytes.data(), bytes.size());
    return bmp;
}

QImage twoByTwo()
{
    QImage img(2, 2, QImage::Format_RGB32);
    img.setPixel(0, 0, R);
    img.setPixel(1, 0, G);
    img.setPixel(0, 1, B);
    img.setPixel(1, 1, Y);
    return img;
}

struct PaintCase {
    bool stretch;
    int width, height;
};

// Stretch off: own size at the top left, white around it. Stretch on: every
// source pixel repeated exactly over its share of the control.
TEST(ImageControl, PaintsAtOwnSizeOrRepeatsWholePixels)
{
    const QImage src = twoByTwo();
    const PaintCase cases[] = {{false, 6, 4}, {true, 4, 4}, {true, 6, 2}, {true, 8, 6}};
    for (const PaintCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "stretch " << c.stretch << " " << c.width << "x" << c.height);
        Scene s;
        s.control->setBitmap(bitmapOf(src));
        s.control->setStretch(c.stretch);
        s.control->setHeight(c.height);
        s.control->setWidth(c.width);
        EXPECT_EQ(s.control->size(), QSize(c.width, c.height));
        const QImage shot = s.shot();
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                QRgb want = W;
                if (c.stretch && x < c.width && y < c.height)
                    want = src.pixel(x * 2 / c.width, y * 2 / c.height);
                else if (!c.stretch && x < 2 && y < 2)
                    want = src.pixel(x, y);
                EXPECT_EQ(shot.pixel(x, y), want) << "at " << x << "," << y;
            }
    }
}

TEST(ImageControl, ClearLeavesTheBackground)
{
    Scene s;
    s.control->setBitmap(bitmapOf(twoByTwo()));
    s.control->setStretch(true);
    s.control->resize(8, 8);
    ASSERT_EQ(s.shot().pixel(0, 0), R);
    s.control->clear();
    EXPECT_FALSE(s.control->hasPicture());
    EXPECT_EQ(s.shot().pixel(0, 0), W);
    EXPECT_EQ(s.control->size(), QSize(8, 8));
}

TEST(ImageControl, JpegIsDecodedAtFirstPaint)
{
    const QImage src = picturetest::pattern(16, 16);
    pictures::JpegPicture jpeg;
    jpeg.loadFromMemory(picturetest::encodeJpeg(src, false));
    Scene s;
    s.control->setJpeg(std::move(jpeg));
    s.control->resize(16, 16);
    EXPECT_TRUE(s.control->hasPicture());
    EXPECT_TRUE(s.control->image().isNull());
    const QImage shot = s.shot();
    EXPECT_FALSE(s.control->image().isNull());
    EXPECT_LE(picturetest::colourDistance(shot.pixel(15, 15), src.pixel(15, 15)), 12);
}

TEST(ImageControl, DecodingErrorIsShownOnceOutsidePaint)
{
    std::vector<unsigned char> bytes = picturetest::encodeJpeg(picturetest::pattern(32, 32), false, true);
    int sos = -1;
    for (std::size_t i = 0, n = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA && n++ == 1) {
            sos = static_cast<int>(i);
            break;
        }
    ASSERT_GT(sos, 0);
    bytes[static_cast<std::size_t>(sos) + 4] = 5;  // a scan of 5 components
    pictures::JpegPicture jpeg;
    jpeg.loadFromMemory(bytes);

    testsupport::MessageRecorder recorder;
    Scene s;
    s.control->setJpeg(std::move(jpeg));
    s.control->resize(32, 32);
    const QImage shot = s.shot();
    EXPECT_TRUE(recorder.messages().empty());  // not from inside the paint
    EXPECT_EQ(shot.pixel(5, 5), W);
    platform::processMessages();
    s.shot();
    platform::processMessages();
    const testsupport::Message want{platform::MessageKind::Error,
                                    "JPEG-Fehlernr. " + std::to_string(JERR_BAD_LENGTH) + "."};
    EXPECT_EQ(recorder.messages(), std::vector<testsupport::Message>{want});
}

}  // namespace
