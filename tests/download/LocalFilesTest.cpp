#include "download/LocalFiles.h"
#include "core/DateTimeValue.h"

#include <gtest/gtest.h>

#include <QString>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace LocalFiles = sorvane::LocalFiles;
namespace DateTimeValue = sorvane::DateTimeValue;
using sorvane::PathError;

namespace {

// A fresh folder of its own for each test, removed afterwards.
class TempDir {
public:
    explicit TempDir(const std::string& base = "/tmp")
    {
        std::string pattern = base + "/sorvane-download-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct stat StatOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

double Seconds(const timespec& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs with TZ set to one zone and restores the previous setting afterwards.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope()
    {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> previous_;
};

// The message of the PathError the call raises, or a note that it raised none.
template <typename F>
std::string PathErrorOf(F&& call)
{
    try {
        call();
    } catch (const PathError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "no error";
}

} // namespace

TEST(LocalFiles, ToNativePathMapsSeparatorsRootAndDrives)
{
    struct Case {
        QString in;
        std::string out;
    };
    const std::vector<Case> cases = {
        { "Tarvo\\zip\\a.zip", "Tarvo/zip/a.zip" },
        { "Tarvo/kitpack/x.zip", "Tarvo/kitpack/x.zip" },
        { "/srv/save\\Tarvo\\zip\\old/x.zip", "/srv/save/Tarvo/zip/old/x.zip" },
        { "\\", "/" },                               // empty save folder: the root
        { "\\Tarvo\\zip", "/Tarvo/zip" },
        { "\\Vintra\\vaultbox\\v.zip", "/Vintra/vaultbox/v.zip" },
        { QString::fromUtf8("保存\\サンプル.zip"), "保存/サンプル.zip" },
        { "D:\\000\\", "" },                         // the start-up default: no drive D here
        { "D:\\000\\Tarvo\\zip\\a.zip", "" },
        { "d:/000", "" },
        { "Z:", "" },
        { "C:\\", "" },
        { "D:foo\\bar", "" },                        // drive-relative on Windows: still a drive
        { "1:\\x", "1:/x" },                         // not a drive letter
        { "", "" },
        { QString("a") + QChar(0) + "b", "" },       // a NUL would cut the path short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(LocalFiles::toNativePath(c.in), c.out);
    }
}

TEST(LocalFiles, EntryStaysInsideRefusesEscapes)
{
    struct Case {
        QString entry;
        bool inside;
    };
    const std::vector<Case> cases = {
        { "Tarvo\\zip\\a.zip", true },
        { "Tarvo/kitpack/x.zip", true },
        { "Tarvo\\zip\\old/x.zip", true },
        { "Tarvo\\.\\zip\\a.zip", true },
        { "./Tarvo/zip/a.zip", true },
        { "Tarvo\\zip\\..a.zip", true },             // ".." only as a whole segment
        { "Tarvo\\zip\\...", true },
        { "Tarvo\\C:\\a.zip", true },                // a folder named "C:" below the root
        { "..\\x", false },
        { "Tarvo/../../x", false },
        { "Tarvo\\zip\\..", false },
        { "..", false },
        { "a\\..\\..\\b", false },
        { "a/b\\..\\c", false },
        { "/etc/passwd", false },
        { "\\x", false },
        { "C:\\x", false },
        { "c:x", false },
        { "D:/000/x.zip", false },
        { "", false },
        { QString("Tarvo\\zip\\a") + QChar(0) + ".zip", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.toStdString());
        EXPECT_EQ(LocalFiles::entryStaysInside(c.entry), c.inside);
    }
}

TEST(LocalFiles, ForceDirectoriesCreatesNestedFolders)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string root = dir.path();

    EXPECT_TRUE(LocalFiles::makeFolders(Q(root + "\\Tarvo\\zip")));
    EXPECT_TRUE(fs::is_directory(root + "/Tarvo/zip"));
    EXPECT_TRUE(LocalFiles::makeFolders(Q(root + "/Vintra\\vaultbox\\")));
    EXPECT_TRUE(fs::is_directory(root + "/Vintra/vaultbox"));
    EXPECT_TRUE(LocalFiles::makeFolders(Q(root + "\\Tarvo\\zip"))); // already there

    WriteFile(root + "/plain", "x");
    EXPECT_FALSE(LocalFiles::makeFolders(Q(root + "\\plain\\sub")));
    EXPECT_FALSE(fs::exists(root + "/plain/sub"));
    EXPECT_FALSE(LocalFiles::makeFolders(""));
}

// A drive-letter save folder names nothing here: nothing is made or touched anywhere,
// in particular no folder called "D:" beside the program.
TEST(LocalFiles, DriveLetterPathsTouchNothing)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());

    const std::vector<QString> paths = {
        "D:\\000\\Tarvo\\zip", "D:\\000\\Tarvo\\kitpack", "D:\\000\\Vintra\\vaultbox",
        "D:\\000", "d:/x/y", "D:", "D:foo\\bar",
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(LocalFiles::makeFolders(path));
        EXPECT_FALSE(LocalFiles::fileExists(path));
        EXPECT_FALSE(LocalFiles::deleteFile(path));
        EXPECT_EQ(PathErrorOf([&] { LocalFiles::setFileLastWriteLocal(path, 45000.0); }),
                  "指定されたパスが見つかりません");
        EXPECT_EQ(PathErrorOf([&] { LocalFiles::fileLastWriteLocal(path); }),
                  "指定されたパスが見つかりません");
    }
    WriteFile("kept", "x");
    EXPECT_FALSE(LocalFiles::replaceFile("kept", "D:\\000\\kept"));
    EXPECT_TRUE(fs::exists("kept"));

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    fs::current_path(previous);
    EXPECT_EQ(left, std::vector<std::string> { "kept" });
}

TEST(LocalFiles, FileExistsOnlyForRegularFiles)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    WriteFile(dir / "a.zip", "zip");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "a.zip", dir / "link.zip");
    fs::create_symlink(dir / "gone.zip", dir / "dangling.zip");

    struct Case {
        std::string path;
        bool exists;
    };
    const std::vector<Case> cases = {
        { dir / "a.zip", true },
        { dir.path() + "\\a.zip", true },
        { dir / "link.zip", true },
        { dir / "dangling.zip", false },
        { dir / "folder", false },
        { dir / "missing.zip", false },
        { "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(LocalFiles::fileExists(Q(c.path)), c.exists);
    }
}

TEST(LocalFiles, PathChecksGiveThePlatformMessages)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    WriteFile(dir / "file.zip", "x");
    fs::create_directory(dir / "folder");

    std::string deep = dir.path();
    while (deep.size() < PATH_MAX + 10)
        deep += "/abcdefgh";

    struct Case {
        const char* name;
        QString path;
        std::string message;
    };
    const std::vector<Case> cases = {
        { "empty", "", "パスに無効な文字が含まれています" },
        { "blank", "   ", "パスに無効な文字が含まれています" },
        { "NUL", Q(dir / "fi") + QChar(0) + "le.zip", "パスに無効な文字が含まれています" },
        { "missing folder", Q(dir / "missing\\file.zip"), "指定されたパスが見つかりません" },
        { "file as folder", Q(dir / "file.zip/inner.zip"), "指定されたパスが見つかりません" },
        { "drive letter", "D:\\000\\Tarvo\\zip\\a.zip", "指定されたパスが見つかりません" },
        { "long file name", Q(dir / std::string(NAME_MAX + 1, 'a')), "指定されたパスが長すぎます" },
        { "long folder name", Q(dir / (std::string(NAME_MAX + 1, 'b') + "/x.zip")), "指定されたパスが長すぎます" },
        { "long whole path", Q(deep), "指定されたパスが長すぎます" },
        { "missing file", Q(dir / "missing.zip"), "指定されたファイルが見つかりません" },
        { "folder instead of file", Q(dir / "folder"), "指定されたファイルが見つかりません" },
        { "existing file", Q(dir.path() + "\\file.zip"), "no error" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PathErrorOf([&] { LocalFiles::setFileLastWriteLocal(c.path, 45000.5); }), c.message);
        EXPECT_EQ(PathErrorOf([&] { LocalFiles::fileLastWriteLocal(c.path); }), c.message);
    }
}

// Whether this folder's file system keeps times before 1901 (ext4 clamps them, tmpfs does not).
bool KeepsTimesBefore1901(const std::string& folder)
{
    const std::string probe = folder + "/probe";
    WriteFile(probe, "");
    timespec times[2] = { { 0, UTIME_OMIT }, { -2300000000LL, 500000000 } };
    const bool kept = ::utimensat(AT_FDCWD, probe.c_str(), times, 0) == 0
        && StatOf(probe).st_mtim.tv_sec == -2300000000LL;
    ::unlink(probe.c_str());
    return kept;
}

// A stamped value reads back as at least itself (the worker's up-to-date test is
// "last write >= FLastModified") and the file carries the instant the value means.
TEST(LocalFiles, StampingRoundTripsInSeveralZones)
{
    // tmpfs keeps the full range; fall back to /tmp where it is missing.
    TempDir shm("/dev/shm");
    TempDir tmp;
    const TempDir& dir = shm.ok() ? shm : tmp;
    ASSERT_TRUE(dir.ok());
    const bool fullRange = KeepsTimesBefore1901(dir.path());
    const std::string file = dir / "a.zip";
    WriteFile(file, "archive");

    const char* const zones[] = { "UTC", "Asia/Tokyo", "America/New_York" };
    // Instants as Unix seconds; each is turned into the value the HTTP client would give.
    const double instants[] = {
        1700000000.0,        // a whole second, as Last-Modified gives
        1700000000.25,
        1234567890.123,      // fractional milliseconds
        1712345678.0004,     // below a millisecond: rounding must not read back lower
        1712345678.9996,
        946684799.999,
        -631152000.123,      // 1950, negative with a fraction
        -1.5,
        4102444800.0,        // 2100
    };
    for (const char* tz : zones) {
        ZoneScope zone(tz);
        const long offset = DateTimeValue::currentUtcOffsetSeconds();
        if (std::string(tz) == "UTC") {
            ASSERT_EQ(offset, 0);
        } else if (std::string(tz) == "Asia/Tokyo") {
            ASSERT_EQ(offset, 9 * 3600);
        }

        std::vector<double> values;
        for (double instant : instants)
            values.push_back((instant + static_cast<double>(offset)) / 86400.0 + 25569.0);
        values.push_back(0.0);          // no Last-Modified: 1899-12-30 00:00 local
        values.push_back(45000.123456); // arbitrary fraction of a day
        values.push_back(0.5);

        for (double value : values) {
            SCOPED_TRACE(std::string(tz) + " value " + std::to_string(value));
            ASSERT_EQ(PathErrorOf([&] { LocalFiles::setFileLastWriteLocal(Q(file), value); }), "no error");
            const double back = LocalFiles::fileLastWriteLocal(Q(file));
            EXPECT_GE(back, value);

            const double expectedSeconds = (value - 25569.0) * 86400.0 - static_cast<double>(offset);
            const double storedSeconds = Seconds(StatOf(file).st_mtim);
            if (expectedSeconds < -2147483648.0 && !fullRange) {
                EXPECT_GE(storedSeconds, expectedSeconds); // clamped upwards by the file system
                continue;
            }
            // The stored instant is the value's instant, to the millisecond.
            EXPECT_NEAR(storedSeconds, expectedSeconds, 0.0011);
            EXPECT_NEAR(back, value, 0.0011 / 86400.0);
            EXPECT_EQ(StatOf(file).st_mtim.tv_nsec % 1000000, 0);
        }
    }
}

TEST(LocalFiles, StampingLeavesTheAccessTimeAlone)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string file = dir / "a.zip";
    WriteFile(file, "archive");
    const timespec earlier[2] = { { 1000000000, 123456789 }, { 1000000000, 987654321 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), earlier, 0), 0);

    ZoneScope zone("Asia/Tokyo");
    const double value = DateTimeValue::fromUnixSeconds(1700000000.0);
    LocalFiles::setFileLastWriteLocal(Q(file), value);

    const struct stat info = StatOf(file);
    EXPECT_EQ(info.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(info.st_atim.tv_nsec, 123456789);
    EXPECT_EQ(info.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 0);
    EXPECT_EQ(ReadFile(file), "archive");
}

TEST(LocalFiles, StampingKeepsTheTimeOfAFileThatCannotBeWritten)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string file = dir / "ro.zip";
    WriteFile(file, "archive");
    const timespec earlier[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), earlier, 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);

    EXPECT_EQ(PathErrorOf([&] { LocalFiles::setFileLastWriteLocal(Q(file), 45000.0); }), "no error");
    EXPECT_EQ(StatOf(file).st_mtim.tv_sec, 1000000000);
}

TEST(LocalFiles, DeleteAndReplace)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    WriteFile(dir / "old.zip", "old copy");
    WriteFile(dir / "old.zip.part", "new copy");

    EXPECT_TRUE(LocalFiles::replaceFile(Q(dir.path() + "\\old.zip.part"), Q(dir.path() + "\\old.zip")));
    EXPECT_EQ(ReadFile(dir / "old.zip"), "new copy");
    EXPECT_FALSE(fs::exists(dir / "old.zip.part"));
    EXPECT_FALSE(LocalFiles::replaceFile(Q(dir / "old.zip.part"), Q(dir / "old.zip")));
    EXPECT_EQ(ReadFile(dir / "old.zip"), "new copy");

    EXPECT_TRUE(LocalFiles::deleteFile(Q(dir.path() + "\\old.zip")));
    EXPECT_FALSE(fs::exists(dir / "old.zip"));
    EXPECT_FALSE(LocalFiles::deleteFile(Q(dir / "old.zip")));
    EXPECT_FALSE(LocalFiles::deleteFile(""));
}
