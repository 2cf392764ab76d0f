/*
 * Drives the slideshow's start from end to end: working out the start folder, the start window,
 * then the sequence that scans the folder and opens the viewer. The sequence tests build their
 * windows through Program, which fills the globals the sequence works on, and then call
 * starttimerTimer() themselves instead of waiting for the timer. That call returns only when the
 * sequence is over, so anything that has to happen in between, such as clicking "Ende", is set up
 * beforehand as a WhenModal callback or a QTimer. The results are read from the globals while the
 * Program is still alive, because its destructor deletes the lists and windows.
 */
#include "app/mainUnit.h"

#include "lists/dyngrid_unit.h"
#include "platform/ui/application.h"
#include "bmpwriter.h"
#include "scan/Subdirectory_unit.h"
#include "testsupport.h"
#include "viewer/picview_unit.h"
#include "../viewer/stalledread.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(StartFolder, FolderOfTheProgramFileWithOneTrailingSlash)
{
    struct Case {
        const char* program;
        const char* folder;
    };
    // What follows the last slash is dropped and the slash itself stays, so "/lumaroll" gives "/".
    // A bare name without a slash gives "/" too, not an empty string. Spaces, colons and dots in
    // folder names change nothing.
    const Case cases[] = {
        {"/home/anna/Bilder/lumaroll", "/home/anna/Bilder/"},
        {"/lumaroll", "/"},
        {"/a b/c:d/lumaroll", "/a b/c:d/"},
        {"/x/.hidden dir/prog.bin", "/x/.hidden dir/"},
        {"lumaroll", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::startfolderOf(c.program), c.folder) << c.program;
}

TEST(StartWindow, CaptionResolutionSizeAndTimer)
{
    Tmainform w;
    w.show();
    EXPECT_EQ(w.windowTitle(), QString("Lumaroll - 1.01"));
    auto* label1 = w.findChild<QLabel*>("Label1");
    auto* label2 = w.findChild<QLabel*>("Label2");
    ASSERT_TRUE(label1 && label2);
    EXPECT_EQ(label1->text(), QString("Diashow wird gestartet"));
    // The size is a fixed text, so the test has to run on a screen that the program reports as
    // 1024 x 768.
    EXPECT_EQ(label2->text(), QString::fromUtf8("Bildschirmauflösung: 1024 x 768"));
    EXPECT_EQ(w.size(), QSize(362, 64));
    EXPECT_EQ(label2->pos(), QPoint(56, 48));
    // Every text fits whole inside the client area.
    for (QLabel* l : {label1, label2}) {
        EXPECT_LE(l->geometry().right(), 361) << l->objectName().toStdString();
        // QRect's right() and bottom() name the last pixel inside, so a window of 362 by 64 ends
        // at column 361 and row 63. The 4 lets a label's box reach four rows further: Label2,
        // which starts at row 48, may be up to 20 high.
        EXPECT_LE(l->geometry().bottom(), 63 + 4) << l->objectName().toStdString();
        EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text()));
    }
    // Nothing in this test runs the event loop, so the timer cannot fire before it is checked,
    // however slow the machine.
    EXPECT_TRUE(w.starttimer()->isActive());
    EXPECT_EQ(w.starttimer()->interval(), 1000);
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    // center() halves in whole pixels (a width of 1024 from 0 gives 511), so the two centres may
    // differ by a pixel in each direction.
    EXPECT_LE((w.frameGeometry().center() - centre).manhattanLength(), 2);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    w.close();
}

TEST(StartWindow, ClosingBeforeTheSequenceEndsAtOnceWithoutScan)
{
    Tmainform w;
    w.show();
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.starttimer()->isActive());
    // Before the sequence runs, close() is simply accepted and leaves no quit request behind.
    // During the sequence it is refused and a request is left instead, as the test that quits
    // during the scan checks.
    EXPECT_FALSE(app::quitRequested());
}

}  // namespace

namespace {

// The three windows of the program, as the entry creates them, for one test.
class Program {
public:
    // The folder must end with a slash, since the program's name is appended to it directly. Only
    // one Program may exist at a time: a second would overwrite the global window pointers of the
    // first.
    explicit Program(const std::string& folder, std::optional<pictures::LookAhead::Hooks> hooks = {})
    {
        platform::setProgramFilePath(folder + "lumaroll");
        mainform = new Tmainform;
        subdirectory = new Tsubdirectory;
        picview = hooks ? new Tpicview(*hooks) : new Tpicview;
        mainform->show();
        mainform->starttimer()->stop();  // the test runs the sequence itself
    }
    ~Program()
    {
        delete picview;
        delete subdirectory;
        delete mainform;
        picview = nullptr;
        subdirectory = nullptr;
        mainform = nullptr;
        // The sequence's lists, so that a test running it twice leaks none.
        delete sd_Dateien;
        delete sd_Verzeichnisse;
        sd_Dateien = nullptr;
        sd_Verzeichnisse = nullptr;
        platform::setProgramFilePath("");
        // The request outlives the windows. Left set, it would close the viewer of the next test
        // as soon as it appeared.
        app::clearQuitRequest();
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
};

void writePicture(const std::string& path, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::darkGreen);
    testsupport::writeBmp(path, img);
}

TEST(StartSequence, ScansItsOwnFolderShowsTheFirstPictureAndEnds)
{
    testsupport::TempDir dir;
    testsupport::makeDir(dir.path() + "unten");
    writePicture(dir.path() + "unten/b.bmp", 300, 200);
    // The name sorts after "unten" as well as "b.bmp", so this picture comes first only if the
    // scan goes breadth first, not by sorted path.
    writePicture(dir.path() + "z.bmp", 600, 500);
    Program program(dir.path());
    testsupport::MessageRecorder rec;

    QString caption;
    bool viewerWasModal = false;
    testsupport::WhenModal once(picview, [&] {
        caption = picview->windowTitle();
        viewerWasModal = QApplication::activeModalWidget() == picview;
        picview->findChild<QPushButton*>("Ende")->click();
    });
    mainform->starttimerTimer();

    EXPECT_EQ(startverzeichnis, dir.path());
    EXPECT_TRUE(viewerWasModal);
    // Breadth first: the start folder's own picture before the subfolder's.
    EXPECT_EQ(caption, QString::fromStdString(dir.path() + "z.bmp - dargestellt: 600*500"));
    EXPECT_EQ(sd_Dateien->getrowcount(), 2);
    EXPECT_TRUE(rec.messages().empty());
    EXPECT_FALSE(subdirectory->isVisible());
    EXPECT_FALSE(mainform->isVisible());
}

TEST(StartSequence, NoPictureEndsWithoutViewer)
{
    testsupport::TempDir dir;
    Program program(dir.path());
    testsupport::MessageRecorder rec;
    mainform->starttimerTimer();
    // An empty result still has one row, with an empty cell. A row count of 1 therefore does not
    // mean that a picture was found; the cell decides.
    EXPECT_EQ(sd_Dateien->getrowcount(), 1);
    EXPECT_EQ(sd_Dateien->getcell(0, 0), "");
    EXPECT_FALSE(picview->isVisible());
    EXPECT_FALSE(mainform->isVisible());
    EXPECT_TRUE(rec.messages().empty());
}

// Closing the start window during the scan: the scan runs to its end, every
// modal display opened afterwards closes as soon as it has appeared, and the
// program ends when the sequence returns.
TEST(StartSequence, QuitDuringTheScanFinishesTheScanAndClosesEveryModal)
{
    testsupport::TempDir dir;
    writePicture(dir.path() + "a.bmp", 100, 100);
    writePicture(dir.path() + "b.bmp", 100, 100);
    testsupport::makeLink("nirgends", dir.path() + "x.jpg");  // logged by the scan
    Program program(dir.path());
    testsupport::MessageRecorder rec;

    bool closedDuringScan = false;
    // A delay of 0 fires as soon as events are next processed, which first happens inside
    // starttimerTimer(). The flag proves that this was while the scan window was showing.
    QTimer::singleShot(0, [&] {
        closedDuringScan = subdirectory->isVisible();
        EXPECT_FALSE(mainform->close());  // refused: the sequence is running
        EXPECT_TRUE(mainform->isVisible());
    });
    mainform->starttimerTimer();

    EXPECT_TRUE(closedDuringScan);
    EXPECT_TRUE(app::quitRequested());
    // Only a.bmp and b.bmp are listed; the dangling link adds no row.
    EXPECT_EQ(sd_Dateien->getrowcount(), 2);
    ASSERT_EQ(rec.messages().size(), 1u);
    EXPECT_EQ(rec.messages()[0].kind, platform::MessageKind::Information);
    EXPECT_EQ(rec.messages()[0].text, testsupport::closingReport);
    EXPECT_EQ(aktbild, 0);
    EXPECT_FALSE(picview->isVisible());
    EXPECT_FALSE(mainform->isVisible());
}

// Starts a clock when a window is hidden.
class HiddenClock : public QObject {
public:
    explicit HiddenClock(QWidget* w) { w->installEventFilter(this); }
    QElapsedTimer clock;

protected:
    bool eventFilter(QObject*, QEvent* ev) override
    {
        // An elapsed timer is invalid until started, so only the first hide counts and later ones
        // do not reset the clock.
        if (ev->type() == QEvent::Hide && !clock.isValid()) clock.start();
        return false;
    }
};

// The first picture's read never returns (a share that stopped answering
// after the scan): the viewer still comes at once after the scan, and
// "Ende" or its close box ends the program at once.
TEST(StartSequence, EndsAtOnceWhileTheFirstPictureNeverComes)
{
    struct Case {
        const char* how;
        std::function<void()> end;
    };
    // The lambdas capture nothing and look up picview when called, because each case creates its
    // own viewer later.
    const Case cases[] = {
        {"Ende", [] { picview->findChild<QPushButton*>("Ende")->click(); }},
        {"the close box", [] { picview->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        testsupport::TempDir dir;
        writePicture(dir.path() + "a.bmp", 300, 200);
        // Made before program and so destroyed after it: the stalled read outlives the viewer that
        // was given its hooks.
        viewertest::StalledRead stall(dir.path() + "a.bmp");
        Program program(dir.path(), stall.hooks());
        testsupport::MessageRecorder rec;
        HiddenClock scanEnd(subdirectory);

        qint64 shownAfter = -1;
        QElapsedTimer sinceEnd;
        bool waiting = false;
        testsupport::WhenModal once(picview, [&] {
            shownAfter = scanEnd.clock.elapsed();
            // The caption is still the bare path. The " - dargestellt: ..." part seen with a
            // loaded picture is missing while the read hangs.
            waiting = stall.entered() && picview->windowTitle().toStdString() == dir.path() + "a.bmp";
            sinceEnd.start();
            c.end();
        });
        // Whatever goes wrong, the test ends.
        QTimer failsafe;
        failsafe.setSingleShot(true);
        // Should the viewer fail to close, this ends the sequence after five seconds, and the 500
        // ms limit below then reports it. If the callback never ran, the times stay at -1 and fail
        // the checks against 0.
        QObject::connect(&failsafe, &QTimer::timeout, [] { app::requestQuit(); });
        failsafe.start(5000);
        mainform->starttimerTimer();
        const qint64 endedAfter = sinceEnd.isValid() ? sinceEnd.elapsed() : -1;

        EXPECT_TRUE(waiting);
        EXPECT_GE(shownAfter, 0);
        EXPECT_LT(shownAfter, 500);
        EXPECT_GE(endedAfter, 0);
        EXPECT_LT(endedAfter, 500);
        EXPECT_FALSE(picview->isVisible());
        EXPECT_FALSE(mainform->isVisible());
        EXPECT_TRUE(rec.messages().empty());
    }
}

TEST(StartSequence, MissingStartFolderWarnsAndEndsWithoutViewer)
{
    testsupport::TempDir dir;
    // "weg/" is never created, so the sequence gets a start folder that does not exist.
    Program program(dir.path() + "weg/");
    testsupport::MessageRecorder rec;
    mainform->starttimerTimer();
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"Übergebenes Startverzeichnis muss existieren!"});
    EXPECT_EQ(sd_Dateien->getcell(0, 0), "");
    EXPECT_FALSE(picview->isVisible());
    EXPECT_FALSE(mainform->isVisible());
}

}  // namespace

namespace {

// Labels show folder names and the like: never read as markup.
TEST(Windows, EveryLabelIsPlainText)
{
    Tmainform start;
    Tsubdirectory scan;
    Tpicview viewer;
    // The list type is spelled out because the three pointers differ in type and none could be
    // deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{&start, &scan, &viewer}) {
        const auto labels = w->findChildren<QLabel*>();
        for (QLabel* l : labels) {
            EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
        }
        // Without this check a window whose labels were not found would pass the loop unnoticed.
        // The viewer is exempt, so it may have none.
        if (w != &viewer) {
            EXPECT_FALSE(labels.isEmpty());
        }
    }
}

}  // namespace
