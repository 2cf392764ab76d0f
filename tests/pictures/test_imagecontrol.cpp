#include "platform/ui/application.h"
#include "pictures/imagecontrol.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QPalette>

#include <cmath>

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
// source pixel repeated exactly over its share of the control, or drawn
// pixel for pixel when the control has the picture's size.
TEST(ImageControl, PaintsAtOwnSizeOrRepeatsWholePixels)
{
    const QImage src = twoByTwo();
    const PaintCase cases[] = {{false, 6, 4}, {true, 4, 4}, {true, 6, 2}, {true, 8, 6}, {true, 2, 2}};
    for (const PaintCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "stretch " << c.stretch << " " << c.width << "x" << c.height);
        Scene s;
        s.control->setPicture(src);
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
    s.control->setPicture(twoByTwo());
    s.control->setStretch(true);
    s.control->resize(8, 8);
    ASSERT_EQ(s.shot().pixel(0, 0), R);
    s.control->clear();
    EXPECT_FALSE(s.control->hasPicture());
    EXPECT_EQ(s.shot().pixel(0, 0), W);
    EXPECT_EQ(s.control->size(), QSize(8, 8));
}

// The error met while decoding the picture comes once, in the general error
// box, after the first paint; the control has nothing to draw.
TEST(ImageControl, DecodingErrorIsShownOnceOutsidePaint)
{
    testsupport::MessageRecorder recorder;
    Scene s;
    s.control->setPicture(QImage(), "JPEG-Fehlernr. 27.");
    s.control->resize(32, 32);
    EXPECT_FALSE(s.control->hasPicture());
    const QImage shot = s.shot();
    EXPECT_TRUE(recorder.messages().empty());  // not from inside the paint
    EXPECT_EQ(shot.pixel(5, 5), W);
    platform::processMessages();
    s.shot();
    platform::processMessages();
    const testsupport::Message want{platform::MessageKind::Error, "JPEG-Fehlernr. 27."};
    EXPECT_EQ(recorder.messages(), std::vector<testsupport::Message>{want});

    // Set again (the picture reached once more): shown again.
    s.control->setPicture(QImage(), "JPEG-Fehlernr. 27.");
    s.shot();
    platform::processMessages();
    EXPECT_EQ(recorder.messages().size(), 2u);
}

TEST(ImageControl, SignalsItsFirstPaintAfterEachChange)
{
    Scene s;
    int painted = 0;
    QObject::connect(s.control, &pictures::ImageControl::painted, [&] { ++painted; });
    s.control->setPicture(twoByTwo());
    s.control->resize(4, 4);
    s.shot();
    s.shot();
    EXPECT_EQ(painted, 1);
    s.control->clear();
    s.shot();
    EXPECT_EQ(painted, 2);
}

// The logical length that holds a picture's device pixels from the first
// whole device pixel of the control: where the control begins inside a
// device pixel, the picture begins at the next one and may need one logical
// pixel more than the rounding gives.
TEST(ImageControl, CoveringLengthHoldsEveryDevicePixel)
{
    struct Case {
        int device, at;
        double ratio;
        int expected;
    };
    const Case cases[] = {
        {1100, 0, 1.0, 1100},
        {800, 25, 1.0, 800},
        {1100, 0, 2.0, 550},
        {800, 25, 2.0, 400},
        {1101, 0, 2.0, 551},     // 1101 device pixels in 551 logical, 1 spare
        {800, 25, 1.25, 641},    // begins at 31.25: from 32, 800.75 / 1.25 = 640.6
        {800, 25, 1.5, 534},     // begins at 37.5: from 38, 800.5 / 1.5 = 533.7
        {1100, 0, 1.5, 734},     // 733.3
        {800, 25, 1.75, 458},    // begins at 43.75: from 44, 800.25 / 1.75 = 457.3
        {1100, 0, 1.75, 629},    // 628.6
        {700, 0, 1.75, 400},     // exactly 400
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.device << " device pixels at " << c.at << ", ratio " << c.ratio);
        const int length = pictures::ImageControl::coveringLength(c.device, c.at, c.ratio);
        EXPECT_EQ(length, c.expected);
        // Whatever the rounding, every device pixel of the picture lies inside.
        EXPECT_GE((c.at + length) * c.ratio, std::ceil(c.at * c.ratio - 1e-9) + c.device - 1e-9);
    }
}

}  // namespace
