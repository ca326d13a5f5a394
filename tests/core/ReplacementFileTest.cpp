// The file written beside another and renamed over it, in real temporary folders.
#include "core/FileError.h"
#include "core/ReplacementFile.h"
#include "core/UniqueFd.h"
#include "support/PlantedTag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using sorvane::FileError;
using sorvane::ReplacementFile;

namespace {

// Owns one temporary directory for a test: the constructor makes it and the destructor deletes it
// with whatever is left inside. Tests declare it ahead of the ReplacementFile objects that live in
// it, so those are destroyed first and the folder is still there when they remove their files.
class Folder {
public:
    Folder()
    {
        // mkdtemp overwrites the six X's in place, so it needs this writable string. On failure
        // path_ stays empty, which a test can check before it goes on.
        std::string pattern = (fs::temp_directory_path() / "sorvane-replace-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~Folder()
    {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Sorted, because directory iteration has no set order and the tests compare whole lists.
    // Links are listed by their own name, even those that lead nowhere.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(path_))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::string path_;
};

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed and the
// file closed before the caller looks at it.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes straight to the descriptor with no buffer between, so readFile sees the bytes while the
// file is still open. A failed assertion here ends only this helper, not the calling test.
void writeAll(ReplacementFile& file, const std::string& bytes)
{
    ASSERT_EQ(::write(file.descriptor().get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The FileError the call throws, as "<errno> <what>".
template <typename F>
std::string fileErrorOf(F&& call)
{
    // Only FileError becomes text; another exception type passes through and fails the test. A
    // missing folder gives, on Linux, "2 <folder>: No such file or directory".
    try {
        call();
    } catch (const FileError& e) {
        return std::to_string(e.error) + " " + e.what();
    }
    return "no error";
}

} // namespace

TEST(ReplacementFile, CreatesAFreshHiddenNameBesideAndRemovesItUnlessItReplaced)
{
    Folder dir;
    ASSERT_FALSE(dir.path().empty());
    std::set<std::string> names;
    // Each file is destroyed at the end of its round, so earlier names are free again; the set
    // shows that they still aren't reused.
    for (int i = 0; i < 20; ++i) {
        ReplacementFile file = ReplacementFile::create(dir.path(), ".a.ini.", ".tmp");
        const std::string name = fs::path(file.path()).filename().string();
        EXPECT_EQ(fs::path(file.path()).parent_path().string(), dir.path());
        // 7 characters of prefix, 8 generated ones and 4 of suffix: 19 in all.
        ASSERT_EQ(name.size(), std::string(".a.ini.").size() + 8 + std::string(".tmp").size()) << name;
        EXPECT_TRUE(name.starts_with(".a.ini.") && name.ends_with(".tmp")) << name;
        EXPECT_TRUE(file.descriptor().valid());
        names.insert(name);
        EXPECT_EQ(dir.names(), std::vector<std::string>{name});
    }
    EXPECT_EQ(names.size(), 20u) << "every file takes a name of its own";
    EXPECT_TRUE(dir.names().empty()) << "none stays behind";

    // A folder named with its slash (as the root is) takes no second one.
    ReplacementFile slashed = ReplacementFile::create(dir.path() + "/", "x", "");
    // rfind with position 0 matches only at the start, so this is a prefix test. A doubled slash
    // would give "<dir>//x" and npos.
    EXPECT_EQ(slashed.path().rfind(dir.path() + "/x", 0), 0u) << slashed.path();
}

TEST(ReplacementFile, ReplacesTheTargetAndThenIsNoLongerRemoved)
{
    Folder dir;
    writeFile(dir / "real.ini", "old");
    // The link's target is relative, so it resolves inside the temporary folder.
    ASSERT_EQ(::symlink("real.ini", (dir / "link.ini").c_str()), 0);

    struct Case {
        const char* target;
        std::vector<std::string> after;
        const char* realAfter;
    };
    // The cases share one folder and run in order, so each builds on the last: new.ini, made by
    // the first, is in all three listings.
    const std::vector<Case> cases = {
        {"new.ini", {"link.ini", "new.ini", "real.ini"}, "old"},
        // The name itself is replaced: a link there gives way, its target stays.
        {"link.ini", {"link.ini", "new.ini", "real.ini"}, "old"},
        {"real.ini", {"link.ini", "new.ini", "real.ini"}, "new content"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        {
            ReplacementFile file = ReplacementFile::create(dir.path(), ".", ".tmp");
            writeAll(file, "new content");
            ASSERT_EQ(file.descriptor().close(), 0);
            ASSERT_EQ(fileErrorOf([&] { file.replace(dir / c.target); }), "no error");
            // The empty path marks the file as handed over. The block then ends, so the checks
            // below run after the destructor and show that it left the target alone.
            EXPECT_TRUE(file.path().empty());
        }
        EXPECT_EQ(dir.names(), c.after);
        EXPECT_EQ(readFile(dir / c.target), "new content");
        EXPECT_EQ(readFile(dir / "real.ini"), c.realAfter);
    }
    // lstat doesn't follow links, so a regular file here means the rename replaced the link
    // itself.
    struct stat info {};
    ASSERT_EQ(::lstat((dir / "link.ini").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(ReplacementFile, FailuresNameTheFolderOrTheTargetAndLeaveNothing)
{
    Folder dir;
    EXPECT_EQ(fileErrorOf([&] { ReplacementFile::create(dir / "missing", ".", ".tmp"); }),
              std::to_string(ENOENT) + " " + (dir / "missing") + ": No such file or directory");
    // The source is what's missing here, yet the message names the folder the link was to go in.
    EXPECT_EQ(fileErrorOf([&] { ReplacementFile::linkTo(dir / "absent", dir.path(), ".", ".part"); }),
              std::to_string(ENOENT) + " " + dir.path() + ": No such file or directory");
    {
        ReplacementFile file = ReplacementFile::create(dir.path(), ".", ".tmp");
        EXPECT_EQ(fileErrorOf([&] { file.replace(dir / "missing/target"); }),
                  std::to_string(ENOENT) + " " + (dir / "missing/target") + ": No such file or directory");
        // A failed replace keeps the path, and so the duty to remove the file: the folder is empty
        // once this scope ends.
        EXPECT_FALSE(file.path().empty()) << "still there, to be removed";
        EXPECT_EQ(dir.names().size(), 1u);
    }
    EXPECT_TRUE(dir.names().empty());
}

TEST(ReplacementFile, LinksAnExistingFileUnderAFreshName)
{
    Folder dir;
    writeFile(dir / "body", "bytes");
    {
        ReplacementFile link = ReplacementFile::linkTo(dir / "body", dir.path(), ".sorvane-", ".part");
        EXPECT_FALSE(link.descriptor().valid());
        struct stat a {}, b {};
        ASSERT_EQ(::stat((dir / "body").c_str(), &a), 0);
        ASSERT_EQ(::stat(link.path().c_str(), &b), 0);
        // Equal inode numbers show a second hard link to the same file, not a copy.
        EXPECT_EQ(a.st_ino, b.st_ino);
        EXPECT_EQ(dir.names().size(), 2u);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"body"}) << "only the new name goes";
}

TEST(ReplacementFile, MovingHandsTheFileOnAndAssigningDropsTheOldOne)
{
    Folder dir;
    ReplacementFile first = ReplacementFile::create(dir.path(), ".", ".1");
    const std::string firstPath = first.path();
    ReplacementFile moved(std::move(first));
    // The moved-from object holds no path, so its destructor can't delete the file that now
    // belongs to the other.
    EXPECT_TRUE(first.path().empty());
    EXPECT_EQ(moved.path(), firstPath);
    EXPECT_TRUE(moved.descriptor().valid());

    moved = ReplacementFile::create(dir.path(), ".", ".2");
    EXPECT_FALSE(fs::exists(firstPath)) << "the file it held before goes";
    EXPECT_EQ(dir.names().size(), 1u);
    EXPECT_TRUE(dir.names()[0].ends_with(".2"));
}

// Whatever stands at the name a file is about to take (a file, a link to a
// file elsewhere, a link to nothing) is left as it is: the file takes the next
// fresh name, and nothing is written through the link.
TEST(ReplacementFile, TakesNoNameWhereAFileOrALinkStands)
{
    Folder dir;
    Folder elsewhere;
    writeFile(dir / "body", "linked body");
    writeFile(elsewhere / "victim", "not ours");
    // While this is in scope the tags tried are "planted" and then "fresh1", which makes the
    // collision certain instead of a matter of luck.
    sorvane::test::PlantedTagScope tags;
    const std::string planted = dir / ".planted.tmp";
    const std::string fresh = dir / ".fresh1.tmp";

    struct Plant {
        const char* name;
        void (*make)(const std::string& at, const Folder& elsewhere);
    };
    // Each link would betray a write through it in its own way: the first by changing victim, the
    // second by creating absent.
    const Plant plants[] = {
        {"a file", [](const std::string& at, const Folder&) { writeFile(at, "planted bytes"); }},
        {"a link to a file elsewhere",
         [](const std::string& at, const Folder& other) { ASSERT_EQ(::symlink((other / "victim").c_str(), at.c_str()), 0); }},
        {"a link to nothing",
         [](const std::string& at, const Folder& other) { ASSERT_EQ(::symlink((other / "absent").c_str(), at.c_str()), 0); }},
    };
    struct Way {
        const char* name;
        bool opens; // made with a descriptor to write through
        ReplacementFile (*make)(const Folder& dir, int folderFd);
    };
    const Way ways[] = {
        {"create", true, [](const Folder& d, int) { return ReplacementFile::create(d.path(), ".", ".tmp"); }},
        {"createAt", true, [](const Folder& d, int fd) { return ReplacementFile::createAt(fd, d.path(), ".", ".tmp"); }},
        {"linkTo", false, [](const Folder& d, int) { return ReplacementFile::linkTo(d / "body", d.path(), ".", ".tmp"); }},
        {"linkToAt", false,
         [](const Folder& d, int fd) { return ReplacementFile::linkToAt(d / "body", fd, d.path(), ".", ".tmp"); }},
    };
    // O_PATH is enough for a descriptor that only serves as the base folder of the *At calls.
    const sorvane::UniqueFd folderFd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folderFd.valid());
    for (const Plant& plant : plants) {
        // Every plant meets every way, 3 x 4 = 12 rounds, each starting with the planted name set
        // up afresh.
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.name) + " beside " + plant.name);
            plant.make(planted, elsewhere);
            struct stat before {};
            // lstat looks at the planted name itself; stat would describe victim, and would fail
            // on the link to nothing.
            ASSERT_EQ(::lstat(planted.c_str(), &before), 0);
            tags.restart();
            {
                ReplacementFile file;
                // The assignment happens inside the lambda so that a FileError becomes text, while
                // the file outlives the call and is removed at the end of the block.
                ASSERT_EQ(fileErrorOf([&] { file = way.make(dir, folderFd.get()); }), "no error");
                EXPECT_EQ(file.path(), fresh);
                EXPECT_EQ(tags.tried(), 2) << "the planted name tried first, then one more";
                if (way.opens) {
                    writeAll(file, "ours");
                    EXPECT_EQ(readFile(fresh), "ours");
                } else {
                    EXPECT_EQ(readFile(fresh), "linked body");
                }
            }
            struct stat after {};
            ASSERT_EQ(::lstat(planted.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_size, before.st_size);
            // Only the plain file is read back; for a link, the unchanged inode, mode and size
            // stand for its content.
            if (S_ISREG(before.st_mode)) {
                EXPECT_EQ(readFile(planted), "planted bytes");
            }
            // A listing with only victim shows that absent wasn't created through the dangling
            // link.
            EXPECT_EQ(elsewhere.names(), std::vector<std::string>{"victim"});
            EXPECT_EQ(readFile(elsewhere / "victim"), "not ours");
            EXPECT_EQ(dir.names(), (std::vector<std::string> {".planted.tmp", "body"})) << "ours went again";
            // unlink takes away the name and not what a link points to. Without it the next
            // symlink call would fail with EEXIST.
            ASSERT_EQ(::unlink(planted.c_str()), 0);
        }
    }
}
