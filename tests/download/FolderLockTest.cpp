// The lock of one save folder, over real folders, threads and processes.
#include "download/FolderLock.h"
#include "core/Text.h"
#include "download/LockHolder.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using sorvane::FolderLock;

// Exercises an exclusive lock on a folder that lasts as long as its object, contested by other
// objects, a waiting thread, a forked child and started programs. A further FolderLock on the same
// folder serves as the probe: HeldElsewhere means the lock is taken, Held that it was free, and a
// temporary probe lets go again at once. Where two threads or processes meet, a flag, a pipe or
// polling fixes the order before the probe runs. The last tests find the holder's process through
// the kernel's lock table. The spawned programs receive environ as their environment.
extern char** environ;

namespace {

// A fresh folder of the test's own, gone with it.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the six X in this very buffer, so it has to be a writable string.
        std::string pattern = (fs::temp_directory_path() / "folderlock-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        // The error_code form keeps remove_all from throwing file system errors out of the
        // destructor, which would end the program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

QString q(const std::string& path)
{
    return QString::fromStdString(path);
}

// Whether the kernel's lock table shows someone queued for a lock on the folder.
bool someoneWaitsFor(const std::string& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return false;
    // Table entries carry device and inode as in "fd:01:1234 0 EOF". The colon in front and the
    // blank behind match the whole number, so inode 234 is not found in 1234.
    const std::string inode = ":" + std::to_string(info.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        // The arrow marks a request still queued; a granted lock has none.
        if (line.find(" -> FLOCK ") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    }
    return false;
}

// Polls every 2 ms and returns false after about 15 seconds. The condition is tried before the
// clock is read, so one that already holds costs no sleep; it may be called many times.
bool eventually(const std::function<bool()>& ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace

TEST(FolderLock, MakesTheFolderAndKeepsEverySpellingOfItForItself)
{
    // Declared before the locks and so destroyed after them: they are released before their folder
    // is removed.
    TempFolder tmp;
    const std::string folder = tmp / "a/b/mirror";
    // This makes a and a/b but leaves mirror to the lock, so the link below dangles until then.
    // The folder other must exist for the path that goes through other/.. to resolve.
    fs::create_directories(tmp / "a/b/other");
    fs::create_symlink(folder, tmp / "link");

    std::optional<FolderLock> first;
    first.emplace(q(folder));
    ASSERT_EQ(first->state(), FolderLock::State::Held) << first->problem().toStdString();
    EXPECT_TRUE(fs::is_directory(folder)) << "the folder and its parents are made";
    EXPECT_TRUE(first->problem().isEmpty());

    struct Case {
        const char* name;
        std::string path;
        FolderLock::State state;
    };
    const std::vector<Case> cases = {
        {"the same path", folder, FolderLock::State::HeldElsewhere},
        {"a trailing slash", folder + "/", FolderLock::State::HeldElsewhere},
        {"backslashes", tmp / "a\\b\\mirror\\", FolderLock::State::HeldElsewhere},
        {"a dot and a dot-dot", tmp / "a/./b/other/../mirror", FolderLock::State::HeldElsewhere},
        {"a link to it", tmp / "link", FolderLock::State::HeldElsewhere},
        // A lock is the folder's own: its parent, a child and a sibling are free.
        {"its parent", tmp / "a/b", FolderLock::State::Held},
        {"a folder inside it", folder + "/Tarvo", FolderLock::State::Held},
        {"a sibling", tmp / "a/b/other", FolderLock::State::Held},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends with its round, so a row that gets its lock does not stand in the way of the next.
        const FolderLock second(q(c.path));
        EXPECT_EQ(second.state(), c.state) << second.problem().toStdString();
    }

    first.reset();
    const FolderLock after(q(folder));
    EXPECT_EQ(after.state(), FolderLock::State::Held) << "the lock ends with its object";
}

TEST(FolderLock, AFolderThatCannotBeMadeOrOpenedIsUnusableAndSaysWhy)
{
    TempFolder tmp;
    const std::string file = tmp / "a-file";
    std::ofstream(file) << "not a folder";
    struct Case {
        const char* name;
        QString path;
        const char* inProblem;
    };
    // The first two texts end in a colon and a blank, so the message must name the path directly
    // before its reason.
    const std::vector<Case> cases = {
        {"below a file", q(file + "/sub"), "a-file/sub: "},
        {"a file", q(file), "a-file: "},
        {"a drive that does not exist here", QStringLiteral("D:\\000"), "D:\\000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FolderLock lock(c.path);
        EXPECT_EQ(lock.state(), FolderLock::State::Unusable);
        EXPECT_FALSE(lock.held());
        EXPECT_TRUE(lock.problem().contains(QString::fromUtf8(c.inProblem))) << lock.problem().toStdString();
    }
    // The failed attempts must not have replaced the file with a folder.
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST(FolderLock, WaitingBlocksUntilTheHolderLetsGo)
{
    TempFolder tmp;
    const std::string folder = tmp / "mirror";
    std::optional<FolderLock> holder;
    holder.emplace(q(folder));
    ASSERT_TRUE(holder->held());

    std::atomic<bool> holderGone {false};
    std::atomic<bool> heldBeforeTheHolderWent {false};
    // Lives outside the thread so that its lock outlasts the thread; it is looked at only after
    // join().
    std::optional<FolderLock> waiter;
    std::thread thread([&] {
        waiter.emplace(q(folder), FolderLock::Wait::UntilFree);
        // Read right after the constructor returns with the lock: a flag still false means the
        // lock was won while the holder had it.
        heldBeforeTheHolderWent = !holderGone;
    });
    // Checked with EXPECT, not ASSERT: leaving the test here would destroy a joinable std::thread,
    // which calls std::terminate.
    const bool queued = eventually([&] { return someoneWaitsFor(folder); });
    EXPECT_TRUE(queued) << "the waiter never queued for the lock";
    // Must come before reset(). The other way round, the waiter could get the lock and still read
    // false.
    holderGone = true;
    holder.reset();
    thread.join();
    ASSERT_TRUE(waiter);
    EXPECT_EQ(waiter->state(), FolderLock::State::Held);
    EXPECT_FALSE(heldBeforeTheHolderWent);
    EXPECT_EQ(FolderLock(q(folder)).state(), FolderLock::State::HeldElsewhere) << "the waiter holds it now";
}

TEST(FolderLock, TheLockEndsWithAProcessKilledOutright)
{
    TempFolder tmp;
    const std::string folder = tmp / "mirror";
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const FolderLock lock(q(folder));
        const char held = lock.held() ? 'y' : 'n';
        (void)!::write(toParent[1], &held, 1);
        // Nothing is written to toChild and a write end stays open, so the read blocks and keeps
        // the lock object alive until the kill.
        char never = 0;
        (void)!::read(toChild[0], &never, 1); // held until killed
        ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    char held = 0;
    // Waits for the child's report, so the probe below cannot run before the child has tried the
    // lock. With the parent's own write end closed, a child that dies early gives 0 here instead
    // of a hang.
    ASSERT_EQ(::read(toParent[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    EXPECT_EQ(FolderLock(q(folder)).state(), FolderLock::State::HeldElsewhere);

    ::kill(child, SIGKILL);
    int status = 0;
    // kill() may return before the child is gone; once it is reaped, its descriptors are closed
    // and the next probe is meaningful.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(FolderLock(q(folder)).state(), FolderLock::State::Held);
    ::close(toParent[0]);
    ::close(toChild[1]);
}

TEST(FolderLock, AProgramStartedWhileItIsHeldDoesNotKeepIt)
{
    TempFolder tmp;
    const std::string folder = tmp / "mirror";
    std::optional<FolderLock> lock;
    lock.emplace(q(folder));
    ASSERT_TRUE(lock->held());

    // cat lives until its standard input ends.
    int input[2];
    // With O_CLOEXEC the child keeps just the copy that dup2 puts on its standard input. If it
    // inherited the write end too, cat would never see its input end.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    char cat[] = "cat";
    char* const argv[] = {cat, nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, "cat", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ASSERT_EQ(spawned, 0);

    // cat is still running, as its input is open. A flock lock belongs to the open file
    // description, so an inherited copy of the descriptor could keep it alive past this reset.
    lock.reset();
    EXPECT_EQ(FolderLock(q(folder)).state(), FolderLock::State::Held) << "the child kept the lock";

    ::close(input[1]);
    int status = 0;
    // Returns because closing the last write end above lets cat finish.
    EXPECT_EQ(::waitpid(child, &status, 0), child);
}

namespace {

// Who holds a folder's lock, read from the kernel's table: the holder's line,
// not a waiter's ("->") nor another file's.
TEST(LockHolder, FoundByTheFoldersDeviceAndInode)
{
    // The table shows major and minor in hex, so this device reads fd:01, while the inode is
    // decimal.
    const dev_t device = makedev(0xfd, 0x01);
    const QByteArray table = "1: FLOCK  ADVISORY  WRITE 111 fd:01:999 0 EOF\n"
                             "2: FLOCK  ADVISORY  WRITE 4242 fd:01:1234 0 EOF\n"
                             "2: -> FLOCK  ADVISORY  WRITE 5151 fd:01:1234 0 EOF\n"
                             "3: POSIX  ADVISORY  WRITE 777 fd:01:5678 0 EOF\n"
                             "4: FLOCK  ADVISORY  WRITE 888 08:01:5678 0 EOF\n";
    EXPECT_EQ(sorvane::LockHolder::pidIn(table, device, 1234), std::optional<pid_t>(4242));
    EXPECT_EQ(sorvane::LockHolder::pidIn(table, device, 999), std::optional<pid_t>(111));
    EXPECT_EQ(sorvane::LockHolder::pidIn(table, device, 5678), std::nullopt) << "a POSIX lock is not the folder's";
    // The same inode on device 08:01 is another file, with a holder of its own.
    EXPECT_EQ(sorvane::LockHolder::pidIn(table, makedev(8, 1), 5678), std::optional<pid_t>(888));
    EXPECT_EQ(sorvane::LockHolder::pidIn(table, device, 4321), std::nullopt);
}

// Another process holding the folder is named with its command line.
TEST(LockHolder, NamesTheProcessThatHoldsTheFolder)
{
    TempFolder tmp;
    const std::string folder = tmp / "mirror";
    // The script below opens the folder without making it, so it has to exist first.
    ASSERT_TRUE(fs::create_directory(folder));
    EXPECT_FALSE(sorvane::LockHolder::of(folder).has_value());

    // Another process takes the folder's lock and holds it while it sleeps
    // (one process: killing it lets the lock go at once).
    const std::string script = "import fcntl, os, sys, time\n"
                               "fcntl.flock(os.open(sys.argv[1], os.O_RDONLY), fcntl.LOCK_EX)\n"
                               "time.sleep(60)\n";
    // argv points into these strings, so they must stay unchanged until the spawn. After -c and
    // the script, the folder becomes sys.argv[1].
    std::vector<std::string> words = {"python3", "-c", script, folder};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawnp(&child, "python3", nullptr, nullptr, argv.data(), environ), 0);
    // A probe that finds the folder free holds it for a moment; the script's LOCK_EX simply waits
    // that out.
    const bool taken = eventually([&] { return FolderLock(q(folder)).state() == FolderLock::State::HeldElsewhere; });
    // Looked up while the child lives, but asserted only after it is killed and reaped, so a
    // failure leaves no process sleeping.
    const auto holder = sorvane::LockHolder::of(folder);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->pid, child);
    // Its command line, words joined by spaces (the interpreter may name itself by its full path).
    const QString commandTail = q(" -c " + script + " " + folder);
    EXPECT_TRUE(holder->command.endsWith(commandTail)) << holder->command.toStdString();
    EXPECT_TRUE(holder->command.contains("python")) << holder->command.toStdString();
    // Shown on one line: the script's line breaks are escaped.
    EXPECT_EQ(holder->describe(),
              q("process " + std::to_string(child) + " (") + sorvane::Text::escapeControls(holder->command) + ")");
    EXPECT_FALSE(holder->describe().contains('\n'));
}

} // namespace
