// The settings file on arbitrary bytes: write one value into the file, then a fresh
// reader must give that value back and another key must read as it did before. A
// refused write must leave the file's bytes as they were.
#include "settings/IniFile.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

using sorvane::IniFile;
using sorvane::IniFileError;

namespace {

// One folder for the whole run, in memory where there is one: a save syncs to disk.
class WorkFolder {
public:
    WorkFolder()
    {
        // TMPDIR counts only when /dev/shm is not writable, and /tmp is the last resort. mkdtemp
        // writes the final name over the X characters, so the template has to be a buffer of its
        // own.
        const char* tmp = std::getenv("TMPDIR");
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp != nullptr ? tmp : "/tmp");
        QByteArray templ = QByteArray(base) + "/sorvane-ini-fuzz-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir_ = templ;
        file_ = dir_ + "/settings.ini";
    }
    // The file goes first because rmdir removes only an empty folder.
    ~WorkFolder()
    {
        ::unlink(file_.constData());
        ::rmdir(dir_.constData());
    }
    // A copy would remove the folder on its own destruction, while the other object still hands
    // out the path.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const QByteArray& file() const { return file_; }

private:
    QByteArray dir_;
    QByteArray file_;
};

const QByteArray& workFile()
{
    // Created on the first call and kept until normal exit, so the returned reference stays valid
    // across inputs. An abort skips the destructor and leaves the folder with the failing file in
    // it.
    static const WorkFolder folder;
    return folder.file();
}

void writeFile(const QByteArray& path, const std::string& bytes)
{
    FILE* file = std::fopen(path.constData(), "wb");
    // The result of fclose counts too: buffered bytes may reach the disk only then, and a short
    // file would falsify the comparison.
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::perror("writing the settings file");
        std::abort();
    }
}

// The marker keeps a file that cannot be opened apart from an empty one.
QByteArray readFile(const QByteArray& path)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// A name or value: mostly from a few fixed ones, so that writes meet the file's keys.
QString pick(FuzzedDataProvider& in, const std::vector<QString>& usual)
{
    // Two choices lie past the list. With four usual names, 0 to 3 pick one, 4 reads fuzz bytes as
    // UTF-8 and 5 reads them as UTF-16.
    const std::size_t choice = in.ConsumeIntegralInRange<std::size_t>(0, usual.size() + 1);
    if (choice < usual.size())
        return usual[choice];
    const std::string bytes = in.ConsumeRandomLengthString(64);
    if (choice == usual.size())
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    // Raw UTF-16 can hold lone surrogates, which decoding from UTF-8 does not yield. An odd last
    // byte is left out by the division.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()), qsizetype(bytes.size() / 2));
}

// The reader trims blanks and takes off one pair of quotes; a value it would give
// back changed is made plain here, as the program's own values are.
QString plainValue(QString value)
{
    // Line breaks go before the blanks, since removing one can expose a blank at the edge: in "\n
    // a" the space comes first only afterwards.
    value.remove(u'\r');
    value.remove(u'\n');
    while (!value.isEmpty() && (value.front() == u' ' || value.front() == u'\t'))
        value.remove(0, 1);
    while (!value.isEmpty() && (value.back() == u' ' || value.back() == u'\t'))
        value.chop(1);
    // Tested after the trimming, so a blank cannot hide the quote. A value "x" in double quotes
    // becomes v"x", which no longer starts with a quote and so has no pair to lose.
    if (!value.isEmpty() && (value.front() == u'"' || value.front() == u'\''))
        value.prepend(u'v');
    return value;
}

// Takes off spaces and tabs only. QString::trimmed would also strip other white space, and so
// treat two different names as one key.
QString trimmed(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t'))
        ++b;
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t'))
        --e;
    return s.mid(b, e - b);
}

[[noreturn]] void failure(const char* what, const QString& section, const QString& key, const QString& expected,
                          const QString& got, const QByteArray& before, const QByteArray& after)
{
    // The file is dumped as hex because arbitrary bytes, such as zeros or broken UTF-8, would not
    // survive printing as text.
    std::fprintf(stderr, "%s: [%s] %s\n  expected \"%s\"\n  got      \"%s\"\n  file before %s\n  file after  %s\n", what,
                 qUtf8Printable(section), qUtf8Printable(key), qUtf8Printable(expected), qUtf8Printable(got),
                 before.toHex(' ').constData(), after.toHex(' ').constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // Two of the names differ only in case, so inputs often reach one section under two spellings.
    const std::vector<QString> sections = {"AppInfo", "appinfo", "Other", QString::fromUtf8("設定")};
    const std::vector<QString> keys = {"DefaultDir", "FormTop", "FormLeft", "K"};
    const std::vector<QString> values = {"", "100", "-1200", QString::fromUtf8("D:\\保存先"),
                                         QString::fromUtf8("Müller 😀"), QString::fromUtf8("ﾃｽ"), "a=b"};
    // The order of these reads is the input format: moving one gives every saved input another
    // meaning. The file content comes last because it takes all that remains.
    const QString section = pick(in, sections);
    const QString key = pick(in, keys);
    // The cut comes before plainValue, which may add a "v", so up to 2048 UTF-16 units can reach
    // writeString.
    const QString value = plainValue(pick(in, values).left(2047));
    const QString otherSection = pick(in, sections);
    const QString otherKey = pick(in, keys);
    const std::string content = in.ConsumeRemainingBytesAsString();

    const QByteArray& path = workFile();
    writeFile(path, content);
    const QString name = QFile::decodeName(path);
    // Stands for an absent key, so that absence differs from an empty value, which is among the
    // usual ones.
    const QString missing = QStringLiteral("\x01missing");
    // Has to run before the write. Each access builds its own IniFile, so answers come from the
    // file and not from an object that saw the write.
    const QString otherBefore = IniFile(name).readString(otherSection, otherKey, missing);
    const QByteArray before = readFile(path);

    try {
        // Only IniFileError counts as a refusal; any other exception leaves the function and ends
        // the run.
        IniFile(name).writeString(section, key, value);
    } catch (const IniFileError&) {
        const QByteArray after = readFile(path);
        if (after != before)
            failure("a refused write changed the file", section, key, value, QString(), before, after);
        return 0;
    }
    const QByteArray after = readFile(path);
    const QString got = IniFile(name).readString(section, key, missing);
    if (got != value)
        failure("the value written does not read back", section, key, value, got, before, after);
    // Names are compared as the reader sees them: "formtop " in "appinfo" is the same key as
    // "FormTop" in "AppInfo", and the write may change it.
    const bool sameKey = trimmed(section).compare(trimmed(otherSection), Qt::CaseInsensitive) == 0
        && trimmed(key).compare(trimmed(otherKey), Qt::CaseInsensitive) == 0;
    if (!sameKey) {
        const QString otherAfter = IniFile(name).readString(otherSection, otherKey, missing);
        // If the other key was absent, both sides hold the marker, so a key that appears through
        // the write is caught as well.
        if (otherAfter != otherBefore)
            failure("another key changed", otherSection, otherKey, otherBefore, otherAfter, before, after);
    }
    return 0;
}
