// A held key: presses that come while a step waits for its picture move the
// step on, every one of them, and the step ends where the presses ended, as
// one step after the other would; pictures passed before they were read are
// skipped, their boxes too. Input that is no step waits for the step, and
// everything after it. The input goes to the window as the window system
// delivers it.
#include "viewer/picview_unit.h"

#include "bmpwriter.h"
#include "pictures/imagecontrol.h"
#include "scan/Subdirectory_unit.h"
#include "shown.h"
#include "stalledread.h"
#include "testsupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::Message;

QImage filled(int w, int h, QRgb c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

class HeldKeys : public testing::Test {
protected:
    std::string write(const std::string& name, const std::vector<unsigned char>& bytes)
    {
        const std::string path = dir.path() + name;
        testsupport::writeFile(path, bytes);
        return path;
    }

    // Pictures 0.bmp to <count - 1>.bmp of 100 x 80, each of its own
    // colour, as the picture list.
    std::vector<std::string> numbered(int count)
    {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i)
            paths.push_back(write(std::to_string(i) + ".bmp", testsupport::encodeBmp(filled(100, 80, qRgb(20 * i, 0, 0)))));
        viewertest::list(paths);
        return paths;
    }

    // Runs the event loop until `done` holds, at most 10 s.
    static bool until(const std::function<bool()>& done)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > 10000) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
        return true;
    }

    // Input as the window system hands it to the window.
    static void key(Tpicview& view, int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QCoreApplication::postEvent(view.windowHandle(), new QKeyEvent(QEvent::KeyPress, k, mods));
        QCoreApplication::postEvent(view.windowHandle(), new QKeyEvent(QEvent::KeyRelease, k, mods));
    }
    static void click(Tpicview& view, const char* button)
    {
        const auto* b = view.findChild<QPushButton*>(button);
        const QPointF at = b->mapTo(&view, b->rect().center());
        for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QCoreApplication::postEvent(view.windowHandle(),
                                        new QMouseEvent(t, at, view.mapToGlobal(at), Qt::LeftButton,
                                                        t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                        Qt::NoModifier));
    }

    static std::string caption(const Tpicview& view) { return view.windowTitle().toStdString(); }

    static void pause(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
    }

    testsupport::TempDir dir;
    testsupport::MessageRecorder messages;
};

// Entries 0 to 5, 2 damaged; the gated ones are read only once the test
// lets them (a share that stalls, a photo that takes long). The first input
// comes at once, each further one `every` ms later, and the reads are let
// go 150 ms after the last.
TEST_F(HeldKeys, EveryPressCountsAndTheStepEndsWhereThePressesEnd)
{
    const QRgb colours[] = {qRgb(230, 20, 20), qRgb(20, 200, 20), 0, qRgb(20, 20, 230), qRgb(230, 230, 20),
                            qRgb(20, 230, 230)};
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i)
        paths.push_back(i == 2 ? write("2.bmp", {'B', 'M', 'x'})
                               : write(std::to_string(i) + ".bmp", testsupport::encodeBmp(filled(100, 80, colours[i]))));
    viewertest::list(paths);
    const std::vector<std::string> gated = {paths[1], paths[2], paths[3]}, slow = {paths[1], paths[3]};
    const Message damaged{platform::MessageKind::Warning, "Stream-Read-Fehler"};
    using Input = std::function<void(Tpicview&)>;
    const Input right = [](Tpicview& v) { key(v, Qt::Key_Right); };
    const Input left = [](Tpicview& v) { key(v, Qt::Key_Left); };
    const Input pageDown = [](Tpicview& v) { key(v, Qt::Key_PageDown); };
    const Input enter = [](Tpicview& v) { key(v, Qt::Key_Return); };
    const Input next = [](Tpicview& v) { click(v, "next"); };
    const Input prev = [](Tpicview& v) { click(v, "prev"); };
    struct Case {
        const char* what;
        std::vector<std::string> stalled;
        std::vector<Input> inputs;
        int every;  // ms
        int ends;   // the entry shown at the end
        std::vector<Message> boxes;
    };
    const Case cases[] = {
        {"past a damaged one still read", gated, {right, right, right, right}, 30, 4, {}},
        {"clicks and Enter on >>", gated, {next, enter, pageDown, next}, 30, 4, {}},
        {"stopping on the damaged one", gated, {right, right}, 30, 2, {damaged}},
        {"back to it", gated, {right, right, right, left}, 30, 2, {damaged}},
        {"ending on one still read", gated, {right, right, right}, 30, 3, {}},
        {"a damaged one read before the next press", slow, {right, right, right, right}, 300, 4, {damaged}},
        {"past the last one", gated, {right, right, right, right, right, right, right}, 30, 5, {}},
        {"back past the first one", gated, {right, right, prev, left, left}, 30, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        viewertest::StalledRead stall(c.stalled, viewertest::StalledRead::Where::Decoding);
        Tpicview view(stall.hooks());
        EXPECT_TRUE(viewertest::whileShown(view, 0, [] {}, [&] {
            for (std::size_t i = 0; i < c.inputs.size(); ++i)
                QTimer::singleShot(static_cast<int>(c.every * i), &view, [&, i] { c.inputs[i](view); });
            QTimer::singleShot(static_cast<int>(c.every * c.inputs.size() + 150), &view, [&] { stall.release(); });
            // All pictures have the same size; the damaged one keeps the
            // size of the one on display before it.
            const std::string shown = paths[static_cast<std::size_t>(c.ends)] + " - dargestellt: 200*160";
            EXPECT_TRUE(until([&] { return caption(view) == shown; })) << caption(view);
            // Long after the reads were let go, nothing more has come.
            pause(c.every * static_cast<int>(c.inputs.size()) + 400);
            EXPECT_EQ(caption(view), shown);
            EXPECT_EQ(aktbild, c.ends);
            const QImage& img = view.findChild<pictures::ImageControl*>("i_pic")->image();
            if (c.ends == 2) {
                EXPECT_TRUE(img.isNull());
            } else {
                ASSERT_FALSE(img.isNull());
                EXPECT_EQ(img.pixel(10, 10), colours[c.ends]);
            }
            EXPECT_EQ(view.focusWidget(), view.findChild<QPushButton*>("next"));
        }));
        EXPECT_EQ(messages.messages(), c.boxes);
    }
}

// While the keys run ahead, the window shows a whole picture at every
// moment, with its own title and size: the one before until the next is
// had, never an empty control, whichever pictures are skipped.
TEST_F(HeldKeys, NeverAnEmptyWindow)
{
    struct Picture {
        QSize size;
        QRgb colour;
    };
    const Picture pictures[] = {{{300, 200}, qRgb(230, 20, 20)}, {{160, 120}, qRgb(20, 200, 20)},
                                {{400, 100}, qRgb(20, 20, 230)}, {{200, 300}, qRgb(230, 230, 20)},
                                {{250, 250}, qRgb(20, 230, 230)}, {{100, 80}, qRgb(230, 20, 230)}};
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
        const Picture& p = pictures[i];
        paths.push_back(write(std::to_string(i) + ".bmp",
                              testsupport::encodeBmp(filled(p.size.width(), p.size.height(), p.colour))));
    }
    viewertest::list(paths);
    viewertest::StalledRead stall({paths[1], paths[3]}, viewertest::StalledRead::Where::Decoding);
    Tpicview view(stall.hooks());
    auto* pic = view.findChild<pictures::ImageControl*>("i_pic");
    EXPECT_TRUE(viewertest::whileShown(view, 0, [] {}, [&] {
        viewertest::Watcher watch(&view, pic);
        const int keys[] = {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right,
                            Qt::Key_Left, Qt::Key_Left};
        for (int i = 0; i < 7; ++i) QTimer::singleShot(25 * i, &view, [&, i] { key(view, keys[i]); });
        QTimer::singleShot(25 * 7 + 150, &view, [&] { stall.release(); });
        EXPECT_TRUE(until([&] { return caption(view) == paths[3] + " - dargestellt: 400*600"; }));
        pause(300);
        ASSERT_FALSE(watch.moments.empty());
        // The control holds one of the pictures, never none; the size and
        // title that change go with it (the size comes first), and a paint
        // shows all three together.
        for (const viewertest::Watcher::Moment& m : watch.moments) {
            SCOPED_TRACE(testing::Message() << m.what << " " << m.title);
            const auto held = std::find_if(std::begin(pictures), std::end(pictures), [&](const Picture& p) {
                return p.size == m.pictureSize && p.colour == m.centre;
            });
            ASSERT_NE(held, std::end(pictures));
            const Picture& p = *held;
            const std::string what = m.what;
            if (what != "size") {
                EXPECT_EQ(m.title, paths[static_cast<std::size_t>(held - std::begin(pictures))] + " - dargestellt: " +
                                       std::to_string(2 * p.size.width()) + "*" + std::to_string(2 * p.size.height()));
            }
            if (what != "title") {
                EXPECT_EQ(m.windowSize, QSize(std::max(389, 2 * p.size.width()), 25 + 2 * p.size.height()));
            }
        }
    }));
    EXPECT_TRUE(messages.messages().empty());
}

// Tab while a step waits is held, and with it the keys after it, also a
// step: once the step is done, Tab moves the focus from ">>" to "Ende" and
// Enter ends the display, as one after the other would.
TEST_F(HeldKeys, InputThatIsNoStepWaitsWithAllAfterIt)
{
    const std::vector<std::string> paths = numbered(3);
    viewertest::StalledRead stall(paths[1], viewertest::StalledRead::Where::Decoding);
    Tpicview view(stall.hooks());
    bool closed = false;
    EXPECT_TRUE(viewertest::whileShown(view, 0, [] {}, [&] {
        key(view, Qt::Key_Right);
        QTimer::singleShot(30, &view, [&] {
            key(view, Qt::Key_Tab);
            key(view, Qt::Key_Return);
            key(view, Qt::Key_Right);
        });
        QTimer::singleShot(200, &view, [&] {
            EXPECT_EQ(caption(view), paths[0] + " - dargestellt: 200*160");
            stall.release();
        });
        closed = until([&] { return !view.isVisible(); });
    }));
    EXPECT_TRUE(closed);
    EXPECT_EQ(aktbild, 1);
    EXPECT_TRUE(messages.messages().empty());
}

// Stepped to the left, the look-ahead reads the entries to the left, also
// in a run of presses; none to the right of where the steps began.
TEST_F(HeldKeys, TheLookAheadGoesTheWayOfTheSteps)
{
    const std::vector<std::string> paths = numbered(10);
    viewertest::StalledRead reads(std::vector<std::string>{});
    Tpicview view(reads.hooks());
    EXPECT_TRUE(viewertest::whileShown(view, 6, [] { pause(400); }, [&] {
        const std::size_t before = reads.reads().size();
        key(view, Qt::Key_Left);
        pause(400);
        for (int i = 0; i < 4; ++i) QTimer::singleShot(20 * i, &view, [&] { key(view, Qt::Key_Left); });
        EXPECT_TRUE(until([&] { return aktbild == 1 && caption(view) == paths[1] + " - dargestellt: 200*160"; }));
        pause(400);
        const std::vector<std::string> all = reads.reads();
        const std::vector<std::string> after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ASSERT_FALSE(after.empty());
        for (const std::string& path : after) {
            const auto entry = std::find(paths.begin(), paths.end(), path) - paths.begin();
            EXPECT_LT(entry, 6) << path;
        }
        // Ahead of the last step: the one Left would show next.
        EXPECT_NE(std::find(after.begin(), after.end(), paths[0]), after.end());
    }));
}

}  // namespace
