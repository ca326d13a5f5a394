#include "settings/IniFile.h"

#include "core/FileError.h"
#include "core/ReplacementFile.h"
#include "core/SystemCall.h"
#include "core/UniqueFd.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane {

namespace {

// The profile functions read values into a buffer of 2048 characters, terminator included.
constexpr qsizetype MaxValueLength = 2047;

const char* const ShiftJisCodec = "Shift_JIS"; // ICU's Shift_JIS is Windows code page 932

enum class Encoding { Utf8, Utf16LE, Utf16BE, ShiftJis };

// One physical line of the file. Lines we do not change are written back from `body`
// and `eol` unchanged, so every byte we do not mean to change is kept.
struct Line {
    QByteArray body;  // bytes without the line end
    QString eol;      // "\r\n", "\n", "\r" or empty (last line without a line end)
    QString text;     // body decoded
    bool dirty = false; // text changed: encode it anew
};

struct Document {
    Encoding encoding = Encoding::Utf8;
    QByteArray bom;
    std::vector<Line> lines;
    bool decodedCleanly = true;
};

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QString trimBlanks(const QString& s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s[begin]))
        ++begin;
    while (end > begin && isBlank(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

struct ParsedLine {
    enum Kind { Other, Section, Key } kind = Other;
    QString name;
    QString value;
};

ParsedLine parseLine(const QString& text)
{
    ParsedLine parsed;
    const QString trimmed = trimBlanks(text);
    if (trimmed.isEmpty() || trimmed.startsWith(u';'))
        return parsed;
    if (trimmed.startsWith(u'[')) {
        const qsizetype close = trimmed.lastIndexOf(u']');
        if (close > 0) {
            parsed.kind = ParsedLine::Section;
            parsed.name = trimBlanks(trimmed.mid(1, close - 1));
            return parsed;
        }
    }
    const qsizetype eq = trimmed.indexOf(u'=');
    if (eq < 0)
        return parsed;
    parsed.kind = ParsedLine::Key;
    parsed.name = trimBlanks(trimmed.left(eq));
    parsed.value = trimBlanks(trimmed.mid(eq + 1));
    return parsed;
}

// Where a key lies. Only the first section of the name counts, as with the profile functions.
struct Location {
    qsizetype sectionLine = -1;
    qsizetype keyLine = -1;      // first line of the key in that section
    qsizetype lastKeyLine = -1;  // last key line of that section
};

Location locate(const Document& doc, const QString& section, const QString& key)
{
    Location loc;
    for (qsizetype i = 0; i < qsizetype(doc.lines.size()); ++i) {
        const ParsedLine parsed = parseLine(doc.lines[i].text);
        if (parsed.kind == ParsedLine::Section) {
            if (loc.sectionLine >= 0)
                break;
            if (sameName(parsed.name, section))
                loc.sectionLine = i;
        } else if (parsed.kind == ParsedLine::Key && loc.sectionLine >= 0) {
            loc.lastKeyLine = i;
            if (loc.keyLine < 0 && sameName(parsed.name, key))
                loc.keyLine = i;
        }
    }
    return loc;
}

QStringDecoder makeDecoder(Encoding e)
{
    constexpr auto flags = QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;
    switch (e) {
    case Encoding::Utf16LE: return QStringDecoder(QStringConverter::Utf16LE, flags);
    case Encoding::Utf16BE: return QStringDecoder(QStringConverter::Utf16BE, flags);
    case Encoding::ShiftJis: return QStringDecoder(ShiftJisCodec, flags);
    case Encoding::Utf8: break;
    }
    return QStringDecoder(QStringConverter::Utf8, flags);
}

QStringEncoder makeEncoder(Encoding e)
{
    constexpr auto flags = QStringConverter::Flag::Stateless;
    switch (e) {
    case Encoding::Utf16LE: return QStringEncoder(QStringConverter::Utf16LE, flags);
    case Encoding::Utf16BE: return QStringEncoder(QStringConverter::Utf16BE, flags);
    case Encoding::ShiftJis: return QStringEncoder(ShiftJisCodec, flags);
    case Encoding::Utf8: break;
    }
    return QStringEncoder(QStringConverter::Utf8, flags);
}

// The text in the encoding, or nothing when a character has no code there.
std::optional<QByteArray> encode(Encoding e, const QString& text)
{
    QStringEncoder encoder = makeEncoder(e);
    QByteArray bytes = encoder(text);
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

bool isValidUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder = makeDecoder(Encoding::Utf8);
    const QString ignored = decoder(bytes);
    return !decoder.hasError();
}

// Splits on CR LF, LF or a lone CR; for UTF-16 the line ends are 16-bit units.
Document parseDocument(const QByteArray& data)
{
    Document doc;
    if (data.startsWith("\xFF\xFE")) {
        doc.encoding = Encoding::Utf16LE;
        doc.bom = data.left(2);
    } else if (data.startsWith("\xFE\xFF")) {
        doc.encoding = Encoding::Utf16BE;
        doc.bom = data.left(2);
    } else if (data.startsWith("\xEF\xBB\xBF")) {
        doc.encoding = Encoding::Utf8;
        doc.bom = data.left(3);
    } else {
        // Without a mark, bytes that are not UTF-8 are what the profile functions
        // write in the ANSI code page of a Japanese system.
        doc.encoding = isValidUtf8(data) ? Encoding::Utf8 : Encoding::ShiftJis;
    }

    const bool wide = doc.encoding == Encoding::Utf16LE || doc.encoding == Encoding::Utf16BE;
    const qsizetype unit = wide ? 2 : 1;
    const auto unitAt = [&](qsizetype pos) -> char16_t {
        const auto b0 = static_cast<unsigned char>(data[pos]);
        if (!wide)
            return b0;
        const auto b1 = static_cast<unsigned char>(data[pos + 1]);
        return doc.encoding == Encoding::Utf16LE ? char16_t(b0 | (b1 << 8)) : char16_t((b0 << 8) | b1);
    };

    // A dangling byte after the last whole UTF-16 character is no text: dropping it
    // keeps every line we add on character boundaries, so what we write reads back.
    const qsizetype size = wide ? data.size() - (data.size() - doc.bom.size()) % 2 : data.size();
    qsizetype lineStart = doc.bom.size();
    qsizetype pos = lineStart;
    const auto addLine = [&](qsizetype bodyEnd, QString eol) {
        Line line;
        line.body = data.mid(lineStart, bodyEnd - lineStart);
        line.eol = std::move(eol);
        doc.lines.push_back(std::move(line));
    };
    while (pos + unit <= size) {
        const char16_t c = unitAt(pos);
        if (c == u'\n') {
            addLine(pos, QStringLiteral("\n"));
            pos += unit;
            lineStart = pos;
        } else if (c == u'\r') {
            if (pos + 2 * unit <= size && unitAt(pos + unit) == u'\n') {
                addLine(pos, QStringLiteral("\r\n"));
                pos += 2 * unit;
            } else {
                addLine(pos, QStringLiteral("\r"));
                pos += unit;
            }
            lineStart = pos;
        } else {
            pos += unit;
        }
    }
    if (lineStart < size)
        addLine(size, QString()); // last line without a line end

    for (Line& line : doc.lines) {
        QStringDecoder decoder = makeDecoder(doc.encoding);
        line.text = decoder(line.body);
        if (decoder.hasError())
            doc.decodedCleanly = false;
    }
    return doc;
}

[[noreturn]] void fail(const QString& fileName, const QString& what, int err = 0)
{
    QString message = QStringLiteral("Cannot write the settings file %1: %2").arg(fileName, what);
    if (err != 0)
        message += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(systemText(err)));
    throw IniFileError(message.toStdString());
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult readAll(const QByteArray& path, QByteArray& out, int& err)
{
    UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        err = errno;
        return err == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        err = errno;
        return ReadResult::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return ReadResult::Failed;
    }
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = SystemCall::retried([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (n < 0) {
            err = errno;
            return ReadResult::Failed;
        }
        if (n == 0)
            return ReadResult::Ok;
        out.append(buffer, n);
    }
}

QByteArray encodeDocument(const Document& doc)
{
    QByteArray out = doc.bom;
    for (const Line& line : doc.lines) {
        if (line.dirty)
            out += *encode(doc.encoding, line.text); // checked by the caller
        else
            out += line.body;
        out += *encode(doc.encoding, line.eol);
    }
    return out;
}

// Every line anew in UTF-8, which keeps the text only when the old text decoded
// without error.
void rewriteAsUtf8(Document& doc, const QString& fileName)
{
    if (!doc.decodedCleanly)
        fail(fileName, QStringLiteral("the value cannot be stored in the file's character encoding"));
    doc.encoding = Encoding::Utf8;
    doc.bom.clear();
    for (Line& line : doc.lines) {
        line.dirty = true;
        if (!encode(doc.encoding, line.text))
            fail(fileName, QStringLiteral("the value cannot be stored in the file's character encoding"));
    }
}

// Makes sure every changed line can be written in the file's encoding. A character
// that Shift-JIS has no code for would turn into '?' on the platform; we keep it
// instead by rewriting the file in UTF-8, which is lossless when the old text decoded
// without error.
void settleEncoding(Document& doc, const QString& fileName)
{
    bool encodable = true;
    for (const Line& line : doc.lines) {
        if (line.dirty && !encode(doc.encoding, line.text)) {
            encodable = false;
            break;
        }
    }
    if (!encodable)
        rewriteAsUtf8(doc, fileName);
}

// The bytes to save. A file without a mark is read as UTF-8 whenever its bytes are
// valid UTF-8, so Shift-JIS output that happens to be valid UTF-8 would read back
// as other text: such a file is written in UTF-8 instead.
QByteArray encodeForSaving(Document& doc, const QString& fileName)
{
    settleEncoding(doc, fileName);
    QByteArray bytes = encodeDocument(doc);
    if (doc.encoding == Encoding::ShiftJis && isValidUtf8(bytes)) {
        rewriteAsUtf8(doc, fileName);
        bytes = encodeDocument(doc);
    }
    return bytes;
}

// The file a write replaces: a link is followed so that the link stays a link.
struct Target {
    QByteArray path;
    bool exists = false;
    struct stat st {};
};

Target resolveTarget(const QString& fileName)
{
    Target target;
    target.path = QFile::encodeName(fileName);
    if (target.path.isEmpty())
        fail(fileName, QStringLiteral("no file name"));
    struct stat lst {};
    if (::lstat(target.path.constData(), &lst) != 0) {
        if (errno == ENOENT)
            return target;
        fail(fileName, QStringLiteral("cannot examine the file"), errno);
    }
    if (S_ISLNK(lst.st_mode)) {
        char* real = ::realpath(target.path.constData(), nullptr);
        if (real == nullptr)
            return target; // a dangling link is replaced by the new file
        target.path = QByteArray(real);
        std::free(real);
        if (::stat(target.path.constData(), &target.st) != 0)
            fail(fileName, QStringLiteral("cannot examine the file"), errno);
    } else {
        target.st = lst;
    }
    if (!S_ISREG(target.st.st_mode))
        fail(fileName, QStringLiteral("not a regular file"));
    // rename() would succeed over a read-only file in a writable folder, so ask first.
    // A file with no write bit at all counts as read-only even for root, as the
    // read-only attribute does for every user.
    if (::access(target.path.constData(), W_OK) != 0)
        fail(fileName, QStringLiteral("the file is read-only"), errno);
    if ((target.st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        fail(fileName, QStringLiteral("the file is read-only"));
    target.exists = true;
    return target;
}

// Writes the bytes to a new file beside the target and renames it over the target,
// so that the target holds either the old or the new content at any moment.
void replaceFile(const QString& fileName, const Target& target, const QByteArray& bytes)
{
    const qsizetype slash = target.path.lastIndexOf('/');
    const QByteArray dir = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : target.path.left(slash));
    const QByteArray base = target.path.mid(slash + 1);

    ReplacementFile temp;
    try {
        temp = ReplacementFile::create(dir.toStdString(), '.' + base.toStdString() + '.', ".tmp");
    } catch (const FileError& e) {
        fail(fileName, QStringLiteral("cannot create a file in its folder"), e.error);
    }
    UniqueFd& fd = temp.descriptor();

    if (target.exists) {
        if (::fchmod(fd.get(), target.st.st_mode & 07777) != 0)
            fail(fileName, QStringLiteral("cannot set the permissions"), errno);
        // Only root can hand the file to its old owner; for others it already is theirs.
        [[maybe_unused]] const int owned = ::fchown(fd.get(), target.st.st_uid, target.st.st_gid);
    }
    if (const int err = SystemCall::writeAll(fd.get(), bytes.constData(), static_cast<std::size_t>(bytes.size())); err != 0)
        fail(fileName, QStringLiteral("write failed"), err);
    if (::fsync(fd.get()) != 0)
        fail(fileName, QStringLiteral("flush to disk failed"), errno);
    if (fd.close() != 0)
        fail(fileName, QStringLiteral("close failed"), errno);
    try {
        temp.replace(target.path.toStdString());
    } catch (const FileError& e) {
        fail(fileName, QStringLiteral("cannot replace the file"), e.error);
    }

    // Make the rename itself durable; the new content is already in place either way.
    UniqueFd dirFd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0)
        ::fsync(dirFd.get());
}

std::optional<int> parseInteger(const QString& text)
{
    qsizetype pos = 0;
    bool hex = false;
    if (text.startsWith(u"0x") || text.startsWith(u"0X")) {
        hex = true;
        pos = 2;
    } else if (text.startsWith(u'$') || text.startsWith(u'x') || text.startsWith(u'X')) {
        hex = true;
        pos = 1;
    }
    if (hex) {
        // Up to 32 bits of hexadecimal digits, taken as the bits of the signed integer.
        if (pos == text.size())
            return std::nullopt;
        std::uint64_t value = 0;
        for (; pos < text.size(); ++pos) {
            const char16_t c = text[pos].unicode();
            int digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                return std::nullopt;
            value = value * 16 + std::uint64_t(digit);
            if (value > 0xFFFFFFFFu)
                return std::nullopt;
        }
        return static_cast<int>(static_cast<std::uint32_t>(value));
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    if (pos == text.size())
        return std::nullopt;
    const std::int64_t limit = negative ? -std::int64_t(INT_MIN) : std::int64_t(INT_MAX);
    std::int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char16_t c = text[pos].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<int>(negative ? -value : value);
}

bool hasLineBreak(const QString& s)
{
    return s.contains(u'\r') || s.contains(u'\n');
}

// Half a surrogate pair has a code in no encoding the file can have.
bool hasUnpairedSurrogate(const QString& s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        else if (s[i].isSurrogate())
            return true;
    }
    return false;
}

} // namespace

IniFile::IniFile(const QString& fileName) : fileName_(fileName) {}

IniFile::~IniFile() = default;

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    try {
        const QString sectionName = trimBlanks(section);
        const QString keyName = trimBlanks(key);
        if (sectionName.isEmpty() || keyName.isEmpty())
            return defaultValue;
        QByteArray data;
        int err = 0;
        if (readAll(QFile::encodeName(fileName_), data, err) != ReadResult::Ok)
            return defaultValue;
        const Document doc = parseDocument(data);
        const Location loc = locate(doc, sectionName, keyName);
        if (loc.keyLine < 0)
            return defaultValue;
        QString value = parseLine(doc.lines[loc.keyLine].text).value;
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        if (value.size() > MaxValueLength) {
            value.truncate(MaxValueLength);
            if (value.back().isHighSurrogate())
                value.chop(1); // never hand out half a character
        }
        return value;
    } catch (...) {
        return defaultValue; // loading raises no error of its own
    }
}

int IniFile::readInteger(const QString& section, const QString& key, int defaultValue) const
{
    const QString text = readString(section, key, QString());
    return parseInteger(text).value_or(defaultValue);
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    const QString sectionName = trimBlanks(section);
    const QString keyName = trimBlanks(key);
    // Names and values that the line layout cannot hold would change other settings.
    if (sectionName.isEmpty() || sectionName.contains(u']') || hasLineBreak(sectionName)
        || hasUnpairedSurrogate(sectionName))
        fail(fileName_, QStringLiteral("invalid section name"));
    if (keyName.isEmpty() || keyName.contains(u'=') || keyName.startsWith(u';') || keyName.startsWith(u'[')
        || hasLineBreak(keyName) || hasUnpairedSurrogate(keyName))
        fail(fileName_, QStringLiteral("invalid key name"));
    if (hasLineBreak(value))
        fail(fileName_, QStringLiteral("a value cannot hold a line break"));
    if (hasUnpairedSurrogate(value))
        fail(fileName_, QStringLiteral("the value holds half a character"));

    const Target target = resolveTarget(fileName_);
    Document doc;
    if (target.exists) {
        QByteArray data;
        int err = 0;
        if (readAll(target.path, data, err) != ReadResult::Ok)
            fail(fileName_, QStringLiteral("cannot read the file"), err);
        doc = parseDocument(data);
    }

    const auto newLine = [](QString text) {
        Line line;
        line.text = std::move(text);
        line.eol = QStringLiteral("\r\n");
        line.dirty = true;
        return line;
    };
    // A line we write after a last line without a line end needs one first.
    const auto endLine = [](Line& line) {
        if (line.eol.isEmpty())
            line.eol = QStringLiteral("\r\n");
    };

    const Location loc = locate(doc, sectionName, keyName);
    if (loc.keyLine >= 0) {
        Line& line = doc.lines[loc.keyLine];
        line = newLine(parseLine(line.text).name + u'=' + value);
    } else if (loc.sectionLine >= 0) {
        const qsizetype after = loc.lastKeyLine >= 0 ? loc.lastKeyLine : loc.sectionLine;
        endLine(doc.lines[after]);
        doc.lines.insert(doc.lines.begin() + after + 1, newLine(keyName + u'=' + value));
    } else {
        if (!doc.lines.empty())
            endLine(doc.lines.back());
        doc.lines.push_back(newLine(u'[' + sectionName + u']'));
        doc.lines.push_back(newLine(keyName + u'=' + value));
    }

    const QByteArray bytes = encodeForSaving(doc, fileName_);
    replaceFile(fileName_, target, bytes);
}

void IniFile::writeInteger(const QString& section, const QString& key, int value)
{
    writeString(section, key, QString::number(value));
}

QString IniFile::settingsPathFor(const QString& executablePath)
{
    const qsizetype slash = executablePath.lastIndexOf(u'/');
    const qsizetype dot = executablePath.lastIndexOf(u'.');
    if (dot > slash)
        return executablePath.left(dot) + QStringLiteral(".ini");
    return executablePath + QStringLiteral(".ini");
}

} // namespace sorvane
