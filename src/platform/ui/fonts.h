#pragma once
// The windows' fonts: one sans-serif family at exact pixel heights, so that
// every text fits the designed control sizes on any desktop.
#include <QFont>

namespace platform {

QFont uiFont(int pixelHeight, bool bold = false);

}  // namespace platform
