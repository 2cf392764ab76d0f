// The whole scan and the viewer on a folder tree made to hurt them: special
// files named like pictures, link loops, a deep and a crowded folder, odd
// names and a picture that turns into a folder after the scan.
#include "lists/dyngrid_unit.h"
#include "bmpwriter.h"
#include "jpegwriter.h"
#include "platform/ui/qtext.h"
#include "scan/Subdirectory_unit.h"
#include "testsupport.h"
#include "viewer/picview_unit.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <jpeglib.h>  // for the message codes in jerror.h
#include <jerror.h>

namespace {

using testsupport::Message;
using testsupport::MessageRecorder;
using testsupport::TempDir;

using Bytes = std::vector<unsigned char>;

Bytes bmpBytes() { return testsupport::encodeBmp(QImage(40, 30, QImage::Format_RGB32)); }

Bytes jpegBytes()
{
    QImage img(30, 20, QImage::Format_RGB32);
    img.fill(Qt::blue);
    return testsupport::encodeJpeg(img, false);
}

using testsupport::makeDir;
using testsupport::makeLink;
using testsupport::makeSocket;
using testsupport::writeFile;

// --- The walk as users are told it goes, done here by other means. ---

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Orders by the letter-folded name first and by the raw bytes only on a tie. "Bild.bmp" comes
// before "bild.JPG" because BILD.BMP sorts before BILD.JPG; "Zz.jpg" and "zz.jpg" fold alike, so
// the raw 'Z' (90) wins over 'z' (122). The tie-break gives different names in one folder a fixed
// order.
bool listedBefore(const std::string& a, const std::string& b)
{
    std::string fa = a, fb = b;
    std::transform(fa.begin(), fa.end(), fa.begin(), fold);
    std::transform(fb.begin(), fb.end(), fb.begin(), fold);
    // Unsigned values put a byte such as 0xE4 after the ASCII letters. fold leaves such bytes
    // alone, so non-ASCII letters keep their case.
    const auto bytes = [](const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); };
    return std::make_pair(bytes(fa), bytes(a)) < std::make_pair(bytes(fb), bytes(b));
}

bool picturePath(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot);
    while (!ext.empty() && static_cast<unsigned char>(ext.back()) <= 32) ext.pop_back();
    std::transform(ext.begin(), ext.end(), ext.begin(), fold);
    return ext == ".BMP" || ext == ".JPG";
}

bool opensAsFile(const std::string& path)
{
    // O_NONBLOCK keeps the open of a pipe without a writer from waiting forever. A link that leads
    // to itself or nowhere fails here.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer is about the very thing that was
    // opened.
    const bool file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return file;
}

struct Walk {
    std::vector<std::string> folders;   // the queue
    std::vector<std::string> pictures;  // sd_Dateien
    std::vector<std::string> log;
};

// Goes breadth first: folders is both the result and the queue, and it grows while the loop runs
// through it. A folder is known by device and inode, not by path, so links back into the tree
// cannot make the walk endless.
Walk expectedWalk(const std::string& top)
{
    Walk w;
    std::set<std::pair<dev_t, ino_t>> seen;
    struct stat st {};
    stat(top.c_str(), &st);
    // The top folder counts as seen from the start; otherwise the link kreis1/oben would queue it
    // a second time.
    seen.insert({st.st_dev, st.st_ino});
    w.folders.push_back(top);
    for (std::size_t i = 0; i < w.folders.size(); ++i) {
        // A copy, since the append at the end of the loop may move the vector's strings. The slash
        // is added to the copy only, so the queue keeps the path as it was found.
        std::string dir = w.folders[i];
        if (dir.back() != '/') dir += '/';
        std::vector<std::string> names;
        DIR* d = opendir(dir.c_str());
        // A folder that cannot be opened stays in the queue's list but adds nothing to it.
        if (!d) continue;
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
        // readdir promises no order. Sorting before the folder check also settles which path wins
        // when two names in one folder lead to the same subfolder.
        std::sort(names.begin(), names.end(), listedBefore);
        std::vector<std::string> subfolders;
        for (const std::string& name : names) {
            const std::string path = dir + name;
            // stat follows links, so a link to a folder is treated as a folder and a link to a
            // file as a file. It fails for the self link and the broken one, which then go on to
            // the picture check.
            if (stat(path.c_str(), &st) == 0) {
                if (S_ISDIR(st.st_mode)) {
                    // The dot test comes first, so a hidden folder is not marked as seen. Marking
                    // happens on listing, not on visiting: kreis2 is already marked by the top
                    // folder when kreis1/zu2 turns up, and the link is dropped.
                    if (name[0] != '.' && seen.insert({st.st_dev, st.st_ino}).second) subfolders.push_back(path);
                    continue;
                }
                if (!S_ISREG(st.st_mode)) continue;  // pipes, sockets, devices are not listed
            }
            // A plain file, or a link that leads nowhere.
            if (!picturePath(path)) continue;
            if (opensAsFile(path))
                w.pictures.push_back(path);
            else
                w.log.push_back("Fehler: Datei \"" + name +
                                "\" (): Möglicherweise sind ungültige Zeichen enthalten, bitte umbenennen!");
        }
        w.folders.insert(w.folders.end(), subfolders.begin(), subfolders.end());
    }
    return w;
}

std::vector<std::string> column(const TdynGrid* grid)
{
    std::vector<std::string> rows;
    for (int i = 0; i < grid->getrowcount(); ++i) rows.push_back(grid->getcell(0, i));
    return rows;
}

std::vector<std::string> logLines(const Tsubdirectory& win)
{
    std::vector<std::string> lines;
    // An empty text must give no lines; split would return one empty string for it.
    const QString text = win.findChild<QPlainTextEdit*>("Log")->toPlainText();
    if (text.isEmpty()) return lines;
    for (const QString& l : text.split('\n')) lines.push_back(l.toStdString());
    return lines;
}

using testsupport::closingReport;

// Builds the tree, works out the expected result with the independent walk above, then runs the
// real scan and compares lists, log and messages. Only after that is one listed picture replaced
// by a folder, so the viewer meets a change the scan could not know of.
TEST(HostileTree, ScanEndsFindsWhatOpensAndTheViewerStepsThroughIt)
{
    TempDir tmp;
    const std::string top = tmp.path();
    const Bytes bmp = bmpBytes();
    const Bytes jpg = jpegBytes();

    // Special files and links.
    testsupport::makeFifo(top + "rohr.jpg");
    makeSocket(top + "dose.bmp");
    makeLink("selbst.jpg", top + "selbst.jpg");
    makeLink("gibt-es-nicht.bmp", top + "kaputt-verweis.bmp");
    writeFile(top + "ziel.bmp", bmp);
    // Only folders are checked for being the same thing twice, so this link and its target are
    // both listed as pictures.
    makeLink("ziel.bmp", top + "Verweis.BMP");
    makeDir(top + "kreis1");
    makeDir(top + "kreis2");
    makeLink("../kreis2", top + "kreis1/zu2");
    makeLink("../kreis1", top + "kreis2/zu1");
    makeLink(top, top + "kreis1/oben");
    makeLink(".", top + "kreis2/hier");
    writeFile(top + "kreis1/k1.bmp", bmp);
    writeFile(top + "kreis2/k2.jpg", jpg);

    // 200 folders deep, with a picture at the bottom.
    std::string deep = top + "tief";
    makeDir(deep);
    // Starts at 1 because "tief" itself is the first level: 1 + 199 makes 200 folders.
    for (int i = 1; i < 200; ++i) {
        deep += "/d";
        makeDir(deep);
    }
    writeFile(deep + "/unten.jpg", jpg);

    // Names.
    makeDir(top + " ordner ");
    writeFile(top + " ordner / rand .jpg ", jpg);
    writeFile(top + "zeilen\numbruch.bmp", bmp);
    writeFile(top + "rück\\strich.jpg", jpg);
    // These bytes are not valid UTF-8; the path has to come through the scan unchanged to match
    // the expected list.
    writeFile(top + "latin\xE4\xFF.bmp", bmp);
    const std::string longName = std::string(251, 'l') + ".jpg";
    // 251 letters and the 4 of ".jpg" make 255 bytes, the usual limit for one file name on Linux.
    ASSERT_EQ(longName.size(), 255u);
    writeFile(top + longName, jpg);
    writeFile(top + "bild.JPG", jpg);
    writeFile(top + "Bild.bmp", bmp);
    writeFile(top + ".versteckt.jpg", jpg);
    // Hidden folders are skipped while hidden files are not: nie.jpg must not appear, but
    // .versteckt.jpg must.
    makeDir(top + ".versteckt");
    writeFile(top + ".versteckt/nie.jpg", jpg);

    // 50,000 entries in one folder, four of them pictures; two names differ
    // only in letter case.
    makeDir(top + "viele");
    for (int i = 0; i < 49'996; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "n%05d.dat", i);
        testsupport::touch(top + "viele/" + name);
    }
    writeFile(top + "viele/n20000.bmp", bmp);
    writeFile(top + "viele/N20000.jpg", jpg);
    writeFile(top + "viele/zz.jpg", jpg);
    writeFile(top + "viele/Zz.jpg", jpg);

    // Pictures that open but do not load.
    writeFile(top + "leer.jpg", {});
    const std::string prose = "kein Bild, nur Text";
    writeFile(top + "kein-bild.bmp", Bytes(prose.begin(), prose.end()));
    writeFile(top + "kein-bild.jpg", Bytes(prose.begin(), prose.end()));
    writeFile(top + "weg.bmp", bmp);

    const Walk expected = expectedWalk(top);
    // The tree is what we meant: each folder queued once, the pictures in
    // this order, the self link and the broken one logged.
    ASSERT_EQ(expected.folders.size(), 5u + 200u);  // top, " ordner ", kreis1, kreis2, tief..., viele
    const std::vector<std::string> pictures = {
        ".versteckt.jpg", "Bild.bmp", "bild.JPG", "kein-bild.bmp", "kein-bild.jpg", "latin\xE4\xFF.bmp",
        "leer.jpg", longName, "rück\\strich.jpg", "Verweis.BMP", "weg.bmp", "zeilen\numbruch.bmp",
        "ziel.bmp", " ordner / rand .jpg ", "kreis1/k1.bmp", "kreis2/k2.jpg", "viele/n20000.bmp",
        "viele/N20000.jpg", "viele/Zz.jpg", "viele/zz.jpg", deep.substr(top.size()) + "/unten.jpg"};
    ASSERT_EQ(expected.pictures.size(), pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) ASSERT_EQ(expected.pictures[i], top + pictures[i]);
    // The pipe and the socket leave no line, though their names end like pictures.
    ASSERT_EQ(expected.log.size(), 2u);

    MessageRecorder messages;
    // Declared before both windows, so it is destroyed after them, also when an ASSERT returns
    // early. The global pointers then do not outlive the windows on this stack.
    struct ForgetWindows {
        ~ForgetWindows()
        {
            subdirectory = nullptr;
            picview = nullptr;
        }
    } forget;
    Tsubdirectory scanWindow;
    subdirectory = &scanWindow;
    delete sd_Verzeichnisse;
    delete sd_Dateien;
    scanWindow.init();
    const auto start = std::chrono::steady_clock::now();
    scanWindow.Getfilepath(top, ".BMP,.JPG,", true);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 30.0);

    EXPECT_EQ(column(sd_Dateien), expected.pictures);
    EXPECT_EQ(column(sd_Verzeichnisse), expected.folders);
    EXPECT_EQ(logLines(scanWindow), expected.log);
    EXPECT_EQ(messages.messages(), (std::vector<Message>{{platform::MessageKind::Information, closingReport}}));
    messages.clear();

    // After the scan a listed picture becomes a folder.
    const std::string gone = top + "weg.bmp";
    ASSERT_EQ(unlink(gone.c_str()), 0);
    makeDir(gone);

    std::vector<Message> warnings;
    // Warnings are expected in list order, as the viewer goes through the list once. The empty
    // leer.jpg has no entry here, so a warning box for it would fail the test.
    for (const std::string& p : expected.pictures) {
        std::string text;
        if (p == gone) text = "Datei " + gone + " kann nicht geöffnet werden";
        if (p == top + "kein-bild.bmp") text = "Bitmap ist ungültig";
        if (p == top + "kein-bild.jpg") text = testsupport::jpegErrorText(JERR_NO_SOI);
        if (!text.empty()) warnings.push_back({platform::MessageKind::Warning, text});
    }
    ASSERT_EQ(warnings.size(), 3u);

    // Step with ">>" through every entry, checking each caption, then "Ende".
    Tpicview viewer;
    picview = &viewer;
    const int rows = sd_Dateien->getrowcount();
    std::vector<int> shown;
    // Set up before anzeigen(0), which returns only once the viewer is closed; the steps have to
    // run while that call is still waiting.
    testsupport::WhenModal stepper(&viewer, [&] {
        // Bounded: a viewer stuck on one picture fails instead of hanging.
        while (viewer.isVisible() && shown.size() <= static_cast<std::size_t>(rows) + 5) {
            shown.push_back(aktbild);
            const std::string path = sd_Dateien->getcell(0, aktbild);
            EXPECT_TRUE(viewer.windowTitle().startsWith(platform::toQString(path + " - dargestellt: ")))
                << path;
            // With 21 rows, ">>" is pressed 20 times and "Ende" at the 21st entry. A viewer that
            // stops advancing gets "Ende" once 22 entries are noted.
            const bool last = aktbild >= rows - 1 || shown.size() > static_cast<std::size_t>(rows);
            viewer.findChild<QPushButton*>(last ? "Ende" : "next")->click();
            // Lets the queued signal after a paint arrive, so the look-ahead can start between
            // steps as it does for a user.
            QApplication::processEvents();
        }
        // If "Ende" did not close the viewer, this does, so that anzeigen(0) can return and the
        // checks below report the failure.
        if (viewer.isVisible()) viewer.close();
    });
    viewer.anzeigen(0);

    std::vector<int> all(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) all[static_cast<std::size_t>(i)] = i;
    // Equal only if each entry was shown once and in order; a skipped or repeated one shows up
    // here.
    EXPECT_EQ(shown, all);
    EXPECT_FALSE(viewer.isVisible());
    EXPECT_EQ(messages.messages(), warnings);
}

}  // namespace
