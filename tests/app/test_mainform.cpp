#include "app/mainUnit.h"

#include "platform/application.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

TEST(StartFolder, FolderOfTheProgramFileWithOneTrailingSlash)
{
    struct Case {
        const char* program;
        const char* folder;
    };
    const Case cases[] = {
        {"/home/anna/Bilder/lumaroll", "/home/anna/Bilder/"},
        {"/lumaroll", "/"},
        {"/a b/c:d/lumaroll", "/a b/c:d/"},
        {"/x/.hidden dir/prog.bin", "/x/.hidden dir/"},
        {"lumaroll", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(startfolderOf(c.program), c.folder) << c.program;
}

TEST(StartWindow, CaptionResolutionSizeAndTimer)
{
    Tmainform w;
    w.show();
    EXPECT_EQ(w.windowTitle(), QString("Lumaroll - 1.01"));
    auto* label1 = w.findChild<QLabel*>("Label1");
    auto* label2 = w.findChild<QLabel*>("Label2");
    ASSERT_TRUE(label1 && label2);
    EXPECT_EQ(label1->text(), QString("Diashow wird gestartet"));
    EXPECT_EQ(label2->text(), QString::fromUtf8("Bildschirmauflösung: 1024 x 768"));
    EXPECT_EQ(w.size(), QSize(362, 64));
    EXPECT_EQ(label2->pos(), QPoint(56, 48));
    // Every text fits whole inside the client area.
    for (QLabel* l : {label1, label2}) {
        EXPECT_LE(l->geometry().right(), 361) << l->objectName().toStdString();
        EXPECT_LE(l->geometry().bottom(), 63 + 4) << l->objectName().toStdString();
        EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text()));
    }
    EXPECT_TRUE(w.starttimer()->isActive());
    EXPECT_EQ(w.starttimer()->interval(), 1000);
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    EXPECT_LE((w.frameGeometry().center() - centre).manhattanLength(), 2);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    w.close();
}

TEST(StartWindow, ClosingBeforeTheSequenceEndsAtOnceWithoutScan)
{
    Tmainform w;
    w.show();
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.starttimer()->isActive());
    EXPECT_FALSE(platform::quitRequested());
}

}  // namespace
