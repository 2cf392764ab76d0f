#include "viewer/picview_unit.h"

#include "platform/desktop/desktop.h"
#include "platform/desktop/screen.h"
#include "platform/ui/application.h"
#include "platform/ui/fonts.h"
#include "pictures/imagecontrol.h"
#include "platform/base/text.h"
#include "platform/ui/messages.h"
#include "platform/ui/qtext.h"
#include "forms/windowpolicy.h"
#include "scan/Subdirectory_unit.h"
#include "viewer/fitsize.h"
#include "viewer/placement.h"
#include "viewer/stepping.h"

#include "ui_picview.h"

#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

Tpicview* picview = nullptr;
int aktbild = 0;

namespace {

// The narrowest client area that still gives the three buttons their
// designed room (logical pixels).
constexpr int designedwidth = 389;

// Sizes of pictures are device pixels, so that a picture at natural size maps
// each of its pixels to one screen pixel on a scaled desktop too. Qt places
// widgets in logical pixels: we divide by the ratio there, and the buttons
// keep their logical (scaled) size.
int toLogical(int device) { return static_cast<int>(std::lround(device / platform::screenPixelRatio())); }

// The displayed size in device pixels, kept with the control because the
// logical size cannot give it back exactly at fractional ratios.
const char* const devicesizeproperty = "lumarollDeviceSize";

// A picture at its own size or doubled needs every one of its device
// pixels, from the first whole one the control covers: the control may take
// a logical pixel more than the rounding gives. A shrunk one fills the
// control.
void setDisplaySize(pictures::ImageControl* image, int w, int h, bool fills)
{
    image->setProperty(devicesizeproperty, QSize(w, h));
    const double r = platform::screenPixelRatio();
    image->setHeight(fills ? toLogical(h) : pictures::ImageControl::coveringLength(h, image->y(), r));
    image->setWidth(fills ? toLogical(w) : pictures::ImageControl::coveringLength(w, image->x(), r));
}

QSize displaySize(const pictures::ImageControl* image)
{
    const QVariant v = image->property(devicesizeproperty);
    if (v.isValid()) return v.toSize();
    const double r = platform::screenPixelRatio();
    return {static_cast<int>(std::lround(image->width() * r)),
            static_cast<int>(std::lround(image->height() * r))};
}

}  // namespace

Tpicview::Tpicview(QWidget* parent)
    : QWidget(parent), prepared(std::make_unique<Prepared>()), ui(std::make_unique<Ui::Tpicview>())
{
    setUp();
}

Tpicview::Tpicview(pictures::LookAhead::Hooks hooks, QWidget* parent)
    : QWidget(parent), prepared(std::make_unique<Prepared>(std::move(hooks))), ui(std::make_unique<Ui::Tpicview>())
{
    setUp();
}

void Tpicview::setUp()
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
    forms::markFocusAlways(this);

    // The buttons would take the arrow keys to move the focus among themselves.
    for (QWidget* b : {static_cast<QWidget*>(ui->prev), static_cast<QWidget*>(ui->next),
                       static_cast<QWidget*>(ui->Ende)})
        b->installEventFilter(this);

    // Placed by a frame the window manager had not told yet: once it does,
    // the frame's top goes to the work area's top.
    platform::whenFrameTold(this, [this] {
        if (isVisible()) placeTopCentre();
    });

    connect(ui->prev, &QPushButton::clicked, this, &Tpicview::prevClick);
    connect(ui->next, &QPushButton::clicked, this, &Tpicview::nextClick);
    connect(ui->Ende, &QPushButton::clicked, this, &Tpicview::EndeClick);

    setUpSteps();
}

Tpicview::~Tpicview() = default;

void Tpicview::fit2image(const std::string& path, pictures::ImageControl* image, int maxh, int maxw,
                         bool allowdouble)
{
    // The picture is had before the control is cleared: a step that waits
    // for it paints the picture before.
    const std::string ext = viewer::extensionOf(path);
    const std::optional<pictures::Kind> kind = viewer::kindOf(ext);
    std::optional<pictures::Picture> picture;
    if (!path.empty() && kind && !(picture = pictureFor(path, maxh, maxw))) return;
    image->clear();
    if (path.empty() || ext.empty()) return;
    if (!kind) {
        platform::warning("Bild liegt in nicht unterstütztem Format vor!");
        return;
    }
    if (!picture->loadError.empty()) {
        platform::warning(picture->loadError);
        return;
    }
    image->setPicture(picture->image, picture->decodeError);
    const viewer::FitSize fit = viewer::fitsize(picture->width, picture->height, maxh, maxw, allowdouble);
    image->setStretch(fit.stretch);
    const bool doubled = fit.stretch && fit.width == 2 * picture->width && fit.height == 2 * picture->height;
    image->setEnlargement(doubled ? 2 : 0);
    setDisplaySize(image, fit.width, fit.height, fit.stretch && !doubled);
}

void Tpicview::present(const std::string& path, QSize area)
{
    fit2image(path, ui->i_pic, area.height(), area.width(), true);

    // The whole picture stays visible below the buttons, and the window never
    // gets narrower than the buttons need; a narrower picture stays at the
    // left on the white background.
    const QSize shown = displaySize(ui->i_pic);
    const QSize before = size();
    setClientSize(std::max(designedwidth, ui->i_pic->width()), viewer::buttonRowPx + ui->i_pic->height());
    setWindowTitle(platform::titleText(path + " - dargestellt: " + platform::intToStr(shown.width()) + "*" +
                                       platform::intToStr(shown.height())));
    placeTopCentre();
    // Grown from its top left, where the compositor put it for a smaller
    // picture, it could reach past the screen: shown anew, it is placed anew.
    if (size() != before && platform::placedByCompositor()) platform::mapAgain(this);

    ui->next->setFocus();
    lookAheadWhenShown();
}

void Tpicview::showWaiting(QSize area)
{
    // Without a window manager nothing else on the screen can be clicked.
    // The window keeps its size until the picture gives it one; its title
    // names the file it waits for.
    ui->i_pic->clear();
    setWindowTitle(platform::titleText(sd_Dateien->getcell(0, aktbild)));
    placeTopCentre();
    ui->next->setFocus();
    platform::showModal(this, [&] {
        if (arrive(area, {}) == Got::Picture) present(sd_Dateien->getcell(0, aktbild), area);
    });
}

QSize Tpicview::fitArea()
{
    const platform::Frame frame = platform::frameOf(this);
    return viewer::fitAreaOn({platform::screenWidth(), platform::screenHeight()}, platform::workArea(),
                             frame.margins, frame.known,
                             pictures::ImageControl::deviceStart(ui->i_pic->y(), platform::screenPixelRatio()));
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
    const int outer = static_cast<int>(std::lround(width() * platform::screenPixelRatio())) + frame.left() + frame.right();
    // A window wider than the work area keeps its left where the centring puts it.
    platform::placeFrame(this, viewer::topCentreOf(platform::workArea(), outer), frame);
}

void Tpicview::EndeClick() { close(); }

void Tpicview::hideEvent(QHideEvent* ev)
{
    // Minimised, the viewer goes on; closed, nothing more will be shown, so
    // the worker ends at once.
    if (isVisible() || platform::mappingAgain(this)) {
        QWidget::hideEvent(ev);
        return;
    }
    prepared->due = false;
    prepared->fallback.stop();
    prepared->settle.stop();
    prepared->lookahead.stop();
    QWidget::hideEvent(ev);
}

QAbstractButton* Tpicview::pressedBy(const QKeyEvent& ev) const
{
    // Every picture viewer a user knows steps with these; a key that moved
    // the focus instead would leave Enter on "Ende".
    const Qt::KeyboardModifiers mods = ev.modifiers();
    switch (ev.key()) {
    case Qt::Key_Right:
    case Qt::Key_PageDown:
    case Qt::Key_Left:
    case Qt::Key_PageUp:
        if (mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return nullptr;
        return ev.key() == Qt::Key_Right || ev.key() == Qt::Key_PageDown ? ui->next : ui->prev;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A plain window does not click its focused button on Enter; we do.
        if (mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) return nullptr;
        return qobject_cast<QAbstractButton*>(focusWidget());
    default:
        return nullptr;
    }
}

bool Tpicview::stepsOn(const QKeyEvent& ev) const
{
    const QAbstractButton* b = pressedBy(ev);
    return b == ui->prev || b == ui->next;
}

bool Tpicview::eventFilter(QObject* watched, QEvent* ev)
{
    if (ev->type() == QEvent::KeyPress)
        if (QAbstractButton* b = pressedBy(*static_cast<QKeyEvent*>(ev))) {
            ev->accept();
            b->click();
            return true;
        }
    return QWidget::eventFilter(watched, ev);
}

void Tpicview::keyPressEvent(QKeyEvent* ev)
{
    if (QAbstractButton* b = pressedBy(*ev)) {
        ev->accept();
        b->click();
        return;
    }
    QWidget::keyPressEvent(ev);
}
