// What "<<" and ">>" do (and the keys that press them): the step to an
// entry, where its picture comes from, and what the window shows while
// the keys run ahead of the pictures.
//
// Every press counts: aktbild moves at once, also while a step waits for
// its picture, and the step ends on the picture of the entry the presses
// have reached, as one step after the other would. A picture the presses
// passed is shown on the way only if it is ready before the press after it
// and loaded well; one that failed is passed over, its box too. The
// look-ahead prepares the entries ahead in the direction of travel, as
// many at once as the pace of the keys needs.
#include "viewer/stepping.h"

#include "platform/base/text.h"
#include "platform/ui/application.h"
#include "platform/desktop/screen.h"
#include "scan/Subdirectory_unit.h"
#include "viewer/fitsize.h"

#include "ui_picview.h"

#include <algorithm>
#include <cmath>

namespace viewer {

std::string extensionOf(const std::string& path)
{
    const std::size_t dot = platform::lastIndexOf(path, '.');
    return dot == std::string::npos ? std::string() : platform::asciiUpper(platform::trim(path.substr(dot)));
}

std::optional<pictures::Kind> kindOf(const std::string& ext)
{
    if (ext == ".BMP") return pictures::Kind::Bmp;
    if (ext == ".JPG" || ext == ".JPEG") return pictures::Kind::Jpeg;
    return std::nullopt;
}

}  // namespace viewer

namespace {

using Clock = std::chrono::steady_clock;

// A shrunk picture is kept at the size its control covers in device
// pixels, so it is drawn pixel for pixel: its display size, give or take a
// pixel of rounding to logical pixels on a scaled desktop. One shown at its
// own size or doubled is kept at its own size.
QSize keptSize(QSize upright, int maxh, int maxw, double ratio)
{
    if (upright.width() <= maxw && upright.height() <= maxh) return upright;
    const viewer::FitSize fit = viewer::fitsize(upright.width(), upright.height(), maxh, maxw, false);
    auto covered = [ratio](int device) { return static_cast<int>(std::lround(std::lround(device / ratio) * ratio)); };
    return {covered(fit.width), covered(fit.height)};
}

// Everything the sizing needs is taken here, on the GUI thread.
pictures::Job jobFor(const std::string& path, pictures::Kind kind, QSize area)
{
    pictures::Job job;
    job.key.path = path;
    job.key.kind = kind;
    job.key.area = area;
    job.key.pixelRatio = platform::screenPixelRatio();
    job.key.fewColours = platform::screenDepth() <= 8;
    job.sizing = [maxh = area.height(), maxw = area.width(), ratio = job.key.pixelRatio](QSize upright) {
        return keptSize(upright, maxh, maxw, ratio);
    };
    return job;
}

// The job for entry n, if its file is a picture.
std::optional<pictures::Job> jobOf(int n, QSize area)
{
    const std::string path = sd_Dateien->getcell(0, n);
    const std::optional<pictures::Kind> kind = viewer::kindOf(viewer::extensionOf(path));
    if (path.empty() || !kind) return std::nullopt;
    return jobFor(path, *kind, area);
}

// How long the look-ahead waits for the first paint of a picture before it
// starts anyway (a control of size 0 is never painted).
constexpr int lookaheadfallback = 300;

// How long a step waits for a kept picture's file to tell whether it
// changed; a share that does not answer by then gets the picture as kept.
constexpr std::chrono::milliseconds stampBound{200};

// How long the read of the first picture may wait in one file-system call
// before the viewer comes without it, so that "Ende" and the close box are
// there: a local disk and a share at hand answer far sooner, a share that
// stopped answering never. Short, as the scan may have waited for the
// share for a fifth of a second before.
constexpr std::chrono::milliseconds firstCallBound{50};

// How often a step that waits for its picture dispatches the window's events.
constexpr std::chrono::milliseconds stepSlice{10};

// The pictures prepared ahead take at most this much memory, at the size
// of the area they are fitted to.
constexpr std::int64_t aheadBytes = std::int64_t{256} << 20;

}  // namespace

void Tpicview::setUpSteps()
{
    Prepared& p = *prepared;
    p.fallback.setSingleShot(true);
    p.fallback.setInterval(lookaheadfallback);
    connect(&p.fallback, &QTimer::timeout, this, &Tpicview::pictureShown);
    // Queued: the look-ahead starts after the paint, not inside it.
    connect(ui->i_pic, &pictures::ImageControl::painted, this, &Tpicview::pictureShown, Qt::QueuedConnection);
    p.settle.setSingleShot(true);
    connect(&p.settle, &QTimer::timeout, this, [this] {
        if (!prepared->stepping && isVisible() && sd_Dateien) steer(aktbild, fitArea(), false);
    });
}

// A closed viewer takes no steps: input held while a step waited may
// still be delivered after "Ende", and would show it again.
void Tpicview::prevClick()
{
    if (isVisible() && aktbild > 0) anzeigen(aktbild - 1);
}

void Tpicview::nextClick()
{
    if (isVisible() && aktbild < sd_Dateien->getrowcount() - 1) anzeigen(aktbild + 1);
}

void Tpicview::anzeigen(int n)
{
    if (!sd_Dateien) return;
    Prepared& p = *prepared;
    const Clock::time_point now = Clock::now();
    if (n != aktbild) p.direction = n > aktbild ? 1 : -1;
    p.interval = p.lastStep == Clock::time_point() ? Clock::duration::max() : now - p.lastStep;
    p.lastStep = now;
    aktbild = n;
    // The step that waits goes on to n.
    if (p.stepping) return;

    const std::string path = sd_Dateien->getcell(0, n);
    if (path.empty()) {
        ui->i_pic->clear();
        return;
    }
    const QSize area = fitArea();
    // Nothing changes until the picture is had; a step given up because
    // the program ends changes nothing more. A viewer not on the screen
    // yet waits only so long for a share that does not answer: it is sized
    // to the picture, so it comes with it when it can.
    switch (arrive(area, isVisible() ? Bound{} : Bound{firstCallBound})) {
    case Got::Ended: return;
    case Got::Late: showWaiting(area); return;
    case Got::Picture: break;
    }
    present(sd_Dateien->getcell(0, aktbild), area);
    if (isVisible()) return;
    // The focus set while hidden is where the window's focus goes when shown.
    platform::showModal(this);
}

Tpicview::Got Tpicview::arrive(QSize area, Bound within)
{
    Prepared& p = *prepared;
    p.stepping = true;
    const struct Stepped {
        bool& flag;
        ~Stepped() { flag = false; }
    } stepped{p.stepping};
    const bool wasVisible = isVisible();
    std::optional<platform::HeldInput> held;
    int asked = -1;  // the entry whose picture the look-ahead reads for this step
    bool retried = false;
    for (;;) {
        const int n = aktbild;
        const std::optional<pictures::Job> job = jobOf(n, area);
        // fit2image tells what is wrong with it.
        if (!job) {
            p.pending.reset();
            return Got::Picture;
        }
        if (std::optional<pictures::Picture> got = ready(*job, asked == n)) {
            nowShowing(n, std::move(*got));
            return Got::Picture;
        }
        if (asked != n) {
            steer(n, area, true);
            asked = n;
            retried = false;
        }
        switch (p.lookahead.wait(job->key, stepSlice)) {
        case pictures::LookAhead::Work::Done: continue;
        case pictures::LookAhead::Work::None:
            // Its work ended with nothing (cancelled as it was asked for again).
            if (!retried) {
                retried = true;
                steer(n, area, true);
                continue;
            }
            // No thread to be had: read here, as without a look-ahead.
            nowShowing(n, pictures::load(*job));
            return Got::Picture;
        case pictures::LookAhead::Work::InWork: break;
        }
        if (!held) held.emplace(ui->Ende, std::vector<QWidget*>{ui->prev, ui->next},
                                [this](const QKeyEvent& ev) { return stepsOn(ev); });
        held->dispatch();
        // "Ende" or a close box: the program ends, whatever the share does.
        if (platform::modalsCloseAtOnce() || (wasVisible && !isVisible())) {
            p.lookahead.stop();
            return Got::Ended;
        }
        // The share does not answer: the helper waits on, for the next wait.
        if (within && p.lookahead.inFileCall(job->key) >= *within) return Got::Late;
        if (aktbild == n) showPassed(n, area);
    }
}

std::optional<pictures::Picture> Tpicview::ready(const pictures::Job& job, bool ownRead)
{
    Prepared& p = *prepared;
    const pictures::Key& target = job.key;
    // Kept and looked-ahead pictures are shown unless their file changed;
    // a file that does not tell in time is taken as unchanged.
    std::optional<std::optional<pictures::FileStamp>> now;
    auto current = [&](const pictures::Picture& picture) {
        if (!now) now = p.stamps.ask(target.path, stampBound);
        if (!*now) return true;
        pictures::Key wanted = target;
        wanted.stamp = **now;
        return pictures::mayUse(picture.key, wanted);
    };
    // The step reads for itself once the kept pictures would not do, and
    // what that read gives is its answer, whatever it says.
    if (const pictures::Picture* kept = ownRead ? nullptr : p.kept(target); kept && current(*kept)) return *kept;
    std::optional<pictures::Picture> ahead = p.lookahead.takeDone(target);
    if (!ahead || ownRead) return ahead;
    if (ahead->loadError.empty() && current(*ahead)) return ahead;
    return std::nullopt;
}

void Tpicview::showPassed(int n, QSize area)
{
    Prepared& p = *prepared;
    if (p.onDisplay < 0 || p.onDisplay == n) return;
    const int back = n > p.onDisplay ? -1 : 1;
    for (int m = n + back; m != p.onDisplay; m += back) {
        const std::optional<pictures::Job> job = jobOf(m, area);
        if (!job) continue;
        std::optional<pictures::Picture> got = ready(*job, false);
        if (!got || !got->decodeError.empty()) continue;
        nowShowing(m, std::move(*got));
        present(job->key.path, area);
        return;
    }
}

void Tpicview::nowShowing(int n, pictures::Picture got)
{
    Prepared& p = *prepared;
    if (!p.shown || !pictures::sameTarget(p.shown->key, got.key)) p.left = std::move(p.shown);
    p.shown.reset();
    if (got.loadError.empty()) p.shown = got;
    p.onDisplay = n;
    p.pending = std::move(got);
}

std::optional<pictures::Picture> Tpicview::pictureFor(const std::string& path, int maxh, int maxw)
{
    Prepared& p = *prepared;
    if (!p.pending || p.pending->key.path != path || p.pending->key.area != QSize(maxw, maxh)) return std::nullopt;
    std::optional<pictures::Picture> got = std::move(p.pending);
    p.pending.reset();
    return got;
}

void Tpicview::steer(int n, QSize area, bool forTheStep)
{
    Prepared& p = *prepared;
    const int rows = sd_Dateien->getrowcount();
    // Ahead as many as the keys pass while one picture is made, and one
    // more; only the next while they are slower than that.
    const Clock::duration work = p.lookahead.workTime();
    const Clock::duration pace = std::max(p.interval, Clock::now() - p.lastStep);
    int depth = 1;
    if (work > Clock::duration::zero() && pace < work)
        depth = 1 + static_cast<int>(std::ceil(std::chrono::duration<double>(work) / pace));
    const std::int64_t bytes = std::max<std::int64_t>(1, std::int64_t{area.width()} * area.height() * 4);
    depth = std::clamp(depth, 1, std::min<int>(p.lookahead.helpers(), static_cast<int>(aheadBytes / bytes)));

    std::vector<pictures::Job> wanted;
    if (forTheStep)
        if (const std::optional<pictures::Job> job = jobOf(n, area)) wanted.push_back(*job);
    for (int k = 1, m = n + p.direction; k <= depth && m >= 0 && m < rows; ++k, m += p.direction)
        if (const std::optional<pictures::Job> job = jobOf(m, area); job && !p.kept(job->key)) wanted.push_back(*job);
    // Work on the entries passed goes on while the step waits: it may be
    // shown on the way.
    std::vector<pictures::Key> keep;
    if (forTheStep && p.onDisplay >= 0 && p.onDisplay != n) {
        const int towards = n > p.onDisplay ? 1 : -1;
        for (int m = p.onDisplay + towards; m != n; m += towards)
            if (const std::optional<pictures::Job> job = jobOf(m, area)) keep.push_back(job->key);
    }
    p.lookahead.request(wanted, keep);
    // Once the keys stop, the pictures ahead go back to one.
    if (depth > 1) p.settle.start(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(work).count()) + 50);
}

void Tpicview::lookAheadWhenShown()
{
    prepared->due = true;
    prepared->fallback.start();
}

void Tpicview::pictureShown()
{
    Prepared& p = *prepared;
    if (!p.due || p.stepping) return;
    p.due = false;
    p.fallback.stop();
    if (!isVisible() || !sd_Dateien) return;
    steer(aktbild, fitArea(), false);
}
