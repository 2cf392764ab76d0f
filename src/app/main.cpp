#include "app/mainUnit.h"
#include "platform/appicon.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(platform::appIcon());
    createWindows();
    return QApplication::exec();
}
