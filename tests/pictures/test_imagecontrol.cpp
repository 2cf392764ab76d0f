#include "platform/application.h"
#include "pictures/imagecontrol.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QPalette>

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

}  // namespace
