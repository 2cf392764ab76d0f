#include "platform/windows.h"

#include "platform/desktop.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace platform {

void centreIn(QWidget* w, const QRect& area)
{
    const QMargins f = frameExtents(w);
    QScreen* s = QGuiApplication::primaryScreen();
    const double r = s ? s->devicePixelRatio() : 1.0;
    QRect outer(0, 0, static_cast<int>(std::lround(w->width() * r)) + f.left() + f.right(),
                static_cast<int>(std::lround(w->height() * r)) + f.top() + f.bottom());
    outer.moveCenter(area.center());
    placeFrame(w, outer.topLeft());
}

void centreOnScreen(QWidget* w) { centreIn(w, screenArea()); }

void centreInWorkArea(QWidget* w) { centreIn(w, workArea()); }

}  // namespace platform
