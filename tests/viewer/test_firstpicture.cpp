// The first picture on a share that does not answer: the viewer does not
// wait hidden for it, but comes without it at the top centre, with its
// buttons; once the picture arrives, the viewer is what it would have been
// had the picture come in time. A picture that takes long to decode is
// waited for hidden, as ever.
#include "viewer/picview_unit.h"

#include "bmpwriter.h"
#include "pictures/imagecontrol.h"
#include "platform/ui/application.h"
#include "scan/Subdirectory_unit.h"
#include "stalledread.h"
#include "testsupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::Message;

// What the viewer shows at a moment.
struct Look {
    std::string title;
    QSize size;
    QPoint frameAt;
    bool operator==(const Look&) const = default;
};

void PrintTo(const Look& l, std::ostream* os)
{
    *os << "\"" << l.title << "\" " << l.size.width() << "x" << l.size.height() << " at " << l.frameAt.x() << ","
        << l.frameAt.y();
}

Look lookOf(const QWidget& w) { return {w.windowTitle().toStdString(), w.size(), w.frameGeometry().topLeft()}; }

// Notes how the viewer looks each time it appears, and how long after its
// creation.
class Appearances : public QObject {
public:
    explicit Appearances(QWidget* w) : w_(w)
    {
        clock.start();
        w->installEventFilter(this);
    }
    std::vector<Look> looks;
    std::optional<qint64> firstAfter;

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        if (obj == w_ && ev->type() == QEvent::Show) {
            if (!firstAfter) firstAfter = clock.elapsed();
            looks.push_back(lookOf(*w_));
        }
        return false;
    }

private:
    QWidget* w_;
    QElapsedTimer clock;
};

class FirstPicture : public testing::Test {
protected:
    void SetUp() override
    {
        delete sd_Dateien;
        sd_Dateien = new TdynGrid("sd_Dateien");
        sd_Dateien->setcolcount(1);
        sd_Dateien->setrowcount(1);
    }

    struct Run {
        std::vector<Look> appeared;  // at each Show
        std::optional<qint64> firstAfter;
        Look shown;                  // once the picture is on screen
        std::vector<Message> messages;
        bool endeReachable = false;  // while the read waited
    };

    // Shows path as the first picture. Late, its read waits in a file call
    // until the viewer has appeared, then goes on; else it takes 400 ms to
    // decode.
    Run show(const std::string& path, bool late)
    {
        sd_Dateien->setcell(0, 0, path);
        Run run;
        testsupport::MessageRecorder messages;
        using Where = viewertest::StalledRead::Where;
        viewertest::StalledRead stall(path, late ? Where::InFileCall : Where::Decoding);
        QTimer decoded;
        decoded.setSingleShot(true);
        QObject::connect(&decoded, &QTimer::timeout, [&stall] { stall.release(); });
        Tpicview view(stall.hooks());
        Appearances appearances(&view);
        auto* ende = view.findChild<QPushButton*>("Ende");
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (QApplication::activeModalWidget() != &view) return;
            if (late && stall.entered() && view.windowTitle().toStdString() == path) {
                run.endeReachable = ende->isVisible() && ende->isEnabled();
                stall.release();
            }
            if (view.windowTitle().contains(" - dargestellt: ")) {
                QApplication::processEvents();
                run.shown = lookOf(view);
                view.close();
            }
        });
        watch.start(5);
        // Whatever goes wrong, the test ends: as when the program is asked
        // to end, every wait gives up.
        QTimer failsafe;
        failsafe.setSingleShot(true);
        QObject::connect(&failsafe, &QTimer::timeout, [&] {
            platform::setModalsCloseAtOnce(true);
            view.close();
        });
        failsafe.start(5000);
        if (!late) decoded.start(400);
        view.anzeigen(0);
        platform::setModalsCloseAtOnce(false);
        run.appeared = appearances.looks;
        run.firstAfter = appearances.firstAfter;
        run.messages = messages.messages();
        return run;
    }

    std::string write(const std::string& name, const std::vector<unsigned char>& bytes)
    {
        const std::string path = dir.path() + name;
        testsupport::writeFile(path, bytes);
        return path;
    }

    testsupport::TempDir dir;
};

// A picture, one larger than the screen, and a broken one with its warning
// box: late, each ends up as it shows in time, and in time nothing of the
// wait is seen, however long it takes.
TEST_F(FirstPicture, ArrivingLateItEndsUpAsInTime)
{
    QImage small(300, 200, QImage::Format_RGB32), large(1600, 1200, QImage::Format_RGB32);
    small.fill(Qt::red);
    large.fill(Qt::blue);
    const std::string paths[] = {write("klein.bmp", testsupport::encodeBmp(small)),
                                 write("gross.bmp", testsupport::encodeBmp(large)), write("kaputt.bmp", {'B', 'M', 'x'})};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const Run inTime = show(path, false);
        ASSERT_EQ(inTime.appeared.size(), 1u);
        ASSERT_TRUE(inTime.firstAfter);
        EXPECT_GE(*inTime.firstAfter, 300);  // long past the wait for a share
        EXPECT_EQ(inTime.appeared[0], inTime.shown);

        const Run late = show(path, true);
        ASSERT_EQ(late.appeared.size(), 1u);
        // Without the picture: the window as designed, at the top centre
        // (316 = 512 - 393 / 2, to even, with a frame of 2 on each side).
        EXPECT_EQ(late.appeared[0], (Look{path, {389, 322}, {316, 0}}));
        EXPECT_TRUE(late.endeReachable);
        ASSERT_TRUE(late.firstAfter);
        EXPECT_LT(*late.firstAfter, 500);
        EXPECT_EQ(late.shown, inTime.shown);
        EXPECT_EQ(late.messages, inTime.messages);
    }
}

}  // namespace
