#pragma once
// The program's icon: a landscape in a wooden picture frame, 32 x 32 pixels
// in 16 colours, drawn here pixel by pixel so nothing has to be shipped.
#include <QIcon>
#include <QImage>

namespace app {

inline constexpr int appIconSize = 32;

// An 8-bit indexed image with a colour table of 16 entries.
QImage appIconImage();

QIcon appIcon();

}  // namespace app
