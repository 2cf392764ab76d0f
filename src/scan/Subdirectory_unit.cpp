#include "scan/Subdirectory_unit.h"

#include "forms/windowpolicy.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/ui/application.h"
#include "platform/ui/fonts.h"
#include "platform/ui/messages.h"
#include "platform/ui/qtext.h"

#include "ui_subdirectory.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>
#include <exception>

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

}  // namespace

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

void Tsubdirectory::log(const std::string& line) { ui->Log->appendPlainText(platform::displayText(line)); }

void Tsubdirectory::Getfilepath(const std::string& dir0, const std::string& list, bool recursive)
{
    if (dir0.empty()) return;  // nothing to scan; the start sequence never asks for it
    sd_Verzeichnisse->setrowcount(1);
    sd_Verzeichnisse->setcell(0, 0, "");
    sd_Dateien->setrowcount(1);
    sd_Dateien->setcell(0, 0, "");

    std::string dir = dir0;
    if (dir.back() != '/') dir += '/';

    restCaptions();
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
        scan::Walk walk(*this, *sd_Verzeichnisse, *sd_Dateien, *fs_, list, recursive, inFlight_);
        found = walk.run(dir);
    } catch (const std::exception& e) {
        log("Exception bei Verzeichnis \"" + dir + "\"\n\r" + e.what());
    }
    if (!found) {
        platform::warning("Übergebenes Startverzeichnis muss existieren!");
        return;
    }

    // A click on "abbrechen" since the last dispatch counts before the report.
    dispatch();
    setCaption(ui->p_status, QStringLiteral(" "));
    restCaptions();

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

void Tsubdirectory::showFolder(const std::string& cur)
{
    if (cur == folder_ && !folderDirty_) return;
    folder_ = cur;
    folderDirty_ = captionsDirty_ = unpainted_ = true;
}

void Tsubdirectory::readBegins()
{
    lastTick_ = platform::now();
    spinner_ = 0;
    setCaption(ui->p_status, QStringLiteral(" "));
}

void Tsubdirectory::readEnds() { setCaption(ui->p_status, QStringLiteral(" ")); }

void Tsubdirectory::showPass(int state)
{
    setstatus(state == 0 ? QStringLiteral("Dateien werden eingelesen...")
                         : QStringLiteral("Unterverzeichnisse werden eingelesen..."));
}

double Tsubdirectory::tick()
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
    double until = std::min(lastTick_ + spinnerPeriodDays, lastDispatch_ + refreshPeriodDays);
    if (unpainted_) until = std::min(until, lastPaint_ + refreshPeriodDays);
    return std::max(0.0, (until - platform::now()) * platform::secondsPerDay);
}

void Tsubdirectory::between()
{
    const double t = platform::now();
    if (t >= lastDispatch_ + refreshPeriodDays)
        dispatch();
    else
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

void Tsubdirectory::restCaptions()
{
    setCaption(ui->aktuellesverzeichnis, QStringLiteral("--"));
    setCaption(ui->statuslabel, QStringLiteral("--"));
    folder_.clear();
    status_ = QStringLiteral("--");
    folderDirty_ = statusDirty_ = false;
    fitCaptions();
}

void Tsubdirectory::fitCaptions()
{
    // Labels size themselves to their caption; done only before the window is painted.
    if (!captionsDirty_) return;
    captionsDirty_ = false;
    if (folderDirty_) ui->aktuellesverzeichnis->setText(platform::toQString(folder_));
    if (statusDirty_) ui->statuslabel->setText(status_);
    folderDirty_ = statusDirty_ = false;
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
    if (status_ == text) return;
    status_ = text;
    statusDirty_ = captionsDirty_ = unpainted_ = true;
    // Before the listing call, which may take a while.
    paintDue(platform::now());
}

