#pragma once
// Placing a window, frame included, in the middle of an area of the screen.
#include <QRect>

class QWidget;

namespace platform {

// Places w, frame included, at the centre of area (device pixels).
void centreIn(QWidget* w, const QRect& area);

// The centre of the primary screen: where message boxes appear.
void centreOnScreen(QWidget* w);

// The centre of the work area.
void centreInWorkArea(QWidget* w);

}  // namespace platform
