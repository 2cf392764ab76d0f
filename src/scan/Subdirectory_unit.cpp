#include "scan/Subdirectory_unit.h"

#include "forms/windowpolicy.h"
#include "lists/filetype_unit.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/caller.h"
#include "platform/dirlist.h"
#include "platform/foldersahead.h"
#include "platform/overlap.h"
#include "platform/ui/application.h"
#include "platform/ui/fonts.h"
#include "platform/ui/messages.h"
#include "platform/ui/qtext.h"

#include "ui_subdirectory.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

TdynGrid* sd_Verzeichnisse = nullptr;
TdynGrid* sd_Dateien = nullptr;
Tsubdirectory* subdirectory = nullptr;

namespace {

// Inside a folder the spinner moves, and pending messages are dispatched, at most this often (0.432 s).
constexpr double spinnerPeriodDays = 0.000005;

// The window's texts are painted, and messages dispatched between folders, at most 25 times a
// second: painting after each of thousands of small folders would cost more than reading them.
// A change waits for its paint no longer than that, plus the listing call in hand.
constexpr double refreshPeriodSeconds = 0.04;
constexpr double refreshPeriodDays = refreshPeriodSeconds / platform::secondsPerDay;

const char* const spinnerTexts[4] = {"---", " /", "---", " \\"};

// A walk asks ahead once most of its own calls (listings opened, files and
// folders tested) took at least slowCallSeconds, judged after probeCalls calls and
// probeSeconds in them: a network share takes a millisecond or more a call, a
// local disk a few microseconds, where the helper threads' hand-offs would
// cost more than they save. Most, not the average: on a busy machine a few
// calls of a local disk take long too.
constexpr double slowCallSeconds = 50e-6;
constexpr double probeSeconds = 0.005;
constexpr int probeCalls = 8;

}  // namespace

namespace scan {

void appendPath(TdynGrid* list, std::string path)
{
    if (!platform::trimmed(list->viewcell(0, list->getrowcount() - 1)).empty()) {
        list->setrowcount(list->getrowcount() + 1);
    }
    list->setcell(0, list->getrowcount() - 1, std::move(path));
}

}  // namespace scan

platform::Caller& Tsubdirectory::caller()
{
    if (!caller_) caller_ = std::make_unique<platform::Caller>([this] { idle(); }, [this] { return cancelled(); });
    return *caller_;
}

template <class F>
auto Tsubdirectory::inPlace(F&& f)
{
    if (!probing_) return f();
    const auto t0 = std::chrono::steady_clock::now();
    auto v = f();
    probed(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return v;
}

template <class F>
auto Tsubdirectory::ask(F f)
{
    if (direct_) return inPlace(f);
    double secs = 0.0;
    auto r = caller().call(std::move(f), &secs);
    if (probing_) probed(secs);
    return r;
}

void Tsubdirectory::probed(double secs)
{
    ++probedCalls_;
    slowCalls_ += secs >= slowCallSeconds;
    probedSeconds_ += secs;
}

Tsubdirectory::Tsubdirectory(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::Tsubdirectory>()), fs_(&platform::posixFileSystem())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(556, 150);
    setFont(platform::uiFont(11));
    captionsDirty_ = true;
    fitCaptions();
    forms::centreOnFirstShow(this);
    ui->Log->installEventFilter(this);
    connect(ui->abbrechen, &QPushButton::clicked, this, &Tsubdirectory::abbrechenClick);
}

Tsubdirectory::~Tsubdirectory() = default;

void Tsubdirectory::setFileSystem(platform::FileSystem* fs) { fs_ = fs ? fs : &platform::posixFileSystem(); }

void Tsubdirectory::init()
{
    sd_Verzeichnisse = new TdynGrid("sd_Verzeichnisse");
    sd_Verzeichnisse->setcolcount(1);
    sd_Verzeichnisse->reset();
    sd_Dateien = new TdynGrid("sd_Dateien");
    sd_Dateien->setcolcount(1);
    sd_Dateien->reset();
}

void Tsubdirectory::addLog(const std::string& line) { ui->Log->appendPlainText(platform::displayText(line)); }

void Tsubdirectory::Getfilepath(const std::string& dir0, const std::string& list, bool recursive)
{
    if (dir0.empty()) return;  // nothing to scan; the start sequence never asks for it
    sd_Verzeichnisse->setrowcount(1);
    sd_Verzeichnisse->setcell(0, 0, "");
    sd_Dateien->setrowcount(1);
    sd_Dateien->setcell(0, 0, "");

    std::string dir = dir0;
    if (dir.back() != '/') dir += '/';

    setCaption(ui->aktuellesverzeichnis, QStringLiteral("--"));
    setCaption(ui->statuslabel, QStringLiteral("--"));
    fitCaptions();
    ui->Log->clear();
    ui->abbrechen->setText(QStringLiteral("abbrechen"));
    show();
    raise();
    activateWindow();

    // Every call the walk makes on the file system is made by a helper, and
    // waited for with the window alive: a share that stops answering holds
    // up neither the window nor "abbrechen".
    probing_ = false;
    direct_ = false;
    caller_.reset();
    platform::FileSystem* const fs = fs_;
    bool started = false;
    try {
        if (!ask([fs, dir] { return fs->isdir(dir); })) {
            platform::warning("Übergebenes Startverzeichnis muss existieren!");
            caller_.reset();
            return;
        }
        fs_->beginScan();
        ask([fs, dir] { return fs->claimFolder(dir); });
        // On a local disk a hand-off per call would cost more than the call;
        // not so where a share is mounted below the start folder.
        direct_ = overlapping_ == Overlapping::inPlace || ask([fs, dir] { return fs->answersAtOnce(dir); });
        started = true;
    } catch (const platform::Cancelled&) {
        // Closed before the share answered: the walk ends as after any cancel.
    }
    if (started) walk(dir, list, recursive);
    // Nothing of the walk stays open on the file system.
    fs_->endScan();

    direct_ = false;
    caller_.reset();
    probing_ = false;
    // A click on "abbrechen" since the last dispatch counts before the report.
    dispatch();
    setCaption(ui->p_status, QStringLiteral(" "));
    setCaption(ui->aktuellesverzeichnis, QStringLiteral("--"));
    setCaption(ui->statuslabel, QStringLiteral("--"));
    fitCaptions();

    if (!ui->Log->toPlainText().isEmpty()) {
        ui->abbrechen->setText(QStringLiteral("schließen"));
        platform::information(
            "Es konnten nicht alle Dateien/Verzeichnisse eingelesen werden, \n\r"
            "häufigste Ursache hierfür sind ungültige Zeichen im Datei-/Verzeichnisnamen.\n\r"
            "Dies kann zumeist durch ein Einfaches umbenennen behoben werden!");
    } else {
        close();
    }
}

void Tsubdirectory::walk(const std::string& dir, const std::string& list, bool recursive)
{
    sd_Verzeichnisse->setcell(0, 0, dir);
    // A file system handed in need not be safe to ask from several threads:
    // only the system's is asked ahead unless told.
    probing_ = overlapping_ == Overlapping::automatic && fs_ == &platform::posixFileSystem();
    probedCalls_ = 0;
    slowCalls_ = 0;
    probedSeconds_ = 0.0;
    if (overlapping_ == Overlapping::always) {
        startOverlap(list, recursive);
        if (overlap_) overlap_->readAhead(dir);
    }
    // In place, the other cores read folders ahead once they hold files
    // enough to test; told to, from the start.
    aheadHelpers_ = direct_ && !overlap_ ? platform::FoldersAhead::helpersForThisMachine() : 0;
    testsInFolder_ = 0;
    testsPerFolder_ = 0.0;
    if (direct_ && overlapping_ == Overlapping::inPlace) {
        aheadHelpers_ = std::max(1, aheadHelpers_);
        startAhead(list, recursive);
        if (ahead_) ahead_->readAhead(dir);
    }

    for (int i = 0;; ++i) {
        std::string cur;
        try {
            // Folder names may begin or end with blanks here: trimming only tells an empty row.
            cur = sd_Verzeichnisse->getcell(0, i);
            // Painted together with the reader's first status line.
            setCaption(ui->aktuellesverzeichnis, platform::toQString(cur));
            if (!platform::trim(cur).empty()) Leseverzeichnis(cur, list, recursive);
        } catch (const std::exception& e) {
            addLog("Exception bei Verzeichnis \"" + cur + "\"\n\r" + e.what());
        } catch (const platform::Cancelled&) {
            break;  // a call that did not come back after the cancel is left behind
        }
        if (aheadHelpers_ > 0 && !ahead_ && !overlap_) {
            // Files tested per folder, a running average over the last few.
            testsPerFolder_ += (testsInFolder_ - testsPerFolder_) / 4;
            testsInFolder_ = 0;
            if (testsPerFolder_ >= platform::FoldersAhead::minTests) {
                startAhead(list, recursive);
                if (ahead_) queuedAfter(i, [this](const std::string& row) { ahead_->readAhead(row); });
            }
        }
        if (probing_ && probedSeconds_ >= probeSeconds && probedCalls_ >= probeCalls) {
            probing_ = false;
            if (2 * slowCalls_ > probedCalls_) {
                ahead_.reset();
                startOverlap(list, recursive);
                if (overlap_) queuedAfter(i, [this](const std::string& row) { overlap_->readAhead(row); });
            }
        }
        const double t = platform::now();
        if (t >= lastDispatch_ + refreshPeriodDays)
            dispatch();
        else
            paintDue(t);
        if (i >= sd_Verzeichnisse->getrowcount() - 1 || !recursive || !isVisible()) break;
    }
    // Folders read ahead beyond a cancel are not waited for.
    overlap_.reset();
    ahead_.reset();
}

void Tsubdirectory::abbrechenClick() { close(); }

void Tsubdirectory::closeEvent(QCloseEvent* ev)
{
    // Closing the window only hides it; a running walk stops after the folder in hand.
    ev->accept();
}

bool Tsubdirectory::eventFilter(QObject* obj, QEvent* ev)
{
    if (obj == ui->Log && ev->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(ev)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
    }
    return QWidget::eventFilter(obj, ev);
}

void Tsubdirectory::setCaption(QLabel* label, const QString& text)
{
    if (label->text() == text) return;
    label->setText(text);
    captionsDirty_ = true;
    unpainted_ = true;
}

void Tsubdirectory::fitCaptions()
{
    // Labels size themselves to their caption; done only before the window is painted.
    if (!captionsDirty_) return;
    captionsDirty_ = false;
    ui->aktuellesverzeichnis->adjustSize();
    ui->statuslabel->adjustSize();
    ui->p_status->adjustSize();
}

void Tsubdirectory::paintDue(double t)
{
    if (!unpainted_ || t < lastPaint_ + refreshPeriodDays) return;
    const auto onScreen = [this] { return windowHandle() && windowHandle()->isExposed(); };
    if (!onScreen()) {
        // Nothing can be painted before the window system has put the window
        // on the screen; its word on that is among the pending events.
        dispatch();
        unpainted_ = !onScreen();
        return;
    }
    // The folder, the status line and the spinner together.
    fitCaptions();
    ui->Infobox1->repaint();
    ui->Infobox2->repaint();
    unpainted_ = false;
    lastPaint_ = t;
}

void Tsubdirectory::dispatch()
{
    fitCaptions();
    platform::processMessages();  // paints whatever has changed, too
    lastDispatch_ = platform::now();
    lastPaint_ = lastDispatch_;
    unpainted_ = false;
}

void Tsubdirectory::setstatus(const QString& text)
{
    if (ui->statuslabel->text() == text) return;
    setCaption(ui->statuslabel, text);
    // Before the listing call, which may take a while.
    paintDue(platform::now());
}

void Tsubdirectory::startOverlap(const std::string& list, bool recursive)
{
    using platform::Overlap;
    const std::string types = platform::asciiUpper(platform::trim(list));
    // The questions Leseverzeichnis asks of an entry, foreseen.
    auto predict = [types](const std::string& folder, int mask, const platform::DirEntry& e) {
        if (mask == 63) return opensFile(folder, types, e) ? Overlap::Question::canopenfile : Overlap::Question::none;
        return (e.attr & platform::faDirectory) != 0 && e.name != "." && e.name != ".." ? Overlap::Question::isdir
                                                                                       : Overlap::Question::none;
    };
    try {
        overlap_ = std::make_unique<Overlap>(*fs_, recursive, predict, [this] { idle(); }, [this] { return cancelled(); });
    } catch (const std::system_error&) {
        // No threads to be had: the walk asks one thing at a time.
    }
}

void Tsubdirectory::queuedAfter(int row, const std::function<void(const std::string&)>& f)
{
    for (int j = row + 1; j < sd_Verzeichnisse->getrowcount(); ++j) {
        const std::string folder = sd_Verzeichnisse->getcell(0, j);
        if (!platform::trim(folder).empty()) f(folder);
    }
}

void Tsubdirectory::startAhead(const std::string& list, bool recursive)
{
    const std::string types = platform::asciiUpper(platform::trim(list));
    try {
        ahead_ = std::make_unique<platform::FoldersAhead>(
            *fs_, aheadHelpers_, recursive,
            [types](const std::string& folder, const platform::DirEntry& e) { return opensFile(folder, types, e); },
            [this] { idle(); });
    } catch (const std::system_error&) {
        // No threads to be had: the walk does every folder itself.
    }
    aheadHelpers_ = 0;  // tried once
}

bool Tsubdirectory::opensFile(const std::string& folder, const std::string& types, const platform::DirEntry& e)
{
    if ((e.attr & (platform::faDirectory | platform::faVolumeID)) != 0) return false;
    if (!e.shortname.empty()) return true;
    // The type is read from the last dot: where the name has one, the name
    // alone tells, without a path made for every entry of a folder.
    return e.name.find('.') != std::string::npos ? checkfiletype(e.name, types) : checkfiletype(folder + e.name, types);
}

void Tsubdirectory::idle()
{
    // The window stays as fresh as between folders, and "abbrechen" answers.
    const double t = platform::now();
    if (t >= lastDispatch_ + refreshPeriodDays)
        dispatch();
    else
        paintDue(t);
}

int Tsubdirectory::openListing(const std::string& dir, int mask, platform::DirEntry& entry,
                               std::unique_ptr<platform::DirListing>& listing)
{
    if (overlap_) return overlap_->openListing(dir, "*.*", mask, entry, listing);
    if (direct_) {
        return inPlace([&] {
            return ahead_ ? ahead_->openListing(dir, "*.*", mask, entry, listing)
                          : fs_->openListing(dir, "*.*", mask, entry, listing);
        });
    }
    // The call writes the entry also when it fails; the last one delivered carries over.
    struct Opened {
        platform::DirEntry entry;
        std::unique_ptr<platform::DirListing> listing;
    };
    auto o = std::make_shared<Opened>();
    o->entry = entry;
    platform::FileSystem* const fs = fs_;
    int code = 0;
    try {
        code = ask([fs, dir, mask, o] { return fs->openListing(dir, "*.*", mask, o->entry, o->listing); });
    } catch (const platform::Cancelled&) {
        throw;  // the call may still be running: what it writes is its own
    } catch (...) {
        entry = std::move(o->entry);
        throw;
    }
    entry = std::move(o->entry);
    listing = std::move(o->listing);
    return code;
}

bool Tsubdirectory::canopenfile(const std::string& path)
{
    if (overlap_) return overlap_->canopenfile(path);
    if (direct_) {
        ++testsInFolder_;
        return inPlace([&] { return ahead_ ? ahead_->canopenfile(path) : fs_->canopenfile(path); });
    }
    platform::FileSystem* const fs = fs_;
    return ask([fs, path] { return fs->canopenfile(path); });
}

bool Tsubdirectory::isdir(const std::string& path, bool* claimed)
{
    platform::FileSystem* const fs = fs_;
    if (overlap_) {
        const bool found = overlap_->isdir(path);
        if (found && claimed) *claimed = ask([fs, path] { return fs->claimFolder(path); });
        return found;
    }
    if (direct_) {
        const bool found = inPlace([&] { return fs_->isdir(path); });
        if (found && claimed) *claimed = fs_->claimFolder(path);
        return found;
    }
    if (!claimed) return ask([fs, path] { return fs->isdir(path); });
    // A folder found is claimed at once, in the same hand-off.
    const auto [found, claim] = ask([fs, path] {
        const bool d = fs->isdir(path);
        return std::pair<bool, bool>(d, d && fs->claimFolder(path));
    });
    *claimed = claim;
    return found;
}

void Tsubdirectory::Leseverzeichnis(std::string dir, std::string list, bool recursive)
{
    using namespace platform;

    if (dir.empty()) return;
    if (dir.back() != '/') dir += '/';
    double lasttick = now();
    int spinner = 0;
    setCaption(ui->p_status, QStringLiteral(" "));
    list = asciiUpper(trim(list));

    int state = 0;
    int code = 0;
    DirEntry entry;  // the last entry the listing delivered during this call
    std::unique_ptr<DirListing> listing;

    const auto listingError = [&] {
        if (code != errNoMoreFiles && code != errFileNotFound && code != errPathNotFound) {
            addLog("Fehler " + intToStr(code) + ": bei \"" + entry.name + "\" (" + entry.shortname +
                   ") im Verzeichnis \"" + dir + "\"!");
        }
        listing.reset();
    };

    while (state != 99) {
        try {
            switch (state) {
            case 0:
                setstatus(QStringLiteral("Dateien werden eingelesen..."));
                code = openListing(dir, 63, entry, listing);
                state = 1;
                break;
            case 2:
                setstatus(QStringLiteral("Unterverzeichnisse werden eingelesen..."));
                code = openListing(dir, faDirectory, entry, listing);
                state = 3;
                break;
            default:
                code = listing ? listing->next(entry) : errNoMoreFiles;
                break;
            }

            if (state == 1) {
                if (code != 0) {
                    listingError();
                    state = recursive ? 2 : 99;
                } else if ((entry.attr & (faDirectory | faVolumeID)) == 0) {
                    std::string longpath = dir + entry.name;
                    const bool picture = checkfiletype(longpath, list);
                    // Without a short name to fall back on, a file that is no picture
                    // comes to nothing whether it opens or not: spare the open.
                    if (picture || !entry.shortname.empty()) {
                        std::string path;
                        bool collect = false;
                        if (canopenfile(longpath)) {
                            path = std::move(longpath);
                            collect = picture;
                        } else if (!entry.shortname.empty() && canopenfile(dir + entry.shortname)) {
                            path = dir + entry.shortname;
                            collect = checkfiletype(path, list);
                        }
                        if (collect) {
                            scan::appendPath(sd_Dateien, std::move(path));
                        } else if (path.empty() && picture) {
                            addLog("Fehler: Datei \"" + entry.name + "\" (" + entry.shortname +
                                   "): Möglicherweise sind ungültige Zeichen enthalten, bitte umbenennen!");
                        }
                    }
                }
            } else if (state == 3) {
                if (code != 0) {
                    listingError();
                    state = 99;
                } else if ((entry.attr & faDirectory) != 0 && entry.name != "." && entry.name != "..") {
                    std::string path;
                    bool claimed = false;
                    if (isdir(dir + entry.name, &claimed)) {
                        path = dir + entry.name;
                    } else if (!entry.shortname.empty() && isdir(dir + entry.shortname, &claimed)) {
                        path = dir + entry.shortname;
                    }
                    if (path.empty()) {
                        addLog("Fehler: Verzeichnis \"" + entry.name + "\" (" + entry.shortname +
                               ") : Möglicherweise sind ungültige Zeichen enthalten, bitte umbenennen!");
                    } else if (claimed) {
                        // A folder reached a second way (a link, a bind mount) is not read again.
                        scan::appendPath(sd_Verzeichnisse, path);
                        if (overlap_) overlap_->readAhead(path);
                        if (ahead_) ahead_->readAhead(path);
                    }
                }
            }
        } catch (const std::exception& e) {
            addLog("Fehler beim Einlesen (Status " + intToStr(state) + ") von: \"" + dir + "\"\n\rbei \"" +
                   entry.name + "\"\n\r" + e.what());
            // A listing that failed to open is not opened again: tried anew, it
            // would fail anew, for ever. Its pass ends as after an error code.
            if (state == 0) {
                listing.reset();
                state = recursive ? 2 : 99;
            } else if (state == 2) {
                listing.reset();
                state = 99;
            }
        }

        const double t = now();
        if (t >= lasttick + spinnerPeriodDays) {
            dispatch();
            setCaption(ui->p_status, QString::fromLatin1(spinnerTexts[spinner]));
            spinner = spinner >= 3 ? 0 : spinner + 1;
            lasttick = now();
        }
        // Every step looks, so a change is painted soon also in a slow folder.
        paintDue(t);
    }

    setCaption(ui->p_status, QStringLiteral(" "));
    listing.reset();
}
