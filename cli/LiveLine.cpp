#include "cli/LiveLine.h"

#include "core/Text.h"

#include <QStringList>

#include <cmath>

namespace sorvane {

namespace {

constexpr int SecondsPerMinute = 60;
constexpr int SecondsPerHour = 3600;
// An ETA beyond this is no help to anyone: it is not shown.
constexpr double LongestEtaSeconds = 100.0 * SecondsPerHour;
// The fewest columns an elided name keeps, its "..." not counted.
constexpr int ShortestElidedName = 4;
const QString Ellipsis = QStringLiteral("...");
const QString RowSeparator = QStringLiteral(" | ");

bool isWide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF)
        || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF)
        || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
        || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F)
        || (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

int charWidth(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || category == QChar::Other_Format)
        return 0;
    return isWide(c) ? 2 : 1;
}

// The longest start of text that takes at most columns.
QString leftColumns(const QString& text, int columns)
{
    QString kept;
    int used = 0;
    for (const char32_t c : text.toUcs4()) {
        const int w = charWidth(c);
        if (used + w > columns)
            break;
        used += w;
        kept += QString::fromUcs4(&c, 1);
    }
    return kept;
}

// The archive's own name: what tells the rows in flight apart at a glance.
// Cut before its controls are escaped: an escape's backslash is no separator.
QString fileNameOf(const QString& entry)
{
    const qsizetype cut = std::max(entry.lastIndexOf(QLatin1Char('/')), entry.lastIndexOf(QLatin1Char('\\')));
    return Text::escapeControls(cut >= 0 && cut + 1 < entry.size() ? entry.mid(cut + 1) : entry);
}

QString bytesOf(const LiveLine::RowInFlight& row)
{
    QString bytes = LiveLine::humanBytes(static_cast<double>(row.received));
    if (row.announced >= 0)
        bytes += QLatin1Char('/') + LiveLine::humanBytes(static_cast<double>(row.announced));
    return bytes;
}

} // namespace

int LiveLine::displayWidth(const QString& text)
{
    int width = 0;
    for (const char32_t c : text.toUcs4())
        width += charWidth(c);
    return width;
}

QString LiveLine::humanBytes(double bytes)
{
    static const char* const Units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    constexpr int LastUnit = 4;
    constexpr double Step = 1024;
    int unit = 0;
    bytes = std::max(bytes, 0.0);
    while (bytes >= Step && unit < LastUnit) {
        bytes /= Step;
        ++unit;
    }
    return QString::number(bytes, 'f', unit == 0 ? 0 : 1) + QLatin1Char(' ') + QLatin1String(Units[unit]);
}

std::optional<QString> LiveLine::eta(const State& state)
{
    if (state.rows.empty() || state.bytesPerSecond <= 0)
        return std::nullopt;
    double left = 0;
    for (const RowInFlight& row : state.rows) {
        if (row.announced < 0)
            return std::nullopt; // a row of unknown size: no total to count down
        left += static_cast<double>(std::max<std::int64_t>(row.announced - row.received, 0));
    }
    const double seconds = std::ceil(left / state.bytesPerSecond);
    if (seconds > LongestEtaSeconds)
        return std::nullopt;
    const auto whole = static_cast<long long>(seconds);
    const auto pad = [](long long n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); };
    if (whole >= SecondsPerHour)
        return QString::number(whole / SecondsPerHour) + QLatin1Char(':') + pad(whole % SecondsPerHour / SecondsPerMinute)
            + QLatin1Char(':') + pad(whole % SecondsPerMinute);
    return QString::number(whole / SecondsPerMinute) + QLatin1Char(':') + pad(whole % SecondsPerMinute);
}

namespace {

// " +4 more": rows in flight that the line has no room to show.
QString moreRows(std::size_t count)
{
    return QStringLiteral(" +") + QString::number(count) + QStringLiteral(" more");
}

} // namespace

QString LiveLine::compose(const State& state, int columns)
{
    // The run's own figures come first; then the rows in flight, as many as fit.
    const QString counts = QLatin1Char('[') + QString::number(state.done) + QLatin1Char('/')
        + QString::number(state.total) + QLatin1Char(']');
    QStringList head = {counts, humanBytes(static_cast<double>(state.runBytes)),
                        humanBytes(state.bytesPerSecond) + QStringLiteral("/s")};
    if (const auto left = eta(state))
        head << QStringLiteral("ETA ") + *left;
    QString line = head.join(QLatin1Char(' '));
    while (displayWidth(line) > columns && head.size() > 1) {
        head.removeLast();
        line = head.join(QLatin1Char(' '));
    }
    if (displayWidth(line) > columns)
        return {};

    for (std::size_t i = 0; i < state.rows.size(); ++i) {
        const RowInFlight& row = state.rows[i];
        const QString name = fileNameOf(row.entry);
        // Its bytes and size, else, where that is too long, how far it is.
        QStringList forms = {QLatin1Char(' ') + bytesOf(row)};
        if (row.announced > 0)
            forms << QLatin1Char(' ') + QString::number(std::min<std::int64_t>(row.received * 100 / row.announced, 100))
                    + QLatin1Char('%');
        const QString more = moreRows(state.rows.size() - i - 1);
        const bool last = i + 1 == state.rows.size();
        // Room is kept for the count of the rows after this one, unless it is the last.
        const int room = columns - displayWidth(line) - (last ? 0 : displayWidth(more));
        bool placed = false;
        for (const QString& form : forms) {
            const QString whole = RowSeparator + name + form;
            if (displayWidth(whole) <= room) {
                line += whole;
                placed = true;
                break;
            }
        }
        if (placed)
            continue;
        const QString& shortest = forms.back();
        const int nameRoom = room - displayWidth(RowSeparator + shortest) - displayWidth(Ellipsis);
        if (nameRoom >= ShortestElidedName) {
            line += RowSeparator + leftColumns(name, nameRoom) + Ellipsis + shortest;
            if (!last)
                line += more;
        } else {
            // The rows not shown, said as such; where even that does not fit
            // after the run's figures, the last of them gives way.
            const QString rest = moreRows(state.rows.size() - i);
            while (i == 0 && displayWidth(line + rest) > columns && head.size() > 2) {
                head.removeLast();
                line = head.join(QLatin1Char(' '));
            }
            if (displayWidth(line + rest) <= columns)
                line += rest;
        }
        break;
    }
    return line;
}

} // namespace sorvane
