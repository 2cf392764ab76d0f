// Stepping with the look-ahead: each error comes with the step to its picture,
// a changed file is read again, and the window never mixes two pictures.
// Also camera photos as they come: turned by EXIF, in CMYK.
#include "viewer/picview_unit.h"

#include "../pictures/picturetestdata.h"
#include "bmpwriter.h"
#include "pictures/imagecontrol.h"
#include "scan/Subdirectory_unit.h"
#include "shown.h"
#include "testsupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <jerror.h>

namespace {

using Bytes = std::vector<unsigned char>;
using testsupport::Message;
using testsupport::MessageRecorder;

const QRgb Red = qRgb(230, 20, 20), Blue = qRgb(20, 20, 230), Green = qRgb(20, 200, 20);

QImage filled(int w, int h, QRgb c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

Bytes jpegOf(const QImage& img) { return testsupport::encodeJpeg(img, false, false, 95, true); }

// A JPEG whose header reads well and whose second scan is broken.
Bytes failsWhileDecoding()
{
    Bytes bytes = testsupport::encodeJpeg(picturetest::pattern(64, 48), false, true);
    for (std::size_t i = 0, n = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA && n++ == 1) {
            bytes[i + 4] = 5;  // a scan of 5 components
            break;
        }
    return bytes;
}

class Stepping : public testing::Test {
protected:
    std::string write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = dir.path() + name;
        testsupport::writeFile(path, bytes);
        return path;
    }

    // Shows entry 0 and runs `inside` once the viewer has appeared (from
    // the event loop of its modal display); the viewer is closed afterwards
    // whatever `inside` did.
    void whileShown(const std::function<void()>& inside)
    {
        EXPECT_TRUE(viewertest::whileShown(view, 0, [this] { idle(); }, inside));
    }

    // Time for the paints and for the look-ahead of the next picture.
    static void idle(int ms = 700)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
    }

    void next() { view.findChild<QPushButton*>("next")->click(); }
    void prev() { view.findChild<QPushButton*>("prev")->click(); }
    pictures::ImageControl* pic() { return view.findChild<pictures::ImageControl*>("i_pic"); }
    std::string caption() const { return view.windowTitle().toStdString(); }
    QRgb shownAt(int x, int y) { return view.grab().toImage().pixel(x, 25 + y); }

    testsupport::TempDir dir;
    MessageRecorder messages;
    Tpicview view;
};

// A load error comes in its warning box when its picture is reached, a
// decode error in the general error box after the picture's first paint;
// never while the picture before is looked at, and again each time the
// picture is reached.
TEST_F(Stepping, ErrorsComeWhenTheirPictureIsReached)
{
    const std::string good = write("a.jpg", jpegOf(filled(100, 80, Red)));
    const std::string broken = write("b.bmp", {'B', 'M', 'x'});
    const std::string failing = write("c.jpg", failsWhileDecoding());
    const std::string last = write("d.jpg", jpegOf(filled(100, 80, Blue)));
    viewertest::list({good, broken, failing, last});
    const Message loadError{platform::MessageKind::Warning, "Stream-Read-Fehler"};
    const Message decodeError{platform::MessageKind::Error, testsupport::jpegErrorText(JERR_BAD_LENGTH) + "."};
    whileShown([&] {
        EXPECT_TRUE(messages.messages().empty());
        next();  // the warning box comes and goes within the step
        EXPECT_EQ(messages.messages(), std::vector<Message>{loadError});
        EXPECT_EQ(caption(), broken + " - dargestellt: 200*160");
        idle();
        EXPECT_EQ(messages.messages().size(), 1u);

        next();
        EXPECT_EQ(caption(), failing + " - dargestellt: 128*96");
        EXPECT_EQ(messages.messages().size(), 1u);  // not before the paint
        idle();
        EXPECT_EQ(messages.messages(), (std::vector<Message>{loadError, decodeError}));
        EXPECT_EQ(shownAt(10, 10), qRgb(255, 255, 255));

        next();
        prev();  // from the picture just left
        idle();
        EXPECT_EQ(messages.messages(), (std::vector<Message>{loadError, decodeError, decodeError}));
        prev();
        EXPECT_EQ(messages.messages(), (std::vector<Message>{loadError, decodeError, decodeError, loadError}));
    });
}

// A picture kept ahead or just left is not shown once its file has changed:
// the step shows the file's new content.
TEST_F(Stepping, ChangedFileShowsItsNewContent)
{
    struct Case {
        const char* what;
        bool back;  // replace the picture just left and step back to it
    };
    const Case cases[] = {{"the next, looked ahead", false}, {"the one just left", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = write("a.jpg", jpegOf(filled(100, 80, Red)));
        const std::string second = write("b.jpg", jpegOf(filled(120, 60, Green)));
        const std::string changed = c.back ? first : second;
        viewertest::list({first, second});
        whileShown([&] {
            if (c.back) {
                next();
                idle();
            }
            write("neu.jpg", jpegOf(filled(90, 70, Blue)));
            ASSERT_EQ(std::rename((dir.path() + "neu.jpg").c_str(), changed.c_str()), 0);
            if (c.back)
                prev();
            else
                next();
            EXPECT_EQ(caption(), changed + " - dargestellt: 180*140");
            idle();
            EXPECT_LE(picturetest::colourDistance(shownAt(50, 50), Blue), 8);
            EXPECT_TRUE(messages.messages().empty());
        });
    }
}

// Back while the next picture is looked ahead, forward again, and "Ende"
// while a large one is: every step shows its own picture, and the viewer
// closes at once.
TEST_F(Stepping, SteppingAwayAndEndingMidLookAhead)
{
    const std::string a = write("a.jpg", jpegOf(filled(100, 80, Red)));
    const std::string b = write("b.jpg", jpegOf(filled(120, 60, Green)));
    const std::string big = write("c.jpg", testsupport::encodeJpeg(picturetest::pattern(3000, 2000), false));
    viewertest::list({a, b, big, a});
    whileShown([&] {
        next();
        idle(60);  // the first paint: the look-ahead starts on the large one
        prev();
        EXPECT_EQ(caption(), a + " - dargestellt: 200*160");
        next();
        next();
        EXPECT_EQ(caption(), big + " - dargestellt: 1023*682");
        EXPECT_EQ(pic()->image().size(), QSize(1023, 682));
        prev();
        next();
        idle(60);
        view.findChild<QPushButton*>("Ende")->click();
        EXPECT_FALSE(view.isVisible());
    });
    EXPECT_TRUE(messages.messages().empty());
}

// Between the key press and the new picture on the screen the window shows
// the old picture with its title and size, or the new one with its own.
// Stepped with and without a look-ahead having prepared the picture.
TEST_F(Stepping, AStepNeverMixesTwoPictures)
{
    const std::string small = write("a.jpg", jpegOf(filled(300, 200, Red)));
    const std::string large = write("b.jpg", jpegOf(filled(1600, 1200, Blue)));
    viewertest::list({small, large});
    struct Shown {
        std::string title;
        QSize window;
        QSize picture;
        QRgb colour;
    };
    const Shown shown[] = {{small + " - dargestellt: 600*400", {600, 425}, {300, 200}, Red},
                           {large + " - dargestellt: 957*718", {957, 743}, {957, 718}, Blue}};
    whileShown([&] {
        for (bool ahead : {true, false}) {
            SCOPED_TRACE(ahead ? "looked ahead" : "loaded on the step");
            if (ahead) idle();
            viewertest::Watcher watch(&view, pic());
            next();
            idle(100);
            prev();
            idle(100);
            ASSERT_FALSE(watch.moments.empty());
            // The control holds one of the two pictures, never none; the
            // size and title that change go with it, and a paint shows all
            // three together.
            for (const viewertest::Watcher::Moment& m : watch.moments) {
                SCOPED_TRACE(testing::Message() << m.what << " " << m.title);
                const Shown& s = m.pictureSize == shown[1].picture ? shown[1] : shown[0];
                EXPECT_EQ(m.pictureSize, s.picture);
                EXPECT_LE(picturetest::colourDistance(m.centre, s.colour), 8);
                const std::string what = m.what;
                if (what != "size") {
                    EXPECT_EQ(m.title, s.title);
                }
                if (what != "title") {
                    EXPECT_EQ(m.windowSize, s.window);
                }
            }
        }
    });
}

// Camera photos: each EXIF orientation on 2 x 2 cells of 24 x 16 pixels,
// shown doubled with the upright size in the caption; a CMYK photo in its
// true colours; and a tiny RLE file claiming 16132 x 4099 pixels.
TEST_F(Stepping, CameraPhotosAreShownAsTheyWereTaken)
{
    const Bytes plain = testsupport::encodeJpeg(testsupport::cornerCells(), false, false, 100, true);
    struct Case {
        std::string name;
        Bytes bytes;
        std::string size;              // in the caption
        std::vector<QRgb> corners;     // top left, top right, bottom left, bottom right
    };
    std::vector<Case> cases;
    const std::string doubled[9] = {"", "96*64", "96*64", "96*64", "96*64", "64*96", "64*96", "64*96", "64*96"};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const std::array<QRgb, 4> corners = testsupport::uprightCells(orientation).corners;
        cases.push_back({"exif" + std::to_string(orientation) + ".jpg",
                         testsupport::withApp1(plain, testsupport::exifBlock(orientation)), doubled[orientation],
                         std::vector<QRgb>(corners.begin(), corners.end())});
    }
    // Cyan ink over half black, as Adobe's programs store it (inverted).
    std::vector<std::array<unsigned char, 4>> ink(32 * 32, {255 - 255, 255, 255, 255 - 128});
    cases.push_back({"druck.jpg", testsupport::encodeCmyk(ink, 32, 32, JCS_CMYK, true), "64*64",
                     std::vector<QRgb>(4, qRgb(0, 127, 127))});
    cases.push_back({"riesig.bmp", testsupport::hugeRleBmp(), "1016*258",
                     std::vector<QRgb>(3, qRgb(255, 255, 0))});

    std::vector<std::string> paths;
    for (const Case& c : cases) paths.push_back(write(c.name, c.bytes));
    viewertest::list(paths);
    whileShown([&] {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(caption(), paths[i] + " - dargestellt: " + c.size);
            const QSize size = pic()->size();
            const QPoint at[4] = {{4, 4}, {size.width() - 5, 4}, {4, size.height() - 5}, {size.width() - 5, size.height() - 5}};
            for (std::size_t k = 0; k < c.corners.size(); ++k)
                EXPECT_LE(picturetest::colourDistance(shownAt(at[k].x(), at[k].y()), c.corners[k]), 8) << "corner " << k;
            next();
            idle(50);
        }
    });
    EXPECT_TRUE(messages.messages().empty());
}

// Runs as part of the ctest entry viewer_highdpi, on a screen of ratio 2:
// a picture shrunk to an odd number of device pixels gets a control one
// device pixel wider, and shows exactly what the whole picture stretched
// over that control showed.
TEST_F(Stepping, ScaledDesktopShowsShrunkPicturesAsTheWholeOneStretched)
{
    if (QGuiApplication::primaryScreen()->devicePixelRatio() != 2.0)
        GTEST_SKIP() << "needs a screen with device pixel ratio 2";
    QImage img(3001, 1000, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, (x ^ y) % 256));
    const std::string path = write("breit.bmp", testsupport::encodeBmp(img));
    viewertest::list({path});
    // Shown in 2047 x 682 device pixels.
    const QSize control(2048, 682);
    // The reference: the whole picture, drawn into the control's logical place.
    QImage before(control.width(), control.height() + 50, QImage::Format_RGB32);
    before.setDevicePixelRatio(2);
    before.fill(Qt::white);
    QPainter painter(&before);
    painter.drawImage(QRect(0, 25, control.width() / 2, control.height() / 2), img);
    painter.end();
    whileShown([&] {
        EXPECT_EQ(caption(), path + " - dargestellt: 2047*682");
        EXPECT_EQ(pic()->image().size(), control);
        const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(shot.copy(0, 50, control.width(), control.height()) ==
                    before.copy(0, 50, control.width(), control.height()));
    });
}

}  // namespace
