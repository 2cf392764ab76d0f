/*
 * Reads the primary screen from Qt afresh on each call and turns its logical size into device
 * pixels, with fallback values while there is no screen.
 */
#include "platform/desktop/screen.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace platform {

namespace {

QScreen* primary() { return QGuiApplication::primaryScreen(); }

}  // namespace

double screenPixelRatio()
{
    QScreen* s = primary();
    return s ? s->devicePixelRatio() : 1.0;
}

int screenWidth()
{
    QScreen* s = primary();
    // A logical width of 1536 at a ratio of 1.25 gives 1920.
    return s ? static_cast<int>(std::lround(s->geometry().width() * s->devicePixelRatio())) : 0;
}

int screenHeight()
{
    QScreen* s = primary();
    return s ? static_cast<int>(std::lround(s->geometry().height() * s->devicePixelRatio())) : 0;
}

int screenDepth()
{
    QScreen* s = primary();
    return s ? s->depth() : 32;
}

}  // namespace platform
