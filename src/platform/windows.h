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

// Styles mark the focused control only after the keyboard has moved the
// focus. For window, whose focused button Enter presses, they mark it from
// every show on, and the mark follows Tab and clicks.
void markFocusAlways(QWidget* window);

}  // namespace platform
