/*
 * Centres windows by their outer size in device pixels, frame included, and keeps the keyboard
 * focus mark switched on through an event filter.
 */
#include "platform/windows.h"

#include "platform/application.h"
#include "platform/desktop.h"

#include <QEvent>
#include <QWidget>

#include <cmath>

namespace platform {

namespace {

class FocusMarker : public QObject {
public:
    explicit FocusMarker(QWidget* window) : QObject(window)
    {
        window->setAttribute(Qt::WA_KeyboardFocusChange);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        // Showing a window clears the mark's switch; it is set again before
        // the first paint.
        if (ev->type() == QEvent::Show || ev->type() == QEvent::WindowActivate)
            static_cast<QWidget*>(obj)->setAttribute(Qt::WA_KeyboardFocusChange);
        return QObject::eventFilter(obj, ev);
    }
};

}  // namespace

// The marker is a child of window, which deletes it, so the pointer needn't be kept.
void markFocusAlways(QWidget* window) { new FocusMarker(window); }

void centreIn(QWidget* w, const QRect& area)
{
    const QMargins f = frameExtents(w);
    const double r = screenPixelRatio();
    // Widget sizes are in Qt's logical pixels, the frame is in device pixels: a width of 301 at
    // ratio 1.5 gives 452, and 456 with 2 pixels of frame on each side.
    QRect outer(0, 0, static_cast<int>(std::lround(w->width() * r)) + f.left() + f.right(),
                static_cast<int>(std::lround(w->height() * r)) + f.top() + f.bottom());
    outer.moveCenter(area.center());
    placeFrame(w, outer.topLeft(), f);
}

void centreOnScreen(QWidget* w) { centreIn(w, screenArea()); }

void centreInWorkArea(QWidget* w) { centreIn(w, workArea()); }

}  // namespace platform
