#include "viewer/picview_unit.h"

#include "platform/desktop/desktop.h"
#include "platform/desktop/screen.h"
#include "platform/ui/application.h"
#include "platform/ui/fonts.h"
#include "pictures/imagecontrol.h"
#include "pictures/lookahead.h"
#include "pictures/stamps.h"
#include "platform/base/text.h"
#include "platform/ui/messages.h"
#include "platform/ui/qtext.h"
#include "forms/windowpolicy.h"
#include "scan/Subdirectory_unit.h"
#include "viewer/fitsize.h"
#include "viewer/placement.h"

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

// The picture kind an extension names (trimmed and upper-cased); nothing
// for another one.
std::optional<pictures::Kind> kindOf(const std::string& ext)
{
    if (ext == ".BMP") return pictures::Kind::Bmp;
    if (ext == ".JPG" || ext == ".JPEG") return pictures::Kind::Jpeg;
    return std::nullopt;
}

std::string extensionOf(const std::string& path)
{
    const std::size_t dot = platform::lastIndexOf(path, '.');
    return dot == std::string::npos ? std::string() : platform::asciiUpper(platform::trim(path.substr(dot)));
}

// A shrunk picture is kept at the size its control covers in device
// pixels, so it is drawn pixel for pixel: its display size, give or take a
// pixel of rounding to logical pixels on a scaled desktop. One shown at its
// own size or doubled is kept at its own size.
QSize keptSize(QSize upright, int maxh, int maxw, double ratio)
{
    if (upright.width() <= maxw && upright.height() <= maxh) return upright;
    const viewer::FitSize fit = viewer::fitsize(upright.width(), upright.height(), maxh, maxw, false);
    auto covered = [ratio](int device) { return static_cast<int>(std::lround(std::lround(device / ratio) * ratio)); };
    return {covered(fit.width), covered(fit.height)};
}

// Everything the sizing needs is taken here, on the GUI thread.
pictures::Job jobFor(const std::string& path, pictures::Kind kind, int maxh, int maxw)
{
    pictures::Job job;
    job.key.path = path;
    job.key.kind = kind;
    job.key.area = QSize(maxw, maxh);
    job.key.pixelRatio = platform::screenPixelRatio();
    job.key.fewColours = platform::screenDepth() <= 8;
    job.sizing = [maxh, maxw, ratio = job.key.pixelRatio](QSize upright) {
        return keptSize(upright, maxh, maxw, ratio);
    };
    return job;
}

// How long the look-ahead waits for the first paint of a picture before it
// starts anyway (a control of size 0 is never painted).
constexpr int lookaheadfallback = 300;

// How long a step waits for a kept picture's file to tell whether it
// changed; a share that does not answer by then gets the picture as kept.
constexpr std::chrono::milliseconds stampBound{200};

// How long the read of the first picture may wait in one file-system call
// before the viewer comes without it, so that "Ende" and the close box are
// there: a local disk and a share at hand answer far sooner, a share that
// stopped answering never. Short, as the scan may have waited for the
// share for a fifth of a second before.
constexpr std::chrono::milliseconds firstCallBound{50};

// How often a step that waits for its picture dispatches the window's events.
constexpr std::chrono::milliseconds stepSlice{10};

QSize displaySize(const pictures::ImageControl* image)
{
    const QVariant v = image->property(devicesizeproperty);
    if (v.isValid()) return v.toSize();
    const double r = platform::screenPixelRatio();
    return {static_cast<int>(std::lround(image->width() * r)),
            static_cast<int>(std::lround(image->height() * r))};
}

}  // namespace

// The picture on display and the one just left, the look-ahead, which
// also reads the pictures the steps need, and the stamps asked off the
// window thread. Only pictures that loaded are kept: a failed read is
// tried again at the next step to it.
struct Tpicview::Prepared {
    Prepared() = default;
    explicit Prepared(pictures::LookAhead::Hooks hooks) : lookahead(std::move(hooks)) {}

    pictures::LookAhead lookahead;
    pictures::StampQuestions stamps;
    std::optional<pictures::Picture> shown;
    std::optional<pictures::Picture> left;
    // What the step in hand got, for fit2image.
    std::optional<pictures::Picture> pending;
    QTimer fallback;
    bool due = false;
    // A step waits for its picture: nothing else is started meanwhile.
    bool stepping = false;

    // The kept picture of target's file for target's display, whatever its stamp.
    const pictures::Picture* kept(const pictures::Key& target) const
    {
        for (const std::optional<pictures::Picture>* p : {&shown, &left})
            if (*p && pictures::sameTarget((*p)->key, target)) return &**p;
        return nullptr;
    }

    // Whether a picture of key's file for key's display is kept, whatever
    // its stamp: the step to it checks the stamp and needs no look-ahead.
    bool holds(const pictures::Key& key) const
    {
        return (shown && pictures::sameTarget(shown->key, key)) || (left && pictures::sameTarget(left->key, key));
    }
};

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

    prepared->fallback.setSingleShot(true);
    prepared->fallback.setInterval(lookaheadfallback);
    connect(&prepared->fallback, &QTimer::timeout, this, &Tpicview::pictureShown);
    // Queued: the look-ahead starts after the paint, not inside it.
    connect(ui->i_pic, &pictures::ImageControl::painted, this, &Tpicview::pictureShown, Qt::QueuedConnection);
}

Tpicview::~Tpicview() = default;

Tpicview::Got Tpicview::prepare(const std::string& path, int maxh, int maxw, Bound within)
{
    Prepared& p = *prepared;
    p.pending.reset();
    const std::optional<pictures::Kind> kind = kindOf(extensionOf(path));
    if (path.empty() || !kind) return Got::Picture;
    p.pending = obtain(jobFor(path, *kind, maxh, maxw), within);
    if (p.pending) return Got::Picture;
    return within && !platform::modalsCloseAtOnce() ? Got::Late : Got::Ended;
}

void Tpicview::fit2image(const std::string& path, pictures::ImageControl* image, int maxh, int maxw,
                         bool allowdouble)
{
    // The picture is had before the control is cleared: a step that waits
    // for it paints the picture before.
    const std::string ext = extensionOf(path);
    const std::optional<pictures::Kind> kind = kindOf(ext);
    if (!path.empty() && kind) {
        const pictures::Key target = jobFor(path, *kind, maxh, maxw).key;
        if (!(prepared->pending && pictures::sameTarget(prepared->pending->key, target)) &&
            prepare(path, maxh, maxw) != Got::Picture)
            return;
    }
    image->clear();
    if (path.empty() || ext.empty()) return;
    if (!kind) {
        platform::warning("Bild liegt in nicht unterstütztem Format vor!");
        return;
    }
    const pictures::Picture picture = std::move(*prepared->pending);
    prepared->pending.reset();
    if (!picture.loadError.empty()) {
        platform::warning(picture.loadError);
        return;
    }
    image->setPicture(picture.image, picture.decodeError);
    const viewer::FitSize fit = viewer::fitsize(picture.width, picture.height, maxh, maxw, allowdouble);
    image->setStretch(fit.stretch);
    const bool doubled = fit.stretch && fit.width == 2 * picture.width && fit.height == 2 * picture.height;
    image->setEnlargement(doubled ? 2 : 0);
    setDisplaySize(image, fit.width, fit.height, fit.stretch && !doubled);
}

std::optional<pictures::Picture> Tpicview::obtain(const pictures::Job& job, Bound within)
{
    Prepared& p = *prepared;
    const pictures::Key& target = job.key;
    p.stepping = true;
    const struct Stepped {
        bool& flag;
        ~Stepped() { flag = false; }
    } stepped{p.stepping};

    // Kept and looked-ahead pictures are shown unless their file changed;
    // a file that does not tell in time is taken as unchanged.
    std::optional<std::optional<pictures::FileStamp>> now;
    auto current = [&](const pictures::Picture& picture) {
        if (!now) now = p.stamps.ask(target.path, stampBound);
        if (!*now) return true;
        pictures::Key wanted = target;
        wanted.stamp = **now;
        return pictures::mayUse(picture.key, wanted);
    };
    std::optional<pictures::Picture> got;
    if (const pictures::Picture* kept = p.kept(target); kept && current(*kept)) got = *kept;
    if (!got) {
        std::optional<pictures::Picture> ahead = p.lookahead.takeDone(target);
        if (ahead && ahead->loadError.empty() && current(*ahead)) got = std::move(ahead);
    }
    if (!got) got = read(job, within);
    if (!got) return std::nullopt;
    // The picture on display so far becomes the one just left.
    if (!p.shown || !pictures::sameTarget(p.shown->key, target)) p.left = std::move(p.shown);
    p.shown.reset();
    if (got->loadError.empty()) p.shown = got;
    return got;
}

std::optional<pictures::Picture> Tpicview::read(const pictures::Job& job, Bound within)
{
    Prepared& p = *prepared;
    const bool wasVisible = isVisible();
    std::optional<platform::HeldInput> held;
    bool retried = false;
    p.lookahead.request(job);
    for (;;) {
        switch (p.lookahead.wait(job.key, stepSlice)) {
        case pictures::LookAhead::Work::Done:
            if (std::optional<pictures::Picture> got = p.lookahead.takeDone(job.key)) return got;
            break;
        case pictures::LookAhead::Work::None:
            // Its work ended with nothing (cancelled as it was asked for again).
            if (!retried) {
                retried = true;
                p.lookahead.request(job);
                break;
            }
            // No thread to be had: read here, as without a look-ahead.
            return pictures::load(job);
        case pictures::LookAhead::Work::InWork:
            if (!held) held.emplace(ui->Ende);
            held->dispatch();
            // "Ende" or a close box: the program ends, whatever the share does.
            if (platform::modalsCloseAtOnce() || (wasVisible && !isVisible())) {
                p.lookahead.stop();
                return std::nullopt;
            }
            // The share does not answer: the worker waits on, for the next wait.
            if (within && p.lookahead.inFileCall(job.key) >= *within) return std::nullopt;
            break;
        }
    }
}

void Tpicview::lookAheadWhenShown()
{
    prepared->due = true;
    prepared->fallback.start();
}

void Tpicview::pictureShown()
{
    Prepared& p = *prepared;
    if (!p.due || p.stepping) return;
    p.due = false;
    p.fallback.stop();
    if (!isVisible() || !sd_Dateien || aktbild + 1 >= sd_Dateien->getrowcount()) return;
    const std::string path = sd_Dateien->getcell(0, aktbild + 1);
    const std::optional<pictures::Kind> kind = kindOf(extensionOf(path));
    if (path.empty() || !kind) return;
    const QSize area = fitArea();
    const pictures::Job job = jobFor(path, *kind, area.height(), area.width());
    if (!p.holds(job.key)) p.lookahead.request(job);
}

void Tpicview::anzeigen(int n)
{
    if (!sd_Dateien) return;
    const std::string path = sd_Dateien->getcell(0, n);
    const QSize area = fitArea();
    // Nothing changes until the picture is had; a step given up because
    // the program ends changes nothing at all. A viewer not on the screen
    // yet waits only so long for a share that does not answer: it is sized
    // to the picture, so it comes with it when it can.
    switch (prepare(path, area.height(), area.width(), isVisible() ? Bound{} : Bound{firstCallBound})) {
    case Got::Ended: return;
    case Got::Late: showWaiting(n, path, area); return;
    case Got::Picture: break;
    }
    aktbild = n;
    ui->i_pic->clear();
    if (path.empty()) return;
    present(path, area);
    if (isVisible()) return;
    // The focus set while hidden is where the window's focus goes when shown.
    platform::showModal(this);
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

void Tpicview::showWaiting(int n, const std::string& path, QSize area)
{
    // Without a window manager nothing else on the screen can be clicked.
    // The window keeps its size until the picture gives it one; its title
    // names the file it waits for.
    ui->i_pic->clear();
    setWindowTitle(platform::titleText(path));
    placeTopCentre();
    ui->next->setFocus();
    platform::showModal(this, [&] {
        if (prepare(path, area.height(), area.width()) != Got::Picture) return;
        aktbild = n;
        present(path, area);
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

void Tpicview::prevClick()
{
    if (aktbild > 0) anzeigen(aktbild - 1);
}

void Tpicview::nextClick()
{
    if (aktbild < sd_Dateien->getrowcount() - 1) anzeigen(aktbild + 1);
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
    prepared->lookahead.stop();
    QWidget::hideEvent(ev);
}

bool Tpicview::stepKey(QKeyEvent* ev)
{
    // Every picture viewer a user knows steps with these; a key that moved
    // the focus instead would leave Enter on "Ende".
    if (ev->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (ev->key()) {
    case Qt::Key_Right:
    case Qt::Key_PageDown: ui->next->click(); break;
    case Qt::Key_Left:
    case Qt::Key_PageUp: ui->prev->click(); break;
    default: return false;
    }
    ev->accept();
    return true;
}

bool Tpicview::eventFilter(QObject* watched, QEvent* ev)
{
    if (ev->type() == QEvent::KeyPress && stepKey(static_cast<QKeyEvent*>(ev))) return true;
    return QWidget::eventFilter(watched, ev);
}

void Tpicview::keyPressEvent(QKeyEvent* ev)
{
    if (stepKey(ev)) return;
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
