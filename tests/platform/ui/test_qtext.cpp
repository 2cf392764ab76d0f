#include "platform/ui/qtext.h"

#include <QString>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DisplayText, LfCrIsOneLineBreak)
{
    EXPECT_EQ(platform::displayText("a\n\rb"), QString("a\nb"));
    EXPECT_EQ(platform::displayText("a\n\r\n\rb"), QString("a\n\nb"));
    EXPECT_EQ(platform::displayText("Grö\xc3\x9f" "e\n"), QString::fromUtf8("Größe\n"));
}

}  // namespace

namespace {

// Qt drops "[*]" from window titles (the place of a modified-document mark)
// and turns "[*][*]" into "[*]"; the window system must get the name as it is.
TEST(TitleText, TheWindowSystemGetsTheNameAsItIs)
{
    const std::string names[] = {
        "Foto[*].jpg", "[*]", "[*][*]", "[*][*][*]", "a[*]b[*]c", "[*]*]", "[[*]]", "x[*", "*]", "<b>a</b>.jpg",
        "ohne Klammern.jpg",
    };
    QWidget w;
    w.winId();
    for (const bool modified : {false, true}) {
        w.setWindowModified(modified);
        for (const std::string& n : names) {
            w.setWindowTitle(platform::titleText(n));
            EXPECT_EQ(w.windowHandle()->title().toStdString(), n) << (modified ? "modified" : "");
        }
    }
    // Bytes that are no UTF-8 show as in every other caption.
    w.setWindowTitle(platform::titleText("\xff[*].jpg"));
    EXPECT_EQ(w.windowHandle()->title(), platform::toQString("\xff[*].jpg"));
}

}  // namespace
