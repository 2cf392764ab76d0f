#include "platform/ui/application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <utility>
#include <vector>

namespace platform {

namespace {

bool g_modalsCloseAtOnce = false;
std::string g_programPathOverride;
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
    explicit Filter(QWidget* through) : through_(through) { QCoreApplication::instance()->installEventFilter(this); }
    ~Filter() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
        for (auto& [to, ev] : held_)
            if (to) QCoreApplication::postEvent(to, ev.release());
    }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        if (!obj->isWindowType() || !isHeldInput(ev->type())) return false;
        const QEvent::Type t = ev->type();
        if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick) {
            passing_ = onThrough(obj, static_cast<QMouseEvent*>(ev));
            if (passing_) return false;
        } else if (t == QEvent::MouseButtonRelease && passing_) {
            passing_ = false;
            return false;
        }
        held_.emplace_back(obj, std::unique_ptr<QEvent>(ev->clone()));
        return true;
    }

private:
    bool onThrough(QObject* window, const QMouseEvent* ev) const
    {
        if (!through_ || !through_->isVisible() || through_->window()->windowHandle() != window) return false;
        const QPoint at = through_->mapFrom(through_->window(), ev->position().toPoint());
        return through_->rect().contains(at);
    }

    QPointer<QWidget> through_;
    bool passing_ = false;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held_;
};

HeldInput::HeldInput(QWidget* through) : filter_(std::make_unique<Filter>(through)) {}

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
    QPointer<QWidget> guard(w);
    const Qt::WindowModality before = w->windowModality();
    w->setWindowModality(Qt::ApplicationModal);
    w->show();
    if (onShown) onShown();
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
    g_mappingAgain = w;
    w->hide();
    w->show();
    g_mappingAgain = nullptr;
}

bool mappingAgain(const QWidget* w) { return w && w == g_mappingAgain; }

std::string programFilePath()
{
    if (!g_programPathOverride.empty()) return g_programPathOverride;
    return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

void setProgramFilePath(const std::string& path) { g_programPathOverride = path; }

}  // namespace platform
