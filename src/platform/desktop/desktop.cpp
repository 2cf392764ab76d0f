#include "platform/desktop/desktop.h"

#include "platform/desktop/screen.h"
#include "platform/desktop/x11frame.h"
#include "platform/desktop/x11reply.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace platform {

namespace {

int scaled(int v, double r) { return static_cast<int>(std::lround(v * r)); }

QMargins scaled(const QMargins& m, double r)
{
    return {scaled(m.left(), r), scaled(m.top(), r), scaled(m.right(), r), scaled(m.bottom(), r)};
}

QPoint toLogical(QPoint device)
{
    const double r = screenPixelRatio();
    return {static_cast<int>(std::lround(device.x() / r)), static_cast<int>(std::lround(device.y() / r))};
}

// Holds a window's calls for a frame told; a child of the window, so it goes
// with it.
class FrameFollower : public QObject {
public:
    FrameFollower(QWidget* w, std::function<void()> f) : QObject(w), f_(std::move(f)) {}
    void told() { f_(); }

private:
    std::function<void()> f_;
};

void frameTold(unsigned long win)
{
    QWidget* w = QWidget::find(static_cast<WId>(win));
    if (!w) return;
    // Copied: a call may add or remove children.
    const QObjectList children = w->children();
    for (QObject* o : children)
        if (auto* f = dynamic_cast<FrameFollower*>(o)) f->told();
}

}  // namespace

Frame frameOf(QWidget* w)
{
    const WId id = w->winId();  // the window manager can only tell about a real window
    if (x11::active()) {
        static const bool following = (x11::onFrameTold(frameTold), true);
        (void)following;
        return x11::frameOf(id);
    }
    // Elsewhere Qt knows the frame once the window exists.
    const QMargins m = w->windowHandle()->frameMargins();
    const double r = screenPixelRatio();
    // A frame a Wayland compositor draws is never told; its title bar grows
    // with the output's scale.
    if (m.isNull() && placedByCompositor())
        return {scaled(assumedFrame, r), false};
    return {scaled(m, r), true};
}

void whenFrameTold(QWidget* w, std::function<void()> f) { new FrameFollower(w, std::move(f)); }

namespace {

template <class Area>
QRect deviceArea(Area area)
{
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return {};
    const QRect a = (s->*area)();
    const double r = s->devicePixelRatio();
    return {scaled(a.x(), r), scaled(a.y(), r), scaled(a.width(), r), scaled(a.height(), r)};
}

}  // namespace

QRect screenArea() { return deviceArea(&QScreen::geometry); }

QRect workArea() { return deviceArea(&QScreen::availableGeometry); }

bool placedByCompositor() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

void placeFrame(QWidget* w, QPoint frameTopLeft, const QMargins& f)
{
    if (x11::active()) {
        // Qt gives the window manager the client area's position (static
        // gravity) and learns the frame only once the window is mapped; we
        // know the frame already, so we place the client area beside it.
        const QPoint client = toLogical(frameTopLeft + QPoint(f.left(), f.top()));
        // move() adds the frame as far as Qt knows it: take that back out.
        w->move(client - (w->geometry().topLeft() - w->pos()));
        // A hidden window's platform window follows only when shown; set it
        // now, so that it is shown where the client area belongs.
        if (!w->isVisible()) w->windowHandle()->setGeometry(w->geometry());
        return;
    }
    const QPoint p = toLogical(frameTopLeft);
    // Through the platform window the frame position is taken as it is, also
    // when part of the window lies off the screen.
    if (w->isVisible())
        w->windowHandle()->setFramePosition(p);
    else
        w->move(p);
}

}  // namespace platform
