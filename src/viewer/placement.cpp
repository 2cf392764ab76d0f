#include "viewer/placement.h"

#include <algorithm>
#include <cmath>

namespace viewer {

namespace {

constexpr int screenMarginPx = 50;

}  // namespace

QSize fitAreaOn(QSize screen, const QRect& workArea, const QMargins& frame, bool frameKnown, int buttonRow)
{
    // A known frame may hang over the sides as it always has; a guessed one
    // must not, since the window manager may frame more than it tells.
    const int sides = frameKnown ? 0 : frame.left() + frame.right();
    const int width = std::min(screen.width(), workArea.width()) - sides;
    const int height = std::min(screen.height() - screenMarginPx,
                                workArea.height() - frame.top() - frame.bottom() - buttonRow);
    return {width, height};
}

QPoint topCentreOf(const QRect& workArea, int outerWidth)
{
    // The default rounding mode takes halves to the even neighbour.
    const double left = std::nearbyint(workArea.width() / 2.0 - outerWidth / 2.0);
    return {workArea.left() + static_cast<int>(left), workArea.top()};
}

}  // namespace viewer
