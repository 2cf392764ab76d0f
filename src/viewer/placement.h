#pragma once
// The viewer's room on the desktop, in device pixels: how large a picture
// may be shown, and where the window's frame goes.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace viewer {

// The row of buttons above the picture.
inline constexpr int buttonRowPx = 25;

// The largest display size of a picture: as wide as the screen and the work
// area allow, and as high as the screen less 50 pixels, but no higher than
// the work area leaves for the picture below the frame's top, above its
// bottom and below the row of buttons (buttonRow device pixels: the
// picture begins at the first whole device row below the 25 logical ones).
// A frame only assumed (not told by the window manager) is also kept off
// the screen's sides.
QSize fitAreaOn(QSize screen, const QRect& workArea, const QMargins& frame, bool frameKnown = true,
                int buttonRow = buttonRowPx);

// The frame's top left for a window outerWidth wide at the top of the work
// area, centred in it; the half pixel is rounded to the even neighbour.
QPoint topCentreOf(const QRect& workArea, int outerWidth);

}  // namespace viewer
