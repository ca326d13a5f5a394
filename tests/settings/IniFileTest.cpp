/*
 * Checks how IniFile reads and rewrites settings files, down to the exact bytes. Tables hold a
 * file's content before a call and the value or bytes expected after it; each case writes the
 * content raw into a fresh TempDir, makes the calls and compares. Encoded text comes from small
 * helpers or from hex, so an error in the codec cannot hide in the expected data. Refused writes
 * are checked by taking a snapshot of the whole folder before and after, which also shows a
 * left-over temporary file.
 */
#include "settings/IniFile.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using sorvane::IniFile;
using sorvane::IniFileError;

namespace {

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the six X in this buffer, which is why the path is
        // taken from templ afterwards and not from the text given here.
        QByteArray templ = QFile::encodeName(QDir::tempPath()) + "/sorvane-ini-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = QFile::decodeName(templ);
    }
    ~TempDir()
    {
        // Some tests take the write bit from the folder; without putting it back first, a user
        // other than root could not remove what is inside.
        restoreModes(QFile::encodeName(path_));
        QDir(path_).removeRecursively();
    }
    const QString& path() const { return path_; }
    // Only joins the names; nothing is created.
    QString file(const QString& name) const { return path_ + u'/' + name; }

private:
    // The folder's own mode is set before it is opened, because a folder without read or search
    // permission could not be listed. Modes of files stay as they are: removing a file needs write
    // permission on its folder, not on the file.
    static void restoreModes(const QByteArray& dir)
    {
        ::chmod(dir.constData(), 0700);
        DIR* listing = ::opendir(dir.constData());
        if (listing == nullptr)
            return;
        while (dirent* e = ::readdir(listing)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            const QByteArray child = dir + '/' + QByteArray(name.c_str());
            struct stat st {};
            // lstat looks at a link itself, so a link to a folder is not followed out of the
            // temporary tree.
            if (::lstat(child.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                restoreModes(child);
        }
        ::closedir(listing);
    }
    QString path_;
};

// Truncates, so the file holds exactly these bytes. The assertions end this helper alone; the
// calling test goes on with a recorded failure.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// Every entry below a folder with its kind, permission bits and content.
std::map<std::string, std::string> snapshot(const QString& root)
{
    std::map<std::string, std::string> result;
    // Folders still to be listed wait here instead of in recursive calls. The result does not
    // depend on the visiting order, because the map sorts by name.
    std::vector<QByteArray> pending{QFile::encodeName(root)};
    const QByteArray rootBytes = pending.front();
    while (!pending.empty()) {
        const QByteArray dir = pending.back();
        pending.pop_back();
        DIR* listing = ::opendir(dir.constData());
        // A folder that cannot be listed adds no entries, so a caller that compares two snapshots
        // should make sure they are not empty.
        if (listing == nullptr)
            continue;
        while (dirent* e = ::readdir(listing)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            const QByteArray child = dir + '/' + QByteArray(name.c_str());
            struct stat st {};
            ::lstat(child.constData(), &st);
            // st_mode carries the file type as well as the permission bits, so a file that turned
            // into a folder or link shows up too. Regular files get their bytes appended; for a
            // link just the mode is recorded, not its target.
            std::string entry = std::to_string(st.st_mode);
            if (S_ISDIR(st.st_mode))
                pending.push_back(child);
            else if (S_ISREG(st.st_mode))
                entry += ':' + readBytes(QFile::decodeName(child)).toStdString();
            // Names are relative to the root and keep their leading slash: with root /tmp/t, the
            // child /tmp/t/sorvane.ini is stored as "/sorvane.ini".
            result[child.mid(rootBytes.size()).toStdString()] = entry;
        }
        ::closedir(listing);
    }
    return result;
}

std::vector<std::string> entriesOf(const QString& dir)
{
    std::vector<std::string> names;
    // The names come out sorted, since they are taken from a map, so they can be compared with a
    // plain list.
    for (const auto& [name, entry] : snapshot(dir))
        names.push_back(name);
    return names;
}

QByteArray utf16le(const QString& text, bool bom = true)
{
    // The length is passed explicitly for the two mark bytes. Each QChar is one UTF-16 unit
    // written low byte first: '[' gives 5B 00, and a character such as 😀 passes through as its two
    // surrogates, four bytes in all.
    QByteArray out = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

QString u8(const char* s)
{
    return QString::fromUtf8(s);
}

// Hex for failure messages, as UTF-16 and Shift-JIS bytes are unreadable when printed as text.
std::string show(const QByteArray& bytes)
{
    return bytes.toHex(' ').toStdString();
}

// Shift-JIS bytes written out by hand so that the tests do not lean on the codec under
// test. Several trail bytes are ASCII '\', '[' and ']'.
const QByteArray SjisSoftHyouji = QByteArray::fromHex("443a5c835c837483675c955c8ea6"); // D:\ソフト\表示
// The second byte, 5D, is the one that ASCII uses for ']', which a search for the closing bracket
// byte by byte would mistake for it.
const QByteArray SjisZo = QByteArray::fromHex("835d");                                  // ゾ
const QByteArray SjisAtarashii = QByteArray::fromHex("443a5c905682b582a283748348838b835f"); // D:\新しいフォルダ

// ---------------------------------------------------------------------------------------
// Reading

struct ReadCase {
    const char* name;
    std::optional<QByteArray> content; // nothing: no file at the path
    QString section;
    QString key;
    QString expected;
};

// Passed as the fallback, and found in no test file, so a missing key can be told from a key with
// an empty value.
const QString AbsentValue = QStringLiteral("<default>");

// Most cases differ from the plain one in a single point. Where nothing matches, the expected
// value is the caller's fallback, whether the key, the section or the whole file is missing.
TEST(IniFileRead, ValuesFromFileContents)
{
    // 3000 lies well beyond the limit of 2047 characters and the other value exactly on it. The
    // quoted case shows the order of steps: quotes go first, then the cut. Cutting first would
    // leave an opening quote followed by 2046 letters, and an unmatched quote is kept.
    const QByteArray longValue(3000, 'a');
    QByteArray exact(2047, 'b');
    const std::vector<ReadCase> cases = {
        {"plain", QByteArray("[AppInfo]\r\nDefaultDir=/home/u/dl\r\n"), "AppInfo", "DefaultDir", "/home/u/dl"},
        {"names without regard to case", QByteArray("[aPPinFO]\r\ndefaultDIR=x\r\n"), "APPINFO", "DefaultDir", "x"},
        {"lookup names trimmed", QByteArray("[AppInfo]\r\nDefaultDir=x\r\n"), " AppInfo\t", "\tDefaultDir ", "x"},
        {"blanks around line, key and value",
         QByteArray("  \t[AppInfo]  \r\n \t DefaultDir \t=  \t/a b/ \t \r\n"), "AppInfo", "DefaultDir", "/a b/"},
        {"blanks inside brackets", QByteArray("[ AppInfo ]\r\nDefaultDir=x\r\n"), "AppInfo", "DefaultDir", "x"},
        {"double quotes removed, blanks inside kept", QByteArray("[AppInfo]\r\nDefaultDir=\" /a b \"\r\n"),
         "AppInfo", "DefaultDir", " /a b "},
        {"single quotes removed", QByteArray("[AppInfo]\r\nDefaultDir='x y'\r\n"), "AppInfo", "DefaultDir", "x y"},
        {"quotes after blanks removed", QByteArray("[AppInfo]\r\nDefaultDir=  \"q\"  \r\n"), "AppInfo", "DefaultDir", "q"},
        {"only an opening quote kept", QByteArray("[AppInfo]\r\nDefaultDir=\"x\r\n"), "AppInfo", "DefaultDir", "\"x"},
        {"mismatched quotes kept", QByteArray("[AppInfo]\r\nDefaultDir=\"x'\r\n"), "AppInfo", "DefaultDir", "\"x'"},
        {"one quote character kept", QByteArray("[AppInfo]\r\nDefaultDir=\"\r\n"), "AppInfo", "DefaultDir", "\""},
        {"empty quotes give empty", QByteArray("[AppInfo]\r\nDefaultDir=\"\"\r\n"), "AppInfo", "DefaultDir", ""},
        {"inner quotes kept", QByteArray("[AppInfo]\r\nDefaultDir=a\"b\"\r\n"), "AppInfo", "DefaultDir", "a\"b\""},
        {"empty value is not the default", QByteArray("[AppInfo]\r\nDefaultDir=\r\n"), "AppInfo", "DefaultDir", ""},
        {"equals sign inside value", QByteArray("[AppInfo]\r\nDefaultDir=a=b\r\n"), "AppInfo", "DefaultDir", "a=b"},
        {"LF line ends", QByteArray("[AppInfo]\nX=1\nDefaultDir=lf\n"), "AppInfo", "DefaultDir", "lf"},
        {"lone CR line ends", QByteArray("[AppInfo]\rX=1\rDefaultDir=cr\r"), "AppInfo", "DefaultDir", "cr"},
        {"last line without line end", QByteArray("[AppInfo]\r\nDefaultDir=end"), "AppInfo", "DefaultDir", "end"},
        {"duplicate keys: the first", QByteArray("[AppInfo]\r\nDefaultDir=first\r\ndefaultdir=second\r\n"),
         "AppInfo", "DefaultDir", "first"},
        {"same key in an earlier section", QByteArray("[Other]\r\nDefaultDir=no\r\n[AppInfo]\r\nDefaultDir=yes\r\n"),
         "AppInfo", "DefaultDir", "yes"},
        {"key after the section ended", QByteArray("[AppInfo]\r\nX=1\r\n[Other]\r\nDefaultDir=no\r\n"),
         "AppInfo", "DefaultDir", AbsentValue},
        {"key before any section ignored", QByteArray("DefaultDir=no\r\n[AppInfo]\r\nX=1\r\n"),
         "AppInfo", "DefaultDir", AbsentValue},
        {"comment line is no key", QByteArray("[AppInfo]\r\n;DefaultDir=no\r\n"), "AppInfo", "DefaultDir", AbsentValue},
        {"line without equals sign is no key", QByteArray("[AppInfo]\r\nDefaultDir\r\n"), "AppInfo", "DefaultDir", AbsentValue},
        {"prefix of the key does not match", QByteArray("[AppInfo]\r\nDefaultDirX=no\r\n"), "AppInfo", "DefaultDir", AbsentValue},
        {"prefix of the section does not match", QByteArray("[AppInfoX]\r\nDefaultDir=no\r\n"), "AppInfo", "DefaultDir", AbsentValue},
        {"missing section", QByteArray("[Other]\r\nDefaultDir=no\r\n"), "AppInfo", "DefaultDir", AbsentValue},
        {"missing key", QByteArray("[AppInfo]\r\nFormTop=1\r\n"), "AppInfo", "DefaultDir", AbsentValue},
        {"empty file", QByteArray(""), "AppInfo", "DefaultDir", AbsentValue},
        {"missing file", std::nullopt, "AppInfo", "DefaultDir", AbsentValue},
        {"long value capped at 2047", QByteArray("[AppInfo]\r\nDefaultDir=" + longValue + "\r\n"), "AppInfo",
         "DefaultDir", QString(2047, u'a')},
        {"value of 2047 read whole", QByteArray("[AppInfo]\r\nDefaultDir=" + exact + "\r\n"), "AppInfo", "DefaultDir",
         QString(2047, u'b')},
        {"long quoted value capped without quotes", QByteArray("[AppInfo]\r\nDefaultDir=\"" + longValue + "\"\r\n"),
         "AppInfo", "DefaultDir", QString(2047, u'a')},
        {"UTF-8 without mark", QByteArray("[AppInfo]\r\nDefaultDir=/srv/データ\r\n"), "AppInfo", "DefaultDir",
         u8("/srv/データ")},
        {"UTF-8 with mark", QByteArray("\xEF\xBB\xBF[AppInfo]\r\nDefaultDir=/srv/データ\r\n"), "AppInfo", "DefaultDir",
         u8("/srv/データ")},
        {"UTF-16LE with mark", utf16le(u8("[AppInfo]\r\nDefaultDir=C:\\保存先\r\n")), "AppInfo", "DefaultDir",
         u8("C:\\保存先")},
        {"UTF-16LE Japanese key names", utf16le(u8("[設定]\r\n保存先 = 😀\r\n")), u8("設定"), u8("保存先"), u8("😀")},
        {"Shift-JIS", QByteArray("[AppInfo]\r\nDefaultDir=" + SjisSoftHyouji + "\r\n"), "AppInfo", "DefaultDir",
         u8("D:\\ソフト\\表示")},
        // "[ゾ" has the byte of ']' in its second character: it opens no section.
        {"Shift-JIS trail byte is no bracket",
         QByteArray("[AppInfo]\r\nX=" + SjisSoftHyouji + "\r\n[" + SjisZo + "\r\nDefaultDir=still\r\n"), "AppInfo",
         "DefaultDir", "still"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString path = dir.file("sorvane.ini");
        // Without content no file is made, which is the "missing file" case; an empty file is a
        // separate case.
        if (c.content)
            writeBytes(path, *c.content);
        EXPECT_EQ(IniFile(path).readString(c.section, c.key, AbsentValue), c.expected);
    }
}

TEST(IniFileRead, FolderOrUnreadablePathGivesDefaults)
{
    TempDir dir;
    const QString folder = dir.file("sorvane.ini");
    ASSERT_TRUE(QDir().mkdir(folder));
    // The value 5 would show up below if a path beneath this file were ever resolved to the file
    // itself.
    writeBytes(dir.file("plain"), "[AppInfo]\r\nFormTop=5\r\n");
    // Three ways in which nothing can be read: a folder in the file's place, a path beneath a
    // regular file, and an empty path. None of them may throw; the caller's defaults come back.
    for (const QString& path : {folder, dir.file("plain/sorvane.ini"), QString()}) {
        SCOPED_TRACE(path.toStdString());
        IniFile ini(path);
        EXPECT_EQ(ini.readString("AppInfo", "DefaultDir", AbsentValue), AbsentValue);
        EXPECT_EQ(ini.readInteger("AppInfo", "FormTop", -7), -7);
    }
}

struct IntCase {
    const char* text; // nullptr: the key is missing
    int expected;
};

TEST(IniFileRead, Integers)
{
    constexpr int FallbackValue = -7; // not 0, so that a wrong 0 shows
    // Decimal text has to fit a signed 32-bit int, so 2147483648 gives the fallback. Hex text is
    // taken as a 32-bit pattern: $80000000 is INT_MIN and 0xFFFFFFFF is -1. Leading zeros do not
    // count against the width, so 0x0000000064 is 100, while 0x100000000 needs a 33rd bit and is
    // refused. A sign before a hex prefix is refused, and so is text with anything left over, such
    // as 12abc.
    const std::vector<IntCase> cases = {
        {"100", 100}, {"-1200", -1200}, {"+5", 5}, {"0", 0}, {"-0", 0}, {"007", 7},
        {"0x64", 100}, {"0X64", 100}, {"$64", 100}, {"x64", 100}, {"X64", 100},
        {"0xff", 255}, {"$FfA0", 0xFFA0}, {"0x0000000064", 100},
        {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
        {"0x7FFFFFFF", INT_MAX}, {"$80000000", INT_MIN}, {"0xFFFFFFFF", -1},
        {"  42 \t", 42}, {"\"42\"", 42},
        {"2147483648", FallbackValue}, {"-2147483649", FallbackValue}, {"99999999999999999999", FallbackValue},
        {"0x100000000", FallbackValue}, {"$123456789", FallbackValue},
        {"abc", FallbackValue}, {"12abc", FallbackValue}, {"1 2", FallbackValue}, {"1.5", FallbackValue}, {"0x1G", FallbackValue},
        {"0x", FallbackValue}, {"$", FallbackValue}, {"x", FallbackValue}, {"-", FallbackValue}, {"+", FallbackValue}, {"", FallbackValue},
        {"-0x10", FallbackValue}, {"+$10", FallbackValue}, {"--5", FallbackValue}, {"\xEF\xBC\x91\xEF\xBC\x92", FallbackValue} /* fullwidth 12 */,
        {nullptr, FallbackValue},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(missing key)");
        TempDir dir;
        const QString path = dir.file("sorvane.ini");
        // The other key keeps the section present and filled, so the last case tests a missing key
        // and not a missing section.
        QByteArray content("[AppInfo]\r\nFormLeft=3\r\n");
        if (c.text)
            content += QByteArray("FormTop=") + c.text + "\r\n";
        writeBytes(path, content);
        EXPECT_EQ(IniFile(path).readInteger("AppInfo", "FormTop", FallbackValue), c.expected);
    }
}

// ---------------------------------------------------------------------------------------
// Writing

struct WriteOp {
    QString section;
    QString key;
    QString value;
};

struct WriteCase {
    const char* name;
    std::optional<QByteArray> before; // nothing: no file yet
    // Carried out in this order, so a later write works on the result of an earlier one.
    std::vector<WriteOp> ops;
    QByteArray after;
};

// A write touches one line and leaves every other byte alone, including odd line ends, comments
// and lines that mean nothing. The written line is built anew as key=value with CR LF, so "
// formtop = 1 " followed by LF becomes "formtop=5" followed by CR LF: the file's spelling of the
// key stays, the blanks around it go.
TEST(IniFileWrite, BytesAfterWrites)
{
    // A new key goes behind the last key of its section, or behind the header if there is none, so
    // blank lines and comments that lead to the next section stay next to it. If the line before
    // the new text has no line end, it gets one first; otherwise "A=1" and "B=2" would run
    // together. In the case of odd lines, "[broken" opens no section, so the DefaultDir after it
    // still belongs to AppInfo and is the one replaced.
    const std::vector<WriteCase> cases = {
        {"replace in place", QByteArray("[AppInfo]\r\nDefaultDir=old\r\nFormTop=1\r\nFormLeft=2\r\n"),
         {{"AppInfo", "FormTop", "100"}}, QByteArray("[AppInfo]\r\nDefaultDir=old\r\nFormTop=100\r\nFormLeft=2\r\n")},
        {"replace keeps the file's key spelling, other LF lines kept",
         QByteArray("; top\n[appinfo]\n  formtop = 1 \nFormLeft=2\n"), {{"AppInfo", "FormTop", "5"}},
         QByteArray("; top\n[appinfo]\nformtop=5\r\nFormLeft=2\n")},
        {"replace the last line without line end", QByteArray("[AppInfo]\r\nFormTop=1"), {{"AppInfo", "FormTop", "2"}},
         QByteArray("[AppInfo]\r\nFormTop=2\r\n")},
        {"replace only the first of duplicate keys", QByteArray("[AppInfo]\r\nK=1\r\nK=2\r\n"), {{"AppInfo", "k", "3"}},
         QByteArray("[AppInfo]\r\nK=3\r\nK=2\r\n")},
        {"append to section followed by others, before blank lines",
         QByteArray("[AppInfo]\r\nDefaultDir=x\r\n\r\n\r\n[Other]\r\nK=v\r\n"), {{"AppInfo", "FormTop", "3"}},
         QByteArray("[AppInfo]\r\nDefaultDir=x\r\nFormTop=3\r\n\r\n\r\n[Other]\r\nK=v\r\n")},
        {"append after the last key, not after a trailing comment",
         QByteArray("[AppInfo]\r\nA=1\r\n; about Other\r\n[Other]\r\n"), {{"AppInfo", "B", "2"}},
         QByteArray("[AppInfo]\r\nA=1\r\nB=2\r\n; about Other\r\n[Other]\r\n")},
        {"append to a section without keys", QByteArray("[AppInfo]\n\n[Other]\nK=v\n"), {{"AppInfo", "FormTop", "3"}},
         QByteArray("[AppInfo]\nFormTop=3\r\n\n[Other]\nK=v\n")},
        {"append to the last section without line end", QByteArray("[AppInfo]\r\nA=1"), {{"AppInfo", "B", "2"}},
         QByteArray("[AppInfo]\r\nA=1\r\nB=2\r\n")},
        {"section found without regard to case", QByteArray("[APPINFO]\r\nA=1\r\n"), {{"AppInfo", "B", "2"}},
         QByteArray("[APPINFO]\r\nA=1\r\nB=2\r\n")},
        {"only the first of duplicate sections", QByteArray("[AppInfo]\r\nA=1\r\n[AppInfo]\r\nB=1\r\n"),
         {{"AppInfo", "B", "2"}}, QByteArray("[AppInfo]\r\nA=1\r\nB=2\r\n[AppInfo]\r\nB=1\r\n")},
        {"new section at end, trailing line end", QByteArray("[Other]\r\nK=v\r\n"), {{"AppInfo", "FormTop", "3"}},
         QByteArray("[Other]\r\nK=v\r\n[AppInfo]\r\nFormTop=3\r\n")},
        {"new section at end, no trailing line end", QByteArray("[Other]\r\nK=v"), {{"AppInfo", "FormTop", "3"}},
         QByteArray("[Other]\r\nK=v\r\n[AppInfo]\r\nFormTop=3\r\n")},
        {"new section into an empty file", QByteArray(""), {{"AppInfo", "FormTop", "3"}},
         QByteArray("[AppInfo]\r\nFormTop=3\r\n")},
        {"odd lines untouched",
         QByteArray("stray=before\n\t; comment \r\n[AppInfo]\r\n  junk line  \r\n[broken\r\nDefaultDir=a\r\n"
                    "=nokey\r\n  \t\r\n[Other]  ; tail\rK = v \n"),
         {{"AppInfo", "DefaultDir", "b"}, {"Other", "New", "n"}},
         QByteArray("stray=before\n\t; comment \r\n[AppInfo]\r\n  junk line  \r\n[broken\r\nDefaultDir=b\r\n"
                    "=nokey\r\n  \t\r\n[Other]  ; tail\rK = v \nNew=n\r\n")},
        {"value written as given, blanks and quotes included", QByteArray("[AppInfo]\r\nDefaultDir=x\r\n"),
         {{"AppInfo", "DefaultDir", " /a b "}}, QByteArray("[AppInfo]\r\nDefaultDir= /a b \r\n")},
        {"empty value", QByteArray("[AppInfo]\r\nDefaultDir=x\r\n"), {{"AppInfo", "DefaultDir", ""}},
         QByteArray("[AppInfo]\r\nDefaultDir=\r\n")},
        {"UTF-8 mark kept", QByteArray("\xEF\xBB\xBF[AppInfo]\r\nA=1\r\n"), {{"AppInfo", "DefaultDir", u8("/データ")}},
         QByteArray("\xEF\xBB\xBF[AppInfo]\r\nA=1\r\nDefaultDir=/データ\r\n")},
        {"new file", std::nullopt,
         {{"AppInfo", "DefaultDir", u8(" /srv/データ ")}, {"AppInfo", "FormTop", "-20"}, {"AppInfo", "FormLeft", "1200"}},
         QByteArray("[AppInfo]\r\nDefaultDir= /srv/データ \r\nFormTop=-20\r\nFormLeft=1200\r\n")},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString path = dir.file("sorvane.ini");
        if (c.before)
            writeBytes(path, *c.before);
        // One object serves all writes of a case. In the "new file" case the first write makes the
        // file and the section, and the next two add their keys below.
        IniFile ini(path);
        for (const WriteOp& op : c.ops)
            ini.writeString(op.section, op.key, op.value);
        const QByteArray actual = readBytes(path);
        EXPECT_EQ(actual, c.after) << actual.toStdString();
        // A temporary file left in the folder would appear as a second name in this list.
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"/sorvane.ini"}) << "no temporary file left";
    }
}

TEST(IniFileWrite, NewFileFromTheThreeSaves)
{
    TempDir dir;
    const QString path = dir.file("sorvane.ini");
    {
        // The scope ends the writer before the file is checked, and a second object does the
        // reading, so the values have to come from the disk.
        IniFile ini(path);
        ini.writeString("AppInfo", "DefaultDir", u8("D:\\保存"));
        // The base used in the source leaves no trace: 0x64 is stored as the decimal text 100.
        ini.writeInteger("AppInfo", "FormTop", 0x64);
        ini.writeInteger("AppInfo", "FormLeft", -1200);
    }
    EXPECT_EQ(readBytes(path), QByteArray("[AppInfo]\r\nDefaultDir=D:\\保存\r\nFormTop=100\r\nFormLeft=-1200\r\n"));
    IniFile again(path);
    EXPECT_EQ(again.readString("AppInfo", "DefaultDir", AbsentValue), u8("D:\\保存"));
    EXPECT_EQ(again.readInteger("AppInfo", "FormTop", 0), 100);
    EXPECT_EQ(again.readInteger("AppInfo", "FormLeft", 0), -1200);
}

TEST(IniFileWrite, IntegersAsPlainDecimal)
{
    const std::vector<std::pair<int, QByteArray>> cases = {
        {0, "0"}, {7, "7"}, {100, "100"}, {-1200, "-1200"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        TempDir dir;
        const QString path = dir.file("sorvane.ini");
        // Starts from a hex value, which the write has to replace with decimal digits instead of
        // keeping the old notation.
        writeBytes(path, "[AppInfo]\r\nFormTop=0x10\r\n");
        IniFile ini(path);
        ini.writeInteger("AppInfo", "FormTop", value);
        EXPECT_EQ(readBytes(path), "[AppInfo]\r\nFormTop=" + text + "\r\n");
        // The fallback 1 is none of the values in the table, so a read that failed to find the key
        // would not pass. INT_MIN and INT_MAX check that both ends of the range survive the way
        // through text.
        EXPECT_EQ(ini.readInteger("AppInfo", "FormTop", 1), value);
    }
}

TEST(IniFileWrite, Utf16LeStaysUtf16Le)
{
    TempDir dir;
    const QString path = dir.file("sorvane.ini");
    // Mixes CR LF, a lone LF and a last line with no line end, so the writes below have to
    // recognise line ends as two-byte units and keep the LF after FormTop=1.
    writeBytes(path, utf16le(u8("[AppInfo]\r\nDefaultDir=C:\\古い\r\nFormTop=1\n[Other]\r\nK=v")));
    IniFile ini(path);
    EXPECT_EQ(ini.readString("AppInfo", "DefaultDir", AbsentValue), u8("C:\\古い"));
    ini.writeString("AppInfo", "DefaultDir", u8("C:\\新しい 😀"));
    ini.writeInteger("AppInfo", "FormLeft", -5);
    // A section not in the file yet: K=v first gets its missing line end, then the new header and
    // key follow in the same encoding.
    ini.writeString("Third", "Z", "z");
    const QByteArray expected =
        utf16le(u8("[AppInfo]\r\nDefaultDir=C:\\新しい 😀\r\nFormTop=1\nFormLeft=-5\r\n[Other]\r\nK=v\r\n[Third]\r\nZ=z\r\n"));
    const QByteArray actual = readBytes(path);
    EXPECT_EQ(actual, expected) << show(actual);
    // The emoji takes two UTF-16 units, so this also checks that a surrogate pair is stored and
    // read back whole.
    EXPECT_EQ(ini.readString("AppInfo", "DefaultDir", AbsentValue), u8("C:\\新しい 😀"));
}

QByteArray utf16be(const QString& text)
{
    // The mark and each unit have the high byte first: '[' gives 00 5B, the reverse of utf16le.
    QByteArray out("\xFE\xFF", 2);
    for (QChar c : text) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xFF));
    }
    return out;
}

struct OddUtf16Case {
    const char* name;
    QByteArray before;    // whole characters followed by one dangling byte
    QString keptSection;  // the section of the key "K" the file already holds
    QString keptValue;    // what "K" reads as before the write
    WriteOp op;
    QByteArray after;     // the whole characters kept, the dangling byte dropped
};

// A UTF-16 file cut in the middle of a character: everything up to the last whole
// character is read and kept, and what is written lands on character boundaries.
TEST(IniFileWrite, Utf16WithDanglingByteReadsBackEveryWrite)
{
    // The dangling byte is a letter, a zero, the first half of a CR or the first half of a
    // big-endian character. The zero is added as QByteArray(1, '\0'), because a literal "\0" would
    // be taken as an empty string and add nothing.
    const std::vector<OddUtf16Case> cases = {
        {"LE, new section after a line end", utf16le(u8("[Other]\r\nK=v\r\n")) + "A", "Other", "v",
         {"AppInfo", "DefaultDir", u8("C:\\新しい 😀")},
         utf16le(u8("[Other]\r\nK=v\r\n[AppInfo]\r\nDefaultDir=C:\\新しい 😀\r\n"))},
        {"LE, key added after a last line without line end", utf16le(u8("[AppInfo]\r\nK=保存")) + QByteArray(1, '\0'),
         "AppInfo", u8("保存"), {"AppInfo", "FormLeft", "-5"}, utf16le(u8("[AppInfo]\r\nK=保存\r\nFormLeft=-5\r\n"))},
        {"LE, half a line end dangling", utf16le(u8("[AppInfo]\r\nK=v")) + "\r", "AppInfo", "v", {"AppInfo", "K", "w"},
         utf16le(u8("[AppInfo]\r\nK=w\r\n"))},
        {"BE, new section", utf16be(u8("[Other]\r\nK=v\r\n")) + "\x30", "Other", "v", {"AppInfo", "FormTop", "7"},
         utf16be(u8("[Other]\r\nK=v\r\n[AppInfo]\r\nFormTop=7\r\n"))},
    };
    for (const OddUtf16Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the table itself: the mark and whole units give an even size, so an odd one
        // proves that exactly half a unit is left over.
        ASSERT_EQ(c.before.size() % 2, 1);
        TempDir dir;
        const QString path = dir.file("sorvane.ini");
        writeBytes(path, c.before);
        // Reading has to cope with the damaged file before any write has repaired it.
        EXPECT_EQ(IniFile(path).readString(c.keptSection, "K", AbsentValue), c.keptValue);

        // A new object for each step, so nothing remembered from the earlier read can help. Had
        // the dangling byte been kept, all text written after it would be shifted by one byte and
        // unreadable.
        IniFile(path).writeString(c.op.section, c.op.key, c.op.value);
        const QByteArray actual = readBytes(path);
        EXPECT_EQ(actual, c.after) << show(actual);
        EXPECT_EQ(IniFile(path).readString(c.op.section, c.op.key, AbsentValue), c.op.value);
        // Where the write replaced K itself, as with "w" for "v", the old value is rightly gone
        // and there is nothing more to compare.
        if (c.op.key != "K") {
            EXPECT_EQ(IniFile(path).readString(c.keptSection, "K", AbsentValue), c.keptValue);
        }
    }
}

TEST(IniFileWrite, ShiftJisStaysShiftJis)
{
    TempDir dir;
    const QString path = dir.file("sorvane.ini");
    // Its bytes are not valid UTF-8, so they hold the file to Shift-JIS whatever the other lines
    // contain, and they have to come through the writes unchanged.
    const QByteArray comment = "; " + SjisZo + "\r\n"; // an untouched line in Shift-JIS
    writeBytes(path, comment + "[AppInfo]\r\nDefaultDir=" + SjisSoftHyouji + "\r\nFormTop=1\r\n");
    IniFile ini(path);
    EXPECT_EQ(ini.readString("AppInfo", "DefaultDir", AbsentValue), u8("D:\\ソフト\\表示"));
    EXPECT_EQ(ini.readInteger("AppInfo", "FormTop", 0), 1);

    ini.writeString("AppInfo", "DefaultDir", u8("D:\\新しいフォルダ"));
    ini.writeInteger("AppInfo", "FormLeft", 30);
    // The new value is expected as bytes written by hand, so both the choice of Shift-JIS and the
    // encoding of each character are checked.
    const QByteArray expected =
        comment + "[AppInfo]\r\nDefaultDir=" + SjisAtarashii + "\r\nFormTop=1\r\nFormLeft=30\r\n";
    const QByteArray actual = readBytes(path);
    EXPECT_EQ(actual, expected) << show(actual);
}

// A file without a mark is taken as UTF-8 whenever its bytes are valid UTF-8. Half-width
// katakana "ﾃｽ" is C3 BD in Shift-JIS, which is UTF-8 for "ý": once the only other
// Shift-JIS line is replaced, the file is written in UTF-8 so that the value reads back.
TEST(IniFileWrite, ShiftJisThatWouldReadAsUtf8TurnsUtf8)
{
    TempDir dir;
    const QString path = dir.file("sorvane.ini");
    // The DefaultDir value is the only text here outside ASCII; once it is replaced, no other line
    // shows that the file was Shift-JIS.
    writeBytes(path, "[AppInfo]\r\nDefaultDir=" + SjisSoftHyouji + "\r\nFormTop=1\r\n");
    IniFile(path).writeString("AppInfo", "DefaultDir", u8("ﾃｽ"));
    const QByteArray actual = readBytes(path);
    EXPECT_EQ(actual, QByteArray("[AppInfo]\r\nDefaultDir=ﾃｽ\r\nFormTop=1\r\n")) << show(actual);
    // Had the bytes been left in Shift-JIS, this read would take them as UTF-8 and return "ý".
    EXPECT_EQ(IniFile(path).readString("AppInfo", "DefaultDir", AbsentValue), u8("ﾃｽ"));
    EXPECT_EQ(IniFile(path).readInteger("AppInfo", "FormTop", 0), 1);
}

// A character that Shift-JIS cannot hold: the file becomes UTF-8 instead of losing it.
TEST(IniFileWrite, ShiftJisTurnsUtf8ForCharactersOutsideIt)
{
    TempDir dir;
    const QString path = dir.file("sorvane.ini");
    // The first line ends in a bare LF, so changing the encoding of the whole file has to leave
    // line ends as they were.
    writeBytes(path, "[AppInfo]\nDefaultDir=" + SjisSoftHyouji + "\r\nFormTop=1\r\n");
    IniFile ini(path);
    ini.writeString("AppInfo", "Extra", u8("Müller 😀"));
    // The untouched DefaultDir is converted along with the new line; one file cannot hold two
    // encodings and still read back.
    const QByteArray expected("[AppInfo]\nDefaultDir=D:\\ソフト\\表示\r\nFormTop=1\r\nExtra=Müller 😀\r\n");
    const QByteArray actual = readBytes(path);
    EXPECT_EQ(actual, expected) << show(actual);
    EXPECT_EQ(ini.readString("AppInfo", "DefaultDir", AbsentValue), u8("D:\\ソフト\\表示"));
    EXPECT_EQ(ini.readString("AppInfo", "Extra", AbsentValue), u8("Müller 😀"));
}

TEST(IniFileWrite, KeepsPermissionsAndFollowsLinks)
{
    TempDir dir;
    const QString real = dir.file("real.ini");
    const QString link = dir.file("sorvane.ini");
    writeBytes(real, "[AppInfo]\r\nFormTop=1\r\n");
    // Set through chmod, which the umask does not alter, and unlike the modes new files usually
    // get, so a file made anew without copying the mode would be noticed.
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    // The target is relative and is resolved from the folder that holds the link, not from the
    // working directory.
    ASSERT_EQ(::symlink("real.ini", QFile::encodeName(link).constData()), 0);

    IniFile(link).writeInteger("AppInfo", "FormTop", 2);

    struct stat st {};
    // lstat reports on the link itself. A write that put a new file in place of the path it was
    // given would turn the link into a regular file.
    ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    // The mask drops the file type and keeps the permission bits with set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readBytes(real), QByteArray("[AppInfo]\r\nFormTop=2\r\n"));
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"/real.ini", "/sorvane.ini"}));
}

// ---------------------------------------------------------------------------------------
// Writes that cannot be done

enum class Refusal {
    ReadOnlyFile,
    ReadOnlyFolder,
    FolderIsAFile,
    TargetIsAFolder,
    DiskFull,
    UnencodableIntoDamagedFile,
    LineBreakInValue,
    EqualsSignInKey,
    UnpairedSurrogateInValue,
    UnpairedSurrogateIntoUtf16File,
    UnpairedSurrogateInKey,
};

struct RefusalCase {
    const char* name;
    Refusal kind;
};

// gtest finds this by argument lookup, for which it has to share the namespace of RefusalCase.
// Without it, parameters would be printed as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

// Carries nothing but the parameter; all preparation is in the test body.
class IniFileRefusedWrite : public testing::TestWithParam<RefusalCase> {};

// Makes writes to regular files beyond a size fail as a full disk would, also for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Going past the limit raises SIGXFSZ, which ends the process by default. Ignoring it
        // before the limit is set lets the write return an error instead.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limited = old_;
        // Just the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without special rights.
        limited.rlim_cur = bytes;
        active_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    // False when the limit could not be set; a test has to check it, as its write would otherwise
    // succeed.
    bool active() const { return active_; }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
    bool active_ = false;
};

// Each branch leaves the folder in the state to be protected and changes just those arguments that
// its refusal needs. The part after the switch is common to all: snapshot, refused write, snapshot
// again.
TEST_P(IniFileRefusedWrite, ThrowsAndLeavesEverythingAsItWas)
{
    const RefusalCase& refusal = GetParam();
    const bool root = ::geteuid() == 0;
    TempDir dir;
    QString path = dir.file("sorvane.ini");
    // The last line ends in a bare LF, so a rewrite that evened out line ends would show as a
    // change.
    const QByteArray old("; keep\r\n[AppInfo]\r\nDefaultDir=old\r\nFormTop=1\n");
    QString section = "AppInfo";
    QString key = "DefaultDir";
    QString value = "new";
    // Empty except for a full disk. As a local object it also lifts the limit when an assertion
    // leaves the test early.
    std::optional<FileSizeLimit> limit;

    switch (refusal.kind) {
    case Refusal::ReadOnlyFile:
        // A file without write bits refuses the write for root as well.
        writeBytes(path, old);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
        break;
    case Refusal::ReadOnlyFolder:
        if (root)
            GTEST_SKIP() << "root may create files in a folder without write permission; "
                            "FolderIsAFile covers a folder that cannot take the file";
        writeBytes(path, old);
        // Read and search permission stay, so the folder can still be listed by snapshot and the
        // file opened for reading; just making new files in it is refused.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
        break;
    case Refusal::FolderIsAFile:
        writeBytes(dir.file("plain"), old);
        // A path beneath a regular file can be neither opened nor created, whatever the user's
        // rights.
        path = dir.file("plain/sorvane.ini");
        break;
    case Refusal::TargetIsAFolder:
        ASSERT_TRUE(QDir().mkdir(path));
        // A file inside the folder shows that its content survives too.
        writeBytes(path + "/inside", old);
        break;
    case Refusal::DiskFull:
        writeBytes(path, old);
        value = QString(500, u'v');
        // The old file has 45 bytes and is written before the limit applies. With 500 letters in
        // place of "old" the new content is 542 bytes, far beyond 64.
        limit.emplace(64);
        ASSERT_TRUE(limit->active());
        break;
    case Refusal::UnencodableIntoDamagedFile:
        // Neither UTF-8 nor clean Shift-JIS, so neither encoding can keep all of it.
        writeBytes(path, old + "X=\x81\x39\xFF\r\n");
        // Shift-JIS has no code for this character, which leaves UTF-8, and the damaged line
        // cannot be carried over into that.
        value = u8("😀");
        break;
    case Refusal::LineBreakInValue:
        writeBytes(path, old);
        // Written as it stands, this would add a line of its own and so set another key.
        value = "a\r\nFormTop=99";
        break;
    case Refusal::EqualsSignInKey:
        writeBytes(path, old);
        // The line "Form=Top=new" would read back as the key Form with the value "Top=new".
        key = "Form=Top";
        break;
    // Half a character has a code in no encoding; such a text can come from a
    // UTF-16 file, whose reader passes it through.
    case Refusal::UnpairedSurrogateInValue:
        writeBytes(path, old);
        // The second half of a surrogate pair with no first half before it.
        value = u8("C:\\a") + QChar(0xDC00) + u8("b");
        break;
    case Refusal::UnpairedSurrogateIntoUtf16File:
        // UTF-16 could physically store the lone unit as two bytes, so this checks that it is
        // refused there as well. Here the first half of a pair stands at the very end, with
        // nothing to follow it.
        writeBytes(path, utf16le(QString::fromUtf8(old)));
        value = u8("C:\\a") + QChar(0xD800);
        break;
    case Refusal::UnpairedSurrogateInKey:
        writeBytes(path, old);
        key = QString(QChar(0xD800)) + u8("Dir");
        break;
    }

    // Taken after all preparation, so the modes set above belong to the state that must not
    // change.
    const auto before = snapshot(dir.path());
    // Two empty snapshots would be equal and prove nothing.
    ASSERT_FALSE(before.empty());
    // Constructed outside the check below, so the exception has to come from the write.
    IniFile ini(path);
    EXPECT_THROW(ini.writeString(section, key, value), IniFileError);
    // The limit applies to the whole process, so it is lifted before a failure message might have
    // to go to a log file.
    limit.reset();
    EXPECT_EQ(snapshot(dir.path()), before) << "old file unchanged, no temporary file left";
}

// The last argument names each test after its case. gtest accepts only letters, digits and
// underscores there and needs the names to be unique, which a new case has to respect.
INSTANTIATE_TEST_SUITE_P(Cases, IniFileRefusedWrite,
                         testing::Values(RefusalCase{"ReadOnlyFile", Refusal::ReadOnlyFile},
                                         RefusalCase{"ReadOnlyFolder", Refusal::ReadOnlyFolder},
                                         RefusalCase{"FolderIsAFile", Refusal::FolderIsAFile},
                                         RefusalCase{"TargetIsAFolder", Refusal::TargetIsAFolder},
                                         RefusalCase{"DiskFull", Refusal::DiskFull},
                                         RefusalCase{"UnencodableIntoDamagedFile", Refusal::UnencodableIntoDamagedFile},
                                         RefusalCase{"LineBreakInValue", Refusal::LineBreakInValue},
                                         RefusalCase{"EqualsSignInKey", Refusal::EqualsSignInKey},
                                         RefusalCase{"UnpairedSurrogateInValue", Refusal::UnpairedSurrogateInValue},
                                         RefusalCase{"UnpairedSurrogateIntoUtf16File",
                                                     Refusal::UnpairedSurrogateIntoUtf16File},
                                         RefusalCase{"UnpairedSurrogateInKey", Refusal::UnpairedSurrogateInKey}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A refused write in the middle of a save keeps what the earlier writes stored.
TEST(IniFileWrite, EarlierWritesSurviveALaterRefusal)
{
    TempDir dir;
    const QString path = dir.file("sorvane.ini");
    writeBytes(path, "[AppInfo]\r\nDefaultDir=old\r\nFormTop=1\r\n");
    IniFile ini(path);
    ini.writeString("AppInfo", "DefaultDir", "new");
    // Taking the write bits away between two writes makes the second one fail although the object
    // is the same.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    EXPECT_THROW(ini.writeInteger("AppInfo", "FormTop", 2), IniFileError);
    // The first value is already on disk, so each write is stored by its own call and not gathered
    // for later; the refused one leaves FormTop=1.
    EXPECT_EQ(readBytes(path), QByteArray("[AppInfo]\r\nDefaultDir=new\r\nFormTop=1\r\n"));
}

// ---------------------------------------------------------------------------------------

TEST(IniFileSettingsPath, ExtensionReplaced)
{
    // Whatever follows the last dot of the file name is replaced, so prog.tar.gz becomes
    // prog.tar.ini. A dot in a folder name does not count: /a.b/sorvane gets .ini added. A leading
    // dot does count, which turns .hidden into .ini, and a dot at the very end is not doubled.
    const std::vector<std::pair<QString, QString>> cases = {
        {"/opt/app/sorvane", "/opt/app/sorvane.ini"},
        {"/a.b/sorvane", "/a.b/sorvane.ini"},
        {"/x/prog.exe", "/x/prog.ini"},
        {"/x/prog.tar.gz", "/x/prog.tar.ini"},
        {"/x/.hidden", "/x/.ini"},
        {"/x/prog.", "/x/prog.ini"},
        {"prog.exe", "prog.ini"},
        {"sorvane", "sorvane.ini"},
        {u8("/home/ユーザー/ツール.bin/sorvane"), u8("/home/ユーザー/ツール.bin/sorvane.ini")},
    };
    for (const auto& [exe, expected] : cases) {
        SCOPED_TRACE(exe.toStdString());
        EXPECT_EQ(IniFile::settingsPathFor(exe), expected);
    }
}

} // namespace
