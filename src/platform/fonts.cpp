#include "platform/fonts.h"

namespace platform {

QFont uiFont(int pixelHeight, bool bold)
{
    // Metrics close to the classic Windows dialog font: the start window's
    // heading at 32 pixels is 350 pixels wide and fits its 362-pixel window.
    QFont f(QStringLiteral("Liberation Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixelHeight);
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

}  // namespace platform
