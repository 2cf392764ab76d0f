#include "app/mainUnit.h"
#include "pictures/colour.h"
#include "platform/appicon.h"
#include "platform/desktop.h"
#include "platform/screenprofile.h"

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    const std::string qpa =
        platform::preferredPlatform(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                    std::getenv("QT_QPA_PLATFORM"));
    if (!qpa.empty()) setenv("QT_QPA_PLATFORM", qpa.c_str(), 1);

    QApplication app(argc, argv);
    QApplication::setWindowIcon(platform::appIcon());
    // Read once: pictures loaded from now on are converted to it.
    pictures::colour::setScreenProfile(platform::x11::screenProfile());
    createWindows();
    return QApplication::exec();
}
