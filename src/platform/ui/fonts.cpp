#include "platform/ui/fonts.h"

namespace platform {

QFont uiFont(int pixelHeight, bool bold)
{
    // Metrics close to the classic Windows dialog font, which the windows'
    // layouts are designed for.
    QFont f(QStringLiteral("Liberation Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixelHeight);
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

}  // namespace platform
