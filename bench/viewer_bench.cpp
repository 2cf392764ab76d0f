// The viewer benchmark's runner: shows one picture the way the program does
// and reports how long it took from anzeigen to the picture painted, and the
// peak memory while it is shown. Driven by viewer_bench.sh.
//
//   viewer_bench make <out.jpg> <width> <height>   writes a test photo
//   viewer_bench show <picture> <runs>
#include "pictures/imagecontrol.h"
#include "scan/Subdirectory_unit.h"
#include "viewer/picview_unit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

// The process's processor time: under a loaded machine it tells the work
// done apart from the waiting.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

long statusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

// Something like a photo: smooth colour with fine grain, so the file has the
// size and the decoder the work of a real one.
int make(const std::string& path, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    std::minstd_rand rng(42);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int n = static_cast<int>(rng() % 24);
            line[x] = qRgb((x * 255 / w + n) & 255, (y * 255 / h + n) & 255, ((x + y) / 16 + n) & 255);
        }
    }
    return img.save(QString::fromStdString(path), "JPG", 90) ? 0 : 1;
}

// Seconds from anzeigen(0) until the image control has painted its picture.
double showOnce(const std::string& path, QSize* decoded, long long* bytes, double* cpu)
{
    sd_Dateien->reset();
    sd_Dateien->setcell(0, 0, path);
    Tpicview view;
    auto* pic = view.findChild<pictures::ImageControl*>("i_pic");
    QElapsedTimer clock;
    double seconds = -1;
    double cpu0 = 0;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The picture is decoded in the paint that draws it; this runs after.
        if (!view.isVisible() || pic->image().isNull()) return;
        seconds = clock.nsecsElapsed() / 1e9;
        *cpu = cpuSeconds() - cpu0;
        *decoded = pic->image().size();
        *bytes = pic->image().sizeInBytes();
        std::printf("rss_shown_kb %ld\n", statusKb("VmRSS"));
        poll.stop();
        view.close();
    });
    poll.start();
    cpu0 = cpuSeconds();
    clock.start();
    view.anzeigen(0);
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 5) return make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode != "show" || argc != 4) {
        std::fprintf(stderr, "usage: viewer_bench make <out.jpg> <w> <h> | show <picture> <runs>\n");
        return 2;
    }
    sd_Dateien = new TdynGrid("sd_Dateien");
    sd_Dateien->setcolcount(1);

    // A first small picture loads fonts and the window machinery, so the
    // memory that follows is the picture's.
    const std::string small = std::string(argv[2]) + ".small.jpg";
    make(small, 64, 48);
    QSize size;
    long long bytes = 0;
    double cpu = 0;
    showOnce(small, &size, &bytes, &cpu);
    std::remove(small.c_str());
    std::printf("peak_rss_before_kb %ld\n", statusKb("VmHWM"));

    const int runs = std::atoi(argv[3]);
    for (int i = 0; i < runs; ++i) {
        const double s = showOnce(argv[2], &size, &bytes, &cpu);
        if (s < 0) return 1;
        std::printf("show_seconds %.6f\n", s);
        std::printf("show_cpu_seconds %.6f\n", cpu);
        if (i == 0) std::printf("peak_rss_shown_kb %ld\n", statusKb("VmHWM"));
    }
    std::printf("decoded %d x %d bytes %lld\n", size.width(), size.height(), bytes);
    return 0;
}
