#include "app/mainUnit.h"

#include "forms/windowpolicy.h"
#include "lists/filetype_unit.h"
#include "platform/base/text.h"
#include "platform/desktop/screen.h"
#include "platform/ui/application.h"
#include "platform/ui/fonts.h"
#include "platform/ui/qtext.h"
#include "scan/Subdirectory_unit.h"
#include "viewer/picview_unit.h"

#include "ui_mainform.h"

#include <QCloseEvent>
#include <QCoreApplication>

const std::string version = LUMAROLL_VERSION;
std::string startverzeichnis;
Tmainform* mainform = nullptr;

namespace {

// Room for the heading, 350 pixels wide at 32 pixels in the windows' font.
constexpr int startWindowWidthPx = 362;
constexpr int startWindowHeightPx = 64;
// The start sequence runs this long after the start window is shown.
constexpr int startDelayMs = 1000;

std::function<void()> beforeScan;

}  // namespace

namespace app {

std::string startfolderOf(const std::string& programPath)
{
    const std::size_t slash = platform::lastIndexOf(programPath, '/');
    std::string folder = slash == std::string::npos ? std::string() : programPath.substr(0, slash + 1);
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

void requestQuit() { platform::setModalsCloseAtOnce(true); }
bool quitRequested() { return platform::modalsCloseAtOnce(); }
void clearQuitRequest() { platform::setModalsCloseAtOnce(false); }
void setBeforeScan(std::function<void()> step) { beforeScan = std::move(step); }

}  // namespace app

Tmainform::Tmainform(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::Tmainform>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(startWindowWidthPx, startWindowHeightPx);
    setFont(platform::uiFont(11));
    ui->Label1->setFont(platform::uiFont(32, true));
    ui->Label2->setFont(platform::uiFont(13, true));
    FormCreate();
    forms::centreOnFirstShow(this);

    starttimer_.setInterval(startDelayMs);
    connect(&starttimer_, &QTimer::timeout, this, &Tmainform::starttimerTimer);
    starttimer_.start();
}

Tmainform::~Tmainform() = default;

void Tmainform::FormCreate()
{
    setWindowTitle(windowTitle() + QStringLiteral(" - ") + platform::toQString(version));
    ui->Label2->setText(QStringLiteral("Bildschirmauflösung: %1 x %2")
                            .arg(platform::screenWidth())
                            .arg(platform::screenHeight()));
    // Labels size themselves to their caption.
    ui->Label1->adjustSize();
    ui->Label2->adjustSize();
}

void Tmainform::starttimerTimer()
{
    starttimer_.stop();
    started_ = true;
    if (beforeScan) beforeScan();
    startverzeichnis = app::startfolderOf(platform::programFilePath());
    subdirectory->init();
    subdirectory->Getfilepath(startverzeichnis, filetypes, true);
    picview->anzeigen(0);
    finished_ = true;
    close();
}

void Tmainform::closeEvent(QCloseEvent* ev)
{
    if (started_ && !finished_) {
        // The sequence runs on; it ends the program when it returns.
        app::requestQuit();
        ev->ignore();
        return;
    }
    starttimer_.stop();
    ev->accept();
    QCoreApplication::quit();
}

namespace app {

void createWindows()
{
    // The program's folder is the pictures' folder, often on a share: Qt
    // would look there for plugins whenever it first needs one of a kind,
    // on the window thread, and wait for a share that stopped answering.
    QCoreApplication::removeLibraryPath(QCoreApplication::applicationDirPath());
    mainform = new Tmainform;
    subdirectory = new Tsubdirectory;
    picview = new Tpicview;
    mainform->show();
}

}  // namespace app
