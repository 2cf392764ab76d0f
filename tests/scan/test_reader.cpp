// The directory reader on made-up listings: the failures a real folder of
// this platform cannot show (short names, codes, exceptions).
#include "scan_support.h"

#include "platform/base/helpers.h"

#include <QTimer>

#include <cerrno>
#include <cstring>
#include <thread>

namespace scantest {
namespace {

using platform::faDirectory;
using platform::faHidden;
using Paths = std::vector<std::string>;

const DirEntry dot{".", "", faDirectory};
const DirEntry dotdot{"..", "", faDirectory};

class ReaderTest : public WalkTest {
protected:
    void SetUp() override
    {
        WalkTest::SetUp();
        fs.dirs.insert("/fake");
        win->setFileSystem(&fs);
    }
    void TearDown() override
    {
        EXPECT_EQ(fs.opened, fs.closed) << "every listing is closed once";
        // Each folder read has one listing open at a time.
        EXPECT_LE(fs.mostOpen, GetParam()) << "listings open at a time";
        WalkTest::TearDown();
    }
    FakeFs::Folder& folder(const std::string& path) { return fs.folders[path]; }

    FakeFs fs;
};

TEST_P(ReaderTest, AccessDeniedLogsOneLinePerPass)
{
    for (const bool recursive : {true, false}) {
        auto& f = folder("/fake/");
        f.openCode = {{63, 5}, {16, 5}};
        win->Getfilepath("/fake", ".BMP,.JPG,", recursive);
        const std::string line = "Fehler 5: bei \"\" () im Verzeichnis \"/fake/\"!";
        EXPECT_EQ(log(), recursive ? logOf({line, line}) : logOf({line})) << recursive;
        EXPECT_EQ(messages.texts(), Paths{closingReport}) << recursive;
        messages.clear();
    }
}

// What the log shows for each system error a listing fails with: "Fehler
// N" with the code of the error's kind; a missing folder is passed
// over quietly.
TEST_P(ReaderTest, SystemErrorsAreLoggedWithTheirCodes)
{
    struct Case {
        int errnum;
        int shown;  // 0: no line
    };
    const Case cases[] = {
        {ENOENT, 0},   {ENOTDIR, 0},         {EACCES, 5},   {EPERM, 5},     {EMFILE, 4},
        {ENFILE, 4},   {ENOMEM, 8},          {ENAMETOOLONG, 206},           {EIO, 1117},
        {ELOOP, 1921}, {EROFS, 10000 + 30},  {EBUSY, 10000 + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.errnum));
        folder("/fake/").openErrno = {{63, c.errnum}, {16, c.errnum}};
        win->Getfilepath("/fake/", ".BMP,.JPG,", false);
        if (c.shown == 0) {
            EXPECT_EQ(log(), "");
            EXPECT_TRUE(messages.texts().empty());
        } else {
            EXPECT_EQ(log(), logOf({"Fehler " + std::to_string(c.shown) + ": bei \"\" () im Verzeichnis \"/fake/\"!"}));
            EXPECT_EQ(messages.texts(), Paths{closingReport});
        }
        messages.clear();
    }
}

TEST_P(ReaderTest, QuietEndCodesLogNothing)
{
    for (const int code : {2, 3, 18}) {
        folder("/fake/").openCode = {{63, code}, {16, code}};
        win->Getfilepath("/fake/", ".BMP,.JPG,", true);
        EXPECT_EQ(log(), "") << code;
        EXPECT_FALSE(win->isVisible()) << code;
    }
}

// The names in a listing error line are those of the last entry delivered in
// this call, in either pass, also one the mask passed over.
TEST_P(ReaderTest, ListingErrorLineNamesTheLastEntryDelivered)
{
    auto& f = folder("/fake/");
    f.entries = {dot, dotdot, {"a.jpg", "", 0}, {".geheim", "GEHEIM~1", faDirectory | faHidden}, {"zz.txt", "ZZ.TXT", 0}};
    f.endCode = {{63, 1117}};
    fs.files.insert("/fake/a.jpg");
    win->Getfilepath("/fake/", ".BMP,.JPG,", true);
    EXPECT_EQ(log(), logOf({"Fehler 1117: bei \"zz.txt\" (ZZ.TXT) im Verzeichnis \"/fake/\"!"}));
    EXPECT_EQ(rows(sd_Dateien), Paths{"/fake/a.jpg"});

    f.entries.pop_back();
    f.endCode = {{16, 5}};
    win->Getfilepath("/fake/", ".BMP,.JPG,", true);
    EXPECT_EQ(log(), logOf({"Fehler 5: bei \".geheim\" (GEHEIM~1) im Verzeichnis \"/fake/\"!"}));

    f.endCode.clear();
    f.openCode = {{16, 5}};
    win->Getfilepath("/fake/", ".BMP,.JPG,", true);
    EXPECT_EQ(log(), logOf({"Fehler 5: bei \".geheim\" (GEHEIM~1) im Verzeichnis \"/fake/\"!"}));
}

TEST_P(ReaderTest, FilesResolveByLongNameThenShortName)
{
    folder("/fake/").entries = {
        dot,
        dotdot,
        {"Bild zu groß.jpg", "BILDZU~1.JPG", 0},  // long name unusable, short one works
        {"Urlaub.jpeg", "URLAUB~1.JPG", 0},       // only the short name is a picture
        {"Gut.jpg", "GUT~1.JPG", 0},              // long name works
        {"kaputt.bmp", "KAPUTT~1.BMP", 0},        // neither works
        {"weg.bmp", "", 0},                       // no short name to fall back on
        {"text ☺.txt", "TEXT~1.TXT", 0},          // no picture under either name
    };
    fs.files = {"/fake/BILDZU~1.JPG", "/fake/URLAUB~1.JPG", "/fake/Gut.jpg", "/fake/TEXT~1.TXT"};
    win->Getfilepath("/fake/", ".BMP,.JPG,", true);
    EXPECT_EQ(rows(sd_Dateien), (Paths{"/fake/BILDZU~1.JPG", "/fake/URLAUB~1.JPG", "/fake/Gut.jpg"}));
    EXPECT_EQ(log(), logOf({
                         "Fehler: Datei \"kaputt.bmp\" (KAPUTT~1.BMP): Möglicherweise sind ungültige Zeichen "
                         "enthalten, bitte umbenennen!",
                         "Fehler: Datei \"weg.bmp\" (): Möglicherweise sind ungültige Zeichen enthalten, bitte "
                         "umbenennen!",
                     }));
}

TEST_P(ReaderTest, FoldersResolveByLongNameThenShortNameOrAreLogged)
{
    folder("/fake/").entries = {
        dot, dotdot, {"Ordner ☺", "ORDNER~1", faDirectory}, {"Fotos ☺", "", faDirectory}, {"gut", "", faDirectory},
        {"versteckt", "", faDirectory | faHidden},
    };
    fs.dirs.insert({"/fake/ORDNER~1", "/fake/gut", "/fake/versteckt"});
    folder("/fake/gut/").entries = {dot, dotdot, {"g.jpg", "", 0}};
    folder("/fake/ORDNER~1/").entries = {dot, dotdot, {"o.jpg", "", 0}};
    fs.files = {"/fake/gut/g.jpg", "/fake/ORDNER~1/o.jpg"};
    win->Getfilepath("/fake/", ".BMP,.JPG,", true);
    EXPECT_EQ(rows(sd_Verzeichnisse), (Paths{"/fake/", "/fake/ORDNER~1", "/fake/gut"}));
    EXPECT_EQ(rows(sd_Dateien), (Paths{"/fake/ORDNER~1/o.jpg", "/fake/gut/g.jpg"}));
    EXPECT_EQ(log(), logOf({"Fehler: Verzeichnis \"Fotos ☺\" () : Möglicherweise sind ungültige Zeichen enthalten, "
                            "bitte umbenennen!"}));
}

// Also where the answer was fetched ahead on another thread: the line comes
// at the same point, with the state and the entry of that point.
TEST_P(ReaderTest, AnExceptionIsLoggedAndTheReaderGoesOn)
{
    auto& f = folder("/fake/");
    f.entries = {dot,           dotdot, {"a.jpg", "", 0},          {"b.jpg", "", 0}, {"c.jpg", "", 0},
                 {"e.jpg", "", 0}, {"f.jpg", "", 0}, {"sub", "", faDirectory}, {"sub2", "", faDirectory}};
    f.throwAt = 4;  // the fetch that delivers b.jpg
    fs.files = {"/fake/a.jpg", "/fake/b.jpg", "/fake/c.jpg", "/fake/e.jpg", "/fake/f.jpg", "/fake/sub/d.jpg"};
    fs.throwing = {"/fake/e.jpg", "/fake/sub2"};
    fs.dirs.insert({"/fake/sub", "/fake/sub2"});
    folder("/fake/sub/").entries = {dot, dotdot, {"d.jpg", "", 0}};
    win->Getfilepath("/fake/", ".BMP,.JPG,", true);
    EXPECT_EQ(log(), logOf({"Fehler beim Einlesen (Status 1) von: \"/fake/\"\n\rbei \"b.jpg\"\n\rLesefehler",
                            "Fehler beim Einlesen (Status 1) von: \"/fake/\"\n\rbei \"e.jpg\"\n\rZugriffsfehler",
                            "Fehler beim Einlesen (Status 3) von: \"/fake/\"\n\rbei \"sub2\"\n\rZugriffsfehler"}));
    EXPECT_EQ(rows(sd_Dateien), (Paths{"/fake/a.jpg", "/fake/c.jpg", "/fake/f.jpg", "/fake/sub/d.jpg"}));
    EXPECT_EQ(rows(sd_Verzeichnisse), (Paths{"/fake/", "/fake/sub"}));
    EXPECT_EQ(messages.texts(), Paths{closingReport});
}

TEST_P(ReaderTest, ManyPicturesFillRowsFromRowZeroInBlocks)
{
    auto& f = folder("/fake/");
    f.entries = {dot, dotdot};
    for (int i = 0; i < 2500; ++i) {
        const std::string n = "p" + std::to_string(10000 + i) + ".jpg";
        f.entries.push_back({n, "", 0});
        fs.files.insert("/fake/" + n);
    }
    win->Getfilepath("/fake/", ".BMP,.JPG,", true);
    EXPECT_EQ(sd_Dateien->getrowcount(), 2500);
    EXPECT_EQ(sd_Dateien->getrowcapacity(), 3000);
    EXPECT_EQ(sd_Dateien->getcell(0, 0), "/fake/p10000.jpg");
    EXPECT_EQ(sd_Dateien->getcell(0, 2499), "/fake/p12499.jpg");
}

// A listing whose open throws is logged once with the exception line, and
// its pass ends: opened again it would throw again, for ever. With recursion
// a failed file pass is followed by the subfolder pass, as after a code.
TEST_P(ReaderTest, AListingThatThrowsOnOpenIsLoggedOnceAndItsPassEnds)
{
    const struct {
        int mask;
        const char* line;
        Paths files;
        Paths folders;
    } cases[] = {
        {63, "Fehler beim Einlesen (Status 0) von: \"/fake/\"\n\rbei \"\"\n\rAuflisten gescheitert", {""},
         {"/fake/", "/fake/sub"}},
        {16, "Fehler beim Einlesen (Status 2) von: \"/fake/\"\n\rbei \"sub\"\n\rAuflisten gescheitert",
         {"/fake/a.jpg"}, {"/fake/"}},
    };
    for (const auto& c : cases) {
        auto& f = folder("/fake/");
        f.entries = {dot, dotdot, {"a.jpg", "", 0}, {"sub", "", faDirectory}};
        f.openThrows = {c.mask};
        fs.files = {"/fake/a.jpg"};
        fs.dirs.insert("/fake/sub");
        folder("/fake/sub/").entries = {dot, dotdot};
        fs.openCalls = 0;
        win->Getfilepath("/fake/", ".BMP,.JPG,", true);
        EXPECT_EQ(log(), logOf({c.line})) << c.mask;
        EXPECT_EQ(rows(sd_Dateien), c.files) << c.mask;
        EXPECT_EQ(rows(sd_Verzeichnisse), c.folders) << c.mask;
        // Each pass of each folder opened once: /fake/ twice, /fake/sub/ twice when queued.
        EXPECT_EQ(fs.openCalls.load(), 2 * static_cast<int>(c.folders.size())) << c.mask;
        EXPECT_EQ(messages.texts(), Paths{closingReport}) << c.mask;
        messages.clear();
    }
}

// An allocation that fails inside the file system's call, made by a helper
// thread in both walks, is logged as any exception there, and the walk goes on.
TEST_P(ReaderTest, AnAllocationFailureInAHelperIsLogged)
{
    auto& f = folder("/fake/");
    f.entries = {dot, dotdot, {"a.jpg", "", 0}, {"b.jpg", "", 0}, {"sub", "", faDirectory}};
    fs.files = {"/fake/a.jpg", "/fake/b.jpg"};
    fs.dirs.insert("/fake/sub");
    fs.outOfMemory = {"/fake/a.jpg", "/fake/sub"};
    win->Getfilepath("/fake/", ".BMP,.JPG,", true);
    EXPECT_EQ(log(), logOf({"Fehler beim Einlesen (Status 1) von: \"/fake/\"\n\rbei \"a.jpg\"\n\rstd::bad_alloc",
                            "Fehler beim Einlesen (Status 3) von: \"/fake/\"\n\rbei \"sub\"\n\rstd::bad_alloc"}));
    EXPECT_EQ(rows(sd_Dateien), Paths{"/fake/b.jpg"});
    EXPECT_EQ(messages.texts(), Paths{closingReport});
}

// A call that never returns (a share that stopped answering): "abbrechen"
// and the close box end the walk all the same, with what was found so far,
// and the call is left behind; without a cancel the walk waits for it.
TEST_P(ReaderTest, ACancelEndsAWalkWhoseCallNeverReturns)
{
    const struct {
        const char* what;
        std::string hangsAt;
        bool cancel;
        Paths files;
    } cases[] = {
        {"the start folder's test", "/fake/", true, {""}},
        {"a listing", "/fake/sub/", true, {"/fake/a.jpg", "/fake/c.jpg"}},
        {"an open test", "/fake/c.jpg", true, {"/fake/a.jpg"}},
        {"a folder test", "/fake/sub", true, {"/fake/a.jpg", "/fake/c.jpg"}},
        {"a folder test, no cancel", "/fake/sub", false, {"/fake/a.jpg", "/fake/c.jpg", "/fake/sub/d.jpg"}},
    };
    for (const auto& c : cases) {
        auto& f = folder("/fake/");
        f.entries = {dot, dotdot, {"a.jpg", "", 0}, {"c.jpg", "", 0}, {"sub", "", faDirectory}};
        folder("/fake/sub/").entries = {dot, dotdot, {"d.jpg", "", 0}};
        fs.files = {"/fake/a.jpg", "/fake/c.jpg", "/fake/sub/d.jpg"};
        fs.dirs = {"/fake", "/fake/sub"};
        std::atomic<bool> hanging{false};
        std::atomic<bool> release{false};
        const std::string at = c.hangsAt;
        fs.onCall = [&, at](const std::string& path) {
            if (path != at) return;
            hanging = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        QTimer watch;
        bool cancelled = false;
        std::thread releaser;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!hanging || cancelled) return;
            cancelled = true;
            if (c.cancel) {
                win->findChild<QPushButton*>("abbrechen")->click();
            } else {
                // Longer than a cancel waits: a share waking up is no error.
                releaser = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(600));
                    release = true;
                });
            }
        });
        watch.start(5);
        const int before = platform::helpersAlive();
        win->Getfilepath("/fake/", ".BMP,.JPG,", true);
        watch.stop();
        EXPECT_TRUE(cancelled) << c.what;
        EXPECT_NE(release.load(), c.cancel) << c.what << ": the walk returned only once the call did";
        EXPECT_EQ(rows(sd_Dateien), c.files) << c.what;
        EXPECT_EQ(log(), "") << c.what;
        EXPECT_TRUE(messages.messages().empty()) << c.what;
        EXPECT_FALSE(win->isVisible()) << c.what;
        // The helper left behind ends once its call comes back.
        release = true;
        if (releaser.joinable()) releaser.join();
        for (int i = 0; i < 500 && platform::helpersAlive() > before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_LE(platform::helpersAlive(), before) << c.what;
        fs.onCall = nullptr;
    }
}

// A folder of 1,000 pictures whose 500th open test never returns, the rest
// asked side by side: "abbrechen" ends the walk within half a second with
// the 499 pictures before it, each once, and nothing after it, also where
// helpers had the later ones answered long before.
TEST_P(ReaderTest, ACancelDuringABigFolderKeepsWhatCameBeforeAStuckTest)
{
    auto& f = folder("/fake/");
    f.entries = {dot, dotdot};
    Paths before;
    for (int i = 1; i <= 1000; ++i) {
        const std::string n = "IMG_" + std::to_string(1000 + i) + ".JPG";
        f.entries.push_back({n, "", 0});
        fs.files.insert("/fake/" + n);
        if (i < 500) before.push_back("/fake/" + n);
    }
    const std::string stuck = "/fake/IMG_1500.JPG";
    std::atomic<bool> hanging{false};
    std::atomic<bool> release{false};
    fs.onCall = [&](const std::string& path) {
        if (path != stuck) return;
        hanging = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    QTimer watch;
    using Clock = std::chrono::steady_clock;
    Clock::time_point stuckAt, clicked;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!hanging || clicked != Clock::time_point{}) return;
        if (stuckAt == Clock::time_point{}) stuckAt = Clock::now();
        // Once the pictures before the stuck test are in, as a user sees
        // them come; a walk that loses some is cancelled after a while.
        if (sd_Dateien->getrowcount() < 499 && Clock::now() - stuckAt < std::chrono::seconds(2)) return;
        clicked = Clock::now();
        win->findChild<QPushButton*>("abbrechen")->click();
    });
    watch.start(5);
    const int helpers = platform::helpersAlive();
    win->Getfilepath("/fake/", ".BMP,.JPG,", true);
    const auto ended = Clock::now();
    watch.stop();
    ASSERT_NE(clicked, Clock::time_point{}) << "the stuck test was never asked";
    EXPECT_LT(ended - clicked, std::chrono::milliseconds(500));
    EXPECT_EQ(rows(sd_Dateien), before);
    EXPECT_EQ(log(), "");
    EXPECT_FALSE(win->isVisible());
    release = true;
    for (int i = 0; i < 500 && platform::helpersAlive() > helpers; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fs.onCall = nullptr;
}

// A client that reconnects for every request answers each one late, one
// after another: after a cancel the walk leaves the folder in hand once it
// brings no picture for a while, though failures and folders still come.
TEST_P(ReaderTest, ACancelEndsAWalkWhoseCallsAnswerLateOneByOne)
{
    constexpr int slow = 40;
    const struct {
        const char* what;
        std::string name;  // the slow entries' names: name + number
        int attr;
        bool answered;     // the open or folder test succeeds
        Paths files;
    } cases[] = {
        {"failing open tests", "kaputt", 0, false, {"/fake/a.jpg"}},
        {"failing folder tests", "weg", faDirectory, false, {"/fake/a.jpg"}},
        {"folder tests answered from a cache", "da", faDirectory, true, {"/fake/a.jpg"}},
    };
    for (const auto& c : cases) {
        auto& f = folder("/fake/");
        f.entries = {dot, dotdot, {"a.jpg", "", 0}};
        fs.files = {"/fake/a.jpg"};
        fs.dirs = {"/fake"};
        std::set<std::string> slowPaths;
        for (int i = 0; i < slow; ++i) {
            const std::string name = c.name + std::to_string(i) + (c.attr ? "" : ".jpg");
            f.entries.push_back({name, "", c.attr});
            slowPaths.insert("/fake/" + name);
            if (c.answered) fs.dirs.insert("/fake/" + name);
        }
        std::atomic<int> asked{0};
        fs.onCall = [&](const std::string& path) {
            if (slowPaths.count(path) == 0) return;
            ++asked;
            // Each well within the patience a cancel gives the folder in hand.
            std::this_thread::sleep_for(platform::patience / 4);
        };
        QTimer watch;
        std::chrono::steady_clock::time_point clicked;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (asked == 0 || !win->isVisible()) return;
            clicked = std::chrono::steady_clock::now();
            win->findChild<QPushButton*>("abbrechen")->click();
        });
        watch.start(5);
        const int before = platform::helpersAlive();
        win->Getfilepath("/fake/", ".BMP,.JPG,", true);
        const auto returned = std::chrono::steady_clock::now();
        watch.stop();
        // Asked one after another, the calls take ten times the patience;
        // side by side, a quarter of it.
        EXPECT_LT(returned - clicked, 3 * platform::patience)
            << c.what << ": the walk waited for every call of the folder in hand";
        EXPECT_EQ(rows(sd_Dateien), c.files) << c.what;
        EXPECT_FALSE(win->isVisible()) << c.what;
        // The helper left behind ends with its call in hand.
        for (int i = 0; i < 500 && platform::helpersAlive() > before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_LE(platform::helpersAlive(), before) << c.what;
        fs.onCall = nullptr;
    }
}

SCAN_EVERY_WAY(ReaderTest);

}  // namespace
}  // namespace scantest
