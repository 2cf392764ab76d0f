#include "viewer/picview_unit.h"

#include "pictures/imagecontrol.h"
#include "scan/Subdirectory_unit.h"
#include "shown.h"
#include "testsupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>  // for the message codes in jerror.h
#include <jerror.h>

namespace {

using testsupport::MessageRecorder;
using testsupport::TempDir;

void settle()
{
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Shows entry n and runs `inside` once the viewer is on screen.
bool whileShown(Tpicview& view, int n, const std::function<void()>& inside)
{
    return viewertest::whileShown(view, n, settle, inside);
}

class ViewerTest : public testing::Test {
protected:
    void SetUp() override
    {
        delete sd_Dateien;
        sd_Dateien = new TdynGrid("sd_Dateien");
        sd_Dateien->setcolcount(1);
        sd_Dateien->reset();
    }

    // A picture of one colour, written by Qt's own writers.
    std::string picture(const std::string& name, int w, int h, const char* format = "BMP")
    {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::red);
        const std::string path = dir.path() + name;
        EXPECT_TRUE(img.save(QString::fromStdString(path), format));
        return path;
    }

    std::string file(const std::string& name, const std::string& content)
    {
        const std::string path = dir.path() + name;
        testsupport::writeFile(path, std::vector<unsigned char>(content.begin(), content.end()));
        return path;
    }

    void list(const std::vector<std::string>& paths)
    {
        sd_Dateien->setrowcount(static_cast<int>(paths.size()));
        for (int i = 0; i < static_cast<int>(paths.size()); ++i) sd_Dateien->setcell(0, i, paths[i]);
    }

    QPushButton* button(const char* name) { return view.findChild<QPushButton*>(name); }
    pictures::ImageControl* pic() { return view.findChild<pictures::ImageControl*>("i_pic"); }
    std::string caption() const { return view.windowTitle().toStdString(); }

    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QWidget* target = view.focusWidget() ? view.focusWidget() : &view;
        QKeyEvent press(QEvent::KeyPress, k, mods);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, k, mods);
        QApplication::sendEvent(target, &release);
    }

    TempDir dir;
    MessageRecorder messages;
    Tpicview view;
};

TEST_F(ViewerTest, SizesCaptionAndPlace)
{
    struct Case {
        int w, h;
        int clientw, clienth;  // window's client area
        int picw, pich;        // displayed picture
        int left;              // of the frame, 2 pixels on each side here
    };
    const Case cases[] = {
        // Shrunk; 512 - 961 / 2 = 31.5 goes to the even neighbour.
        {1600, 1200, 957, 743, 957, 718, 32},
        {300, 200, 600, 425, 600, 400, 210},  // doubled
        {512, 300, 512, 325, 512, 300, 254},  // natural size
        // Narrower than the buttons: the window keeps their room (315.5).
        {200, 400, 389, 425, 200, 400, 316},
        // As wide as the screen: the side frame lies off it.
        {1025, 100, 1024, 125, 1024, 100, -2},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases)
        paths.push_back(picture(std::to_string(c.w) + "x" + std::to_string(c.h) + ".bmp", c.w, c.h));
    list(paths);

    EXPECT_TRUE(whileShown(view, 0, [&] {
        int i = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(paths[i]);
            EXPECT_EQ(aktbild, i);
            EXPECT_EQ(view.size(), QSize(c.clientw, c.clienth));
            EXPECT_EQ(pic()->geometry(), QRect(0, 25, c.picw, c.pich));
            EXPECT_EQ(caption(), paths[i] + " - dargestellt: " + std::to_string(c.picw) + "*" +
                                     std::to_string(c.pich));
            // Top centre, frame included, the half rounded to even.
            const QRect frame = view.frameGeometry();
            EXPECT_EQ(frame.top(), 0);
            EXPECT_EQ(frame.left(), c.left);
            // The lowest row of the picture is visible; beside a narrow one
            // the window is white.
            const QImage shot = view.grab().toImage();
            EXPECT_EQ(shot.pixelColor(c.picw - 1, c.clienth - 1), QColor(Qt::red));
            EXPECT_EQ(shot.pixelColor(c.clientw - 1, c.clienth - 1),
                      c.picw < c.clientw ? QColor(Qt::white) : QColor(Qt::red));
            EXPECT_EQ(view.focusWidget(), button("next"));
            button("next")->click();
            settle();
            ++i;
        }
    }));
    EXPECT_TRUE(messages.texts().empty());
}

TEST_F(ViewerTest, ButtonsFollowTheSequenceOfWidths)
{
    // Client widths 389 -> 957 -> 600 -> 389 (a doubled 120 x 80 picture).
    list({picture("a.bmp", 1600, 1200), picture("b.bmp", 600, 400), picture("c.bmp", 120, 80)});
    struct Step {
        int clientw, next, ende;
    };
    const Step steps[] = {{957, 882, 442}, {600, 525, 264}, {389, 314, 159}};
    EXPECT_TRUE(whileShown(view, 0, [&] {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.clientw);
            EXPECT_EQ(view.width(), s.clientw);
            EXPECT_EQ(button("next")->geometry(), QRect(s.next, 0, 75, 25));
            EXPECT_EQ(button("Ende")->geometry(), QRect(s.ende, 0, 75, 25));
            EXPECT_EQ(button("prev")->geometry(), QRect(0, 0, 75, 25));
            button("next")->click();
        }
    }));
}

TEST_F(ViewerTest, StepsStopAtBothEnds)
{
    const std::string a = picture("a.bmp", 100, 100);
    const std::string b = picture("b.bmp", 50, 50);
    list({a, b});
    QPushButton* prev = button("prev");
    QPushButton* next = button("next");
    EXPECT_TRUE(whileShown(view, 0, [&] {
        // At the first picture "<<" does nothing, and the focus it took stays.
        prev->setFocus();
        prev->click();
        EXPECT_EQ(aktbild, 0);
        EXPECT_EQ(view.focusWidget(), prev);
        EXPECT_EQ(caption(), a + " - dargestellt: 200*200");

        next->click();
        EXPECT_EQ(aktbild, 1);
        EXPECT_EQ(caption(), b + " - dargestellt: 100*100");
        next->click();
        EXPECT_EQ(aktbild, 1);
        EXPECT_EQ(caption(), b + " - dargestellt: 100*100");

        prev->setFocus();
        prev->click();
        EXPECT_EQ(aktbild, 0);
        EXPECT_EQ(caption(), a + " - dargestellt: 200*200");
        EXPECT_EQ(view.focusWidget(), next);
        EXPECT_TRUE(view.isVisible());
    }));
    EXPECT_FALSE(view.isVisible());
}

TEST_F(ViewerTest, EmptyListReturnsAtOnce)
{
    // Closes the viewer should it ever appear, so the test fails, not hangs.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, &view, &QWidget::close);
    guard.start(200);
    bool shown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { shown = shown || view.isVisible(); });
    watch.start(1);
    view.anzeigen(0);
    settle();
    EXPECT_FALSE(shown);
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(caption(), "picview");
    EXPECT_TRUE(messages.texts().empty());
}

TEST_F(ViewerTest, KeysEnterStepsEscapeDoesNothing)
{
    list({picture("a.bmp", 100, 100), picture("b.bmp", 100, 100), picture("c.bmp", 100, 100),
          picture("d.bmp", 100, 100)});
    bool closedByEnter = false;
    EXPECT_TRUE(whileShown(view, 0, [&] {
        EXPECT_EQ(QApplication::focusWidget(), button("next"));
        key(Qt::Key_Escape);
        EXPECT_TRUE(view.isVisible());
        EXPECT_EQ(aktbild, 0);
        key(Qt::Key_Return);
        EXPECT_EQ(aktbild, 1);
        key(Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(aktbild, 2);
        for (Qt::KeyboardModifier mod : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
            key(Qt::Key_Return, mod);
            EXPECT_EQ(aktbild, 2);
        }
        // Enter clicks whichever button has the focus.
        button("prev")->setFocus();
        key(Qt::Key_Return);
        EXPECT_EQ(aktbild, 1);
        EXPECT_EQ(view.focusWidget(), button("next"));
        button("Ende")->setFocus();
        key(Qt::Key_Return);
        closedByEnter = !view.isVisible();
    }));
    EXPECT_TRUE(closedByEnter);
}

TEST_F(ViewerTest, ArrowAndPageKeysStepLikeTheButtons)
{
    list({picture("a.bmp", 100, 100), picture("b.bmp", 100, 100), picture("c.bmp", 100, 100)});
    struct Step {
        const char* focusFirst;  // button given the focus before the key; nullptr: as it is
        int key;
        Qt::KeyboardModifiers mods;
        int shown;               // aktbild afterwards
        const char* focusAfter;
    };
    const Step steps[] = {
        {nullptr, Qt::Key_Left, Qt::NoModifier, 0, "next"},       // nothing before the first
        {nullptr, Qt::Key_PageUp, Qt::NoModifier, 0, "next"},
        {nullptr, Qt::Key_Right, Qt::NoModifier, 1, "next"},
        {nullptr, Qt::Key_PageDown, Qt::NoModifier, 2, "next"},
        {nullptr, Qt::Key_Right, Qt::NoModifier, 2, "next"},      // nothing after the last
        {nullptr, Qt::Key_PageDown, Qt::NoModifier, 2, "next"},
        {"prev", Qt::Key_Left, Qt::NoModifier, 1, "next"},        // the buttons do not take the keys
        {"Ende", Qt::Key_PageUp, Qt::NoModifier, 0, "next"},
        {"Ende", Qt::Key_Right, Qt::NoModifier, 1, "next"},
        {"prev", Qt::Key_Right, Qt::KeypadModifier, 2, "next"},
        {nullptr, Qt::Key_Left, Qt::KeypadModifier, 1, "next"},
        {"prev", Qt::Key_Left, Qt::NoModifier, 0, "next"},
        {"prev", Qt::Key_Left, Qt::NoModifier, 0, "prev"},        // at the first: not even the focus moves
        {nullptr, Qt::Key_Return, Qt::NoModifier, 0, "prev"},     // Enter clicks the focused "<<"
        {"next", Qt::Key_Right, Qt::NoModifier, 1, "next"},
        {nullptr, Qt::Key_Return, Qt::NoModifier, 2, "next"},     // Enter after Right steps on
        {nullptr, Qt::Key_Escape, Qt::NoModifier, 2, "next"},
    };
    EXPECT_TRUE(whileShown(view, 0, [&] {
        int i = 0;
        for (const Step& s : steps) {
            SCOPED_TRACE(testing::Message() << "step " << i++);
            if (s.focusFirst) button(s.focusFirst)->setFocus();
            key(s.key, s.mods);
            EXPECT_EQ(aktbild, s.shown);
            EXPECT_EQ(view.focusWidget(), button(s.focusAfter));
            EXPECT_TRUE(view.isVisible());
        }
    }));
}

TEST_F(ViewerTest, CloseBoxEndsTheDisplay)
{
    list({picture("a.bmp", 100, 100)});
    bool hidden = false;
    EXPECT_TRUE(whileShown(view, 0, [&] {
        // What the window system does when the close box is clicked.
        view.windowHandle()->close();
        hidden = !view.isVisible();
    }));
    EXPECT_TRUE(hidden);
}

TEST_F(ViewerTest, PictureKinds)
{
    struct Case {
        std::string name;
        int w, h;            // 0 x 0: an empty file
        const char* format;
        std::string size;    // in the caption
    };
    const Case cases[] = {
        {"a.jpg", 300, 200, "JPG", "600*400"},
        {"b.JPEG", 100, 50, "JPG", "200*100"},
        {"c.Bmp", 100, 50, "BMP", "200*100"},
        {"leer.bmp", 0, 0, "BMP", "0*0"},
        {"leer.jpg", 0, 0, "JPG", "0*0"},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases)
        paths.push_back(c.w ? picture(c.name, c.w, c.h, c.format) : file(c.name, ""));
    list(paths);
    EXPECT_TRUE(whileShown(view, 0, [&] {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(caption(), paths[i] + " - dargestellt: " + cases[i].size);
            settle();
            // Painted, so a JPEG has been decoded by now.
            EXPECT_EQ(pic()->image().size(), QSize(cases[i].w, cases[i].h));
            button("next")->click();
        }
    }));
    EXPECT_TRUE(messages.texts().empty());
}

TEST_F(ViewerTest, FailedLoadKeepsThePreviousSize)
{
    struct Case {
        std::vector<std::string> names;  // the last one fails
        const char* message;             // %s: the path; nullptr: no box
        std::string size;                // in the caption afterwards
    };
    const std::string a = picture("a.bmp", 300, 200);
    file("bad.bmp", "XX not a bitmap at all");
    file("bild.gif", "GIF89a");
    file("nojpeg.jpg", "this is no JPEG file");
    file("ohnepunkt", "");
    const std::string fifo = dir.path() + "pipe.jpg";
    testsupport::makeFifo(fifo);

    const std::string noSoi = testsupport::jpegErrorText(JERR_NO_SOI);
    const Case cases[] = {
        {{"bad.bmp"}, "Bitmap ist ungültig", "201*160"},
        {{"a.bmp", "bad.bmp"}, "Bitmap ist ungültig", "600*400"},
        {{"a.bmp", "bild.gif"}, "Bild liegt in nicht unterstütztem Format vor!", "600*400"},
        {{"a.bmp", "fehlt.jpg"}, "Datei %s kann nicht geöffnet werden", "600*400"},
        {{"a.bmp", "pipe.jpg"}, "Datei %s kann nicht geöffnet werden", "600*400"},
        {{"a.bmp", "nojpeg.jpg"}, noSoi.c_str(), "600*400"},
        {{"a.bmp", "ohnepunkt"}, nullptr, "600*400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.back());
        SetUp();
        std::vector<std::string> paths;
        for (const std::string& n : c.names) paths.push_back(dir.path() + n);
        list(paths);
        messages.clear();
        Tpicview v;
        const int last = static_cast<int>(paths.size()) - 1;
        EXPECT_TRUE(whileShown(v, 0, [&] {
            for (int i = 0; i < last; ++i) v.nextClick();
            EXPECT_EQ(aktbild, last);
            EXPECT_EQ(v.windowTitle().toStdString(), paths.back() + " - dargestellt: " + c.size);
            EXPECT_FALSE(v.findChild<pictures::ImageControl*>("i_pic")->hasPicture());
        }));
        if (!c.message) {
            EXPECT_TRUE(messages.texts().empty());
            continue;
        }
        std::string expected = c.message;
        if (const auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, paths.back());
        ASSERT_EQ(messages.texts().size(), 1u);
        EXPECT_EQ(messages.texts()[0], expected);
        EXPECT_EQ(messages.messages()[0].kind, platform::MessageKind::Warning);
    }
}

// Runs as the ctest entry viewer_highdpi, on a screen of 1024 x 768 logical
// pixels at ratio 2: the screen has 2048 x 1536 device pixels.
TEST_F(ViewerTest, ScaledDesktopCountsDevicePixels)
{
    if (QGuiApplication::primaryScreen()->devicePixelRatio() != 2.0)
        GTEST_SKIP() << "needs a screen with device pixel ratio 2";
    // One-pixel checks: any scaling of the picture shows.
    QImage img(1100, 800, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, (x + y) % 2 ? 0xffffffu : 0xff000000u);
    const std::string path = dir.path() + "karo.bmp";
    ASSERT_TRUE(img.save(QString::fromStdString(path), "BMP"));
    list({path});
    EXPECT_TRUE(whileShown(view, 0, [&] {
        // 2200 is not below 2048: natural size, in device pixels.
        EXPECT_EQ(caption(), path + " - dargestellt: 1100*800");
        EXPECT_EQ(view.size(), QSize(550, 425));
        // 1024 - (550 + 4) * 2 / 2 device pixels.
        EXPECT_EQ(view.frameGeometry().topLeft(), QPoint(235, 0));
        const QImage shot = view.grab().toImage();
        ASSERT_EQ(shot.size(), QSize(1100, 850));
        int wrong = 0;
        for (int y = 0; y < 800; y += 7)
            for (int x = 0; x < 1100; ++x) wrong += shot.pixel(x, 50 + y) != img.pixel(x, y);
        EXPECT_EQ(wrong, 0);
    }));
}

// Runs as the ctest entries viewer_scaled_* at fractional ratios (Qt's
// scale factor, for all screens or per screen) on a screen of 2048 x 1536
// device pixels, and in viewer_highdpi at ratio 2. A picture at its own size
// maps each of its pixels to one device pixel, from the first whole device
// row below the buttons; the device pixels the rounding leaves over are
// background.
TEST_F(ViewerTest, ScaledDesktopShowsNaturalSizePixelForPixel)
{
    const double r = QGuiApplication::primaryScreen()->devicePixelRatio();
    if (r == 1.0) GTEST_SKIP() << "needs a scaled screen";
    QImage img(1100, 800, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, (x + y) % 2 ? 0xffffffu : 0xff000000u);
    // A row and a column unlike their neighbours: a lost or doubled one shows.
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, 0, 0xffff0000u);
    for (int y = 0; y < img.height(); ++y) img.setPixel(img.width() - 1, y, 0xff0000ffu);
    const std::string path = dir.path() + "karo.bmp";
    ASSERT_TRUE(img.save(QString::fromStdString(path), "BMP"));
    list({path});
    EXPECT_TRUE(whileShown(view, 0, [&] {
        EXPECT_EQ(caption(), path + " - dargestellt: 1100*800");
        const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The buttons' 25 logical rows end inside a device row at 1.25,
        // 1.5 and 1.75; the picture begins at the next whole one.
        const int top = static_cast<int>(std::ceil(25 * r - 1e-9));
        ASSERT_GE(shot.width(), 1100);
        ASSERT_GE(shot.height(), top + 800);
        int wrong = 0;
        for (int y = 0; y < 800; ++y)
            for (int x = 0; x < 1100; ++x) wrong += shot.pixel(x, top + y) != img.pixel(x, y);
        EXPECT_EQ(wrong, 0) << "of 880000 pixels at ratio " << r;
        int notBackground = 0;
        for (int y = top + 800; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) notBackground += shot.pixel(x, y) != 0xffffffffu;
        for (int y = top; y < top + 800; ++y)
            for (int x = 1100; x < shot.width(); ++x) notBackground += shot.pixel(x, y) != 0xffffffffu;
        EXPECT_EQ(notBackground, 0) << "spare device pixels of " << shot.width() << " x " << shot.height();
    }));
}

}  // namespace
