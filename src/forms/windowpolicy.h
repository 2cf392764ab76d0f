#pragma once
// How the program's windows behave beyond their layouts.
class QWidget;

namespace forms {

// Places window, frame included, at the centre of the work area on its first
// show, before it appears on the screen; later shows leave it where it is.
void centreOnFirstShow(QWidget* window);

// Styles mark the focused control only after the keyboard has moved the
// focus. For window, whose focused button Enter presses, they mark it from
// every show on, and the mark follows Tab and clicks.
void markFocusAlways(QWidget* window);

}  // namespace forms
