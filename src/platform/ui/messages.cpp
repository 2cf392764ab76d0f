#include "platform/ui/messages.h"

#include "platform/desktop/windows.h"
#include "platform/ui/application.h"
#include "platform/ui/fonts.h"
#include "platform/ui/qtext.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace platform {

namespace {

MessageHook g_hook;

}  // namespace

void setMessageHook(MessageHook hook) { g_hook = std::move(hook); }

void showMessage(MessageKind kind, std::string_view text)
{
    QMessageBox::Icon icon = QMessageBox::Warning;
    QString caption = QStringLiteral("Warnung");
    if (kind == MessageKind::Information) {
        icon = QMessageBox::Information;
        caption = QStringLiteral("Information");
    } else if (kind == MessageKind::Error) {
        icon = QMessageBox::Critical;
        caption = QStringLiteral("Lumaroll");
    }
    QMessageBox box(icon, caption, QString(), QMessageBox::NoButton);
    // Messages name files; a name is never markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(displayText(text));
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.setWindowIcon(QGuiApplication::windowIcon());

    // The windows' font keeps the longest line of our messages unwrapped.
    box.setFont(uiFont(12));

    // Size the box before it appears so that it can be centred at once;
    // its final size is known only once it is shown.
    box.layout()->activate();
    box.adjustSize();
    // Fixed already, as the box makes itself when shown: a window manager
    // may frame a resizable window differently (a resize handle).
    box.setFixedSize(box.size());
    centreOnScreen(&box);
    const auto centre = [&box] { centreOnScreen(&box); };

    const std::string t(text);
    if (g_hook && modalsCloseAtOnce()) {
        // The box closes as soon as it has appeared; the hook still sees it.
        showModal(&box, centre);
        g_hook(kind, t);
        return;
    }
    if (g_hook) {
        QTimer::singleShot(0, &box, [&box, ok, kind, t] {
            if (!box.isVisible()) return;
            if (g_hook) g_hook(kind, t);
            ok->click();
        });
    }
    showModal(&box, centre);
}

}  // namespace platform
