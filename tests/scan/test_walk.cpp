// The walk over real folders made by the tests.
#include "scan_support.h"

#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace scantest {
namespace {

using Paths = std::vector<std::string>;

TEST_P(WalkTest, WalksBreadthFirstInListingOrder)
{
    // A/C is a sibling of A/B and A/B/D lies one level deeper, so a depth-first walk would put
    // A/B/D before A/C and fail the row checks below.
    for (const char* d : {"A", "A/B", "A/C", "A/B/D"}) mkdir(d);
    for (const char* f : {"A/a.jpg", "A/B/b.jpg", "A/C/c.bmp", "A/B/D/d.jpg"}) touch(f);
    SpyFs fs;
    win->setFileSystem(&fs);
    win->Getfilepath(at("A"), ".BMP,.JPG,", true);

    // Read at once, folders are listed in any order; the lists keep the walk's.
    if (inOrder()) {
        EXPECT_EQ(fs.listed, (Paths{at("A/"), at("A/B/"), at("A/C/"), at("A/B/D/")}));
    }
    // Sorting drops the order but keeps duplicates, so in every mode this still proves that each
    // of the four folders was listed exactly once.
    std::sort(fs.listed.begin(), fs.listed.end());
    EXPECT_EQ(fs.listed, (Paths{at("A/"), at("A/B/"), at("A/B/D/"), at("A/C/")}));
    EXPECT_EQ(rows(sd_Verzeichnisse), (Paths{at("A/"), at("A/B"), at("A/C"), at("A/B/D")}));
    EXPECT_EQ(rows(sd_Dateien), (Paths{at("A/a.jpg"), at("A/B/b.jpg"), at("A/C/c.bmp"), at("A/B/D/d.jpg")}));
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(messages.messages().empty());
    EXPECT_FALSE(win->isVisible());
}

TEST_P(WalkTest, CollectsHiddenFilesButEntersNoHiddenFolderAndNoDots)
{
    mkdir(".geheim");
    mkdir("sub");
    touch(".versteckt.jpg");
    // This picture would turn up as an extra row if the hidden folder were entered, while the
    // hidden file beside it must be collected.
    touch(".geheim/drin.jpg");
    touch("sub/x.jpg");
    win->Getfilepath(tmp.path(), ".BMP,.JPG,", true);
    EXPECT_EQ(rows(sd_Verzeichnisse), (Paths{tmp.path(), at("sub")}));
    EXPECT_EQ(rows(sd_Dateien), (Paths{at(".versteckt.jpg"), at("sub/x.jpg")}));
}

TEST_P(WalkTest, ExtensionsMatchInAnyLetterCaseOnly)
{
    // The near misses are a longer extension, a name without a dot and one that ends in its dot;
    // "a.b.BmP" shows that only the part from the last dot counts.
    for (const char* f : {"BILD.JPG", "bild.jpg", "Bild.Jpg", "x.bmp", "bild.jpeg", "LIESMICH", "a.b.BmP", "bild."})
        touch(f);
    win->Getfilepath(tmp.path(), ".BMP,.JPG,", true);
    // Rows come sorted without regard to case, and names equal but for case fall back to byte
    // order: "BILD.JPG", "Bild.Jpg", "bild.jpg".
    EXPECT_EQ(rows(sd_Dateien), (Paths{at("a.b.BmP"), at("BILD.JPG"), at("Bild.Jpg"), at("bild.jpg"), at("x.bmp")}));
}

TEST_P(WalkTest, OnlyPictureNamesAreOpened)
{
    for (const char* f : {"a.jpg", "b.txt", "c", "d.BMP", "e.jpeg"}) touch(f);
    SpyFs fs;
    win->setFileSystem(&fs);
    win->Getfilepath(tmp.path(), ".BMP,.JPG,", true);
    // A reader that would wait for a helper on a local disk makes its test again.
    const std::set<std::string> opened(fs.openTests.begin(), fs.openTests.end());
    EXPECT_EQ(opened, (std::set<std::string>{at("a.jpg"), at("d.BMP")}));
}

TEST_P(WalkTest, RecursionOffReadsTheStartFolderOnly)
{
    mkdir("sub");
    touch("top.jpg");
    touch("sub/below.jpg");
    SpyFs fs;
    std::atomic<int> subdirPasses = 0;
    // Counts entries handed out under mask 16, not whole passes. It is atomic because the hook may
    // run on a helper thread.
    fs.onEntry = [&](const std::string&, int mask, const DirEntry&) { subdirPasses += mask == 16; };
    win->setFileSystem(&fs);
    win->Getfilepath(tmp.path(), ".BMP,.JPG,", false);
    EXPECT_EQ(rows(sd_Verzeichnisse), (Paths{tmp.path()}));
    EXPECT_EQ(rows(sd_Dateien), (Paths{at("top.jpg")}));
    // The lists alone could not show this: a walk that read the subfolder names and then dropped
    // them would leave the same rows.
    EXPECT_EQ(subdirPasses, 0);
}

// A click on "abbrechen" and the close box of the window do the same.
TEST_P(WalkTest, CancelFinishesTheFolderInHandThenStops)
{
    const struct {
        const char* how;
        std::function<void(Tsubdirectory*)> cancel;
        std::chrono::milliseconds folderGoesOn;  // how long "big" still takes after it
    } ways[] = {
        {"button", [](Tsubdirectory* w) { w->findChild<QPushButton*>("abbrechen")->click(); }, {}},
        {"close box", [](Tsubdirectory* w) { w->close(); }, {}},
        // As a person clicks: the event waits for the next dispatch, which this slow folder earns.
        {"queued click",
         [](Tsubdirectory* w) {
             QTimer::singleShot(0, w, [w] { w->findChild<QPushButton*>("abbrechen")->click(); });
         },
         std::chrono::milliseconds(60)},
    };
    mkdir("big");
    mkdir("big/inner");
    mkdir("z");
    touch("big/inner/no.jpg");
    touch("z/no.jpg");
    Paths big;
    // The numbers run from 1000 to 1299, all four digits long, so name order equals number order
    // and "big" can be compared with the rows as it is.
    for (int i = 0; i < 300; ++i) {
        const std::string n = "big/p" + std::to_string(1000 + i) + ".jpg";
        touch(n);
        big.push_back(at(n));
    }
    // The same window serves all three ways, so the later rounds also prove that neither the
    // cancel nor the rows of one walk carry over into the next.
    for (const auto& way : ways) {
        SpyFs fs;
        std::atomic<int> seen = 0;
        // Halfway through "big", on the window's thread while its helper waits.
        fs.onEntry = [&](const std::string& folder, int, const DirEntry&) {
            // Entries of other folders are not counted, and testing for exactly 50 makes the
            // cancel fire once per walk.
            if (folder != at("big/") || ++seen != 50) return;
            onWindow([&] { way.cancel(win.get()); });
            std::this_thread::sleep_for(way.folderGoesOn);
        };
        win->setFileSystem(&fs);
        win->Getfilepath(tmp.path(), ".BMP,.JPG,", true);
        // All 300 files are expected although the cancel came at the 50th entry: the folder in
        // hand is completed, not cut off.
        EXPECT_EQ(rows(sd_Dateien), big) << way.how;
        // "big/inner" is a row because the subfolder pass of "big" still runs, but neither it nor
        // "z" is read, so their no.jpg files are missing above.
        EXPECT_EQ(rows(sd_Verzeichnisse), (Paths{tmp.path(), at("big"), at("z"), at("big/inner")})) << way.how;
        // Folders beyond may have been listed ahead, but nothing of them is used.
        EXPECT_FALSE(win->isVisible()) << way.how;
        EXPECT_TRUE(messages.messages().empty()) << way.how;
    }
}

TEST_P(WalkTest, APipeNamedLikeAPictureIsPassedOver)
{
    // Opening a pipe for reading normally blocks until a writer comes, and none ever does here, so
    // a plain open would hang the walk.
    fifo("pipe.jpg");
    touch("real.jpg");
    win->Getfilepath(tmp.path(), ".BMP,.JPG,", true);
    EXPECT_EQ(rows(sd_Dateien), (Paths{at("real.jpg")}));
    EXPECT_EQ(log(), "");
}

TEST_P(WalkTest, LinksLeadingBackOrTwiceToAFolderAreFollowedOnce)
{
    testsupport::TempDir outside;
    // The global mkdir and open are used because the fixture's helpers work inside the scanned
    // tree, and this folder must lie outside it.
    ASSERT_EQ(::mkdir((outside.path() + "fotos").c_str(), 0755), 0);
    const int fd = ::open((outside.path() + "fotos/aussen.jpg").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    mkdir("sub");
    touch("sub/innen.jpg");
    link(tmp.path(), "sub/zurueck");
    // A relative target is resolved from the folder that holds the link, so "." here means "sub"
    // itself.
    link(".", "sub/selbst");
    link(outside.path() + "fotos", "ext");
    link(outside.path() + "fotos/", "ext2");
    win->Getfilepath(tmp.path(), ".BMP,.JPG,", true);
    // "ext" and "ext2" reach the same folder, the second through a trailing slash; "ext" sorts
    // first and is the one kept.
    EXPECT_EQ(rows(sd_Verzeichnisse), (Paths{tmp.path(), at("ext"), at("sub")}));
    EXPECT_EQ(rows(sd_Dateien), (Paths{at("ext/aussen.jpg"), at("sub/innen.jpg")}));
    EXPECT_EQ(log(), "");
}

TEST_P(WalkTest, ABrokenLinkIsAPictureThatCannotBeOpened)
{
    link("nirgends.jpg", "x.jpg");
    touch("y.jpg");
    win->Getfilepath(tmp.path(), ".BMP,.JPG,", true);
    // One failure does not end the walk: the file after the broken link is still collected.
    EXPECT_EQ(rows(sd_Dateien), (Paths{at("y.jpg")}));
    EXPECT_EQ(log(), logOf({"Fehler: Datei \"x.jpg\" (): Möglicherweise sind ungültige Zeichen enthalten, bitte "
                            "umbenennen!"}));
    EXPECT_EQ(messages.messages(),
              (std::vector<testsupport::Message>{{platform::MessageKind::Information, closingReport}}));
    EXPECT_EQ(button(), "schließen");
    EXPECT_TRUE(win->isVisible());
}

// Blanks at either end belong to the name here; a trimmed path would be another folder.
TEST_P(WalkTest, FolderNamesWithBlanksAtTheEndsAreRead)
{
    for (const char* d : {" vorn", "hinten ", "\ttab"}) mkdir(d);
    for (const char* f : {" vorn/a.jpg", "hinten /b.jpg", "\ttab/c.jpg"}) touch(f);
    win->Getfilepath(tmp.path(), ".BMP,.JPG,", true);
    // Byte values explain the order: tab is 9, blank is 32 and "h" is 104.
    EXPECT_EQ(rows(sd_Dateien), (Paths{at("\ttab/c.jpg"), at(" vorn/a.jpg"), at("hinten /b.jpg")}));
    EXPECT_EQ(log(), "");
}

TEST_P(WalkTest, AMissingStartFolderIsReportedAndNothingScanned)
{
    win->Getfilepath(at("fehlt"), ".BMP,.JPG,", true);
    EXPECT_EQ(messages.messages(), (std::vector<testsupport::Message>{
                                       {platform::MessageKind::Warning, "Übergebenes Startverzeichnis muss existieren!"}}));
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(text("aktuellesverzeichnis"), "--");
    EXPECT_EQ(text("statuslabel"), "--");
    // An empty list reads back as one empty row, hence {""} and not {}.
    EXPECT_EQ(rows(sd_Verzeichnisse), (Paths{""}));
    EXPECT_EQ(rows(sd_Dateien), (Paths{""}));
}

// After the walk nothing stays open in the folders it read, so a share
// can be unmounted while the viewer runs.
TEST_P(WalkTest, LeavesNothingOpenInTheTreeWhenItEnds)
{
    for (const char* d : {"A", "A/B", "A/C", "A/B/D"}) mkdir(d);
    for (const char* f : {"A/a.jpg", "A/B/b.jpg", "A/B/D/d.jpg"}) touch(f);
    const auto openInTree = [&] {
        Paths open;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            // Each entry in /proc/self/fd is a link to what that descriptor has open. One may
            // vanish before it is read, so an error skips the entry instead of throwing.
            const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
            // rfind with position 0 can only match at the start, which makes this a prefix test
            // for A and everything below it.
            if (!ec && target.rfind(at("A"), 0) == 0) open.push_back(target);
        }
        return open;
    };
    win->setFileSystem(nullptr);  // the system's own, which keeps folders open while it walks
    win->Getfilepath(at("A"), ".BMP,.JPG,", true);
    // Proves that the walk really went through the tree; otherwise the check for open folders
    // could pass with nothing read.
    EXPECT_EQ(rows(sd_Dateien), (Paths{at("A/a.jpg"), at("A/B/b.jpg"), at("A/B/D/d.jpg")}));
    EXPECT_EQ(openInTree(), Paths{});
}

// GoogleTest runs TEST_P bodies only for a suite that is instantiated with parameters, so the
// tests above depend on this line.
SCAN_EVERY_WAY(WalkTest);

}  // namespace
}  // namespace scantest
