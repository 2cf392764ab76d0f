/*
 * Shows real modal boxes and inspects or answers them while the showing call is still blocked.
 * Appearance is read from a hook that runs while the box is up; answers come from zero timers,
 * started beforehand, that fire inside the modal event loop. Hook and close-at-once flag outlast a
 * single message, so the tests that set them reset them before they end. The hooks also capture
 * local variables by reference and must not outlive them.
 */
#include "platform/ui/application.h"
#include "platform/ui/messages.h"

#include "testsupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

struct Seen {
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    QStringList buttons;
    QRect frame;
    Qt::WindowModality modality = Qt::NonModal;
};

// Reads the box that is on screen while the hook runs.
Seen look()
{
    Seen s;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // With no box up the defaults go back, and the caller's comparisons fail instead of a null
    // pointer being followed.
    if (!box) return s;
    s.caption = box->windowTitle();
    s.icon = box->icon();
    s.text = box->text();
    for (auto* b : box->buttons()) s.buttons << b->text();
    s.frame = box->frameGeometry();
    s.modality = box->windowModality();
    return s;
}

struct KindCase {
    platform::MessageKind kind;
    const char* caption;
    QMessageBox::Icon icon;
};

TEST(MessageBox, CaptionIconButtonTextAndPlace)
{
    const KindCase cases[] = {
        {platform::MessageKind::Warning, "Warnung", QMessageBox::Warning},
        {platform::MessageKind::Information, "Information", QMessageBox::Information},
        {platform::MessageKind::Error, "Lumaroll", QMessageBox::Critical},
    };
    for (const auto& c : cases) {
        Seen seen;
        std::string hookText;
        platform::setMessageHook([&](platform::MessageKind, const std::string& t) {
            seen = look();
            hookText = t;
        });
        platform::showMessage(c.kind, "Zeile eins,\n\rZeile zwei");
        platform::setMessageHook({});

        EXPECT_EQ(seen.caption, QString(c.caption));
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, QStringList{"OK"});
        EXPECT_EQ(seen.text, QString("Zeile eins,\nZeile zwei"));
        // The hook gets the text as the caller passed it, with LF CR; only the box shows the
        // converted form.
        EXPECT_EQ(hookText, "Zeile eins,\n\rZeile zwei");
        EXPECT_EQ(seen.modality, Qt::ApplicationModal);
        const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
        // Halving odd sizes can shift a centre by a pixel each way, hence the tolerance of 2 in
        // all.
        EXPECT_LE((seen.frame.center() - centre).manhattanLength(), 2) << c.caption;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// A person answers: Enter, Escape and the button each dismiss the box.
TEST(MessageBox, EnterEscapeAndButtonDismiss)
{
    // 0 is no key here but selects the click on the button.
    const int keys[] = {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, 0};
    for (int key : keys) {
        bool answered = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A failed ASSERT leaves only this lambda, so answered stays false and the check after
            // the box reports it too.
            ASSERT_NE(box, nullptr);
            if (key == 0) {
                box->buttons().first()->click();
            } else {
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
                QApplication::sendEvent(box, &press);
            }
            answered = true;
        });
        platform::warning("x");
        EXPECT_TRUE(answered) << key;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << key;
    }
}

TEST(MessageBox, ClosesAtOnceAfterQuitRequest)
{
    testsupport::MessageRecorder rec;
    // No timer or key answers this box: the call has to return by itself, and the message must be
    // recorded all the same.
    platform::setModalsCloseAtOnce(true);
    platform::information("weg");
    platform::setModalsCloseAtOnce(false);
    ASSERT_EQ(rec.messages().size(), 1u);
    EXPECT_EQ(rec.messages()[0].text, "weg");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(Modal, ReturnsWhenHiddenAndRestoresModality)
{
    QWidget w;
    // The timer must be set before showModal(), which does not return until the widget is hidden.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), &w);
        w.hide();
    });
    platform::showModal(&w);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.windowModality(), Qt::NonModal);
}

}  // namespace

namespace {

// The closing report of the scan is the longest message; each of its lines
// must stay one line on a 1024-pixel screen.
TEST(MessageBox, LongestMessageIsNotWrapped)
{
    int labelHeight = 0;
    int lineHeight = 0;
    platform::setMessageHook([&](platform::MessageKind, const std::string&) {
        auto* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        // This is the object name Qt gives the text label inside a QMessageBox.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        labelHeight = label->height();
        lineHeight = label->fontMetrics().lineSpacing();
    });
    platform::information(testsupport::closingReport);
    platform::setMessageHook({});
    // Both heights stay 0 if the hook never ran, and the comparison below would fail to tell; this
    // check does.
    EXPECT_GT(lineHeight, 0);
    // A wrapped line would add a whole line height to the label.
    EXPECT_LT(labelHeight, 4 * lineHeight);
}

}  // namespace

namespace {

// Messages name files, and a name like "<b>a</b>.jpg" is no markup.
TEST(MessageBox, NamesAreNeverMarkup)
{
    const std::string text = "Datei /bilder/<b>a</b> & <i>b</i>.jpg kann nicht geöffnet werden";
    QString shown;
    // AutoText is the setting under which Qt would guess at markup, so the check fails if the hook
    // does not run or the box leaves the format alone.
    Qt::TextFormat format = Qt::AutoText;
    platform::setMessageHook([&](platform::MessageKind, const std::string&) {
        auto* label = QApplication::activeModalWidget()->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        shown = label->text();
        format = label->textFormat();
    });
    platform::warning(text);
    platform::setMessageHook({});
    EXPECT_EQ(shown.toStdString(), text);
    EXPECT_EQ(format, Qt::PlainText);
}

}  // namespace
