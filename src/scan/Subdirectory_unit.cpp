#include "scan/Subdirectory_unit.h"

#include "forms/windowpolicy.h"
#include "platform/base/clock.h"
#include "platform/base/helpers.h"
#include "platform/base/text.h"
#include "platform/ui/application.h"
#include "platform/ui/fonts.h"
#include "platform/ui/messages.h"
#include "platform/ui/qtext.h"
#include "scan/reader.h"

#include "ui_subdirectory.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <exception>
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

// After a cancel the walk waits this long for a picture of the folder in hand,
// a share that has stopped answering no longer.
constexpr double patienceDays =
    std::chrono::duration<double>(platform::patience).count() / platform::secondsPerDay;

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

    // Helpers read the folders; this thread only shows what they found, in
    // the walk's order. A share that stops answering holds up a helper,
    // never the window, and "abbrechen" ends the walk all the same.
    bool found = true;
    try {
        pool_ = std::make_unique<platform::FolderPool>(
            *fs_,
            [list, recursive](platform::FileSystem& fs, const std::string& folder, const platform::Put& put) {
                scan::Leseverzeichnis(fs, folder, list, recursive, put);
            },
            inFlight_);
    } catch (const std::exception& e) {
        // Not even a wake-up descriptor to be had: nothing can be read.
        addLog("Exception bei Verzeichnis \"" + dir + "\"\n\r" + e.what());
    }
    if (pool_) {
        found = walk(dir, recursive);
        // Folders read ahead beyond a cancel are not waited for; nothing of
        // the walk stays open on the file system.
        pool_.reset();
        records_.clear();
        visited_.clear();
    }
    if (!found) {
        platform::warning("Übergebenes Startverzeichnis muss existieren!");
        return;
    }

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

bool Tsubdirectory::walk(const std::string& dir, bool recursive)
{
    cancelledAt_ = -1.0;
    lastNews_ = platform::now();
    records_.clear();
    visited_.clear();
    try {
        // The first news of the start folder tells whether it exists.
        pool_->queue(0, dir, true);
        queued_ = 1;
        while (records_.empty() && !news(0, records_)) {
        }
    } catch (const platform::Cancelled&) {
        return true;  // closed before the share answered: the walk ends as after any cancel
    } catch (const std::exception& e) {
        records_ = {{platform::Record::Kind::thrown, 0, e.what(), {}}};
    }
    if (!records_.empty()) {
        const platform::Record& first = records_.front();
        if (first.kind == platform::Record::Kind::missing) return false;
        if (first.kind == platform::Record::Kind::start) {
            if (first.id.known()) visited_.insert(first.id);
            records_.erase(records_.begin());
        }
    }
    sd_Verzeichnisse->setcell(0, 0, dir);

    for (int i = 0;; ++i) {
        std::string cur;
        try {
            // Folder names may begin or end with blanks here: trimming only tells an empty row.
            cur = sd_Verzeichnisse->getcell(0, i);
            // Painted together with the reader's first status line.
            setCaption(ui->aktuellesverzeichnis, platform::toQString(cur));
            if (!platform::trim(cur).empty()) replayFolder(i, cur);
        } catch (const std::exception& e) {
            addLog("Exception bei Verzeichnis \"" + cur + "\"\n\r" + e.what());
        } catch (const platform::Cancelled&) {
            break;  // a read that did not come back after the cancel is left behind
        }
        records_.clear();
        const double t = platform::now();
        if (t >= lastDispatch_ + refreshPeriodDays)
            dispatch();
        else
            paintDue(t);
        if (i >= sd_Verzeichnisse->getrowcount() - 1 || !recursive || !isVisible()) break;
    }
    return true;
}

void Tsubdirectory::replayFolder(int row, const std::string& cur)
{
    lastTick_ = platform::now();
    spinner_ = 0;
    setCaption(ui->p_status, QStringLiteral(" "));
    if (queued_ <= row) {
        pool_->queue(row, cur);
        queued_ = row + 1;
    }
    queueAhead(row);
    for (bool ended = false; !ended;) {
        if (records_.empty()) ended = news(row, records_);
        for (platform::Record& r : records_) replay(r, cur);
        records_.clear();
        queueAhead(row);
        tick();
    }
    setCaption(ui->p_status, QStringLiteral(" "));
}

void Tsubdirectory::replay(platform::Record& r, const std::string& cur)
{
    using Kind = platform::Record::Kind;
    switch (r.kind) {
    case Kind::pass:
        setstatus(r.number == 0 ? QStringLiteral("Dateien werden eingelesen...")
                                : QStringLiteral("Unterverzeichnisse werden eingelesen..."));
        break;
    case Kind::picture:
        scan::appendPath(sd_Dateien, std::move(r.text));
        break;
    case Kind::log:
        addLog(r.text);
        break;
    case Kind::subfolder:
        // A folder reached a second way (a link, a bind mount) is not read
        // again; one that cannot be identified is let through.
        if (!r.id.known() || visited_.insert(r.id).second) scan::appendPath(sd_Verzeichnisse, std::move(r.text));
        break;
    case Kind::thrown:
        addLog("Exception bei Verzeichnis \"" + cur + "\"\n\r" + r.text);
        break;
    case Kind::start:
    case Kind::missing:
        break;
    }
}

void Tsubdirectory::queueAhead(int row)
{
    const int last = std::min(sd_Verzeichnisse->getrowcount() - 1, row + pool_->ahead());
    for (; queued_ <= last; ++queued_) {
        const std::string_view folder = sd_Verzeichnisse->viewcell(0, queued_);
        if (!platform::trimmed(folder).empty()) pool_->queue(queued_, std::string(folder));
    }
}

bool Tsubdirectory::news(int row, std::vector<platform::Record>& out)
{
    for (;;) {
        const double t = platform::now();
        if (cancelled() && cancelledAt_ < 0) {
            // Nothing beyond the folder in hand is read any more.
            pool_->cancel(row);
            cancelledAt_ = t;
        }
        const std::size_t before = out.size();
        const bool ended = pool_->take(row, out);
        if (ended) {
            lastNews_ = t;
            return true;
        }
        // After a cancel, the folder in hand is given up on once it has
        // brought no picture for the patience: nothing below it is read any
        // more, and a client that reconnects for every request answers them
        // one by one, failures and names from its cache between them, for
        // as long as it has requests.
        const auto picture = [](const platform::Record& r) { return r.kind == platform::Record::Kind::picture; };
        const auto fresh = out.begin() + static_cast<std::ptrdiff_t>(before);
        if (fresh != out.end() && (cancelledAt_ < 0 || std::any_of(fresh, out.end(), picture))) lastNews_ = t;
        const double giveUp = cancelledAt_ >= 0 ? std::max(cancelledAt_, lastNews_) + patienceDays : -1.0;
        if (giveUp >= 0 && t >= giveUp) throw platform::Cancelled{};
        if (out.size() > before) return false;
        // Until news comes, or events or a paint are due, or the patience
        // after a cancel ends: events are handled as often as between
        // folders, not at every news.
        double until = std::min(lastTick_ + spinnerPeriodDays, lastDispatch_ + refreshPeriodDays);
        if (unpainted_) until = std::min(until, lastPaint_ + refreshPeriodDays);
        if (giveUp >= 0) until = std::min(until, giveUp);
        pool_->await(row, std::max(0.0, (until - t) * platform::secondsPerDay));
        tick();
    }
}

void Tsubdirectory::tick()
{
    const double t = platform::now();
    if (t >= lastTick_ + spinnerPeriodDays) {
        dispatch();
        setCaption(ui->p_status, QString::fromLatin1(spinnerTexts[spinner_]));
        spinner_ = spinner_ >= 3 ? 0 : spinner_ + 1;
        lastTick_ = platform::now();
    }
    // Events as often as between folders; the spinner's move has just handled them.
    if (t >= lastDispatch_ + refreshPeriodDays) dispatch();
    // Every step looks, so a change is painted soon also in a slow folder.
    paintDue(t);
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

