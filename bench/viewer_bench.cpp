// The viewer benchmark's runner: steps through pictures the way a user
// does and reports each step's time and the program's peak memory. Driven
// by viewer_bench.sh.
//
//   viewer_bench make <out.jpg> <width> <height> <seed> [profile.icc]
//       writes a test photo, with the colour profile embedded as a camera
//       does (APP2 "ICC_PROFILE" chunks)
//   viewer_bench steps <pause-ms> <picture>...
//       confined as the program is, shows the first picture, then presses
//       Enter on ">>" pause-ms after each picture has been painted, until
//       the last one is painted. For every step it prints
//       "step <seconds> <cpu-seconds> <peak-kb> <path>":
//       from the key press until the new picture has been painted, the
//       processor time of that, and the peak resident memory so far.
#include "pictures/imagecontrol.h"
#include "platform/base/helpers.h"
#include "platform/confine/confine.h"
#include "scan/Subdirectory_unit.h"
#include "viewer/picview_unit.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// The process's processor time, all threads: under a loaded machine it
// tells the work done apart from the waiting.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long peakKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The JPEG with the profile's APP2 chunks right after its start.
QByteArray withProfile(const QByteArray& jpeg, const QByteArray& icc)
{
    QByteArray out = jpeg.left(2);
    const int chunk = 65519;
    const int count = static_cast<int>((icc.size() + chunk - 1) / chunk);
    for (int i = 0; i < count; ++i) {
        const QByteArray data = icc.mid(static_cast<qsizetype>(i) * chunk, chunk);
        const auto len = static_cast<int>(2 + 12 + 2 + data.size());
        out.append('\xFF').append('\xE2').append(static_cast<char>(len >> 8)).append(static_cast<char>(len & 0xFF));
        out.append("ICC_PROFILE", 12).append(static_cast<char>(i + 1)).append(static_cast<char>(count)).append(data);
    }
    return out.append(jpeg.mid(2));
}

// Something like a photo: smooth colour with fine grain, so the file has the
// size and the decoder the work of a real one. The seed makes each different.
int make(const std::string& path, int w, int h, int seed, const std::string& profile)
{
    QImage img(w, h, QImage::Format_RGB32);
    std::minstd_rand rng(static_cast<unsigned>(seed) * 7919u + 1u);
    const int shift = seed * 37;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int n = static_cast<int>(rng() % 24);
            line[x] = qRgb((x * 255 / w + n + shift) & 255, (y * 255 / h + n) & 255,
                           ((x + y) / 16 + n + 2 * shift) & 255);
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!img.save(&buffer, "JPG", 90)) return 1;
    if (!profile.empty()) {
        std::ifstream in(profile, std::ios::binary);
        const std::string icc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (icc.empty()) {
            std::fprintf(stderr, "viewer_bench: cannot read the profile %s\n", profile.c_str());
            return 1;
        }
        jpeg = withProfile(jpeg, QByteArray::fromStdString(icc));
    }
    std::ofstream out(path, std::ios::binary);
    out.write(jpeg.constData(), jpeg.size());
    return out ? 0 : 1;
}

int steps(int pauseMs, const std::vector<std::string>& paths)
{
    // Stepped as in the program, which maps its pictures so and is
    // confined by the time it shows them.
    platform::mapLargeBlocks();
    platform::confineProcess();
    sd_Dateien = new TdynGrid("sd_Dateien");
    sd_Dateien->setcolcount(1);
    sd_Dateien->setrowcount(static_cast<int>(paths.size()));
    for (int i = 0; i < static_cast<int>(paths.size()); ++i) sd_Dateien->setcell(0, i, paths[static_cast<std::size_t>(i)]);

    Tpicview view;
    auto* pic = view.findChild<pictures::ImageControl*>("i_pic");
    QElapsedTimer clock;
    double cpu0 = 0;
    int awaited = 0;  // the entry whose paint ends the step
    bool failed = false;

    auto press = [&] {
        awaited = aktbild + 1;
        cpu0 = cpuSeconds();
        clock.start();
        QWidget* target = view.focusWidget() ? view.focusWidget() : &view;
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(target, &key);
        if (aktbild != awaited) {
            std::fprintf(stderr, "viewer_bench: Enter did not step to entry %d\n", awaited);
            failed = true;
            view.close();
        }
    };
    QObject::connect(pic, &pictures::ImageControl::painted, [&] {
        if (aktbild != awaited || failed) return;
        if (awaited > 0)
            std::printf("step %.6f %.6f %ld %s\n", static_cast<double>(clock.nsecsElapsed()) / 1e9,
                        cpuSeconds() - cpu0, peakKb(), paths[static_cast<std::size_t>(awaited)].c_str());
        std::fflush(stdout);
        if (awaited + 1 == static_cast<int>(paths.size())) {
            QTimer::singleShot(0, &view, &QWidget::close);
            return;
        }
        QTimer::singleShot(pauseMs, &view, press);
    });
    view.anzeigen(0);
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && (argc == 6 || argc == 7))
        return make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argc == 7 ? argv[6] : "");
    if (mode == "steps" && argc >= 4) return steps(std::atoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
    std::fprintf(stderr,
                 "usage: viewer_bench make <out.jpg> <w> <h> <seed> [profile.icc] | steps <pause-ms> <picture>...\n");
    return 2;
}
