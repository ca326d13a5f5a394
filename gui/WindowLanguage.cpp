/*
 * Turns locale names into Japanese or English and keeps the application's translators in step with
 * that choice. fromEnvironment() only decides and installs nothing; apply() takes out the
 * translators held in the file-level pointers, records the language and installs new ones.
 * current() reads that record back.
 */
#include "gui/WindowLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QStringList>
#include <QTranslator>

namespace sorvane {

namespace {

// Qt's own texts that its Japanese translation leaves in English: the kinds
// the folder dialog's file model names ("Folder" beside every folder).
class StandardTextGaps final : public QTranslator {
public:
    using QTranslator::QTranslator;

    // Qt asks the translator installed last first and goes on to the next one when the answer is a
    // null string. Returning {} therefore hands every other text on to Qt's own translation.
    QString translate(const char* context, const char* sourceText, const char* = nullptr, int = -1) const override
    {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        static const struct {
            const char* source;
            const char* japanese;
        } texts[] = {{"Folder", "フォルダ"}, {"Drive", "ドライブ"}, {"Unknown", "不明"}};
        for (const auto& text : texts)
            if (qstrcmp(sourceText, text.source) == 0)
                return QString::fromUtf8(text.japanese);
        return {};
    }
    // No file is loaded here, so the base class would call this translator empty, and Qt announces
    // no language change for an empty one.
    bool isEmpty() const override { return false; }
};

// The translators in force, owned by the application.
QPointer<QTranslator> windowTexts;
QPointer<QTranslator> standardTexts;
QPointer<QTranslator> standardTextGaps;
// Holds the language asked for: apply() sets it before loading, so it changes even when a
// translation file fails to load.
WindowLanguage::Language installed = WindowLanguage::Language::Japanese;

// "ja_JP.UTF-8@euro" -> "ja"; "C.UTF-8" -> "c".
QString languagePart(const QString& name)
{
    QString part = name.trimmed();
    // Each cut keeps only what stands before the mark, so "ja-JP" also gives "ja".
    for (const QChar end : {QChar('_'), QChar('.'), QChar('@'), QChar('-')}) {
        const qsizetype at = part.indexOf(end);
        if (at >= 0)
            part.truncate(at);
    }
    return part.toLower();
}

bool isPlainLocale(const QString& name)
{
    const QString part = languagePart(name);
    return part.isEmpty() || part == QLatin1String("c") || part == QLatin1String("posix");
}

QString environment(const char* name)
{
    // An unset variable and an empty one both come back as an empty string, which callers treat
    // alike.
    return QString::fromLocal8Bit(qgetenv(name));
}

void removeTranslator(QPointer<QTranslator>& translator)
{
    // The QPointer turns null once its translator is deleted, here or with the application, so
    // calling this again does nothing.
    if (!translator)
        return;
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

} // namespace

WindowLanguage::Language WindowLanguage::forLocaleName(const QString& name)
{
    if (isPlainLocale(name) || languagePart(name) == QLatin1String("ja"))
        return Language::Japanese;
    return Language::English;
}

WindowLanguage::Language WindowLanguage::fromEnvironment()
{
    QString locale;
    // The first non-empty value decides even if it names an unsupported language: with LC_ALL
    // "de_DE" and LANG "ja_JP", LANG is not read.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = environment(name);
        if (!locale.isEmpty())
            break;
    }
    // Must come before LANGUAGE is read: LANG "C" with LANGUAGE "en" gives Japanese.
    if (isPlainLocale(locale))
        return Language::Japanese;
    // The first preference the window has texts for.
    for (const QString& preference : environment("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Unsupported entries are passed over, so "de:ja:en" gives Japanese; a list with no match
        // leaves the choice to the locale.
        const QString part = languagePart(preference);
        if (part == QLatin1String("ja"))
            return Language::Japanese;
        if (part == QLatin1String("en"))
            return Language::English;
    }
    return forLocaleName(locale);
}

void WindowLanguage::apply(QCoreApplication& app, Language language)
{
    // The old translators go first, since one left installed would still answer for the previous
    // language.
    removeTranslator(windowTexts);
    removeTranslator(standardTexts);
    removeTranslator(standardTextGaps);
    installed = language;

    const bool english = language == Language::English;
    if (english) {
        auto* texts = new QTranslator(&app);
        if (texts->load(QStringLiteral(":/i18n/sorvane_en.qm"))) {
            QCoreApplication::installTranslator(texts);
            windowTexts = texts;
        } else {
            // windowTexts stays null here, and the window shows its Japanese source texts.
            delete texts;
        }
    } else {
        // Qt's own texts are English; Japanese standard dialogs need Qt's translation.
        auto* qtTexts = new QTranslator(&app);
        if (qtTexts->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(qtTexts);
            standardTexts = qtTexts;
        } else {
            delete qtTexts;
        }
        // Installed after Qt's translation so that it is asked first, and installed even when that
        // file did not load.
        standardTextGaps = new StandardTextGaps(&app);
        QCoreApplication::installTranslator(standardTextGaps);
    }
}

WindowLanguage::Language WindowLanguage::current()
{
    return installed;
}

} // namespace sorvane
