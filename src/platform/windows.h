#pragma once
// Small helpers the windows share.
class QWidget;

namespace platform {

// Places w, frame included, at the centre of the primary screen.
void centreOnScreen(QWidget* w);

}  // namespace platform
