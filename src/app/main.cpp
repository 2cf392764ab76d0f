#include "app/appicon.h"
#include "app/mainUnit.h"
#include "pictures/colour.h"
#include "platform/base/helpers.h"
#include "platform/base/ownfile.h"
#include "platform/confine/confine.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/screenprofile.h"
#include "platform/desktop/session.h"
#include "platform/ui/application.h"

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    // From here on nothing of the program is read from its file, which may
    // lie on a share that goes away.
    platform::runFromMemory();
    // After the copy: that maps its memory itself, and the code of this call
    // is then no longer read from the file.
    platform::mapLargeBlocks();
#ifdef LUMAROLL_PORTABLE
    // Run from the portable file's unpacked copy: the pictures are those
    // beside that file.
    if (const char* file = std::getenv("LUMAROLL_FILE")) {
        platform::setProgramFilePath(file);
        unsetenv("LUMAROLL_FILE");
    }
#endif
    const std::string qpa = platform::choosePlatform(platform::askSession());
    if (!qpa.empty()) setenv("QT_QPA_PLATFORM", qpa.c_str(), 1);

    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setWindowIcon(app::appIcon());
        // Read once: pictures loaded from now on are converted to it.
        pictures::colour::setScreenProfile(platform::x11::screenProfile());
        app::createWindows();
        // From the first folder read on, the program keeps only the rights
        // it needs; by then the display, fonts, plugins and the screen's
        // profile are loaded and the start window is on screen.
#ifndef __SANITIZE_ADDRESS__
        app::setBeforeScan([] { platform::confineProcess(); });
#else
        // Not with AddressSanitizer: its leak check at exit stops the
        // threads with ptrace, which the confinement denies.
#endif
        status = QApplication::exec();
    }
    // A helper stuck in a call that never returns (a share that stopped
    // answering) is left to the system: the usual exit would tear down what
    // it may still touch, and a leak check would stop it.
    platform::exitIfHelpersAlive(status);
    return status;
}
