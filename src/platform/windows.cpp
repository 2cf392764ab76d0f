#include "platform/windows.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace platform {

void centreOnScreen(QWidget* w)
{
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return;
    QRect r = w->frameGeometry();
    r.moveCenter(s->geometry().center());
    w->move(r.topLeft());
}

}  // namespace platform
