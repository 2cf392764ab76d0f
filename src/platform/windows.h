#pragma once
// Small helpers the windows share.
#include <QRect>

class QWidget;

namespace platform {

// Places w, frame included, at the centre of area (device pixels).
void centreIn(QWidget* w, const QRect& area);

// The centre of the primary screen: where message boxes appear.
void centreOnScreen(QWidget* w);

// The centre of the work area: where the start and scan windows appear.
void centreInWorkArea(QWidget* w);

}  // namespace platform
