#include "cli/CommandWords.h"

#include <QByteArray>

namespace sorvane::CommandWords {

bool japaneseLocale()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            return value.startsWith("ja");
    }
    return false;
}

QString reason(const QString& reason)
{
    // The environment is read once: a run words thousands of rows.
    static const bool japanese = japaneseLocale();
    if (japanese || reason.isEmpty())
        return reason;
    struct Words {
        const char16_t* japanese;
        const char* english;
    };
    static constexpr Words Path[] = {
        {u"パスに無効な文字が含まれています", "the path holds characters that are not allowed"},
        {u"指定されたパスが見つかりません", "the path was not found"},
        {u"指定されたパスが長すぎます", "the path is too long"},
    };
    QString english = reason;
    for (const Words& w : Path)
        english.replace(QString::fromUtf16(w.japanese), QLatin1String(w.english));
    return english;
}

} // namespace sorvane::CommandWords
