#include "download/LocalFiles.h"
#include "download/PartFile.h"
#include "net/FileStream.h"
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

// Runs with an environment variable set (TZ: one zone, read anew) and restores
// the previous setting afterwards.
class EnvScope {
public:
    EnvScope(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            previous_ = old;
        ::setenv(name, value, 1);
        ::tzset();
    }
    ~EnvScope()
    {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
        ::tzset();
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

// The copy as a transfer leaves it: the body in a part file that gets the
// value's modification time and then takes the archive's path.
void StampedCopy(const std::string& path, const std::string& body, double localDateTime)
{
    sorvane::PartFile part(path);
    part.stream().write(body.data(), body.size());
    part.commit(LocalFiles::modificationTimeFor(localDateTime));
}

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
        EXPECT_EQ(PathErrorOf([&] { LocalFiles::checkedArchivePath(path); }), "指定されたパスが見つかりません");
    }

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    fs::current_path(previous);
    EXPECT_EQ(left, std::vector<std::string> {});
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
        std::string native; // what a path that passes comes back as
    };
    const std::vector<Case> cases = {
        { "empty", "", "パスに無効な文字が含まれています", "" },
        { "blank", "   ", "パスに無効な文字が含まれています", "" },
        { "NUL", Q(dir / "fi") + QChar(0) + "le.zip", "パスに無効な文字が含まれています", "" },
        { "missing folder", Q(dir / "missing\\file.zip"), "指定されたパスが見つかりません", "" },
        { "file as folder", Q(dir / "file.zip/inner.zip"), "指定されたパスが見つかりません", "" },
        { "drive letter", "D:\\000\\Tarvo\\zip\\a.zip", "指定されたパスが見つかりません", "" },
        { "long file name", Q(dir / std::string(NAME_MAX + 1, 'a')), "指定されたパスが長すぎます", "" },
        { "long folder name", Q(dir / (std::string(NAME_MAX + 1, 'b') + "/x.zip")), "指定されたパスが長すぎます", "" },
        { "long whole path", Q(deep), "指定されたパスが長すぎます", "" },
        // Whether a file stands there is the transfer's question, not the path's.
        { "missing file", Q(dir / "missing.zip"), "no error", dir / "missing.zip" },
        { "folder instead of file", Q(dir / "folder"), "no error", dir / "folder" },
        { "existing file", Q(dir.path() + "\\file.zip"), "no error", dir / "file.zip" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string native;
        EXPECT_EQ(PathErrorOf([&] { native = LocalFiles::checkedArchivePath(c.path); }), c.message);
        EXPECT_EQ(native, c.native);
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
// "last write >= FLastModified") and the file carries the instant the value means,
// whichever kind of part file brings it.
TEST(LocalFiles, StampingRoundTripsInSeveralZones)
{
    // tmpfs keeps the full range; fall back to /tmp where it is missing.
    TempDir shm("/dev/shm");
    TempDir tmp;
    const TempDir& dir = shm.ok() ? shm : tmp;
    ASSERT_TRUE(dir.ok());
    const bool fullRange = KeepsTimesBefore1901(dir.path());
    const std::string file = dir / "a.zip";
    WriteFile(file, "old copy");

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
    for (const char* partFiles : { "unnamed", "named" }) {
        EnvScope mode("SORVANE_PART_FILES", partFiles);
        for (const char* tz : zones) {
            EnvScope zone("TZ", tz);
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
                SCOPED_TRACE(std::string(partFiles) + " part file, " + tz + ", value " + std::to_string(value));
                const std::string body = "archive " + std::to_string(value);
                ASSERT_NO_THROW(StampedCopy(file, body, value));
                EXPECT_EQ(ReadFile(file), body);
                const timespec stored = StatOf(file).st_mtim;
                const double back = LocalFiles::lastWriteLocalOf(stored);
                EXPECT_GE(back, value);

                const double expectedSeconds = (value - 25569.0) * 86400.0 - static_cast<double>(offset);
                const double storedSeconds = Seconds(stored);
                if (expectedSeconds < -2147483648.0 && !fullRange) {
                    EXPECT_GE(storedSeconds, expectedSeconds); // clamped upwards by the file system
                    continue;
                }
                // The stored instant is the value's instant, to the millisecond.
                EXPECT_NEAR(storedSeconds, expectedSeconds, 0.0011);
                EXPECT_NEAR(back, value, 0.0011 / 86400.0);
                EXPECT_EQ(stored.tv_nsec % 1000000, 0);
            }
        }
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string> { "a.zip" }) << "no part file left";
}

TEST(LocalFiles, StampingLeavesTheAccessTimeAlone)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string file = dir / "a.zip";
    EnvScope zone("TZ", "Asia/Tokyo");
    const double value = DateTimeValue::fromUnixSeconds(1700000000.0);
    for (const char* partFiles : { "unnamed", "named" }) {
        SCOPED_TRACE(partFiles);
        EnvScope mode("SORVANE_PART_FILES", partFiles);
        sorvane::PartFile part(file);
        part.stream().write("archive", 7);
        const timespec earlier[2] = { { 1000000000, 123456789 }, { 0, UTIME_OMIT } };
        ASSERT_EQ(::futimens(part.stream().descriptor(), earlier), 0);
        part.commit(LocalFiles::modificationTimeFor(value));

        const struct stat info = StatOf(file);
        EXPECT_EQ(info.st_atim.tv_sec, 1000000000);
        EXPECT_EQ(info.st_atim.tv_nsec, 123456789);
        EXPECT_EQ(info.st_mtim.tv_sec, 1700000000);
        EXPECT_EQ(info.st_mtim.tv_nsec, 0);
        EXPECT_EQ(ReadFile(file), "archive");
    }
}
