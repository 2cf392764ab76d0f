/*
 * Runs modal windows in nested event loops and can hold back user input while the window thread
 * waits on something else. showModal blocks in a local loop that HideWatcher quits once the window
 * is hidden or destroyed, except for the hide that mapAgain causes and marks in g_mappingAgain.
 * HeldInput installs a filter on the whole application, keeps copies of the input it stops, and
 * posts them again when it is destroyed. File-level variables carry the modal switch and the
 * program path override between calls.
 */
#include "platform/ui/application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

namespace {

bool g_modalsCloseAtOnce = false;
std::string g_programPathOverride;
// Set only while mapAgain runs; it is compared by address and never dereferenced.
const QWidget* g_mappingAgain = nullptr;

// Ends a modal loop when its window is hidden or destroyed.
class HideWatcher : public QObject {
public:
    HideWatcher(QWidget* w, QEventLoop* loop) : loop_(loop) { w->installEventFilter(this); }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        // A window the user minimises gets a Hide event too, but stays visible.
        if (ev->type() == QEvent::Destroy || (ev->type() == QEvent::Hide && !static_cast<QWidget*>(obj)->isVisible() &&
                                              !mappingAgain(static_cast<QWidget*>(obj))))
            loop_->quit();
        return QObject::eventFilter(obj, ev);
    }

private:
    QEventLoop* loop_;
};

// Types not listed, such as paints, pointer moves and close requests, pass even while input is
// held.
bool isHeldInput(QEvent::Type t)
{
    switch (t) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Input reaches a window first (before its widgets), so it is held there:
// the widgets never see half of a click.
class HeldInput::Filter : public QObject {
public:
    Filter(QWidget* through, std::vector<QWidget*> steps, std::function<bool(const QKeyEvent&)> isStep)
        : through_(through), isStep_(std::move(isStep))
    {
        for (QWidget* w : steps) steps_.emplace_back(w);
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~Filter() override
    {
        // The filter goes first, so the events posted next cannot be caught by it again. postEvent
        // takes ownership, hence release(); events for a window that has since been destroyed are
        // dropped.
        QCoreApplication::instance()->removeEventFilter(this);
        for (auto& [to, ev] : held_)
            if (to) QCoreApplication::postEvent(to, ev.release());
    }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        // Only QWindow objects are checked. An event let through here comes by again for the
        // widget and must not be held then.
        if (!obj->isWindowType() || !isHeldInput(ev->type())) return false;
        const QEvent::Type t = ev->type();
        if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick) {
            const auto* mouse = static_cast<QMouseEvent*>(ev);
            // A press on `through` passes even when input is already held, but one on a step
            // passes only while held_ is empty. After a held click elsewhere, a click on a step is
            // therefore held too, which keeps the order.
            passing_ = on(through_, obj, mouse) ||
                       (held_.empty() && std::any_of(steps_.begin(), steps_.end(), [&](const QPointer<QWidget>& w) {
                            return on(w, obj, mouse);
                        }));
            if (passing_) return false;
        } else if (t == QEvent::MouseButtonRelease && passing_) {
            // The release follows its press, wherever the pointer is by then.
            passing_ = false;
            return false;
        } else if (t == QEvent::KeyPress || t == QEvent::KeyRelease) {
            // A key's release goes where its press went.
            const auto* key = static_cast<QKeyEvent*>(ev);
            if (t == QEvent::KeyRelease) {
                const auto pressed = std::find(heldKeys_.begin(), heldKeys_.end(), key->key());
                // The press was not held: it passed as a step or came before this filter, so the
                // release must pass too.
                if (pressed == heldKeys_.end()) return false;
                heldKeys_.erase(pressed);
            } else if (held_.empty() && isStep_ && isStep_(*key)) {
                return false;
            } else {
                heldKeys_.push_back(key->key());
            }
        }
        // Qt keeps ownership of ev and it does not outlive this delivery, so a clone is stored.
        held_.emplace_back(obj, std::unique_ptr<QEvent>(ev->clone()));
        return true;
    }

private:
    static bool on(const QPointer<QWidget>& w, QObject* window, const QMouseEvent* ev)
    {
        // Events arrive at the native window, so w matches only through its top-level widget's
        // handle. The position is then mapped into w: with w at (100, 40) and a click at (110,
        // 50), the test is on (10, 10).
        if (!w || !w->isVisible() || w->window()->windowHandle() != window) return false;
        const QPoint at = w->mapFrom(w->window(), ev->position().toPoint());
        return w->rect().contains(at);
    }

    QPointer<QWidget> through_;
    std::vector<QPointer<QWidget>> steps_;
    std::function<bool(const QKeyEvent&)> isStep_;
    bool passing_ = false;
    // Keys whose press is held: their release is held too.
    std::vector<int> heldKeys_;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held_;
};

HeldInput::HeldInput(QWidget* through, std::vector<QWidget*> steps, std::function<bool(const QKeyEvent&)> isStep)
    : filter_(std::make_unique<Filter>(through, std::move(steps), std::move(isStep)))
{
}

// Defined here because unique_ptr needs the complete Filter type to delete it.
HeldInput::~HeldInput() = default;

void HeldInput::dispatch() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void processMessages()
{
    // Posted events are delivered as part of this too.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void setModalsCloseAtOnce(bool on) { g_modalsCloseAtOnce = on; }
bool modalsCloseAtOnce() { return g_modalsCloseAtOnce; }

void showModal(QWidget* w, const std::function<void()>& onShown)
{
    // The window may be destroyed while the loop runs; guard then turns null and the clean-up is
    // skipped.
    QPointer<QWidget> guard(w);
    const Qt::WindowModality before = w->windowModality();
    w->setWindowModality(Qt::ApplicationModal);
    w->show();
    if (onShown) onShown();
    // onShown may already have hidden w. The watcher would have missed that Hide event, and the
    // loop would not end.
    if (!g_modalsCloseAtOnce && w->isVisible()) {
        QEventLoop loop;
        HideWatcher watcher(w, &loop);
        loop.exec(QEventLoop::DialogExec);
    }
    if (guard) {
        guard->hide();
        guard->setWindowModality(before);
    }
}

void mapAgain(QWidget* w)
{
    if (!w->isVisible()) return;
    // Must be set before hide(), which delivers the Hide event at once; otherwise HideWatcher
    // would end the modal display of w.
    g_mappingAgain = w;
    w->hide();
    w->show();
    g_mappingAgain = nullptr;
}

// The null check keeps a null w from matching while no window is being mapped again.
bool mappingAgain(const QWidget* w) { return w && w == g_mappingAgain; }

std::string programFilePath()
{
    if (!g_programPathOverride.empty()) return g_programPathOverride;
    return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

void setProgramFilePath(const std::string& path) { g_programPathOverride = path; }

}  // namespace platform
