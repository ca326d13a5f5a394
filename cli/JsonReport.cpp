#include "cli/JsonReport.h"

#include "core/Text.h"
#include "download/LocalFiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <ctime>

namespace sorvane::JsonReport {

namespace {

// The controls that the JSON writer leaves as they are (DEL, C1, U+2028,
// U+2029) and the bidirectional controls become \u escapes too: a terminal may
// take the first for commands, and the others turn a name around on screen.
// They can only stand inside a string, where the escape means the same character.
QByteArray line(const QJsonObject& object)
{
    static constexpr char Hex[] = "0123456789abcdef";
    const QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x7f && Text::needsEscape(u))
            escaped += QStringLiteral("\\u") + QLatin1Char(Hex[(u >> 12) & 0xf]) + QLatin1Char(Hex[(u >> 8) & 0xf])
                + QLatin1Char(Hex[(u >> 4) & 0xf]) + QLatin1Char(Hex[u & 0xf]);
        else
            escaped += c;
    }
    return escaped.toUtf8() + '\n';
}

// "2024-05-01T10:00:00Z".
QString isoUtc(std::chrono::sys_seconds instant)
{
    const std::time_t t = static_cast<std::time_t>(instant.time_since_epoch().count());
    std::tm parts {};
    // The text takes 20 characters and its closing null for a four-digit year. strftime returns 0
    // when the text does not fit.
    char text[32] = {};
    if (::gmtime_r(&t, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return {};
    return QString::fromLatin1(text);
}

// Lets a script tell a missing value by null instead of by an empty string.
QJsonValue orNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QString resultName(const RowOutcome& outcome, Mode mode)
{
    switch (outcome.result) {
    case RowResult::Fetched:
        return mode == Mode::DryRun ? QStringLiteral("would-fetch") : QStringLiteral("fetched");
    case RowResult::UpToDate:
        return QStringLiteral("up-to-date");
    case RowResult::Failed:
        break;
    }
    return outcome.stopped() ? QStringLiteral("stopped") : QStringLiteral("failed");
}

} // namespace

QByteArray row(const RowOutcome& outcome, Mode mode)
{
    QJsonObject object;
    object.insert(QStringLiteral("type"), QStringLiteral("row"));
    object.insert(QStringLiteral("entry"), outcome.entry);
    object.insert(QStringLiteral("url"), orNull(outcome.url));
    object.insert(QStringLiteral("path"),
                  outcome.localPath.isEmpty()
                      ? QJsonValue(QJsonValue::Null)
                      : QJsonValue(QString::fromStdString(LocalFiles::toNativePath(outcome.localPath))));
    object.insert(QStringLiteral("result"), resultName(outcome, mode));
    if (mode == Mode::DryRun && outcome.result == RowResult::Fetched)
        object.insert(QStringLiteral("bytes"), outcome.serverSize >= 0 ? QJsonValue(static_cast<qint64>(outcome.serverSize))
                                                                       : QJsonValue(QJsonValue::Null));
    else
        object.insert(QStringLiteral("bytes"), static_cast<qint64>(outcome.bytes));
    object.insert(QStringLiteral("server_date"),
                  outcome.serverDate ? QJsonValue(isoUtc(*outcome.serverDate)) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("reason"), orNull(outcome.reason));
    return line(object);
}

QByteArray summary(const RunResult& result, Mode mode)
{
    QJsonObject object;
    object.insert(QStringLiteral("type"), QStringLiteral("summary"));
    object.insert(mode == Mode::DryRun ? QStringLiteral("would_fetch") : QStringLiteral("fetched"), result.fetched);
    object.insert(mode == Mode::DryRun ? QStringLiteral("would_fetch_bytes") : QStringLiteral("fetched_bytes"),
                  static_cast<qint64>(result.fetchedBytes));
    object.insert(QStringLiteral("up_to_date"), result.upToDate);
    object.insert(QStringLiteral("failed"), result.failed);
    object.insert(QStringLiteral("total"), result.total);
    const bool stopped = result.endedEarly();
    object.insert(QStringLiteral("not_reached"), stopped ? result.notReached() : 0);
    object.insert(QStringLiteral("stopped_at"), stopped ? orNull(result.currentEntry) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("error"), result.error ? QJsonValue(*result.error) : QJsonValue(QJsonValue::Null));
    return line(object);
}

QByteArray entry(const QString& entry, const QString& url)
{
    QJsonObject object;
    object.insert(QStringLiteral("type"), QStringLiteral("entry"));
    object.insert(QStringLiteral("entry"), entry);
    object.insert(QStringLiteral("url"), url);
    return line(object);
}

} // namespace sorvane::JsonReport
