// The scan window during and after a whole scan on the offscreen platform.
#include "scan_support.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace scantest {
namespace {

using Paths = std::vector<std::string>;

// What the window showed each time a label of it was painted.
class PaintWatch : public QObject {
public:
    struct Seen {
        std::string folder, status, spinner;
        bool visible;
        bool operator==(const Seen&) const = default;
    };
    PaintWatch(Tsubdirectory* win, const char* label) : win_(win)
    {
        win->findChild<QLabel*>(label)->installEventFilter(this);
    }
    std::vector<Seen> painted;
    // Each change of what was painted, once.
    std::vector<Seen> changes() const
    {
        std::vector<Seen> c;
        for (const Seen& s : painted) {
            if (c.empty() || !(c.back() == s)) c.push_back(s);
        }
        return c;
    }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        if (ev->type() == QEvent::Paint) {
            const auto text = [this](const char* name) {
                return win_->findChild<QLabel*>(name)->text().toStdString();
            };
            painted.push_back({text("aktuellesverzeichnis"), text("statuslabel"), text("p_status"), win_->isVisible()});
        }
        return QObject::eventFilter(obj, ev);
    }

private:
    Tsubdirectory* win_;
};

TEST_F(ScanTest, WindowTextsDuringAndAfterTheScan)
{
    mkdir("sub");
    touch("a.jpg");
    touch("sub/b.jpg");
    link("fehlt.jpg", "sub/kaputt.jpg");

    // Each pass takes long enough to be painted; one folder is read at a
    // time, so each pass is shown while it is read.
    SpyFs fs;
    std::atomic<int> lastMask = -1;
    fs.onEntry = [&](const std::string&, int mask, const DirEntry&) {
        if (lastMask.exchange(mask) != mask) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    };
    win->setFileSystem(&fs);
    win->setTestsInFlight(1);
    PaintWatch watch(win.get(), "statuslabel");
    win->Getfilepath(tmp.path(), ".BMP,.JPG,", true);
    win->setTestsInFlight(0);
    std::vector<PaintWatch::Seen> seen;
    for (const auto& c : watch.changes()) {
        if (c.status != "--") seen.push_back(c);
    }

    const std::string files = "Dateien werden eingelesen...";
    const std::string dirs = "Unterverzeichnisse werden eingelesen...";
    EXPECT_EQ(seen, (std::vector<PaintWatch::Seen>{{tmp.path(), files, " ", true},
                                       {tmp.path(), dirs, " ", true},
                                       {at("sub"), files, " ", true},
                                       {at("sub"), dirs, " ", true}}));
    EXPECT_EQ(text("aktuellesverzeichnis"), "--");
    EXPECT_EQ(text("statuslabel"), "--");
    EXPECT_EQ(text("p_status"), " ");
    EXPECT_EQ(button(), "schließen");
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(messages.texts(), Paths{closingReport});
    // Labels fit their caption.
    EXPECT_GE(child<QLabel>("statuslabel")->width(), child<QLabel>("statuslabel")->sizeHint().width());

    // The next scan starts clean and, with nothing logged, closes the window.
    ASSERT_EQ(::unlink(at("sub/kaputt.jpg").c_str()), 0);
    messages.clear();
    win->Getfilepath(tmp.path(), ".BMP,.JPG,", true);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(button(), "abbrechen");
    EXPECT_FALSE(win->isVisible());
    EXPECT_TRUE(messages.messages().empty());
}

TEST_F(ScanTest, CancelAfterProblemsKeepsTheWindowHiddenWithTheReport)
{
    mkdir("sub");
    link("fehlt.jpg", "kaputt.jpg");
    touch("sub/no.jpg");
    SpyFs fs;
    fs.onEntry = [&](const std::string&, int mask, const DirEntry&) {
        if (mask == 16) onWindow([&] { win->findChild<QPushButton*>("abbrechen")->click(); });
    };
    win->setFileSystem(&fs);
    win->Getfilepath(tmp.path(), ".BMP,.JPG,", true);
    EXPECT_FALSE(win->isVisible());
    EXPECT_EQ(button(), "schließen");
    EXPECT_EQ(messages.texts(), Paths{closingReport});
    EXPECT_EQ(rows(sd_Verzeichnisse), (Paths{tmp.path(), at("sub")}));
    EXPECT_EQ(rows(sd_Dateien), Paths{""});
}

// In a slow folder the spinner turns and events are handled at most every 0.432 s.
TEST_F(ScanTest, SpinnerTurnsAndEventsAreHandledInsideASlowFolder)
{
    for (int i = 0; i < 12; ++i) touch("f" + std::to_string(10 + i) + ".txt");
    std::atomic<bool> timerRan = false;
    std::atomic<bool> ranInsideFolder = false;
    SpyFs fs;
    fs.onEntry = [&](const std::string&, int mask, const DirEntry& e) {
        if (mask != 63) return;
        if (e.name == "f21.txt") ranInsideFolder = timerRan.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    win->setFileSystem(&fs);
    PaintWatch watch(win.get(), "p_status");
    QTimer::singleShot(0, [&] { timerRan = true; });
    const auto t0 = std::chrono::steady_clock::now();
    win->Getfilepath(tmp.path(), ".BMP,.JPG,", true);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<std::string> spins;
    for (const auto& c : watch.painted) {
        if (c.status != "Dateien werden eingelesen...") continue;  // inside the slow folder only
        if (spins.empty() || spins.back() != c.spinner) spins.push_back(c.spinner);
    }

    EXPECT_TRUE(ranInsideFolder);
    const Paths turn = {" ", "---", " /", "---", " \\", "---", " /"};
    ASSERT_GE(spins.size(), 3u);
    EXPECT_LE(spins.size(), static_cast<std::size_t>(secs / 0.432) + 1);
    EXPECT_EQ(spins, Paths(turn.begin(), turn.begin() + static_cast<long>(spins.size())));
    EXPECT_EQ(text("p_status"), " ");
}

TEST_F(ScanTest, WindowIsCentredAndEnterAddsNoLineToTheLog)
{
    win->Getfilepath(at("fehlt"), ".BMP,.JPG,", true);
    EXPECT_EQ(win->size(), QSize(556, 150));
    EXPECT_EQ(win->frameGeometry().center(), QGuiApplication::primaryScreen()->geometry().center());

    auto* edit = child<QPlainTextEdit>("Log");
    edit->setFocus();
    for (const int key : {Qt::Key_X, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Y}) {
        const QString t = key == Qt::Key_X ? "x" : key == Qt::Key_Y ? "y" : "\r";
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, t);
        QCoreApplication::sendEvent(edit, &press);
    }
    EXPECT_EQ(log(), "xy");
}


// Folders that are read in a moment leave a status line on screen for less
// than the 40 ms between paints, but a listing that takes longer than that
// shows what is being read: each folder with each of its status lines.
TEST_F(ScanTest, EveryStatusLineOfShortSlowFoldersIsPainted)
{
    FakeFs fs;
    fs.callTime = std::chrono::milliseconds(45);
    const Paths subfolders = {"a", "b", "c"};
    fs.dirs = {"/r"};
    for (const std::string& name : subfolders) {
        fs.folders["/r/"].entries.push_back({name, "", platform::faDirectory});
        fs.folders["/r/" + name + "/"];
        fs.dirs.insert("/r/" + name);
    }
    win->setFileSystem(&fs);
    win->setTestsInFlight(1);
    PaintWatch watch(win.get(), "statuslabel");
    win->Getfilepath("/r", ".BMP,.JPG,", true);
    win->setTestsInFlight(0);

    const std::string files = "Dateien werden eingelesen...";
    const std::string dirs = "Unterverzeichnisse werden eingelesen...";
    for (const std::string folder : {"/r/", "/r/a", "/r/b", "/r/c"}) {
        for (const std::string& status : {files, dirs}) {
            const bool seen = std::any_of(watch.painted.begin(), watch.painted.end(), [&](const PaintWatch::Seen& p) {
                return p.folder == folder && p.status == status;
            });
            EXPECT_TRUE(seen) << folder << ": " << status;
        }
    }
    EXPECT_FALSE(win->isVisible());
}

// Calls back when a message box is shown, before its own loop runs.
class ShowWatch : public QObject {
public:
    explicit ShowWatch(std::function<void()> onShow) : onShow_(std::move(onShow)) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        if (ev->type() == QEvent::Show && qobject_cast<QMessageBox*>(obj)) onShow_();
        return QObject::eventFilter(obj, ev);
    }

private:
    std::function<void()> onShow_;
};

// A click in the last moments of a scan, after the last look at the events:
// it still hides the window before the closing report decides, and the
// window stays hidden.
TEST_F(ScanTest, CancelAtTheVeryEndHidesTheWindowBeforeTheReport)
{
    mkdir("sub");
    link("fehlt.jpg", "kaputt.jpg");  // logged, so the report comes
    SpyFs fs;
    fs.onEntry = [&](const std::string& folder, int mask, const DirEntry&) {
        // The subfolder pass of the last folder: the walk ends right after it.
        if (folder == at("sub/") && mask == platform::faDirectory)
            QMetaObject::invokeMethod(child<QPushButton>("abbrechen"), "click", Qt::QueuedConnection);
    };
    win->setFileSystem(&fs);
    // Whether the scan window is on screen when the report's box appears.
    std::vector<bool> visibleAtReport;
    ShowWatch boxes([&] { visibleAtReport.push_back(win->isVisible()); });
    win->Getfilepath(tmp.path(), ".BMP,.JPG,", true);

    EXPECT_EQ(visibleAtReport, std::vector<bool>{false});
    EXPECT_EQ(messages.texts(), Paths{closingReport});
    EXPECT_FALSE(win->isVisible());
    EXPECT_EQ(button(), "schließen");
}

}  // namespace
}  // namespace scantest
