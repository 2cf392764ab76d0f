#include "app/mainUnit.h"

#include "lists/filetype_unit.h"
#include "platform/application.h"
#include "platform/fonts.h"
#include "platform/text.h"
#include "platform/windows.h"
#include "scan/Subdirectory_unit.h"
#include "viewer/picview_unit.h"

#include "ui_mainform.h"

#include <QCloseEvent>
#include <QCoreApplication>

const std::string version = "1.01";
std::string startverzeichnis;
Tmainform* mainform = nullptr;

std::string startfolderOf(const std::string& programPath)
{
    const std::size_t slash = platform::lastIndexOf(programPath, '/');
    std::string folder = slash == std::string::npos ? std::string() : programPath.substr(0, slash + 1);
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

Tmainform::Tmainform(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::Tmainform>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(362, 64);
    setFont(platform::uiFont(11));
    ui->Label1->setFont(platform::uiFont(32, true));
    ui->Label2->setFont(platform::uiFont(13, true));
    FormCreate();

    starttimer_.setInterval(1000);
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
    startverzeichnis = startfolderOf(platform::programFilePath());
    subdirectory->init();
    subdirectory->Getfilepath(startverzeichnis, filetypes, true);
    picview->anzeigen(0);
    finished_ = true;
    close();
}

void Tmainform::showEvent(QShowEvent* ev)
{
    // Centred by its frame in the work area when first shown, before it
    // appears on the screen.
    if (!placed_) {
        placed_ = true;
        platform::centreInWorkArea(this);
    }
    QWidget::showEvent(ev);
}

void Tmainform::closeEvent(QCloseEvent* ev)
{
    if (started_ && !finished_) {
        // The sequence runs on; it ends the program when it returns.
        platform::requestQuit();
        ev->ignore();
        return;
    }
    starttimer_.stop();
    ev->accept();
    QCoreApplication::quit();
}

void createWindows()
{
    mainform = new Tmainform;
    subdirectory = new Tsubdirectory;
    picview = new Tpicview;
    mainform->show();
}
