#include "download/LocalFiles.h"
#include "support/EnvScope.h"
#include "download/PartFile.h"
#include "net/FileStream.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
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
using sorvane::test::EnvScope;
using sorvane::PartFile;
using std::chrono::seconds;
using std::chrono::sys_seconds;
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

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct stat statOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// The message of the PathError the call raises, or a note that it raised none.
template <typename F>
std::string pathErrorOf(F&& call)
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

    writeFile(root + "/plain", "x");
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
        EXPECT_EQ(pathErrorOf([&] { LocalFiles::checkedArchivePath(path); }), "指定されたパスが見つかりません");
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
    writeFile(dir / "file.zip", "x");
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
        EXPECT_EQ(pathErrorOf([&] { native = LocalFiles::checkedArchivePath(c.path); }), c.message);
        EXPECT_EQ(native, c.native);
    }
}

// Whether this folder's file system keeps times before 1901 (ext4 clamps them, tmpfs does not).
bool keepsTimesBefore1901(const std::string& folder)
{
    const std::string probe = folder + "/probe";
    writeFile(probe, "");
    timespec times[2] = { { 0, UTIME_OMIT }, { -2300000000LL, 500000000 } };
    const bool kept = ::utimensat(AT_FDCWD, probe.c_str(), times, 0) == 0
        && statOf(probe).st_mtim.tv_sec == -2300000000LL;
    ::unlink(probe.c_str());
    return kept;
}

// A body committed with the stamp of a server date carries exactly that second,
// and the up-to-date rule holds the copy against that same instant, in every zone.
TEST(LocalFiles, StampAndUpToDateRuleAgreeInSeveralZones)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string file = dir / "a.zip";

    const char* const zones[] = { "UTC", "Asia/Tokyo", "America/New_York", "Europe/Berlin" };
    const std::int64_t instants[] = {
        1700000000,  // a plain Last-Modified
        1792889400,  // 2026-10-25 00:30 UTC: 02:30 summer time in Berlin
        1792893000,  // 2026-10-25 01:30 UTC: 02:30 again, winter time
        946684799,   // 1999-12-31 23:59:59
        -631152000,  // 1950
        4102444800,  // 2100
    };
    for (const char* tz : zones) {
        EnvScope zone("TZ", tz);
        for (const std::int64_t instant : instants) {
            SCOPED_TRACE(std::string(tz) + " at " + std::to_string(instant));
            const sys_seconds date { seconds(instant) };
            for (const char* partFiles : { "unnamed", "named" }) {
                SCOPED_TRACE(partFiles);
                EnvScope mode("SORVANE_PART_FILES", partFiles);
                {
                    PartFile part(file);
                    part.stream().write("archive", 7);
                    // The access time the commit must leave alone.
                    const timespec earlier[2] = { { 1000000000, 123456789 }, { 0, UTIME_OMIT } };
                    ASSERT_EQ(::futimens(part.stream().descriptor(), earlier), 0);
                    part.commit(LocalFiles::timespecOf(LocalFiles::stampFor(date)));
                }
                const struct stat info = statOf(file);
                EXPECT_EQ(info.st_mtim.tv_sec, instant);
                EXPECT_EQ(info.st_mtim.tv_nsec, 0);
                EXPECT_EQ(info.st_atim.tv_sec, 1000000000);
                EXPECT_EQ(info.st_atim.tv_nsec, 123456789);
                EXPECT_EQ(readFile(file), "archive");
                EXPECT_TRUE(LocalFiles::isCurrent(info.st_mtim, date));
                EXPECT_TRUE(LocalFiles::isCurrent(info.st_mtim, date - seconds(1)));
                EXPECT_FALSE(LocalFiles::isCurrent(info.st_mtim, date + seconds(1)));
            }
        }
        // The two instants that read 02:30 in Berlin stay an hour apart.
        const timespec summer { 1792889400, 0 };
        const timespec winter { 1792893000, 0 };
        EXPECT_FALSE(LocalFiles::isCurrent(summer, sys_seconds(seconds(1792893000))));
        EXPECT_TRUE(LocalFiles::isCurrent(winter, sys_seconds(seconds(1792889400))));
        // A copy a moment before the second is not yet as new.
        EXPECT_FALSE(LocalFiles::isCurrent(timespec { 1700000000 - 1, 999999999 }, sys_seconds(seconds(1700000000))));
        EXPECT_TRUE(LocalFiles::isCurrent(timespec { 1700000000, 1 }, sys_seconds(seconds(1700000000))));
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string> { "a.zip" }) << "no part file left";
}

// Without a server date the stamp is 1899-12-30 00:00 in the local zone, and
// every copy made since then counts as current.
TEST(LocalFiles, NoServerDateMeansTheLocalEpochOf1899)
{
    struct Case {
        const char* zone;
        std::int64_t offset; // east of UTC in January and July alike
    };
    const std::vector<Case> cases = { { "UTC", 0 }, { "Asia/Tokyo", 9 * 3600 }, { "Asia/Kolkata", 19800 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        EnvScope zone("TZ", c.zone);
        const std::int64_t epoch = -2209161600LL - c.offset;
        EXPECT_EQ(LocalFiles::stampFor(std::nullopt).time_since_epoch().count(), epoch);
        EXPECT_TRUE(LocalFiles::isCurrent(timespec { 0, 0 }, std::nullopt));
        EXPECT_TRUE(LocalFiles::isCurrent(timespec { static_cast<time_t>(epoch), 0 }, std::nullopt));
        EXPECT_FALSE(LocalFiles::isCurrent(timespec { static_cast<time_t>(epoch - 1), 0 }, std::nullopt));
    }
}


namespace {

// A folder below the save root opens beneath it or not at all: links that
// lead out (absolute, through "..", or to a link that does) fail with EXDEV
// and are named; a relative link that stays inside opens where the kernel
// resolves beneath, and component by component no link is followed.
TEST(LocalFiles, FoldersOpenBeneathTheSaveRootOnly)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string root = dir / "save";
    fs::create_directories(root + "/Tarvo/real");
    fs::create_directories(dir / "outside/zip");
    fs::create_directory_symlink(dir / "outside", root + "/Out");
    fs::create_directory_symlink("../../outside", root + "/Tarvo/up");
    fs::create_directory_symlink("real", root + "/Tarvo/in");
    fs::create_directory_symlink(root + "/Tarvo/real", root + "/Tarvo/absin");
    fs::create_directory_symlink("up", root + "/Tarvo/chain");
    struct Case {
        const char* relative;
        bool opensInside; // where links inside are followed
        const char* link; // named when it fails ("" when it opens or there is none)
        int error;        // errno when it fails for another reason than leading out
    };
    const std::vector<Case> cases = {
        {"", true, "", 0},
        {"Tarvo/real", true, "", 0},
        {"Tarvo/in", true, "Tarvo/in", 0},
        {"Out", false, "Out", 0},
        {"Out/zip", false, "Out", 0},
        {"Tarvo/up", false, "Tarvo/up", 0},
        {"Tarvo/chain", false, "Tarvo/chain", 0},
        {"Tarvo/absin", false, "Tarvo/absin", 0}, // absolute: never beneath, even when it lands inside
        {"Tarvo/../..", false, "", 0},
        {"Tarvo/none", false, "", ENOENT},
    };
    const sorvane::UniqueFd rootFd = LocalFiles::openSaveRoot(Q(root));
    ASSERT_TRUE(rootFd.valid());
    for (const char* way : {"", "components"}) {
        const EnvScope openWay("SORVANE_OPEN_BENEATH", *way ? way : nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.relative) + (*way ? ", components" : ", openat2"));
            const bool inside = c.opensInside && (!*way || std::string(c.link).empty());
            errno = 0;
            const sorvane::UniqueFd fd = LocalFiles::openFolderBeneath(rootFd.get(), c.relative);
            EXPECT_EQ(fd.valid(), inside);
            if (!fd.valid()) {
                EXPECT_EQ(errno, c.error ? c.error : EXDEV);
                EXPECT_EQ(LocalFiles::firstLinkOn(rootFd.get(), c.relative), c.link);
            }
        }
    }
}

// The local folders are made beneath the save root: none is made at a link's
// target outside; the part files a killed run left go, nothing else does.
TEST(LocalFiles, FoldersAreMadeBeneathAndStalePartFilesRemoved)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string root = dir / "save";
    fs::create_directories(root + "/Vintra");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", root + "/Tarvo");
    for (const char* way : {"", "components"}) {
        SCOPED_TRACE(*way ? way : "openat2");
        const EnvScope openWay("SORVANE_OPEN_BENEATH", *way ? way : nullptr);
        EXPECT_FALSE(LocalFiles::makeFoldersBeneath(Q(root), "Tarvo\\zip"));
        EXPECT_TRUE(fs::is_empty(dir / "outside"));
        EXPECT_TRUE(LocalFiles::makeFoldersBeneath(Q(root), "Vintra\\vaultbox"));
        EXPECT_TRUE(fs::is_directory(root + "/Vintra/vaultbox"));

        for (const char* name : {".sorvane-a1b2c3d4.part", ".sorvane-x.part", ".sorvane-.part", "A.zip",
                                 ".sorvane-a1b2c3d4.part.zip", "x.sorvane-a1.part"})
            std::ofstream(root + "/Vintra/vaultbox/" + name) << "left";
        std::ofstream(dir / "outside/.sorvane-keep0000.part") << "not ours";
        EXPECT_EQ(LocalFiles::removeStalePartFiles(Q(root), "Vintra\\vaultbox"), 2);
        EXPECT_EQ(LocalFiles::removeStalePartFiles(Q(root), "Tarvo"), 0); // a link out is not read
        EXPECT_TRUE(fs::exists(dir / "outside/.sorvane-keep0000.part"));
        std::vector<std::string> kept;
        for (const auto& item : fs::directory_iterator(root + "/Vintra/vaultbox"))
            kept.push_back(item.path().filename().string());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, (std::vector<std::string> {".sorvane-.part", ".sorvane-a1b2c3d4.part.zip", "A.zip",
                                                   "x.sorvane-a1.part"}));
        fs::remove(dir / "outside/.sorvane-keep0000.part");
        for (const auto& item : fs::directory_iterator(root + "/Vintra/vaultbox"))
            fs::remove(item.path());
    }
}

} // namespace
