/*
 * Centres a window by its outer frame: the client size is scaled to device pixels, the frame's
 * margins are added, and placeFrame moves the window there.
 */
#include "platform/desktop/windows.h"

#include "platform/desktop/desktop.h"
#include "platform/desktop/screen.h"

#include <QWidget>

#include <cmath>

namespace platform {

void centreIn(QWidget* w, const QRect& area)
{
    // Comes first: it creates the native window, which placeFrame needs on X11 for a hidden one.
    const QMargins f = frameExtents(w);
    const double r = screenPixelRatio();
    QRect outer(0, 0, static_cast<int>(std::lround(w->width() * r)) + f.left() + f.right(),
                static_cast<int>(std::lround(w->height() * r)) + f.top() + f.bottom());
    outer.moveCenter(area.center());
    // A window taller than the area keeps its title bar in it.
    if (outer.top() < area.top()) outer.moveTop(area.top());
    placeFrame(w, outer.topLeft(), f);
}

void centreOnScreen(QWidget* w) { centreIn(w, screenArea()); }

void centreInWorkArea(QWidget* w) { centreIn(w, workArea()); }

}  // namespace platform
