// The window's message box lays its informative text out without breaking words.
#include "gui/ReasonMessageBox.h"
#include "support/ShownLines.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using sorvane::ReasonMessageBox;
using sorvane::test::shownLines;

// Shows the real message box with a text that fits on one line and one that must wrap, then reads
// the laid-out lines back from its label. Joined, the lines must give the text again; each break
// must touch a space, and no line may overrun the label.
TEST(ReasonMessageBox, InformativeTextBreaksOnlyBetweenWords)
{
    struct Case {
        const char* name;
        const char* text;
        bool oneLine; // fits the box's wrap width
    };
    const Case cases[] = {
        {"the summary's counts", "取得 49 件 (123,456,789 バイト)、最新 1,234 件、失敗 12 件", true},
        {"a text wider than the box",
         "取得しました ダウンロード処理中 サーバーの日付 最新です 失敗しました 取得しました ダウンロード処理中 "
         "サーバーの日付 最新です 失敗しました 取得しました ダウンロード処理中 サーバーの日付 最新です",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf8(c.text);
        ReasonMessageBox box(ReasonMessageBox::Icon::Information, QString::fromUtf8("情報"),
                             QString::fromUtf8("ダウンロードが終了しました"), nullptr);
        box.setInformativeText(text);
        box.setDefaultButton(box.addOkButton());
        box.show();
        // Wrapping depends on the label's width, so the lines are read only once the box is on
        // screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        EXPECT_EQ(box.informativeText(), text) << "the text as given";

        const auto* label = box.findChild<QLabel*>("InformativeText");
        ASSERT_NE(label, nullptr);
        const QStringList lines = shownLines(*label);
        ASSERT_FALSE(lines.isEmpty());
        // Joined with nothing between, so the lines must still hold the spaces at their breaks.
        EXPECT_EQ(lines.join(QString()), text) << "every character shown once";
        if (c.oneLine)
            EXPECT_EQ(lines.size(), 1) << lines.join('|').toStdString();
        else
            EXPECT_GT(lines.size(), 1);
        // Each break falls at a space, and no line is wider than the label.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(lines[i].toStdString());
            // The last line has no break after it, and lines[i + 1] would run past the end.
            if (i + 1 < lines.size()) {
                EXPECT_TRUE(lines[i].endsWith(' ') || lines[i + 1].startsWith(' '));
            }
            // Trimmed because a space left at a break adds width but shows nothing.
            EXPECT_LE(label->fontMetrics().horizontalAdvance(lines[i].trimmed()), label->contentsRect().width());
        }
        box.close();
    }
}

} // namespace
