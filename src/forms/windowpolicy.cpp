#include "forms/windowpolicy.h"

#include "platform/desktop/desktop.h"
#include "platform/desktop/windows.h"

#include <QEvent>
#include <QWidget>

namespace forms {

namespace {

// The Show event reaches a filter before the window is mapped, so the window
// appears in its place and nothing jumps.
class FirstShowCentring : public QObject {
public:
    explicit FirstShowCentring(QWidget* window) : QObject(window)
    {
        window->installEventFilter(this);
        // Centred by a guessed frame, the window moves once the window
        // manager tells the real one, right after it is mapped.
        platform::whenFrameTold(window, [this, window] {
            if (placed_ && window->isVisible()) platform::centreInWorkArea(window);
        });
    }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        if (!placed_ && ev->type() == QEvent::Show) {
            placed_ = true;
            platform::centreInWorkArea(static_cast<QWidget*>(obj));
        }
        return QObject::eventFilter(obj, ev);
    }

private:
    bool placed_ = false;
};

class FocusMarker : public QObject {
public:
    explicit FocusMarker(QWidget* window) : QObject(window)
    {
        window->setAttribute(Qt::WA_KeyboardFocusChange);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        // Showing a window clears the mark's switch; it is set again before
        // the first paint.
        if (ev->type() == QEvent::Show || ev->type() == QEvent::WindowActivate)
            static_cast<QWidget*>(obj)->setAttribute(Qt::WA_KeyboardFocusChange);
        return QObject::eventFilter(obj, ev);
    }
};

}  // namespace

void centreOnFirstShow(QWidget* window) { new FirstShowCentring(window); }

void markFocusAlways(QWidget* window) { new FocusMarker(window); }

}  // namespace forms
