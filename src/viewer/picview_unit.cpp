#include "viewer/picview_unit.h"

#include "platform/application.h"
#include "platform/desktop.h"
#include "pictures/bmp.h"
#include "platform/fonts.h"
#include "pictures/imagecontrol.h"
#include "pictures/jpeg.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/windows.h"
#include "scan/Subdirectory_unit.h"
#include "viewer/fitsize.h"
#include "viewer/placement.h"

#include "ui_picview.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <exception>

Tpicview* picview = nullptr;
int aktbild = 0;

namespace {

// The buttons' row above the picture, and the narrowest client area that
// still gives the three buttons their designed room (logical pixels).
constexpr int buttonrow = 25;
constexpr int designedwidth = 389;

// Sizes of pictures are device pixels, so that a picture at natural size maps
// each of its pixels to one screen pixel on a scaled desktop too. Qt places
// widgets in logical pixels: we divide by the ratio there, and the buttons
// keep their logical (scaled) size.
double pixelratio()
{
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->devicePixelRatio() : 1.0;
}

int toLogical(int device) { return static_cast<int>(std::lround(device / pixelratio())); }

// The displayed size in device pixels, kept with the control because the
// logical size cannot give it back exactly at fractional ratios.
const char* const devicesizeproperty = "lumarollDeviceSize";

void setDisplaySize(pictures::ImageControl* image, int w, int h)
{
    image->setProperty(devicesizeproperty, QSize(w, h));
    image->setHeight(toLogical(h));
    image->setWidth(toLogical(w));
}

QSize displaySize(const pictures::ImageControl* image)
{
    const QVariant v = image->property(devicesizeproperty);
    if (v.isValid()) return v.toSize();
    const double r = pixelratio();
    return {static_cast<int>(std::lround(image->width() * r)),
            static_cast<int>(std::lround(image->height() * r))};
}

}  // namespace

Tpicview::Tpicview(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::Tpicview>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(platform::uiFont(11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    clientwidth = width();
    setFixedSize(size());
    // Enter presses the focused button: mark it from the first show on.
    platform::markFocusAlways(this);

    connect(ui->prev, &QPushButton::clicked, this, &Tpicview::prevClick);
    connect(ui->next, &QPushButton::clicked, this, &Tpicview::nextClick);
    connect(ui->Ende, &QPushButton::clicked, this, &Tpicview::EndeClick);
}

Tpicview::~Tpicview() = default;

void Tpicview::fit2image(const std::string& path, pictures::ImageControl* image, int maxh, int maxw,
                         bool allowdouble)
{
    image->clear();
    if (path.empty()) return;
    const std::size_t dot = platform::lastIndexOf(path, '.');
    const std::string ext =
        dot == std::string::npos ? std::string() : platform::asciiUpper(platform::trim(path.substr(dot)));
    if (ext.empty()) return;

    int h = -1;
    int w = -1;
    try {
        if (ext == ".BMP") {
            pictures::Bitmap bitmap;
            bitmap.loadFromFile(path);
            h = bitmap.height();
            w = bitmap.width();
            image->setBitmap(bitmap);
        }
        if (ext == ".JPG" || ext == ".JPEG") {
            pictures::JpegPicture jpeg;
            jpeg.loadFromFile(path);
            h = jpeg.height();
            w = jpeg.width();
            image->setJpeg(std::move(jpeg));
        }
    } catch (const std::exception& e) {
        platform::warning(e.what());
        return;
    }
    if (h < 0 || w < 0) {
        platform::warning("Bild liegt in nicht unterstütztem Format vor!");
        return;
    }
    const FitSize fit = fitsize(w, h, maxh, maxw, allowdouble);
    // On a scaled desktop even a natural-size picture is drawn into the
    // control's rectangle, which covers exactly its device pixels.
    image->setStretch(fit.stretch || pixelratio() != 1.0);
    setDisplaySize(image, fit.width, fit.height);
}

void Tpicview::anzeigen(int n)
{
    if (!sd_Dateien) return;
    const std::string path = sd_Dateien->getcell(0, n);
    aktbild = n;
    ui->i_pic->clear();
    if (path.empty()) return;

    const QSize area = fitArea();
    fit2image(path, ui->i_pic, area.height(), area.width(), true);

    // The whole picture stays visible below the buttons, and the window never
    // gets narrower than the buttons need; a narrower picture stays at the
    // left on the white background.
    const QSize shown = displaySize(ui->i_pic);
    setClientSize(std::max(designedwidth, ui->i_pic->width()), buttonrow + ui->i_pic->height());
    setWindowTitle(platform::titleText(path + " - dargestellt: " + platform::intToStr(shown.width()) + "*" +
                                       platform::intToStr(shown.height())));
    placeTopCentre();

    ui->next->setFocus();
    if (isVisible()) return;
    // The focus set while hidden is where the window's focus goes when shown.
    platform::showModal(this);
}

QSize Tpicview::fitArea()
{
    return fitAreaOn({platform::screenWidth(), platform::screenHeight()}, platform::workArea(),
                     platform::frameExtents(this));
}

void Tpicview::setClientSize(int width, int height)
{
    // ">>" keeps its distance to the right edge; "Ende" moves by half the
    // change, truncated, so its place depends on the sequence of widths.
    const int d = width - clientwidth;
    ui->next->move(ui->next->x() + d, ui->next->y());
    ui->Ende->move(ui->Ende->x() + d / 2, ui->Ende->y());
    clientwidth = width;
    setFixedSize(width, height);
}

void Tpicview::placeTopCentre()
{
    const QMargins frame = platform::frameExtents(this);
    const int outer = static_cast<int>(std::lround(width() * pixelratio())) + frame.left() + frame.right();
    // A window wider than the work area keeps its left where the centring puts it.
    platform::placeFrame(this, topCentreOf(platform::workArea(), outer));
}

void Tpicview::prevClick()
{
    if (aktbild > 0) anzeigen(aktbild - 1);
}

void Tpicview::nextClick()
{
    if (aktbild < sd_Dateien->getrowcount() - 1) anzeigen(aktbild + 1);
}

void Tpicview::EndeClick() { close(); }

void Tpicview::keyPressEvent(QKeyEvent* ev)
{
    // A plain window does not click its focused button on Enter; we do.
    const bool enter = ev->key() == Qt::Key_Return || ev->key() == Qt::Key_Enter;
    const bool modified = ev->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (enter && !modified) {
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget())) {
            ev->accept();
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(ev);
}
