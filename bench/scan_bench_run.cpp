// Usage: scan_bench_run <folder> <out-file>
// (LUMAROLL_TESTS_IN_FLIGHT=N asks N open tests at once instead of the level policy's number.)
// Runs the program's scan of folder with its scan window on the offscreen
// platform, writes every picture found to out-file (one path a line) and
// prints the scan time in seconds, the wall-clock time the scan ended at (so
// that the caller can time the program from its start to the scan's end,
// without the writing here) and the counts.
#include "lists/filetype_unit.h"
#include "platform/ui/messages.h"
#include "scan/Subdirectory_unit.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <out-file>\n", argv[0]);
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string folder = argv[1];
    const std::string out = argv[2];
    QApplication app(argc, argv);
    // The closing report must not wait for a person.
    platform::setMessageHook([](platform::MessageKind, const std::string& text) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
    });

    subdirectory = new Tsubdirectory;
    subdirectory->init();
    // For trying other levels than the policy's.
    if (const char* n = std::getenv("LUMAROLL_TESTS_IN_FLIGHT")) subdirectory->setTestsInFlight(std::atoi(n));
    const auto t0 = std::chrono::steady_clock::now();
    subdirectory->Getfilepath(folder, filetypes, true);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double ended =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    std::ofstream f(out);
    int pictures = 0;
    for (int i = 0; i < sd_Dateien->getrowcount(); ++i) {
        const std::string p = sd_Dateien->getcell(0, i);
        if (p.empty()) continue;
        f << p << '\n';
        ++pictures;
    }
    std::printf("scan_seconds %.3f\nscan_ended %.6f\npictures %d\nfolders %d\n", secs, ended, pictures,
                sd_Verzeichnisse->getrowcount());
    delete subdirectory;
    return 0;
}
