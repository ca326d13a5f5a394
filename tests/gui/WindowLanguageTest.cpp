// The window speaks one language at a time: Japanese where the user's language
// is Japanese or unset, English where it is English.
#include "gui/MainWindow.h"
#include "gui/RunWording.h"
#include "gui/WindowLanguage.h"
#include "support/EnvScope.h"
#include "support/ModalDialogs.h"
#include "support/ScriptedServer.h"
#include "support/WindowControls.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QFileInfo>
#include <QCheckBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using sorvane::MainWindow;
namespace WindowLanguage = sorvane::WindowLanguage;
using sorvane::test::C;
using sorvane::test::EnvScope;
using sorvane::test::ModalDialogs;
using sorvane::test::ScriptedServer;
using Language = sorvane::WindowLanguage::Language;

QString utf8(const char* s)
{
    return QString::fromUtf8(s);
}

// Kana, kanji and the full-width forms: a text holding none is not Japanese.
bool hasJapanese(const QString& text)
{
    // One matching character is enough. The ranges take in CJK punctuation and both kana
    // (3000-30FF), the unified ideographs (4E00-9FFF) and the full- and half-width forms
    // (FF00-FFEF), so even a lone "、" (U+3001) left in an English text is caught. An empty text
    // gives false.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x3000 && u <= 0x30FF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

// The environment of one case: the locale variables the C library reads for messages.
struct Locale {
    // nullptr means that the variable is unset, which is not the same as an empty string; the
    // table below has a case for each. The cases fill the fields by position: {nullptr, nullptr,
    // "C"} sets LANG.
    const char* lcAll = nullptr;
    const char* lcMessages = nullptr;
    const char* lang = nullptr;
    const char* language = nullptr;
};

// The language belongs to the one QApplication that the tests in this process share, not to a
// window. A test therefore sets the variables, applies the language they give, and only then
// builds its window; the teardown puts Japanese back, also after a fatal assertion, so that later
// tests which compare Japanese captions don't depend on the order of the tests.
class WindowLanguageTest : public ::testing::Test {
protected:
    void TearDown() override { WindowLanguage::apply(*qApp, Language::Japanese); }

    // Applies the language the locale asks for; the variables hold for the scope's life.
    struct Scoped {
        // Sets the four variables and nothing more. The caller still has to hand fromEnvironment()
        // to apply() while this object lives.
        explicit Scoped(const Locale& l)
            : all("LC_ALL", l.lcAll), messages("LC_MESSAGES", l.lcMessages), lang("LANG", l.lang),
              language("LANGUAGE", l.language)
        {
        }
        EnvScope all, messages, lang, language;
    };

    std::unique_ptr<MainWindow> makeWindow(const QString& site = QStringLiteral("http://127.0.0.1:1/"))
    {
        // The windows of one test share this settings path inside the fixture's folder.
        auto window = std::make_unique<MainWindow>(site, dir.filePath("s.ini"));
        window->show();
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A window that
        // isn't exposed marks the test as failed, but the caller still gets it.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    QTemporaryDir dir;
};

TEST_F(WindowLanguageTest, LanguageFollowsTheLocaleVariables)
{
    struct Case {
        const char* name;
        Locale locale;
        Language language;
    };
    // The order of precedence shows in the pairs. LANG=ja_JP with LANGUAGE=fr:en_GB gives English:
    // fr has no texts and is passed over, en_GB is the first that has. LANG=de_DE has no list to
    // go on with and ends at English as well. A C locale, whether from LANG or LC_ALL, means
    // Japanese even where LANGUAGE or LANG names English.
    const Case cases[] = {
        {"nothing set", {}, Language::Japanese},
        {"C", {nullptr, nullptr, "C"}, Language::Japanese},
        {"C.UTF-8", {nullptr, nullptr, "C.UTF-8"}, Language::Japanese},
        {"POSIX", {nullptr, nullptr, "POSIX"}, Language::Japanese},
        {"Japanese", {nullptr, nullptr, "ja_JP.UTF-8"}, Language::Japanese},
        {"English", {nullptr, nullptr, "en_US.UTF-8"}, Language::English},
        {"British English", {nullptr, nullptr, "en_GB"}, Language::English},
        {"a language without texts of its own", {nullptr, nullptr, "de_DE.UTF-8"}, Language::English},
        {"LC_ALL over LANG", {"en_US.UTF-8", nullptr, "ja_JP.UTF-8"}, Language::English},
        {"LC_ALL=C over LANG", {"C", nullptr, "en_US.UTF-8"}, Language::Japanese},
        {"LC_MESSAGES over LANG", {nullptr, "ja_JP.UTF-8", "en_US.UTF-8"}, Language::Japanese},
        {"an empty LC_ALL is unset", {"", nullptr, "en_US.UTF-8"}, Language::English},
        {"LANGUAGE first", {nullptr, nullptr, "en_US.UTF-8", "ja:en"}, Language::Japanese},
        {"LANGUAGE passes languages without texts", {nullptr, nullptr, "ja_JP.UTF-8", "fr:en_GB"}, Language::English},
        {"LANGUAGE ignored under C", {nullptr, nullptr, "C", "en"}, Language::Japanese},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be a named object: a temporary would end at its semicolon, and fromEnvironment()
        // would read the variables of the test machine.
        const Scoped env(c.locale);
        EXPECT_EQ(WindowLanguage::fromEnvironment(), c.language);
    }
}

// The window's own texts under each language: the exact Japanese ones with
// no language set, C, POSIX or Japanese; English ones, with no Japanese left,
// under English.
TEST_F(WindowLanguageTest, WindowTextsUnderEachLanguage)
{
    // Both sets below are filled by position, so a new text must take the same place here and in
    // each of them.
    struct Texts {
        const char* list;
        const char* download;
        const char* cancel;
        const char* checkAll;
        const char* uncheckAll;
        const char* saveTo;
        const char* status;
        const char* counts;
        const char* reason;
        const char* listing;    // the status line during List
        const char* folderKind; // the kind the folder dialog gives a folder (Qt's own text)
    };
    const Texts japanese {"一覧取得", "ダウンロード", "キャンセル", "全てチェック", "全チェック解除", "保存先 ",
                          "49 個中 49 番目のダウンロード終了", "取得 2 件 (1,234 バイト)、最新 1 件、失敗 0 件",
                          "サーバーに接続できません", "一覧を取得しています...", "フォルダ"};
    const Texts english {"List", "Download", "Cancel", "Check all", "Uncheck all", "Save to ",
                         "Download finished: 49 of 49", "Fetched 2 (1,234 bytes), up to date 1, failed 0",
                         "Cannot connect to the server", "Listing...", "Folder"};
    struct Case {
        const char* lang; // LANG, the other variables unset
        // Also serves as the language flag: the tool tip check compares this pointer with
        // &japanese.
        const Texts* texts;
    };
    const Case cases[] = {
        {nullptr, &japanese},  {"C", &japanese},           {"C.UTF-8", &japanese},
        {"POSIX", &japanese},  {"ja_JP.UTF-8", &japanese}, {"en_US.UTF-8", &english},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang ? c.lang : "(unset)");
        {
            // The inner block ends the variables before the window is built. The captions checked
            // below therefore come from the language applied to the application, not from the
            // environment at construction.
            const Scoped env({nullptr, nullptr, c.lang, nullptr});
            WindowLanguage::apply(*qApp, WindowLanguage::fromEnvironment());
        }
        auto window = makeWindow();
        EXPECT_EQ(C(window).listButton->text(), utf8(c.texts->list));
        EXPECT_EQ(C(window).downloadButton->text(), utf8(c.texts->download));
        EXPECT_EQ(C(window).cancelButton->text(), utf8(c.texts->cancel));
        EXPECT_EQ(C(window).checkAllButton->text(), utf8(c.texts->checkAll));
        EXPECT_EQ(C(window).uncheckAllButton->text(), utf8(c.texts->uncheckAll));
        EXPECT_EQ(C(window).saveFolderLabel->text(), utf8(c.texts->saveTo));
        EXPECT_EQ(sorvane::RunWording::runStatusText({sorvane::RunStatus::Stage::Finished, 49, 49}), utf8(c.texts->status));
        sorvane::RunResult result;
        // failed is left at its default and must be counted as 0. The 1234 bytes appear grouped,
        // as "1,234", in both languages.
        result.fetched = 2;
        result.fetchedBytes = 1234;
        result.upToDate = 1;
        EXPECT_EQ(sorvane::RunWording::runCountsText(result), utf8(c.texts->counts));
        sorvane::RowFailureCause connect = sorvane::RowFailureCause::of(sorvane::RowFailure::Http);
        connect.httpKind = sorvane::HttpFailure::Kind::Connect;
        EXPECT_EQ(sorvane::RunWording::failureReasonText(connect), utf8(c.texts->reason));
        // The Japanese text is itself the translation key. translate() gives the key back when it
        // finds no translation, which is the right result under Japanese, while English needs an
        // entry in the "MainWindow" context. Asking for it directly avoids having to catch the
        // status line during a listing.
        EXPECT_EQ(QCoreApplication::translate("MainWindow", "一覧を取得しています..."), utf8(c.texts->listing));
        // This word comes from Qt's own translations, so it shows that they are switched along
        // with the window's. The path must be an existing folder for Qt to name that kind.
        EXPECT_EQ(QAbstractFileIconProvider().type(QFileInfo(dir.path())), utf8(c.texts->folderKind));
        // Compares two truth values: under Japanese the tool tip must hold Japanese, under English
        // it must hold none. Either way round, a mismatch fails.
        EXPECT_EQ(hasJapanese(C(window).catalogueList->toolTip()), c.texts == &japanese)
            << C(window).catalogueList->toolTip().toStdString();
    }
}

// A run in English: the failure question, its reason, its check box and
// buttons, and the summary speak English only; the same run under C speaks
// the Japanese texts exactly.
TEST_F(WindowLanguageTest, ARunSpeaksTheWindowsLanguageOnly)
{
    ScriptedServer server;
    // The row fails at its HEAD request, so the run has a single outcome, one failure, in both
    // languages.
    server.route("HEAD", "/Tarvo/zip/Gone.zip", ScriptedServer::status("404 Not Found"));
    struct Expected {
        const char* lang;
        const char* question;
        const char* reason;
        const char* askNoMore;
        QStringList buttons;
        const char* summary;
        const char* counts;
    };
    const Expected cases[] = {
        {"en_US.UTF-8", "The download of\r\nTarvo\\zip\\Gone.zip failed", "Reason: The file is not on the server (HTTP 404)",
         "Do not ask again after later errors", {"&Yes", "&Ignore"}, "The download has finished",
         "Fetched 0 (0 bytes), up to date 0, failed 1"},
        {"C", "Tarvo\\zip\\Gone.zip\r\nのダウンロードに失敗しました", "理由: サーバーにファイルがありません (HTTP 404)",
         "以降のエラーは確認しない", {utf8("はい(&Y)"), utf8("無視(&I)")}, "ダウンロードが終了しました",
         "取得 0 件 (0 バイト)、最新 0 件、失敗 1 件"},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.lang);
        {
            const Scoped env({nullptr, nullptr, c.lang, nullptr});
            WindowLanguage::apply(*qApp, WindowLanguage::fromEnvironment());
        }
        auto window = makeWindow(QString::fromStdString(server.baseUrl()));
        C(window).saveFolderEdit->setText(dir.filePath("mirror"));
        C(window).catalogueList->addRow("Tarvo\\zip\\Gone.zip");
        // setChecked() in code doesn't raise the signal that a user's click does. Without the call
        // to onRowCheckToggled() the Download button would stay disabled, and click() on a
        // disabled button does nothing.
        C(window).catalogueList->setChecked(0, true);
        window->onRowCheckToggled();

        ModalDialogs dialogs;
        QString reason, askNoMore;
        // Both answers are queued before the click, because the dialogs open and close while
        // click() is running. The first handler copies the texts while the question still exists.
        // If a named child isn't found, the string stays empty and the comparison below fails,
        // with no null pointer used.
        dialogs.expect([&](QWidget* w) {
            if (auto* label = w->findChild<QLabel*>("FailureReason"))
                reason = label->text();
            if (auto* check = w->findChild<QCheckBox*>("AskNoMore"))
                askNoMore = check->text();
            ModalDialogs::pressEnter()(w);
        });
        dialogs.expect(ModalDialogs::pressEnter());
        C(window).downloadButton->click();

        // Fatal, because the lines below index both dialogs: first the question, then the summary.
        ASSERT_EQ(dialogs.seen().size(), 2u);
        EXPECT_EQ(dialogs.seen()[0].text, utf8(c.question));
        // The URL as it was asked for: "\" in the entry reads as "/".
        EXPECT_EQ(reason, utf8(c.reason) + "\n" + QString::fromStdString(server.baseUrl()) + "Tarvo/zip/Gone.zip");
        EXPECT_EQ(askNoMore, utf8(c.askNoMore));
        EXPECT_EQ(dialogs.seen()[0].buttons, c.buttons);
        EXPECT_EQ(dialogs.seen()[1].text, utf8(c.summary));
        EXPECT_EQ(dialogs.seen()[1].informativeText, utf8(c.counts));
        // The titles, the question's informative text and the status line have no exact text in
        // the table, so for English they are only checked to be free of Japanese.
        if (QString(c.lang).startsWith("en")) {
            for (const QString& text : {dialogs.seen()[0].title, dialogs.seen()[0].informativeText, dialogs.seen()[1].title,
                                        C(window).statusLabel->text()})
                EXPECT_FALSE(hasJapanese(text)) << text.toStdString();
        }
    }
}

} // namespace
