// The download run engine and the catalogue refresh without any window: a
// plain test host records what the engine reports, the scripted loopback
// server plays the site, files land in a temporary folder, and every job runs
// in place on the test's thread.

#include "catalogue/SiteLayout.h"
#include "core/JobRunner.h"
#include "download/LocalFiles.h"
#include "download/RunEngine.h"
#include "download/RunHost.h"
#include "download/RunLog.h"
#include "net/HttpClient.h"
#include "support/EnvScope.h"
#include "support/PlantedTag.h"
#include "support/ScriptedServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using sorvane::AfterFailure;
using sorvane::HttpFailure;
using sorvane::RowFailure;
using sorvane::RowFailureCause;
using sorvane::RowOutcome;
using sorvane::RowResult;
using sorvane::RunEngine;
using sorvane::RunResult;
using sorvane::RunStatus;
using sorvane::SiteLayout;
using sorvane::test::BaseInstant;
using sorvane::test::filledBody;
using sorvane::test::httpDate;
using sorvane::test::mTime;
using sorvane::test::partFiles;
using sorvane::test::readAll;
using sorvane::test::ScriptedServer;
using sorvane::test::setMTime;
using sorvane::test::writeFile;

namespace sorvane {
// Readable statuses in failure messages.
void PrintTo(const RunStatus& status, std::ostream* out)
{
    // gtest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
    // RunStatus; in the anonymous namespace below it would not be found. A status with position 1
    // and total 2 at the start of a row prints as "row 1/2", and a stage that is neither
    // RowStarted nor Finished prints as stopped.
    const char* stage = status.stage == RunStatus::Stage::RowStarted ? "row"
                        : status.stage == RunStatus::Stage::Finished ? "finished"
                                                                     : "stopped";
    *out << stage << " " << status.position << "/" << status.total;
}
} // namespace sorvane

namespace {

// The name PlantedTagScope gives a part file's first try.
const QString PlantedPartName =
    QString::fromLatin1(sorvane::LocalFiles::PartFilePrefix) + "planted" + sorvane::LocalFiles::PartFileSuffix;

QString U(const char* s)
{
    return QString::fromUtf8(s);
}

// The front end of a run as a plain object: rows with check marks, answers to
// the failure question from a list, and a record of everything reported.
class TestHost final : public sorvane::RunHost {
public:
    // rowChecked and rowText look here afresh on each call, so a test can change a row's mark in
    // the middle of a run and the engine's next question about that row gets the new answer.
    struct Row {
        QString text;
        bool checked = true;
    };

    std::vector<Row> rows;
    QString saveFolder;
    std::vector<AfterFailure> answers; // one per expected question, in order
    // Called from inside selectRow, after the row has been recorded. A test uses it to change
    // check marks at a known point of the walk.
    std::function<void(int row)> onSelect;
    // Called from inside rowFinished, after the outcome has been recorded, so a callback that
    // stops the run still finds this row in finished.
    std::function<void(const RowOutcome&)> onFinished;

    std::vector<sorvane::RunStatus> statuses;
    std::vector<int> selected;
    std::vector<RowOutcome> asked;
    std::vector<RowOutcome> finished;
    // Holds the last report, not a history. The pair of -1 cannot be mistaken for a report of 0
    // done, so a run that showed no progress is told apart from one that did nothing.
    std::pair<int, int> fileProgress {-1, -1};
    // The count of bytes so far, not an increment. It is atomic for readers without the lock, yet
    // showBytes writes it under bytesMutex: otherwise a waiter could test the old value, miss the
    // notification and then sleep.
    std::atomic<std::int64_t> received {0};
    // The -2 is no size; clear() puts it back, so a value still at -2 means that no body was begun
    // in this case.
    std::atomic<std::int64_t> announced {-2};
    // Counts questions that come after answers has run out. Tests with scripted answers expect 0
    // here, which catches a row asked about twice.
    int unexpectedQuestions = 0;
    std::mutex bytesMutex;
    std::condition_variable bytesReported;

    int rowCount() override { return static_cast<int>(rows.size()); }
    // at() throws std::out_of_range for a row outside the list, so an engine that walks too far
    // fails the test instead of reading past the vector. A negative row turns into a huge index in
    // the cast and throws as well.
    bool rowChecked(int row) override { return rows.at(static_cast<std::size_t>(row)).checked; }
    QString rowText(int row) override { return rows.at(static_cast<std::size_t>(row)).text; }
    QString saveFolderText() override { return saveFolder; }
    void selectRow(int row) override
    {
        selected.push_back(row);
        if (onSelect)
            onSelect(row);
    }
    void showStatus(const sorvane::RunStatus& status) override { statuses.push_back(status); }
    void showFileProgress(int done, int total) override { fileProgress = {done, total}; }
    void beginBytes(std::int64_t announcedSize) override { announced = announcedSize; }
    // The store is made under the lock and the notification after it is released, so a woken
    // waiter does not at once block on the mutex. onBytes comes last and also without the lock,
    // because a callback may do slow work, such as moving a folder while the body is coming.
    void showBytes(std::int64_t bytes) override
    {
        {
            std::lock_guard lock(bytesMutex);
            received = bytes;
        }
        bytesReported.notify_all();
        if (onBytes)
            onBytes(bytes);
    }
    std::function<void(std::int64_t)> onBytes; // on the worker, as the body comes
    // From another thread: waits until the body has come to at least n bytes
    // (true), or until giveUp is set and wakeWaiters() called, or limit passes.
    bool waitForBytes(std::int64_t n, std::chrono::milliseconds limit, const std::atomic<bool>& giveUp)
    {
        // wait_for tests the condition before it sleeps and after each wake, so bytes that came
        // before the call count and a spurious wake does no harm. The return value looks at
        // received alone: a waiter released by giveUp or by the limit gets false, unless the bytes
        // had come too.
        std::unique_lock lock(bytesMutex);
        bytesReported.wait_for(lock, limit, [&] { return received.load() >= n || giveUp.load(); });
        return received.load() >= n;
    }
    // The empty locked block has a purpose. A waiter that has tested its flag but is not yet
    // asleep still holds the mutex, so taking it once makes sure that the waiter can hear the
    // notification. The caller has to set its flag before calling this.
    void wakeWaiters()
    {
        { std::lock_guard lock(bytesMutex); }
        bytesReported.notify_all();
    }
    // The question is recorded before its answer is looked up, so question n takes answers[n - 1].
    // With one answer and two questions, the second is counted as unexpected and answered with
    // Stop, which ends the run rather than letting it go on without a script.
    AfterFailure askAfterFailure(const RowOutcome& failed) override
    {
        asked.push_back(failed);
        if (asked.size() > answers.size()) {
            ++unexpectedQuestions;
            return AfterFailure::Stop;
        }
        return answers[asked.size() - 1];
    }
    void rowFinished(const RowOutcome& outcome) override
    {
        finished.push_back(outcome);
        if (onFinished)
            onFinished(outcome);
    }

    // Ready for the next case of a table.
    void clear()
    {
        // saveFolder stays, because one folder serves a whole table. The callbacks have to go:
        // they capture locals of the finished case by reference, and a call in the next case would
        // reach objects that no longer exist.
        rows.clear();
        answers.clear();
        onSelect = {};
        onFinished = {};
        onBytes = {};
        statuses.clear();
        selected.clear();
        asked.clear();
        finished.clear();
        fileProgress = {-1, -1};
        received = 0;
        announced = -2;
        unexpectedQuestions = 0;
    }

    // Rows are appended in the order given, also over several calls, so the row number in an
    // outcome is the entry's place in that order, counted from 0.
    void add(std::initializer_list<const char*> entries, bool checked = true)
    {
        for (const char* e : entries)
            rows.push_back({U(e), checked});
    }
};

using Stage = sorvane::RunStatus::Stage;

// Takes the total first, while RunStatus holds the position first. doneStatus(2, 5) means five
// rows done in a run that counted two at its start, as happens when rows are checked while it
// goes.
RunStatus doneStatus(int total, int processed)
{
    return {Stage::Finished, processed, total};
}

// Here the arguments follow the struct, position and then total, the reverse of doneStatus and
// rowStatus. stoppedStatus(2, 3) reads as stopped at the second row of three; two ints swapped by
// mistake would still compile.
RunStatus stoppedStatus(int at, int total)
{
    return {Stage::Stopped, at, total};
}

// The total comes first, as in doneStatus: rowStatus(5, 3) is the third row of a run that counted
// five. The position counts rows from 1 in the order they are walked, not by their place in the
// list.
RunStatus rowStatus(int total, int position)
{
    return {Stage::RowStarted, position, total};
}

// A test sets routes on the server, puts rows and answers into the host, calls run() and then
// compares three records: the host's, the server's and the files on disk. gtest builds a new
// fixture for each test, so settings such as retry do not carry over, while cases within one test
// share it and have to clear up between themselves.
class RunEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so no test goes on with a
        // missing folder.
        ASSERT_TRUE(dir.isValid());
        // The save folder is a folder within the temporary one, not the temporary one itself. That
        // leaves room beside it for files which are outside the save folder and are still removed
        // with the rest.
        save = dir.filePath("mirror");
        ASSERT_TRUE(QDir().mkpath(save));
        host.saveFolder = save;
    }

    // An archive on the server: HEAD and GET answer with its bytes and date.
    void serve(const std::string& sitePath, const std::string& body, std::int64_t lastModified,
               std::function<void(ScriptedServer::Answer&)> tweakGet = {})
    {
        // A lastModified of 0 stands for an answer without a date. The HEAD route is set before
        // tweakGet changes the answer, so a body that is cut or stalled concerns the GET, while
        // the HEAD goes on announcing the full length.
        ScriptedServer::Answer answer = ScriptedServer::ok(body, "application/zip", lastModified ? httpDate(lastModified) : "");
        server.route("HEAD", sitePath, answer);
        if (tweakGet)
            tweakGet(answer);
        server.route("GET", sitePath, answer);
    }

    // Makes a new engine for each call from the fixture's settings, so a test sets retry,
    // headFirst or retryFailureEndsRun first. What an engine learns about a host during one run is
    // therefore not there in the next. The client is the fixture's and does carry over.
    RunResult run()
    {
        RunEngine engine(client, site, host, jobs);
        engine.setRetryPolicy(retry);
        // The setter is called only to turn the rule off. With the flag left at true, the run
        // works on the engine's own default, and a change of that default would show in the tests.
        if (!retryFailureEndsRun)
            engine.setRetryFailureEndsRun(false);
        engine.setHeadFirst(headFirst);
        // Published after the settings are made, because another thread may call the engine as
        // soon as it sees the pointer, and cleared before the engine goes out of scope.
        engineInUse = &engine;
        RunResult result = engine.run();
        EXPECT_FALSE(engine.running());
        engineInUse = nullptr;
        return result;
    }

    // A fresh host for the next case of a table, keeping the save folder.
    void resetHost()
    {
        // Routes are left as they are; a table whose answers differ from case to case calls
        // clearRoutes as well. The requests have to go, since tests compare the full list of them.
        host.clear();
        server.clearRequests();
    }

    // Built from save at the time of the call. A path made before a test gives save a new value
    // still points into the earlier folder.
    QString local(const QString& rel) const { return save + "/" + rel; }

    // Gives the requests in the order the server recorded them. Comparing the whole list, rather
    // than looking for single lines, also shows that nothing else was asked for.
    std::vector<std::string> requestLines() const
    {
        std::vector<std::string> lines;
        for (const auto& r : server.requests())
            lines.push_back(r.method + " " + r.target);
        return lines;
    }

    // Members are destroyed in the reverse of their declaration, so the folder, being first, is
    // removed last, when the server, the client and the host are gone.
    QTemporaryDir dir;
    QString save;
    // Has to stand above site, whose initializer asks it for baseUrl(); members are initialized in
    // the order they are declared.
    ScriptedServer server;
    SiteLayout site {QString::fromStdString(server.baseUrl())};
    sorvane::HttpClient client;
    sorvane::InlineJobRunner jobs;
    TestHost host;
    // Atomic because a cancelling thread reads it while the test's thread sets it. It is null
    // outside a run.
    std::atomic<RunEngine*> engineInUse {nullptr};
    // One try per request unless a test is about trying again.
    sorvane::RetryPolicy retry = sorvane::RetryPolicy::withTries(1);
    bool retryFailureEndsRun = true; // the engine's default: the window's rule
    bool headFirst = true;           // the same
};

// A loopback port on which nothing listens while this object lives: bound, not
// listening, so a connection is refused at once.
class ClosedPort {
public:
    ClosedPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // sin_port stays 0, which asks the kernel for a free port, and getsockname below reads
        // back the one it chose. The socket's fields are in network byte order, hence htonl here
        // and ntohs for the port.
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The order of the three conditions matters: bind is tried on a valid descriptor only, and
        // getsockname only after bind has given the socket a port.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("bind failed");
        port_ = ntohs(addr.sin_port);
    }
    ~ClosedPort() { ::close(fd_); }
    // The object owns the descriptor, and keeping it open is what keeps the port. A copy would
    // close it a second time, perhaps after the number had been given to something else.
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    // rest is put after the slash, so an empty rest gives the root with its closing slash, the
    // form in which a test hands it to SiteLayout.
    std::string url(const std::string& rest) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + rest; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// One row per combination of server date, local date and length. The rule that the table fixes: a
// copy stays if it has the announced length and is no older than the server's date, or if the
// server gives no date. Otherwise one GET replaces it.
TEST_F(RunEngineTest, UpToDateRuleDecidesBetweenSkipAndFetch)
{
    struct Case {
        const char* name;
        std::int64_t serverTime; // 0: no Last-Modified
        std::int64_t localTime;  // -1: no local file
        bool fetched;
        std::int64_t wantTime;   // the file's time afterwards
        const char* localBody = "old bytes"; // as long as the server's
    };
    const std::int64_t epoch1899 = sorvane::test::localEpoch1899();
    // "old bytes" and "new bytes" are both nine bytes long, so where the default body is used the
    // dates alone decide. The three bytes of "old" and the empty body let the length decide, even
    // where the copy's date is equal or newer.
    const std::vector<Case> cases = {
        {"equal", BaseInstant, BaseInstant, false, BaseInstant},
        {"local newer", BaseInstant, BaseInstant + 1, false, BaseInstant + 1},
        {"local older", BaseInstant, BaseInstant - 1, true, BaseInstant},
        {"local missing", BaseInstant, -1, true, BaseInstant},
        {"no Last-Modified, file exists", 0, BaseInstant, false, BaseInstant},
        {"no Last-Modified, file missing", 0, -1, true, epoch1899},
        // A copy of another length than the server announces is not the server's file.
        {"equal date, shorter copy", BaseInstant, BaseInstant, true, BaseInstant, "old"},
        {"newer copy, torn to nothing", BaseInstant, BaseInstant + 60, true, BaseInstant, ""},
        {"newer copy, longer", BaseInstant, BaseInstant + 60, true, BaseInstant, "old bytes and more"},
        {"no Last-Modified, other length", 0, BaseInstant, true, epoch1899, "old"},
    };
    const QString path = local("Tarvo/zip/U.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetHost();
        // The case before may have left a file here. Without the removal, "local missing" and
        // "file missing" would meet it and test something else.
        QFile::remove(path);
        if (c.localTime >= 0) {
            writeFile(path, c.localBody);
            setMTime(path, c.localTime);
        }
        serve("/Tarvo/zip/U.zip", "new bytes", c.serverTime);
        host.add({"Tarvo/zip/U.zip"});

        const RunResult result = run();

        EXPECT_EQ(readAll(path), c.fetched ? QByteArray("new bytes") : QByteArray(c.localBody));
        // ext4 keeps no time before 1901-12-13 and stores that instead.
        const std::int64_t stored = mTime(path).tv_sec;
        EXPECT_TRUE(stored == c.wantTime || (c.wantTime < INT32_MIN && stored == INT32_MIN)) << stored;
        const std::vector<std::string> want = c.fetched
            ? std::vector<std::string> {"HEAD /Tarvo/zip/U.zip", "GET /Tarvo/zip/U.zip"}
            : std::vector<std::string> {"HEAD /Tarvo/zip/U.zip"};
        EXPECT_EQ(requestLines(), want);
        ASSERT_EQ(host.finished.size(), 1u);
        EXPECT_EQ(host.finished[0].result, c.fetched ? RowResult::Fetched : RowResult::UpToDate);
        // bytes is what this row fetched, and serverSize what the server announced. A row that was
        // up to date therefore reports 0 and 9.
        EXPECT_EQ(host.finished[0].bytes, c.fetched ? 9 : 0);
        EXPECT_EQ(host.finished[0].serverSize, 9);
        EXPECT_EQ(host.finished[0].localPath, SiteLayout::localPath(save, "Tarvo/zip/U.zip"));
        EXPECT_TRUE(host.asked.empty());
        EXPECT_EQ(result.fetched, c.fetched ? 1 : 0);
        EXPECT_EQ(result.upToDate, c.fetched ? 0 : 1);
        EXPECT_EQ(result.failed, 0);
        EXPECT_EQ(result.fetchedBytes, c.fetched ? 9 : 0);
        EXPECT_FALSE(result.cancelled);
        EXPECT_FALSE(result.error);
        EXPECT_EQ(host.statuses.back(), doneStatus(1, 1));
        EXPECT_EQ(host.fileProgress, std::make_pair(1, 1));
        EXPECT_TRUE(partFiles(local("Tarvo/zip")).isEmpty());
    }
}

// The question comes before the row is reported as finished. The answer decides whether the second
// row is walked at all. In each case the old copy of the failing row has to keep its bytes and its
// time.
TEST_F(RunEngineTest, FailedRowIsAskedAboutAndTheAnswerStopsOrGoesOn)
{
    struct Case {
        const char* name;
        bool headFails; // else the GET is cut short
        AfterFailure answer;
    };
    const std::vector<Case> cases = {
        {"HEAD 404, go on", true, AfterFailure::GoOn},
        {"HEAD 404, stop", true, AfterFailure::Stop},
        {"GET cut short, go on", false, AfterFailure::GoOn},
        {"GET cut short, stop", false, AfterFailure::Stop},
    };
    const QString failing = local("Tarvo/zip/F.zip");
    const QString good = local("Tarvo/zip/G.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetHost();
        server.clearRoutes();
        QFile::remove(good);
        writeFile(failing, "the old copy");
        setMTime(failing, BaseInstant - 10);
        // A refused HEAD fails the row before a GET is sent. The other way announces 50000 bytes
        // and breaks off after 20000, so the row fails in the middle of a body and has something
        // to clear away.
        if (c.headFails)
            server.route("HEAD", "/Tarvo/zip/F.zip", ScriptedServer::status("404 Not Found"));
        else
            serve("/Tarvo/zip/F.zip", filledBody('f', 50000), BaseInstant, [](ScriptedServer::Answer& a) { a.cutAfter = 20000; });
        serve("/Tarvo/zip/G.zip", "good", BaseInstant);
        host.add({"Tarvo/zip/F.zip", "Tarvo/zip/G.zip"});
        host.answers = {c.answer};

        const RunResult result = run();

        const bool stopped = c.answer == AfterFailure::Stop;
        ASSERT_EQ(host.asked.size(), 1u);
        EXPECT_EQ(host.unexpectedQuestions, 0);
        const RowOutcome& prompt = host.asked[0];
        EXPECT_EQ(prompt.row, 0);
        EXPECT_EQ(prompt.entry, "Tarvo/zip/F.zip");
        EXPECT_EQ(prompt.result, RowResult::Failed);
        EXPECT_FALSE(prompt.reason.isEmpty());
        // When the HEAD fails, the outcome carries no local path yet. Once a HEAD has been
        // answered, both the path and the announced size are there, even though the body did not
        // come whole.
        if (c.headFails) {
            EXPECT_TRUE(prompt.reason.contains("404")) << prompt.reason.toStdString();
            EXPECT_TRUE(prompt.localPath.isEmpty());
        } else {
            EXPECT_EQ(prompt.localPath, SiteLayout::localPath(save, "Tarvo/zip/F.zip"));
            EXPECT_EQ(prompt.serverSize, 50000);
        }
        // The failed row is reported after the answer, then the next row (unless stopped).
        ASSERT_EQ(host.finished.size(), stopped ? 1u : 2u);
        EXPECT_EQ(host.finished[0].entry, "Tarvo/zip/F.zip");
        EXPECT_EQ(host.finished[0].result, RowResult::Failed);
        if (!stopped) {
            EXPECT_EQ(host.finished[1].result, RowResult::Fetched);
        }

        // The old copy survives a failed row, and nothing half-written is left.
        EXPECT_EQ(readAll(failing), "the old copy");
        EXPECT_EQ(mTime(failing).tv_sec, BaseInstant - 10);
        EXPECT_TRUE(partFiles(local("Tarvo/zip")).isEmpty());
        // readAll gives "<missing>" for a file that is not there, which keeps an absent file apart
        // from an empty one.
        EXPECT_EQ(readAll(good), stopped ? QByteArray("<missing>") : QByteArray("good"));

        std::vector<std::string> want = {"HEAD /Tarvo/zip/F.zip"};
        if (!c.headFails)
            want.push_back("GET /Tarvo/zip/F.zip");
        if (!stopped) {
            want.push_back("HEAD /Tarvo/zip/G.zip");
            want.push_back("GET /Tarvo/zip/G.zip");
        }
        EXPECT_EQ(requestLines(), want);

        EXPECT_EQ(result.total, 2);
        // A run stopped at the question does not count the failed row as processed, so it reports
        // 0 of 2, while failed is already 1. With GoOn the failed row counts as processed like the
        // one after it.
        EXPECT_EQ(result.processed, stopped ? 0 : 2);
        EXPECT_EQ(result.failed, 1);
        EXPECT_EQ(result.fetched, stopped ? 0 : 1);
        EXPECT_EQ(result.cancelled, stopped);
        EXPECT_FALSE(result.error);
        // The position counts from 1 and is that of the row asked about, so a stop at the first of
        // two rows is 1/2.
        EXPECT_EQ(host.statuses.back(), stopped ? stoppedStatus(1, 2) : doneStatus(2, 2));
        EXPECT_EQ(result.currentEntry, stopped ? "Tarvo/zip/F.zip" : "Tarvo/zip/G.zip");
        EXPECT_EQ(host.selected, (stopped ? std::vector<int> {0} : std::vector<int> {0, 1}));
    }
}

// Cancel (requestCancel) and stop at each phase of a row, from another thread
// or from the host's own callbacks.
TEST_F(RunEngineTest, CancelAndStopAtEachPhase)
{
    // Where the run stands when the call comes: waiting for the headers of a HEAD, part of the way
    // into a body, or after the first row has been reported and before the second begins.
    enum class Phase { StalledHead, StalledBody, BetweenRows };
    enum class Call { RequestCancel, Stop };
    struct Case {
        const char* name;
        Phase phase;
        Call call;
        bool runStops;             // else the call does nothing and every row is fetched
        bool serverCloses = false; // every answer ends its connection
    };
    const std::vector<Case> cases = {
        {"Cancel during a stalled HEAD", Phase::StalledHead, Call::RequestCancel, true},
        {"stop during a stalled HEAD", Phase::StalledHead, Call::Stop, true},
        {"Cancel during a stalled body", Phase::StalledBody, Call::RequestCancel, true},
        {"stop during a stalled body", Phase::StalledBody, Call::Stop, true},
        // Between rows Cancel ends the connection kept for the next row; with
        // none open and no request under way it has nothing to end.
        {"Cancel between rows, connection kept", Phase::BetweenRows, Call::RequestCancel, true},
        {"Cancel between rows, no connection open", Phase::BetweenRows, Call::RequestCancel, false, true},
        {"stop between rows, connection kept", Phase::BetweenRows, Call::Stop, true},
        {"stop between rows, no connection open", Phase::BetweenRows, Call::Stop, true, true},
    };
    // The server sends 65536 of 200000 bytes and then holds back. The cancelling thread waits for
    // this same count, so its call comes while the body is stalled and not before or after it.
    constexpr std::size_t StallAt = 65536;
    const QString middle = local("Tarvo/zip/S.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetHost();
        server.clearRoutes();
        for (const char* name : {"Done.zip", "Never.zip"})
            QFile::remove(local(QString("Tarvo/zip/") + name));
        // The copy is older than the server's date, so the row needs its GET, and "previous" is
        // the content that has to survive when the row is stopped.
        writeFile(middle, "previous");
        setMTime(middle, BaseInstant - 100);
        // Goes to serve() as its tweak and so changes the GET's answer. The GET is the last
        // request of a row, which means that with serverCloses the client holds no connection when
        // the row ends.
        const auto closing = [&](ScriptedServer::Answer& a) { a.closeAfter = c.serverCloses; };
        serve("/Tarvo/zip/Done.zip", "done", BaseInstant, closing);
        serve("/Tarvo/zip/Never.zip", "never", BaseInstant, closing);
        switch (c.phase) {
        case Phase::StalledHead: {
            ScriptedServer::Answer never;
            never.raw = "HTTP/1.1 200 OK\r\n"; // the status line, then nothing more
            server.route("HEAD", "/Tarvo/zip/S.zip", never);
            break;
        }
        case Phase::StalledBody:
            serve("/Tarvo/zip/S.zip", filledBody('s', 200000), BaseInstant, [](ScriptedServer::Answer& a) { a.stallAfter = StallAt; });
            break;
        case Phase::BetweenRows:
            serve("/Tarvo/zip/S.zip", "fresh", BaseInstant, closing);
            break;
        }
        host.add({"Tarvo/zip/Done.zip", "Tarvo/zip/S.zip", "Tarvo/zip/Never.zip"});

        // gaveUp says that the stall was not reached in time. stopThread says that the run is over
        // and a call is no longer wanted. Both are shared by the test's thread and the cancelling
        // one, hence atomic.
        std::atomic<bool> gaveUp {false};
        std::atomic<bool> stopThread {false};
        // The pointer is loaded at the time of the call and not when the lambda is made, because
        // the engine does not exist yet at this point.
        const auto callEngine = [&] {
            if (c.call == Call::Stop)
                engineInUse.load()->stop();
            else
                engineInUse.load()->requestCancel();
        };
        std::thread canceller;
        // Between rows the call is made from the host's own callback, which places it exactly
        // after the first row's report. During a stall the run's thread is busy waiting for the
        // server, so the call has to come from a second one.
        if (c.phase == Phase::BetweenRows) {
            host.onFinished = [&](const RowOutcome& o) {
                if (o.row == 0) {
                    // Checks what the case takes for granted. Without it, a "connection kept" case
                    // would go on to pass or fail on a connection that was already closed.
                    EXPECT_EQ(client.hasOpenConnection(), !c.serverCloses);
                    callEngine();
                }
            };
        } else {
            // Waits for the stall to be reached, then calls from its own thread.
            canceller = std::thread([&] {
                const bool stalled = c.phase == Phase::StalledHead
                    ? server.waitForRequests(3, 20000) // HEAD, GET of Done, HEAD of S
                    : host.waitForBytes(static_cast<std::int64_t>(StallAt), std::chrono::seconds(20), stopThread);
                // The run may end without reaching the stall, for instance if a row fails early.
                // stopThread then releases the wait, and the engine, which is about to go away, is
                // left alone.
                if (stopThread)
                    return;
                // waitForRequests and waitForBytes give up after 20 seconds. Stopping the run even
                // then keeps a failed expectation from becoming a test that hangs.
                if (!stalled)
                    gaveUp = true;
                if (gaveUp)
                    engineInUse.load()->stop(); // end the run anyway; the case fails below
                else
                    callEngine();
            });
        }
        // The engine pointer is set inside run(); the thread waits for the server first.
        const RunResult result = [&] {
            // Built here instead of through the fixture's run(), because the thread has to be
            // joined while the engine still exists. The fixture's retry settings are not applied
            // to this engine.
            RunEngine engine(client, site, host, jobs);
            engineInUse = &engine;
            RunResult result = engine.run();
            // The flag is set first, then the waiter is woken, then the thread is joined; woken
            // before the flag was set, it could go back to sleep for the rest of its 20 seconds.
            // The pointer is cleared after the join, since the thread may read it until then.
            stopThread = true;
            host.wakeWaiters();
            if (canceller.joinable())
                canceller.join();
            engineInUse = nullptr;
            return result;
        }();
        EXPECT_FALSE(gaveUp) << "the stall was never reached";

        EXPECT_TRUE(host.asked.empty()) << "no failure question after a cancel";
        EXPECT_EQ(readAll(local("Tarvo/zip/Done.zip")), "done");
        EXPECT_TRUE(partFiles(local("Tarvo/zip")).isEmpty());
        // The one case where the call finds nothing to end: the three rows are fetched as if it
        // had not been made, and the checks for a stopped run below do not apply.
        if (!c.runStops) {
            EXPECT_FALSE(result.cancelled);
            EXPECT_EQ(result.fetched, 3);
            EXPECT_EQ(host.statuses.back(), doneStatus(3, 3));
            EXPECT_EQ(readAll(middle), "fresh");
            EXPECT_EQ(readAll(local("Tarvo/zip/Never.zip")), "never");
            continue;
        }

        EXPECT_TRUE(result.cancelled);
        EXPECT_FALSE(result.error);
        EXPECT_FALSE(QFileInfo::exists(local("Tarvo/zip/Never.zip")));
        // No request at all may name the third archive. The missing file alone would not show a
        // HEAD that was sent and then dropped.
        for (const auto& r : server.requests())
            EXPECT_NE(r.target, "/Tarvo/zip/Never.zip");
        if (c.phase == Phase::BetweenRows) {
            // The run ends after the row that had come to its end.
            EXPECT_EQ(result.processed, 1);
            EXPECT_EQ(host.statuses.back(), stoppedStatus(2, 3));
            EXPECT_TRUE(result.cancelled);
            EXPECT_EQ(result.currentEntry, "Tarvo/zip/Done.zip");
            EXPECT_EQ(requestLines(), (std::vector<std::string> {"HEAD /Tarvo/zip/Done.zip", "GET /Tarvo/zip/Done.zip"}));
            ASSERT_EQ(host.finished.size(), 1u);
            EXPECT_EQ(host.selected, std::vector<int> {0});
        } else {
            // The stopped row is reported as stopped: neither asked about nor counted as failed.
            EXPECT_EQ(result.processed, 1);
            EXPECT_EQ(result.failed, 0);
            EXPECT_EQ(result.stopped, 1);
            // One of three rows came to its end, so two were not reached, and the stopped row is
            // one of these two. It is counted in stopped as well, but not in failed, although its
            // own result reads Failed.
            EXPECT_EQ(result.notReached(), 2);
            EXPECT_EQ(host.statuses.back(), stoppedStatus(2, 3));
            EXPECT_TRUE(result.cancelled);
            EXPECT_EQ(result.currentEntry, "Tarvo/zip/S.zip");
            ASSERT_EQ(host.finished.size(), 2u);
            EXPECT_EQ(host.finished[1].entry, "Tarvo/zip/S.zip");
            EXPECT_EQ(host.finished[1].result, RowResult::Failed);
            EXPECT_EQ(host.finished[1].reason, "cancelled");
            // The cause, not the result, tells a stopped row from a broken one, and stopped() has
            // to agree with it.
            EXPECT_EQ(host.finished[1].cause, RowFailureCause::of(RowFailure::Cancelled));
            EXPECT_TRUE(host.finished[1].stopped());
            EXPECT_EQ(host.selected, (std::vector<int> {0, 1}));
            std::vector<std::string> want = {"HEAD /Tarvo/zip/Done.zip", "GET /Tarvo/zip/Done.zip", "HEAD /Tarvo/zip/S.zip"};
            if (c.phase == Phase::StalledBody)
                want.push_back("GET /Tarvo/zip/S.zip");
            EXPECT_EQ(requestLines(), want);
            EXPECT_EQ(readAll(middle), "previous");
            EXPECT_EQ(mTime(middle).tv_sec, BaseInstant - 100);
        }
        // In both kinds of phase one row was completed, so the progress stays at 1 of 3; the
        // stopped row does not move it.
        EXPECT_EQ(host.fileProgress, std::make_pair(1, 3));
        // The call closes a connection kept between rows. A stalled one cannot be kept either,
        // since the rest of its answer is still outstanding and would be read as the next one.
        EXPECT_FALSE(client.hasOpenConnection());
    }
}

// The body goes to a new file of our own in the archive's folder; where that
// cannot be, or the copy may not be replaced, the row fails and nothing moves.
// Unnamed part files where the file system has them, named ones elsewhere.
TEST_F(RunEngineTest, PartFileCasesFailOrFetchWithoutTouchingAnythingElse)
{
    const QString longName = QString(251, 'n') + ".zip"; // 255 bytes: no room for a suffix
    // reason and failure describe the same thing as text and as a code, and are looked at when
    // fetched is false. prepare may be empty, in which case the folder is left bare.
    struct Case {
        const char* name;
        QString entry;
        std::function<void(const QString& path)> prepare;
        bool fetched;
        const char* reason; // part of the failed row's reason
        RowFailure failure = RowFailure::None; // the same as a code
    };
    const QString outside = dir.filePath("outside.txt");
    const std::vector<Case> cases = {
        {"a folder in the way", "Tarvo/zip/Folder.zip", [](const QString& p) { QDir().mkpath(p); }, false,
         "a folder or other non-file is in the way", RowFailure::NotAFile},
        {"a 255-byte name", "Tarvo/zip/" + longName, {}, true, "", RowFailure::None},
        // The part file's first name is chosen (PlantedTagScope below): a
        // named part file, and an unnamed one that takes a name to replace
        // the copy, each meet the link there and take the next name.
        {"a link planted at the part file's name",
         "Tarvo/zip/Linked.zip",
         [&](const QString& p) {
             writeFile(p, "old copy");
             setMTime(p, BaseInstant - 50);
             // The link takes the first name the part file would try and points outside the save
             // folder. If it were opened for writing as it stands, the body would land in
             // outside.txt, whose bytes and time are checked after each case.
             ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                                 QFile::encodeName(QFileInfo(p).path() + "/" + PlantedPartName).constData()),
                       0);
         },
         true, "", RowFailure::None},
        {"a link standing at the archive's path: replaced, its target untouched",
         "Tarvo/zip/LinkedCopy.zip",
         [&](const QString& p) {
             ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(p).constData()), 0);
         },
         true, "", RowFailure::None},
        {"a folder we may not write into",
         "Tarvo/zip/Locked/A.zip",
         [](const QString& p) {
             writeFile(p, "old copy");
             setMTime(p, BaseInstant - 50);
             // Without the write bit on the folder no name can be made or replaced in it, though
             // the copy can still be read. The end of the loop gives the bit back, so that the
             // tree can be removed later.
             ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(p).path()).constData(), 0555), 0);
         },
         false, "cannot create a file in the folder", RowFailure::CannotCreate},
        {"a read-only copy",
         "Tarvo/zip/ReadOnly.zip",
         [](const QString& p) {
             writeFile(p, "old copy");
             setMTime(p, BaseInstant - 50);
             // The folder stays writable, so a rename over this copy would succeed whatever the
             // copy's own mode. The refusal therefore has to come from looking at the mode, and
             // that is what the case tests.
             ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0444), 0);
         },
         false, "the local copy is read-only", RowFailure::ReadOnlyCopy},
    };
    writeFile(outside, "outside the save folder");
    setMTime(outside, BaseInstant - 500);
    // The variable is process-wide. A destructor clears it even when an ASSERT leaves the test
    // early, so later tests do not inherit a way of naming part files.
    struct Restore {
        ~Restore() { qunsetenv("SORVANE_PART_FILES"); }
    } restore;
    // Fixes the tags that part files get for as long as it lives, which is what makes the planted
    // name below predictable.
    sorvane::test::PlantedTagScope tags;
    for (const char* partFileNaming : {"unnamed", "named"}) {
        SCOPED_TRACE(partFileNaming);
        qputenv("SORVANE_PART_FILES", partFileNaming);
        // Each pass has a folder of its own, so the archives fetched in the first are not found as
        // current copies in the second. SetUp gave the host the earlier path, which is why
        // saveFolder is set again for each case.
        save = dir.filePath(QStringLiteral("mirror-%1").arg(partFileNaming));
        ASSERT_TRUE(QDir().mkpath(save));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            resetHost();
            host.saveFolder = save;
            const QString path = local(c.entry);
            const QString folder = QFileInfo(path).path();
            QDir().mkpath(folder);
            // Puts the sequence of tags back to its start, so that this case's first part file
            // tries the planted name and tried() counts from 0.
            tags.restart();
            if (c.prepare)
                c.prepare(path);
            const QString planted = folder + "/" + PlantedPartName;
            const bool linkPlanted = QFileInfo(planted).isSymLink();
            // Taken after prepare() and before the run. A failing case is then compared with
            // whatever was there: the same bytes, the time to the nanosecond and the same list of
            // names in the folder.
            const QByteArray before = readAll(path);
            const timespec beforeTime = mTime(path);
            const QStringList folderBefore = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
            const std::string sitePath = "/" + c.entry.toStdString();
            serve(sitePath, "new bytes", BaseInstant);
            host.add({c.entry.toUtf8().constData()});
            host.answers = {AfterFailure::GoOn};

            const RunResult result = run();

            ASSERT_EQ(host.finished.size(), 1u);
            const RowOutcome& row = host.finished[0];
            EXPECT_EQ(row.localPath, SiteLayout::localPath(save, c.entry));
            if (c.fetched) {
                EXPECT_EQ(row.result, RowResult::Fetched);
                EXPECT_EQ(row.bytes, 9);
                EXPECT_TRUE(host.asked.empty());
                EXPECT_EQ(result.fetched, 1);
                EXPECT_EQ(result.failed, 0);
                // Of interest where a link stood at the archive's path: an ordinary file has to
                // have taken its place, rather than the body going through the link to its target.
                EXPECT_FALSE(QFileInfo(path).isSymLink());
                EXPECT_EQ(readAll(path), "new bytes");
                EXPECT_EQ(mTime(path).tv_sec, BaseInstant);
                EXPECT_EQ(mTime(path).tv_nsec, 0);
                EXPECT_EQ(requestLines(), (std::vector<std::string> {"HEAD " + sitePath, "GET " + sitePath}));
            } else {
                EXPECT_EQ(row.result, RowResult::Failed);
                EXPECT_TRUE(row.reason.contains(U(c.reason))) << row.reason.toStdString();
                EXPECT_EQ(row.cause, RowFailureCause::of(c.failure));
                ASSERT_EQ(host.asked.size(), 1u);
                EXPECT_EQ(host.asked[0].entry, c.entry);
                EXPECT_EQ(result.fetched, 0);
                EXPECT_EQ(result.failed, 1);
                EXPECT_EQ(readAll(path), before);
                EXPECT_EQ(mTime(path).tv_sec, beforeTime.tv_sec);
                EXPECT_EQ(mTime(path).tv_nsec, beforeTime.tv_nsec);
                // The list includes hidden entries, so a part file left behind would show here
                // under its leading dot, as would a changed or missing neighbour.
                EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), folderBefore);
                // Found out before any body is asked for.
                EXPECT_EQ(requestLines(), (std::vector<std::string> {"HEAD " + sitePath}));
            }
            EXPECT_EQ(host.unexpectedQuestions, 0);
            EXPECT_EQ(result.processed, 1);
            EXPECT_FALSE(result.cancelled);
            EXPECT_FALSE(result.error);
            EXPECT_EQ(host.statuses.back(), doneStatus(1, 1));
            if (linkPlanted) {
                EXPECT_EQ(tags.tried(), 2) << "the planted name, then a fresh one";
                EXPECT_EQ(QFileInfo(planted).symLinkTarget(), outside) << "the planted link stays as it was";
                // The planted link has the form of a part file's name and would be found by the
                // check below, which is meant for what the run itself left.
                ASSERT_TRUE(QFile::remove(planted));
            }
            EXPECT_TRUE(partFiles(folder).isEmpty());
            EXPECT_EQ(readAll(outside), "outside the save folder");
            EXPECT_EQ(mTime(outside).tv_sec, BaseInstant - 500);
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        }
    }
}

// Whatever the answer, a body that is not the whole file never replaces the
// copy: the row fails with its reason, the copy keeps its bytes and time, and
// nothing is left beside it.
// An archive name with a control character is no archive's: its row fails
// with the reason, nothing is asked for it and no file gets the name, while a
// "%" in a name is an ordinary character.
TEST_F(RunEngineTest, EntriesWithControlCharactersAreRefusedUnasked)
{
    struct Case {
        const char* name;
        const char* entry;
    };
    // The first entry, written out as it stands, would put a second line into a log that reads
    // like the record of a fetched file. A hex escape in a literal goes on as long as hex digits
    // follow; here "]" and "." end it, which a new case has to see to as well.
    const std::vector<Case> cases = {
        {"line feed", "Tarvo/zip/A.zip\nfetched Tarvo\\zip\\FORGED.zip 999"},
        {"carriage return", "Tarvo/zip/B\r.zip"},
        {"escape sequence", "Tarvo/zip/\x1b]0;owned\x07.zip"},
        {"tab", "Tarvo/zip/C\t.zip"},
        {"DEL", "Tarvo/zip/D\x7f.zip"},
        {"C1 next line", "Tarvo/zip/E\u0085.zip"},
        {"line separator", "Tarvo/zip/F\u2028.zip"},
    };
    QDir().mkpath(local("Tarvo/zip"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetHost();
        // If the name were decoded, %2e would become a dot and the row would ask for and save
        // A.B.zip. The checks expect the name unchanged in both requests and on disk.
        serve("/Tarvo/zip/A%2eB.zip", "fine", BaseInstant);
        // The refused row stands first, so the second also shows that the run goes on after it
        // with an ordinary row.
        host.add({c.entry, "Tarvo/zip/A%2eB.zip"});
        host.answers = {AfterFailure::GoOn};
        const RunResult result = run();
        ASSERT_EQ(host.finished.size(), 2u);
        EXPECT_EQ(host.finished[0].result, RowResult::Failed);
        EXPECT_EQ(host.finished[0].entry, U(c.entry));
        EXPECT_EQ(host.finished[0].reason, "the entry holds a control character");
        EXPECT_EQ(host.finished[0].cause, RowFailureCause::of(RowFailure::EntryHasControl));
        EXPECT_EQ(host.finished[1].result, RowResult::Fetched);
        EXPECT_EQ(result.failed, 1);
        EXPECT_EQ(result.fetched, 1);
        // Both requests belong to the second row. That the first row is missing here is the proof
        // that it failed without the server being asked.
        EXPECT_EQ(requestLines(), (std::vector<std::string> {"HEAD /Tarvo/zip/A%2eB.zip", "GET /Tarvo/zip/A%2eB.zip"}));
        EXPECT_EQ(QDir(local("Tarvo/zip")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList {"A%2eB.zip"});
        // A copy left here would be up to date in the next case, and its row would be skipped
        // instead of fetched.
        QFile::remove(local("Tarvo/zip/A%2eB.zip"));
    }
}

// Every path below the save folder is opened beneath it: a link planted in
// the tree (or swapped in while a body comes) that leads out fails the row and
// names the link; nothing is written, made or removed at its target. A link
// that stays inside may be followed where the kernel resolves beneath
// (openat2); component by component no link is followed.
TEST_F(RunEngineTest, LinksLeadingOutOfTheSaveFolderFailTheRow)
{
    const QString outside = dir.filePath("outside");
    const QString movedOut = dir.filePath("moved-out");
    struct Case {
        const char* name;
        std::function<void()> plant;    // before the run
        std::function<void()> duringBody; // at the first bytes of the body
        const char* link;               // below the save root, named in the reason ("": fetched)
        const char* fetchedAt;          // where the archive lands when it is fetched
        bool followsInside = false;     // fetched only where links inside are followed
    };
    const auto link = [](const QString& target, const QString& at) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
    };
    // The relative link stands in mirror/Tarvo, so ../../outside goes up to mirror, then to the
    // temporary folder, and finds outside there. In the last case the link's target lies beside it
    // in the same folder, so the path stays below the save folder.
    const std::vector<Case> cases = {
        {"Tarvo/zip to a folder outside", [&] { QDir().mkpath(local("Tarvo")); link(outside, local("Tarvo/zip")); },
         {}, "Tarvo/zip", ""},
        {"Tarvo/zip relative, out through ..",
         [&] { QDir().mkpath(local("Tarvo")); link("../../outside", local("Tarvo/zip")); }, {}, "Tarvo/zip", ""},
        {"Tarvo to a folder outside", [&] { link(outside, local("Tarvo")); }, {}, "Tarvo", ""},
        {"Tarvo/zip swapped for a link during the body", [&] { QDir().mkpath(local("Tarvo/zip")); },
         [&] {
             // The folder is a real one when the row begins and becomes a link once bytes are
             // coming. A check made once at the start would not notice; the path has to hold when
             // the file is put in its place as well.
             ASSERT_EQ(::rename(QFile::encodeName(local("Tarvo/zip")).constData(), QFile::encodeName(movedOut).constData()), 0);
             link(outside, local("Tarvo/zip"));
         },
         "Tarvo/zip", ""},
        {"Tarvo/zip to a folder inside",
         [&] { QDir().mkpath(local("Tarvo/real")); link("real", local("Tarvo/zip")); }, {}, "Tarvo/zip",
         "Tarvo/real/L.zip", true},
    };
    const std::string body = filledBody('L', 40000);
    // Two ways of opening, two kinds of part file and five cases make twenty runs. An empty
    // beneath is passed on as nullptr, so the variable gets no value and the openat2 way is the
    // one tested.
    for (const char* beneath : {"", "components"}) {
        const sorvane::test::EnvScope openWay("SORVANE_OPEN_BENEATH", *beneath ? beneath : nullptr);
        for (const char* partFiles : {"unnamed", "named"}) {
            const sorvane::test::EnvScope partWay("SORVANE_PART_FILES", partFiles);
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + ", " + partFiles + ", " + (*beneath ? beneath : "openat2"));
                resetHost();
                // Links and moved folders of the last case would change what this one meets, so
                // the tree, the folder outside and the moved one all start afresh.
                ASSERT_TRUE(QDir(save).removeRecursively());
                QDir(outside).removeRecursively();
                QDir(movedOut).removeRecursively();
                ASSERT_TRUE(QDir().mkpath(save));
                ASSERT_TRUE(QDir().mkpath(outside));
                c.plant();
                serve("/Tarvo/zip/L.zip", body, BaseInstant, [](ScriptedServer::Answer& a) {
                    // 40000 bytes in blocks of 4096 make ten blocks with a pause at each, so a
                    // swap at the first bytes falls well before the end of the body.
                    a.blockSize = 4096;
                    a.delayMsPerBlock = 1;
                });
                host.add({"Tarvo/zip/L.zip"});
                host.answers = {AfterFailure::GoOn};
                // showBytes is called again and again during a body. The flag lets the swap happen
                // once; a second rename would find a link where the folder had been.
                bool swapped = false;
                if (c.duringBody) {
                    host.onBytes = [&](std::int64_t received) {
                        if (received > 0 && !swapped) {
                            swapped = true;
                            c.duringBody();
                        }
                    };
                }
                const RunResult result = run();
                ASSERT_EQ(host.finished.size(), 1u);
                const RowOutcome& row = host.finished[0];
                // The link that stays inside leads to a fetched file only when the kernel does the
                // resolving. By components it fails with the same reason as a link that leads out.
                const bool fetched = c.followsInside && !*beneath;
                if (fetched) {
                    EXPECT_EQ(row.result, RowResult::Fetched) << row.reason.toStdString();
                    EXPECT_EQ(readAll(local(c.fetchedAt)), QByteArray::fromStdString(body));
                } else {
                    EXPECT_EQ(row.result, RowResult::Failed);
                    EXPECT_TRUE(row.reason.contains("leads out of the save folder through the link "
                                                    + save + "/" + c.link))
                        << row.reason.toStdString();
                    EXPECT_EQ(row.cause, RowFailureCause::of(RowFailure::LinkLeadsOut));
                    EXPECT_EQ(result.failed, 1);
                }
                // Makes sure that the swap took place in the case that has one, and that no other
                // case ran it, so that a failed row is put down to the right cause.
                EXPECT_EQ(swapped, static_cast<bool>(c.duringBody));
                // Nothing at all reached the link's target: no archive, no part
                // file, none of the local folders.
                EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                          QStringList {});
                // The folder moved away keeps no part file either (none there when nothing moved).
                EXPECT_EQ(QDir(movedOut).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                          QStringList {});
            }
        }
    }
}

// A killed run leaves named part files (with SORVANE_PART_FILES=named, or a
// body killed between its names in the commit): the next run, holding the
// folder's lock, removes them from the folders it writes, and nothing else.
TEST_F(RunEngineTest, ARunRemovesThePartFilesAKilledRunLeft)
{
    for (const char* partFiles : {"unnamed", "named"}) {
        SCOPED_TRACE(partFiles);
        const sorvane::test::EnvScope partWay("SORVANE_PART_FILES", partFiles);
        resetHost();
        ASSERT_TRUE(QDir(save).removeRecursively());
        // These folders exist before the run, and the table expects part files to go from all
        // three, although the rows below write to Tarvo/zip and to a folder under it.
        for (const char* folder : {"Tarvo/zip", "Tarvo/kitpack", "Vintra/vaultbox"})
            ASSERT_TRUE(QDir().mkpath(local(folder)));
        const QString outsideFile = dir.filePath("kept-outside.part");
        writeFile(outsideFile, "not ours");
        struct Left {
            const char* path;
            bool goes;
        };
        // A name counts if it starts with .sorvane-, ends with .part and has something in between.
        // The length of the tag does not matter: k1 goes as ab12cd34 does, while .sorvane-.part
        // stays because its tag is empty, and .part.zip because of its end.
        const std::vector<Left> left = {
            {"Tarvo/zip/.sorvane-ab12cd34.part", true},  // a killed body, half written
            {"Tarvo/zip/.sorvane-zz99zz99.part", true},  // a killed commit: the whole body, named
            {"Tarvo/kitpack/.sorvane-00000000.part", true},
            {"Vintra/vaultbox/.sorvane-k1.part", true},
            {"Tarvo/zip/.sorvane-.part", false},          // no tag: not a name of ours
            {"Tarvo/zip/sorvane-ab12cd34.part", false},   // not hidden
            {"Tarvo/zip/.sorvane-ab12cd34.part.zip", false},
            {"Tarvo/zip/.sorvane-notes.txt", false},
            {"Tarvo/zip/Kept.zip", false},
            {"Tarvo/zip/old/.sorvane-sub00001.part", true}, // a folder of its own that a row writes
            {"Tarvo/zip/other/.sorvane-sub00002.part", false}, // one that no row writes
        };
        for (const Left& l : left)
            writeFile(local(l.path), "left behind");
        // A link with a part name is removed as a link at most, never its target.
        ASSERT_EQ(::symlink(QFile::encodeName(outsideFile).constData(),
                            QFile::encodeName(local("Tarvo/zip/.sorvane-linked00.part")).constData()),
                  0);
        serve("/Tarvo/zip/N.zip", "new bytes", BaseInstant);
        serve("/Tarvo/zip/old/O.zip", "old folder", BaseInstant);
        // The second entry mixes backslashes and a slash and still has to lead to Tarvo/zip/old.
        // That row is the reason why the part file in old goes and the one in other stays.
        host.add({"Tarvo/zip/N.zip", "Tarvo\\zip\\old/O.zip"});
        const RunResult result = run();
        EXPECT_EQ(result.fetched, 2);
        for (const Left& l : left)
            EXPECT_EQ(QFileInfo::exists(local(l.path)), !l.goes) << l.path;
        EXPECT_EQ(readAll(outsideFile), QByteArray("not ours"));
        EXPECT_EQ(readAll(local("Tarvo/zip/N.zip")), QByteArray("new bytes"));
        // Lists by pattern what is left in the three folders, with hidden files included because
        // the names begin with a dot. The name without a tag and the link remain; the link is
        // found here because it leads to a file.
        QStringList partsLeft;
        for (const char* folder : {"Tarvo/zip", "Tarvo/kitpack", "Vintra/vaultbox"})
            partsLeft << QDir(local(folder)).entryList({".sorvane-*.part"}, QDir::Files | QDir::Hidden);
        EXPECT_EQ(partsLeft, QStringList({".sorvane-.part", ".sorvane-linked00.part"}));
    }
}

// Without a HEAD first each row is one GET: plain without a copy, else with
// If-Modified-Since the copy's time; a 304, or a 200 of the same date and
// length (its body unread), leaves the copy; a newer 200 replaces it.
TEST_F(RunEngineTest, WithoutAHeadFirstEachRowIsOneGet)
{
    // Set for the whole test, so the cases below and the redirect after them run without a HEAD.
    headFirst = false;
    const std::string sitePath = "/Tarvo/zip/One.zip";
    const QString copy = local("Tarvo/zip/One.zip");
    const std::string date = httpDate(BaseInstant);
    struct Case {
        const char* name;
        std::optional<std::int64_t> copyTime; // none: no copy
        bool honours;                         // the server answers 304 to a current copy
        std::string served;                   // the server's body, dated BaseInstant
        RowResult result;
        std::string left;                     // the local file after the row
        bool dated = true;                    // the server sends Last-Modified
    };
    // "the copy!!", "the same!!" and "newer body" are ten bytes long, and "other length" is
    // twelve. The content left on disk thus tells a kept copy from a fetched one even where the
    // lengths agree, and the twelve-byte body shows that length alone is enough for a fetch.
    const std::vector<Case> cases = {
        {"no copy", std::nullopt, true, "fresh body", RowResult::Fetched, "fresh body"},
        {"a current copy, 304", BaseInstant, true, "the same!!", RowResult::UpToDate, "the copy!!"},
        {"a current copy, the condition ignored", BaseInstant + 5, false, "the same!!", RowResult::UpToDate, "the copy!!"},
        {"an older copy", BaseInstant - 60, true, "newer body", RowResult::Fetched, "newer body"},
        {"a current copy of another length", BaseInstant, false, "other length", RowResult::Fetched, "other length"},
        // No date: a copy of the server's length is current, as after a HEAD without one.
        {"no date, the same length", BaseInstant, false, "the same!!", RowResult::UpToDate, "the copy!!", false},
        {"no date, another length", BaseInstant, false, "other length", RowResult::Fetched, "other length", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetHost();
        server.clearRoutes();
        server.clearRequests();
        QFile::remove(copy);
        if (c.copyTime) {
            writeFile(copy, "the copy!!");
            setMTime(copy, *c.copyTime);
        }
        ScriptedServer::Answer answer = ScriptedServer::ok(c.served, "application/zip", c.dated ? date : std::string());
        answer.honourIfModifiedSince = c.honours;
        // The route takes any method. A HEAD sent in this mode would get a good answer and so not
        // fail the row, but it would show in requestLines() below.
        server.route("*", sitePath, answer);
        host.add({"Tarvo/zip/One.zip"});

        const RunResult result = run();
        ASSERT_EQ(host.finished.size(), 1u);
        EXPECT_EQ(host.finished[0].result, c.result) << host.finished[0].reason.toStdString();
        EXPECT_EQ(requestLines(), std::vector<std::string> {"GET " + sitePath});
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        // With a copy, the header has to carry the copy's own time, not the server's: a copy 60
        // seconds older asks with that older date. Without a copy the search is for the bare
        // header name, which must not be found.
        EXPECT_EQ(requests[0].raw.find("If-Modified-Since: " + (c.copyTime ? httpDate(*c.copyTime) : std::string()))
                      != std::string::npos,
                  c.copyTime.has_value())
            << requests[0].raw;
        EXPECT_EQ(readAll(copy), QByteArray::fromStdString(c.left));
        if (c.result == RowResult::Fetched && c.dated)
            EXPECT_EQ(mTime(copy).tv_sec, BaseInstant) << "stamped with the GET's Last-Modified";
        else if (c.result == RowResult::Fetched)
            EXPECT_LT(mTime(copy).tv_sec, 0) << "stamped as a file without a date is (1899, as far as the file system goes)";
        else
            EXPECT_EQ(mTime(copy).tv_sec, *c.copyTime);
        EXPECT_EQ(result.failed, 0);
    }

    // A redirect of the GET that names no target fails its row as a HEAD's does.
    resetHost();
    server.clearRoutes();
    server.clearRequests();
    // The route takes any method here too, so a row that fell back to a HEAD would show as a
    // second request.
    server.route("*", sitePath, ScriptedServer::status("302 Found"));
    host.add({"Tarvo/zip/One.zip"});
    host.answers = {AfterFailure::GoOn};
    run();
    ASSERT_EQ(host.finished.size(), 1u);
    EXPECT_EQ(host.finished[0].reason, "HTTP/1.1 302 Found: a redirect without a Location");
    EXPECT_EQ(host.finished[0].cause.failure, sorvane::RowFailure::RedirectWithoutLocation);
    EXPECT_EQ(requestLines(), std::vector<std::string> {"GET " + sitePath});
}

// A conditional GET makes its part file only for a body it takes: a current
// copy in a folder where no file can be made is up to date, as after a HEAD;
// an older one fails as a file that cannot be made, the copy kept.
TEST_F(RunEngineTest, WithoutAHeadFirstACurrentCopyNeedsNoPartFile)
{
    headFirst = false;
    const QString copy = local("Tarvo/zip/Ro.zip");
    const QString folder = QFileInfo(copy).path();
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const bool current : {true, false}) {
        SCOPED_TRACE(current ? "current" : "older");
        resetHost();
        server.clearRoutes();
        // The pass before took the write bit away. It has to come back first, or the copy for this
        // pass could not be prepared.
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        writeFile(copy, "same bytes");
        setMTime(copy, current ? BaseInstant : BaseInstant - 60);
        // The folder can still be entered and its copy read, but no new name can be made in it, so
        // an attempt to create a part file shows as CannotCreate.
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner)); // no write bit
        serve("/Tarvo/zip/Ro.zip", "same bytes", BaseInstant);
        host.add({"Tarvo/zip/Ro.zip"});
        host.answers = {AfterFailure::GoOn};
        run();
        ASSERT_EQ(host.finished.size(), 1u);
        // Bytes and length are the same in both passes, so the date alone makes the difference.
        // The current copy needs no part file. The older one, 60 seconds behind, has a body to
        // take and nowhere to put it.
        if (current) {
            EXPECT_EQ(host.finished[0].result, RowResult::UpToDate) << host.finished[0].reason.toStdString();
        } else {
            EXPECT_EQ(host.finished[0].result, RowResult::Failed);
            EXPECT_EQ(host.finished[0].cause.failure, RowFailure::CannotCreate) << host.finished[0].reason.toStdString();
        }
        EXPECT_EQ(readAll(copy), "same bytes");
        EXPECT_EQ(mTime(copy).tv_sec, current ? BaseInstant : BaseInstant - 60);
    }
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// A server that answers 200 to conditional GETs of current copies, one after
// another, has its later rows asked with a HEAD first, whose answer spares the GET.
TEST_F(RunEngineTest, AServerThatIgnoresTheConditionGetsHeadsAfterAFew)
{
    headFirst = false;
    // Two rows more than the limit, so that the switch is seen to last beyond the first row after
    // it.
    const int rows = RunEngine::IgnoredConditionsBeforeHead + 2;
    std::vector<std::string> want;
    for (int i = 0; i < rows; ++i) {
        const std::string entry = "Tarvo/zip/C" + std::to_string(i) + ".zip";
        serve("/" + entry, "same bytes", BaseInstant);
        writeFile(local(QString::fromStdString(entry)), "same bytes");
        setMTime(local(QString::fromStdString(entry)), BaseInstant);
        host.add({entry.c_str()});
        // With a limit of N, rows 0 to N - 1 are asked with a GET, and the last two with a HEAD.
        // The copies have the server's date and length, so after a HEAD there is nothing left to
        // get. serve() sets no answer to the condition, so each GET is met with a 200.
        want.push_back((i < RunEngine::IgnoredConditionsBeforeHead ? "GET /" : "HEAD /") + entry);
    }
    const RunResult result = run();
    EXPECT_EQ(result.upToDate, rows);
    EXPECT_EQ(requestLines(), want);
}

TEST_F(RunEngineTest, EveryBadAnswerFailsTheRowAndKeepsTheOldCopy)
{
    // A short idle limit lets the two cases that go silent fail after 0.3 seconds. The figure also
    // appears in the reason they expect, so the two have to be changed together.
    sorvane::HttpLimits limits;
    limits.idleTimeoutMs = 300;
    client.setLimits(limits);
    const std::string entry = "Tarvo/zip/Bad.zip";
    const std::string sitePath = "/" + entry;
    const std::string full = filledBody('b', 200000);
    const auto ok = [&](const std::string& body) {
        return ScriptedServer::ok(body, "application/zip", httpDate(BaseInstant));
    };
    // head and get are scripted apart, so a case can have a good HEAD and a bad GET or the
    // reverse. gets is 0 where the HEAD already fails the row.
    struct Case {
        const char* name;
        ScriptedServer::Answer head;
        ScriptedServer::Answer get;
        const char* reason; // part of the row's reason
        int gets;           // GET requests after the HEAD
    };
    std::vector<Case> cases;
    {
        ScriptedServer::Answer get = ok(full);
        get.cutAfter = 60000;
        cases.push_back({"short body, Content-Length given", ok(full), get, "60000", 1});
    }
    {
        // Without a Content-Length the end of the connection looks like the proper end of the
        // body. The 200000 of the HEAD is what shows that 60000 bytes are not the whole file.
        ScriptedServer::Answer get = ok(full);
        get.omitContentLength = true;
        get.cutAfter = 60000;
        cases.push_back({"short body, no Content-Length, the HEAD's length", ok(full), get, "60000", 1});
    }
    {
        // The opposite of the case above: 200000 bytes come where the HEAD had announced 100000,
        // and a body that runs past its length is refused as well.
        ScriptedServer::Answer get = ok(full);
        get.omitContentLength = true;
        get.closeAfter = true;
        cases.push_back({"longer body than the HEAD announced", ok(filledBody('b', 100000)), get, "100000", 1});
    }
    // The Location names the path that was just asked for, so each answer leads back to the same
    // GET until the limit is used up. The expected count of requests is therefore the limit
    // itself.
    cases.push_back({"redirect loop", ok(full), ScriptedServer::status("302 Found", {{"Location", sitePath}}), "302",
                     sorvane::HttpClient::RedirectLimit});
    cases.push_back({"GET 404", ok(full), ScriptedServer::status("404 Not Found"), "404", 1});
    cases.push_back({"GET 500", ok(full), ScriptedServer::status("500 Internal Server Error"), "500", 1});
    {
        ScriptedServer::Answer get = ok("ten bytes!");
        // Two lengths that disagree leave it open where the answer ends, so neither is believed.
        // The same pair on the HEAD, in the next block, fails the row before a GET is sent.
        get.headers.insert(get.headers.begin(), {{"Content-Length", "200000"}, {"Content-Length", "10"}});
        cases.push_back({"two Content-Lengths on the GET", ok(full), get, "conflicting Content-Length", 1});
    }
    {
        ScriptedServer::Answer head = ok(full);
        head.headers.insert(head.headers.begin(), {{"Content-Length", "200000"}, {"Content-Length", "10"}});
        cases.push_back({"two Content-Lengths on the HEAD", head, ok(full), "conflicting Content-Length", 0});
    }
    {
        // Only a 200 is the file: a 206 to a GET that asked for no range, a 204.
        ScriptedServer::Answer get = ScriptedServer::status("206 Partial Content", {{"Content-Range", "bytes 0-999/200000"}});
        // The range 0-999 and the 1000 bytes agree, so the answer is well formed. It fails because
        // the request carried no Range.
        get.body = filledBody('p', 1000);
        cases.push_back({"206 to a GET without Range", ok(full), get, "206 Partial Content: a part that was not asked for", 1});
        // With no length from the HEAD, the empty body cannot fail for being too short. The status
        // is left as the one reason, and that is what the case means to test.
        ScriptedServer::Answer head = ok(full);
        head.omitContentLength = true;
        cases.push_back({"204 to the GET, no length from the HEAD", head, ScriptedServer::status("204 No Content"),
                         "204 No Content: not the resource asked for", 1});
        // Body, length and date are those of the good answer. The status line alone makes it a
        // failure.
        cases.push_back({"203 to the GET", ok(full), [&] {
                             ScriptedServer::Answer answer = ok(full);
                             answer.status = "203 Non-Authoritative Information";
                             return answer;
                         }(),
                         "203 Non-Authoritative Information: not the resource asked for", 1});
    }
    // A redirect of the HEAD without a usable target fails its row; asking the
    // empty Location again would fetch the folder's listing.
    cases.push_back({"302 to the HEAD without Location", ScriptedServer::status("302 Found"), ok(full),
                     "HTTP/1.1 302 Found: a redirect without a Location", 0});
    cases.push_back({"302 to the HEAD with a blank Location", ScriptedServer::status("302 Found", {{"Location", " "}}),
                     ok(full), "HTTP/1.1 302 Found: a redirect without a Location", 0});
    cases.push_back({"301 to the HEAD without Location", ScriptedServer::status("301 Moved Permanently"), ok(full),
                     "HTTP/1.1 301 Moved Permanently: a redirect without a Location", 0});
    {
        // The status line comes and the headers do not end, so the idle limit has to hold for the
        // headers as well as for a body.
        ScriptedServer::Answer get;
        get.raw = "HTTP/1.1 200 OK\r\n";
        get.hold = true;
        cases.push_back({"headers that stop coming", ok(full), get, "no data received for 0.3 s", 1});
    }
    {
        ScriptedServer::Answer get = ok(full);
        // One byte every 1000 ms is slower than the limit of 300 ms, so the pause between two
        // bytes already counts as silence and the row does not wait for 200000 of them.
        get.blockSize = 1;
        get.delayMsPerBlock = 1000;
        cases.push_back({"a byte a second", ok(full), get, "no data received for 0.3 s", 1});
    }

    const QString copy = local(QString::fromStdString(entry));
    const QString folder = QFileInfo(copy).path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetHost();
        server.clearRoutes();
        writeFile(copy, "the old copy");
        setMTime(copy, BaseInstant - 10);
        // Taken with the old copy in place. The same list after the run means that the copy is
        // still there and nothing has joined it.
        const QStringList folderBefore = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        server.route("HEAD", sitePath, c.head);
        server.route("GET", sitePath, c.get);
        host.add({entry.c_str()});
        host.answers = {AfterFailure::GoOn};

        const RunResult result = run();

        ASSERT_EQ(host.asked.size(), 1u);
        EXPECT_EQ(host.unexpectedQuestions, 0);
        EXPECT_EQ(host.asked[0].entry.toStdString(), entry);
        EXPECT_EQ(host.asked[0].result, RowResult::Failed);
        EXPECT_TRUE(host.asked[0].reason.contains(U(c.reason))) << host.asked[0].reason.toStdString();
        ASSERT_EQ(host.finished.size(), 1u);
        EXPECT_EQ(host.finished[0].result, RowResult::Failed);
        // The question and the report describe the same failure, so the reason shown to the user
        // when asked is the one that is recorded.
        EXPECT_EQ(host.finished[0].reason, host.asked[0].reason);
        EXPECT_EQ(host.finished[0].bytes, 0);

        std::vector<std::string> want = {"HEAD " + sitePath};
        for (int i = 0; i < c.gets; ++i)
            want.push_back("GET " + sitePath);
        EXPECT_EQ(requestLines(), want);

        EXPECT_EQ(result.failed, 1);
        EXPECT_EQ(result.fetched, 0);
        EXPECT_EQ(result.fetchedBytes, 0);
        EXPECT_EQ(result.processed, 1);
        EXPECT_FALSE(result.cancelled);
        EXPECT_FALSE(result.error);
        EXPECT_EQ(host.statuses.back(), doneStatus(1, 1));

        EXPECT_EQ(readAll(copy), "the old copy");
        EXPECT_EQ(mTime(copy).tv_sec, BaseInstant - 10);
        EXPECT_EQ(mTime(copy).tv_nsec, 0);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), folderBefore);
        // No case may hand its connection on. After a broken answer, bytes still on their way
        // could be read as the start of the next one.
        EXPECT_FALSE(client.hasOpenConnection());
    }
}

// On 2026-10-25 Berlin's clocks read 02:30 twice, an hour apart: the rule and
// the stamp work on the instants, so neither reading is taken for the other.
// A request that fails for a passing reason goes again, each on its own count,
// after its wait; one that fails for good, or asks for too long a wait, does not.
TEST_F(RunEngineTest, PassingFailuresAreTriedAgain)
{
    // Three tries have at most two waits between them. From a first wait of 20 ms the second is 40
    // ms, which is where the {20, 40} in the table comes from.
    retry = sorvane::RetryPolicy::withTries(3);
    retry.firstWait = std::chrono::milliseconds(20);
    using Answer = ScriptedServer::Answer;
    const std::string body = filledBody('r', 50000);
    const std::string date = httpDate(BaseInstant);
    const Answer ok = ScriptedServer::ok(body, "application/zip", date);
    Answer busy = ScriptedServer::status("503 Service Unavailable");
    // A Retry-After of 1 replaces the 20 ms with 1000 ms. One of 120 is above the 60 seconds the
    // policy accepts, so the row fails after a single HEAD instead of waiting.
    Answer busyOneSecond = busy;
    busyOneSecond.headers.push_back({"Retry-After", "1"});
    Answer busyTooLong = busy;
    busyTooLong.headers.push_back({"Retry-After", "120"});
    Answer cut = ok;
    cut.cutAfter = 30000;
    Answer cutWithRanges = cut;
    cutWithRanges.headers.push_back({"Accept-Ranges", "bytes"});
    // The range counts its last byte in: 30000 to 49999 is 20000 bytes, the same as
    // body.substr(30000) gives. Joined to the 30000 held, they make 50000.
    Answer rest = ScriptedServer::status("206 Partial Content",
                                         {{"Content-Range", "bytes 30000-49999/50000"}, {"Last-Modified", date}});
    rest.body = body.substr(30000);
    Answer wrongRest = rest;
    // headers[0] is the Content-Range, because it stands first in the list that rest was made
    // from. The bytes stay those of the real rest, so the header is what has to give the answer
    // away.
    wrongRest.headers[0].second = "bytes 0-19999/50000";
    Answer reset = ok;
    // Written out raw so that ten bytes of an announced 50000 are followed by the end of the
    // connection. The answer offers no ranges, so the next try asks for the whole file.
    reset.raw = "HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + body.substr(0, 10);
    reset.closeAfter = true;

    // heads and gets are played in order, and the last one is repeated: the case that is busy
    // every time lists one answer for three HEADs. waitsMs is compared with what the row noted,
    // not with a clock.
    struct Case {
        const char* name;
        std::vector<Answer> heads;
        std::vector<Answer> gets;
        RowResult result;
        std::vector<std::string> requests; // method and the Range header, if any
        std::vector<long long> waitsMs;    // the waits the retried tries noted
        const char* reasonPart;            // of the failed row's reason
    };
    const std::vector<Case> cases = {
        {"HEAD busy once", {busy, ok}, {ok}, RowResult::Fetched, {"HEAD", "HEAD", "GET"}, {20}, nullptr},
        {"HEAD busy, the server names a second", {busyOneSecond, ok}, {ok}, RowResult::Fetched,
         {"HEAD", "HEAD", "GET"}, {1000}, nullptr},
        {"HEAD busy for two minutes", {busyTooLong}, {ok}, RowResult::Failed, {"HEAD"}, {},
         "503 Service Unavailable (the server asks to wait 120 s, more than 60 s)"},
        {"HEAD busy every time", {busy}, {ok}, RowResult::Failed, {"HEAD", "HEAD", "HEAD"}, {20, 40},
         "503 Service Unavailable (gave up after 3 tries)"},
        {"HEAD not found", {ScriptedServer::status("404 Not Found")}, {ok}, RowResult::Failed, {"HEAD"}, {},
         "404 Not Found"},
        {"GET cut, no ranges: whole again", {ok}, {cut, ok}, RowResult::Fetched, {"HEAD", "GET", "GET"}, {20}, nullptr},
        {"GET cut with ranges: the rest", {ok}, {cutWithRanges, rest}, RowResult::Fetched,
         {"HEAD", "GET", "GET bytes=30000- if-range"}, {20}, nullptr},
        {"GET cut with ranges, the server sends all", {ok}, {cutWithRanges, ok}, RowResult::Fetched,
         {"HEAD", "GET", "GET bytes=30000- if-range"}, {20}, nullptr},
        // A part from another byte fails that try only: the next asks for the whole file.
        {"GET cut with ranges, another range comes", {ok}, {cutWithRanges, wrongRest, ok}, RowResult::Fetched,
         {"HEAD", "GET", "GET bytes=30000- if-range", "GET"}, {20, 40}, nullptr},
        {"GET busy, then cut, then whole", {ok}, {busy, cut, ok}, RowResult::Fetched, {"HEAD", "GET", "GET", "GET"},
         {20, 40}, nullptr},
        {"GET closed ten bytes into its body", {ok}, {reset, ok}, RowResult::Fetched, {"HEAD", "GET", "GET"}, {20}, nullptr},
    };
    const QString path = local("Tarvo/zip/R.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetHost();
        server.clearRoutes();
        QFile::remove(path);
        server.routeSequence("HEAD", "/Tarvo/zip/R.zip", c.heads);
        server.routeSequence("GET", "/Tarvo/zip/R.zip", c.gets);
        host.add({"Tarvo/zip/R.zip"});
        host.answers = {AfterFailure::GoOn};

        const RunResult result = run();

        std::vector<std::string> seen;
        for (const auto& r : server.requests()) {
            std::string line = r.method;
            // "\r\nRange: " is nine characters long, so the value starts at range + 9. The search
            // for its end starts at range + 2, past the line break that opens the header, which it
            // would otherwise find again. A range from 30000 on yields "bytes=30000-".
            const std::size_t range = r.raw.find("\r\nRange: ");
            if (range != std::string::npos)
                line += " " + r.raw.substr(range + 9, r.raw.find("\r\n", range + 2) - range - 9);
            // The answers carry no ETag, so the date is the version that a request for the rest
            // has to name. The whole line is matched, so another date would not count.
            if (r.raw.find("\r\nIf-Range: " + date + "\r\n") != std::string::npos)
                line += " if-range";
            seen.push_back(line);
        }
        EXPECT_EQ(seen, c.requests);
        ASSERT_EQ(host.finished.size(), 1u);
        const RowOutcome& row = host.finished[0];
        EXPECT_EQ(row.result, c.result) << row.reason.toStdString();
        std::vector<long long> waits;
        // Each try that is followed by another leaves one note. tries holds the number allowed, 3
        // in each note, and not the number of the try that failed.
        for (const auto& note : row.retries) {
            waits.push_back(note.wait.count());
            EXPECT_EQ(note.tries, 3);
            EXPECT_FALSE(note.reason.isEmpty());
        }
        EXPECT_EQ(waits, c.waitsMs);
        // The log gets one line for each wait, so a row that succeeds at once adds none.
        EXPECT_EQ(sorvane::RunLog::retryLinesFor(row).size(), static_cast<qsizetype>(c.waitsMs.size()));
        if (c.result == RowResult::Fetched) {
            EXPECT_EQ(readAll(path), QByteArray::fromStdString(body));
            EXPECT_EQ(mTime(path).tv_sec, BaseInstant);
            EXPECT_EQ(result.fetched, 1);
            EXPECT_TRUE(host.asked.empty());
        } else {
            EXPECT_TRUE(row.reason.contains(QString::fromUtf8(c.reasonPart))) << row.reason.toStdString();
            EXPECT_FALSE(QFile::exists(path));
            EXPECT_EQ(host.asked.size(), 1u);
        }
        EXPECT_TRUE(partFiles(local("Tarvo/zip")).isEmpty());
    }
}

// A resumed body is joined to the bytes held only when the 206 is the rest of
// the same version, of the same length, in full; any other answer throws the
// part away and the next try asks for the whole file, without Range. So a
// file that changes between tries ends as one whole version, never a mix.
TEST_F(RunEngineTest, AResumeThatCannotStitchStartsOverWhole)
{
    retry = sorvane::RetryPolicy::withTries(3);
    retry.firstWait = std::chrono::milliseconds(10);
    using Answer = ScriptedServer::Answer;
    // a and b have the same length, so a mix of the two would pass a check of the size alone. b9
    // is longer and stands for a file that has grown between tries.
    const std::string a = filledBody('a', 5000);
    const std::string b = filledBody('b', 5000);
    const std::string b9 = filledBody('b', 9000);
    const std::string dateA = httpDate(BaseInstant);
    const std::string dateB = httpDate(BaseInstant + 3600);
    const auto whole = [](const std::string& body, const std::string& date, const std::string& etag) {
        Answer answer = ScriptedServer::ok(body, "application/zip", date);
        answer.headers.push_back({"Accept-Ranges", "bytes"});
        if (!etag.empty())
            answer.headers.push_back({"ETag", etag});
        return answer;
    };
    // The answer is taken by value, so the cut is made in a copy and the whole answer can be used
    // again later in the same sequence.
    const auto cut = [](Answer answer) {
        answer.cutAfter = 2000;
        return answer;
    };
    // from picks the bytes that are sent, while range is the text of the header, so the two can be
    // made to disagree. From 1000 under "2000-4999/5000" gives 4000 bytes for a range of 3000.
    const auto part = [](const std::string& body, std::size_t from, const std::string& range, const std::string& date,
                         const std::string& etag) {
        Answer answer = ScriptedServer::status("206 Partial Content", {{"Content-Range", "bytes " + range}});
        if (!date.empty())
            answer.headers.push_back({"Last-Modified", date});
        if (!etag.empty())
            answer.headers.push_back({"ETag", etag});
        answer.body = body.substr(from);
        return answer;
    };
    Answer longerThanItsRange = part(b, 1000, "2000-4999/5000", dateA, "\"v1\""); // 4000 bytes for 3000
    Answer shortUntilClose = part(a, 2000, "2000-4999/5000", dateA, "\"v1\""); // 1000 bytes, then the end
    // These 1000 bytes are good ones. With the 2000 held they make 3000, so the next try goes on
    // from 3000 instead of starting over.
    shortUntilClose.body.resize(1000);
    shortUntilClose.mode = ScriptedServer::BodyMode::UntilClose;
    const Answer headA = whole(a, dateA, "\"v1\"");
    const Answer headDated = whole(a, dateA, "");
    // Takes the length from the HEAD, so that the total has to be learned from the first GET. A
    // part of 9000 is then refused against the 5000 that the cut answer announced.
    Answer headNoLength = headA;
    headNoLength.omitContentLength = true;

    struct Case {
        const char* name;
        Answer head;
        std::vector<Answer> gets;
        std::string expected;              // the file at the end
        std::vector<std::string> requests; // each GET: its Range, "whole" without one
    };
    // In the first two cases 2000 bytes of a and 3000 of b would add up to the expected 5000, and
    // only the changed ETag or date shows that they do not belong together. The version sent by
    // the last answer may differ again: a whole body is taken as it comes.
    const std::vector<Case> cases = {
        {"the server ignores If-Range: another ETag", headA,
         {cut(headA), part(b, 2000, "2000-4999/5000", dateB, "\"v2\""), whole(b, dateB, "\"v2\"")}, b,
         {"whole", "bytes=2000-", "whole"}},
        {"the server ignores If-Range: another date", headDated,
         {cut(headDated), part(b, 2000, "2000-4999/5000", dateB, ""), whole(b, dateB, "")}, b,
         {"whole", "bytes=2000-", "whole"}},
        {"the part carries more bytes than its range", headA, {cut(headA), longerThanItsRange, headA}, a,
         {"whole", "bytes=2000-", "whole"}},
        {"the part stops short: the rest of it next", headA,
         {cut(headA), shortUntilClose, part(a, 3000, "3000-4999/5000", dateA, "\"v1\"")}, a,
         {"whole", "bytes=2000-", "bytes=3000-"}},
        {"the part is of another total", headA,
         {cut(headA), part(b9, 2000, "2000-8999/9000", dateA, "\"v1\""), headA}, a,
         {"whole", "bytes=2000-", "whole"}},
        {"the HEAD gave no length: the first GET's holds", headNoLength,
         {cut(headA), part(b9, 2000, "2000-8999/9000", dateA, "\"v1\""), headA}, a,
         {"whole", "bytes=2000-", "whole"}},
        {"the file changes on every try", headA,
         {cut(headA), part(b, 2000, "2000-4999/5000", dateB, "\"v2\""), whole(b9, dateB, "\"v3\"")}, b9,
         {"whole", "bytes=2000-", "whole"}},
    };
    const QString path = local("Tarvo/zip/S.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetHost();
        server.clearRoutes();
        QFile::remove(path);
        server.route("HEAD", "/Tarvo/zip/S.zip", c.head);
        server.routeSequence("GET", "/Tarvo/zip/S.zip", c.gets);
        host.add({"Tarvo/zip/S.zip"});
        host.answers = {AfterFailure::GoOn};

        run();

        // Keeps the Range value of each GET and leaves the HEAD out, so the list reads as the
        // sequence of decisions made between tries.
        std::vector<std::string> gets;
        for (const auto& r : server.requests()) {
            if (r.method != "GET")
                continue;
            const std::size_t range = r.raw.find("\r\nRange: ");
            gets.push_back(range == std::string::npos
                               ? "whole"
                               : r.raw.substr(range + 9, r.raw.find("\r\n", range + 2) - range - 9));
            // A request for the rest names the version it goes on from; the whole one nothing.
            EXPECT_EQ(r.raw.find("\r\nIf-Range: ") != std::string::npos, range != std::string::npos) << r.raw;
        }
        EXPECT_EQ(gets, c.requests);
        ASSERT_EQ(host.finished.size(), 1u);
        EXPECT_EQ(host.finished[0].result, RowResult::Fetched) << host.finished[0].reason.toStdString();
        EXPECT_EQ(readAll(path), QByteArray::fromStdString(c.expected));
        EXPECT_TRUE(partFiles(local("Tarvo/zip")).isEmpty());
    }
}

// A resume of a conditional GET (a server that refuses HEAD) asks for the rest
// of the body it had begun, without If-Modified-Since beside Range.
TEST_F(RunEngineTest, AResumedConditionalGetCarriesNoIfModifiedSince)
{
    retry = sorvane::RetryPolicy::withTries(3);
    retry.firstWait = std::chrono::milliseconds(10);
    using Answer = ScriptedServer::Answer;
    const std::string body = filledBody('c', 5000);
    const std::string date = httpDate(BaseInstant);
    // Ranges and a strong ETag are what allow a resume: the version named in If-Range is then the
    // tag and not the date.
    Answer whole = ScriptedServer::ok(body, "application/zip", date);
    whole.headers.push_back({"Accept-Ranges", "bytes"});
    whole.headers.push_back({"ETag", "\"c1\""});
    Answer cut = whole;
    cut.cutAfter = 2000;
    Answer rest = ScriptedServer::status("206 Partial Content",
                                         {{"Content-Range", "bytes 2000-4999/5000"}, {"ETag", "\"c1\""}, {"Last-Modified", date}});
    rest.body = body.substr(2000);
    // Refusing the HEAD is what makes the engine send a conditional GET here; headFirst is left at
    // its default.
    server.route("HEAD", "/Tarvo/zip/C.zip", ScriptedServer::status("501 Not Implemented"));
    server.routeSequence("GET", "/Tarvo/zip/C.zip", {cut, rest});
    const QString path = local("Tarvo/zip/C.zip");
    // The copy is an hour older than the server's file, so the condition does not end the row and
    // a body is begun, which can then be cut.
    writeFile(path, "old");
    setMTime(path, BaseInstant - 3600);
    host.add({"Tarvo/zip/C.zip"});

    run();

    std::vector<std::string> gets;
    for (const auto& r : server.requests()) {
        if (r.method == "GET")
            gets.push_back(r.raw);
    }
    ASSERT_EQ(gets.size(), 2u);
    // The 200 to the first GET has settled that the copy is out of date. The second asks for
    // nothing but the missing bytes of the version begun, so it carries Range and If-Range, and
    // the condition is gone.
    EXPECT_NE(gets[0].find("\r\nIf-Modified-Since: "), std::string::npos);
    EXPECT_NE(gets[1].find("\r\nRange: bytes=2000-\r\n"), std::string::npos) << gets[1];
    EXPECT_NE(gets[1].find("\r\nIf-Range: \"c1\"\r\n"), std::string::npos) << gets[1];
    EXPECT_EQ(gets[1].find("If-Modified-Since"), std::string::npos) << gets[1];
    ASSERT_EQ(host.finished.size(), 1u);
    EXPECT_EQ(host.finished[0].result, RowResult::Fetched) << host.finished[0].reason.toStdString();
    EXPECT_EQ(readAll(path), QByteArray::fromStdString(body));
}

// A site that is gone is noticed once: the first row spends its tries on the
// refused connection, every later row to that host gets one try and no wait,
// and each is still reported.
TEST_F(RunEngineTest, ASiteThatIsGoneIsNoticedOnce)
{
    // Has to live as long as the run, since holding the port is what keeps another program from
    // listening on it.
    const ClosedPort closed;
    const SiteLayout gone(QString::fromStdString(closed.url("")));
    retry = sorvane::RetryPolicy::withTries(3);
    retry.firstWait = std::chrono::milliseconds(10);
    host.add({"Tarvo/zip/A.zip", "Tarvo/zip/B.zip", "Tarvo/zip/C.zip", "Tarvo/zip/D.zip"});
    host.answers.assign(4, AfterFailure::GoOn);

    // The fixture's run() works with the scripted server's site, so the engine for the other site
    // is made here and gets the retry policy by hand.
    RunEngine engine(client, gone, host, jobs);
    engine.setRetryPolicy(retry);
    const RunResult result = engine.run();

    EXPECT_EQ(result.failed, 4);
    ASSERT_EQ(host.finished.size(), 4u);
    // Three tries leave two notes. The later rows have none, because they go without a second try
    // and so without a wait.
    EXPECT_EQ(host.finished[0].retries.size(), 2u);
    EXPECT_TRUE(host.finished[0].reason.contains("gave up after 3 tries")) << host.finished[0].reason.toStdString();
    // Starts at 1, since the first row is the one that pays for finding out. The others still get
    // a cause of their own, the failed connection, and a reason that refers back to the earlier
    // attempt.
    for (std::size_t i = 1; i < host.finished.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host.finished[i].result, RowResult::Failed);
        EXPECT_TRUE(host.finished[i].retries.empty());
        EXPECT_EQ(host.finished[i].cause.httpKind, HttpFailure::Kind::Connect);
        EXPECT_TRUE(host.finished[i].reason.contains("the host could not be reached before"))
            << host.finished[i].reason.toStdString();
    }
}

// Cancel during a wait between two tries ends the wait and the run at once.
TEST_F(RunEngineTest, CancelEndsTheWaitBeforeTheNextTry)
{
    retry = sorvane::RetryPolicy::withTries(3);
    // 60 seconds are not more than the 60 the policy accepts, so this wait is really begun. With a
    // longer one the row would fail at once and there would be nothing to cancel.
    ScriptedServer::Answer busy = ScriptedServer::status("503 Service Unavailable", {{"Retry-After", "60"}});
    server.route("HEAD", "/Tarvo/zip/W.zip", busy);
    host.add({"Tarvo/zip/W.zip"});
    // The call follows as soon as the server has seen the HEAD, so it may come just before the
    // wait or during it. In either case the run has to end without a second request.
    std::thread canceller([&] {
        if (server.waitForRequests(1, 20000)) {
            while (!engineInUse.load())
                std::this_thread::yield();
            engineInUse.load()->requestCancel();
        }
    });
    const auto started = std::chrono::steady_clock::now();
    const RunResult result = run();
    const auto took = std::chrono::steady_clock::now() - started;
    canceller.join();

    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(server.requestCount(), 1u);
    ASSERT_EQ(host.finished.size(), 1u);
    EXPECT_EQ(host.finished[0].reason, "cancelled");
    EXPECT_EQ(host.finished[0].cause, RowFailureCause::of(RowFailure::Cancelled));
    // The bound lies far above what a prompt end needs and well below 60 seconds, so a slow
    // machine does not fail the test and a wait served in full does.
    EXPECT_LT(took, std::chrono::seconds(30)); // the 60 s the server asked for were not waited out
}

// A server that answers HEAD with 501 or 405 is mirrored by conditional GETs:
// a 304, or a 200 no newer than the copy (its body left unread), means current.
TEST_F(RunEngineTest, ServersThatRefuseHeadAreMirroredByConditionalGets)
{
    using sorvane::test::FileState;
    using sorvane::test::stateOf;
    struct Case {
        const char* name;
        const char* headStatus;
        bool honoursCondition;
    };
    const Case cases[] = {
        {"501, the condition honoured", "501 Not Implemented", true},
        {"405, the condition ignored", "405 Method Not Allowed", false},
    };
    // The two bodies differ in length as well as in content. The third run serves them exchanged,
    // so both files change in every respect.
    const std::string bodyA = filledBody('a', 40000);
    const std::string bodyB = filledBody('b', 30000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetHost();
        server.clearRoutes();
        QFile::remove(local("Tarvo/zip/A.zip"));
        QFile::remove(local("Tarvo/zip/B.zip"));
        // Setting the routes again replaces the earlier ones, which lets the third run meet newer
        // files without a clearRoutes.
        const auto serveBoth = [&](std::int64_t date, const std::string& a, const std::string& b) {
            for (const auto& [path, body] : {std::pair {std::string("/Tarvo/zip/A.zip"), a}, std::pair {std::string("/Tarvo/zip/B.zip"), b}}) {
                server.route("HEAD", path, ScriptedServer::status(c.headStatus));
                ScriptedServer::Answer got = ScriptedServer::ok(body, "application/zip", httpDate(date));
                got.honourIfModifiedSince = c.honoursCondition;
                server.route("GET", path, got);
            }
        };
        // Adds a mark to requests that carry the condition, so that a plain GET and a conditional
        // one can be told apart in a single comparison.
        const auto requestsSeen = [&] {
            std::vector<std::string> lines;
            for (const auto& r : server.requests()) {
                std::string line = r.method + " " + r.target;
                if (r.raw.find("\r\nIf-Modified-Since: ") != std::string::npos)
                    line += " if-modified-since";
                lines.push_back(line);
            }
            return lines;
        };
        // resetHost also clears the server's requests, so requestsSeen() after this covers the
        // latest run alone.
        const auto runBoth = [&] {
            resetHost();
            host.add({"Tarvo/zip/A.zip", "Tarvo/zip/B.zip"});
            return run();
        };

        // First run: one refused HEAD, then GETs only; both fetched and stamped.
        serveBoth(BaseInstant, bodyA, bodyB);
        RunResult result = runBoth();
        // The refusal of one HEAD is remembered for the rest of the run, so B is asked for with a
        // GET straight away. Neither file has a copy yet, so neither GET carries a condition.
        EXPECT_EQ(requestsSeen(), (std::vector<std::string> {"HEAD /Tarvo/zip/A.zip", "GET /Tarvo/zip/A.zip",
                                                              "GET /Tarvo/zip/B.zip"}));
        EXPECT_EQ(result.fetched, 2);
        EXPECT_EQ(readAll(local("Tarvo/zip/A.zip")), QByteArray::fromStdString(bodyA));
        EXPECT_EQ(mTime(local("Tarvo/zip/B.zip")).tv_sec, BaseInstant);
        ASSERT_EQ(host.finished.size(), 2u);
        ASSERT_TRUE(host.finished[1].serverDate.has_value());
        EXPECT_EQ(host.finished[1].serverDate->time_since_epoch().count(), BaseInstant);

        // Second run: nothing fetched, nothing touched.
        const FileState stateOfA = stateOf(local("Tarvo/zip/A.zip"));
        const FileState stateOfB = stateOf(local("Tarvo/zip/B.zip"));
        result = runBoth();
        // A HEAD is tried once more, since this run has a new engine that does not know of the
        // earlier refusal. With copies in place, both GETs now carry the condition.
        EXPECT_EQ(requestsSeen(), (std::vector<std::string> {"HEAD /Tarvo/zip/A.zip",
                                                              "GET /Tarvo/zip/A.zip if-modified-since",
                                                              "GET /Tarvo/zip/B.zip if-modified-since"}));
        EXPECT_EQ(result.upToDate, 2);
        EXPECT_EQ(result.fetched, 0);
        EXPECT_TRUE(host.asked.empty());
        EXPECT_TRUE(stateOf(local("Tarvo/zip/A.zip")) == stateOfA);
        EXPECT_TRUE(stateOf(local("Tarvo/zip/B.zip")) == stateOfB);
        EXPECT_TRUE(partFiles(local("Tarvo/zip")).isEmpty());
        if (!c.honoursCondition) {
            // A body left unread leaves with its connection.
            const auto reqs = server.requests();
            ASSERT_EQ(reqs.size(), 3u);
            // Request 1 is the GET for A and request 2 the GET for B. The unread 40000 bytes of A
            // would stand in front of B's answer on the same connection, so B has to come over
            // another.
            EXPECT_NE(reqs[2].connection, reqs[1].connection);
        }

        // Third run: the server has newer files; both fetched again.
        serveBoth(BaseInstant + 3600, bodyB, bodyA);
        result = runBoth();
        EXPECT_EQ(result.fetched, 2);
        // The bodies were exchanged, so finding bodyB in A.zip proves a new fetch and not a copy
        // left over from the first run.
        EXPECT_EQ(readAll(local("Tarvo/zip/A.zip")), QByteArray::fromStdString(bodyB));
        EXPECT_EQ(mTime(local("Tarvo/zip/A.zip")).tv_sec, BaseInstant + 3600);
    }
}

TEST_F(RunEngineTest, UpToDateRuleAcrossTheRepeatedHourInBerlin)
{
    // Sets the zone for this test, so that the two instants below have the same local reading
    // wherever the test is run.
    const sorvane::test::EnvScope zone("TZ", "Europe/Berlin");

    const std::int64_t summer = 1792889400; // 00:30 UTC, 02:30 summer time
    const std::int64_t winter = 1792893000; // 01:30 UTC, 02:30 winter time
    struct Case {
        const char* name;
        std::int64_t serverTime;
        std::int64_t localTime;
        bool fetched;
        std::int64_t wantTime;
    };
    // The stamps are 3600 seconds apart, yet both read 02:30 on the local clock. Compared by that
    // reading, the first case would be skipped as current. The bodies are equally long, so the
    // instants alone decide.
    const std::vector<Case> cases = {
        {"copy from the first 02:30, server at the second", winter, summer, true, winter},
        {"the same again after the fetch", winter, winter, false, winter},
        {"copy from the second 02:30, server at the first", summer, winter, false, winter},
    };
    const QString path = local("Tarvo/zip/DST.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetHost();
        server.clearRoutes();
        writeFile(path, "old bytes");
        setMTime(path, c.localTime);
        serve("/Tarvo/zip/DST.zip", "new bytes", c.serverTime);
        host.add({"Tarvo/zip/DST.zip"});

        run();

        ASSERT_EQ(host.finished.size(), 1u);
        EXPECT_EQ(host.finished[0].result, c.fetched ? RowResult::Fetched : RowResult::UpToDate);
        // The outcome has to carry the server's own instant, also for the rows that were skipped.
        ASSERT_TRUE(host.finished[0].serverDate.has_value());
        EXPECT_EQ(host.finished[0].serverDate->time_since_epoch().count(), c.serverTime);
        EXPECT_EQ(readAll(path), c.fetched ? QByteArray("new bytes") : QByteArray("old bytes"));
        EXPECT_EQ(mTime(path).tv_sec, c.wantTime);
        EXPECT_EQ(mTime(path).tv_nsec, 0);
    }
}

TEST_F(RunEngineTest, RowsCheckedAndUncheckedDuringTheRun)
{
    // Marks are changed from onSelect, while the named row is being selected, so the change comes
    // at a fixed point of the walk and does not depend on timing.
    struct Case {
        const char* name;
        std::vector<bool> checkedAtStart;
        int changeWhenSelected;              // the row whose selection triggers the change
        std::vector<std::pair<int, bool>> changes;
        std::vector<int> walked;             // rows selected, in order
        RunStatus finalStatus;
        std::vector<RunStatus> firstStatuses; // the status shown as each walked row begins
    };
    // The total is counted once at the start. In the first case two rows are checked then, and the
    // status goes on to 3/2, 4/2 and 5/2 as more join. In the second the total stays 5 although
    // three rows are done. In the third rows 0, 2 and 4 are counted, and row 3 joins as the fourth
    // walked.
    const std::vector<Case> cases = {
        {"three more checked during the first row", {true, true, false, false, false}, 0,
         {{2, true}, {3, true}, {4, true}}, {0, 1, 2, 3, 4}, doneStatus(2, 5),
         {rowStatus(2, 1), rowStatus(2, 2), rowStatus(2, 3),
          rowStatus(2, 4), rowStatus(2, 5)}},
        {"two unchecked before the walk reaches them", {true, true, true, true, true}, 0, {{2, false}, {4, false}},
         {0, 1, 3}, doneStatus(5, 3),
         {rowStatus(5, 1), rowStatus(5, 2), rowStatus(5, 3)}},
        {"the current row unchecked is still done", {true, false, true, false, true}, 2, {{2, false}, {3, true}},
         {0, 2, 3, 4}, doneStatus(3, 4),
         {rowStatus(3, 1), rowStatus(3, 2), rowStatus(3, 3),
          rowStatus(3, 4)}},
    };
    const char* const names[] = {"1", "2", "3", "4", "5"};
    for (const char* name : names)
        serve(std::string("/Tarvo/zip/") + name + ".zip", filledBody(name[0], 3000), BaseInstant);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetHost();
        for (int i = 0; i < 5; ++i) {
            // A copy from the case before would be current, its row would send no GET, and the
            // expected list of requests would not be met.
            QFile::remove(local(QString("Tarvo/zip/%1.zip").arg(names[i])));
            host.rows.push_back({QString("Tarvo/zip/%1.zip").arg(names[i]), c.checkedAtStart[static_cast<std::size_t>(i)]});
        }
        // A row's mark has been read by the time it is selected, so taking it off now does not
        // keep that row from being done. For rows further on, the change counts.
        host.onSelect = [&](int row) {
            if (row == c.changeWhenSelected)
                for (const auto& [r, on] : c.changes)
                    host.rows[static_cast<std::size_t>(r)].checked = on;
        };

        const RunResult result = run();

        EXPECT_EQ(host.selected, c.walked);
        std::vector<std::string> want;
        for (int r : c.walked) {
            want.push_back(std::string("HEAD /Tarvo/zip/") + names[r] + ".zip");
            want.push_back(std::string("GET /Tarvo/zip/") + names[r] + ".zip");
        }
        EXPECT_EQ(requestLines(), want);
        // Looks at the rows left out as well: one that was unchecked in time must have no file.
        for (int i = 0; i < 5; ++i) {
            const bool walked = std::find(c.walked.begin(), c.walked.end(), i) != c.walked.end();
            EXPECT_EQ(QFileInfo::exists(local(QString("Tarvo/zip/%1.zip").arg(names[i]))), walked) << i;
        }
        EXPECT_EQ(host.statuses.back(), c.finalStatus);
        ASSERT_GE(host.statuses.size(), c.firstStatuses.size());
        // Compares the beginning of the record, one status for each row walked, since the closing
        // status follows them. The size is asserted first, because an iterator past the end must
        // not be formed.
        EXPECT_EQ(std::vector<RunStatus>(host.statuses.begin(),
                                         host.statuses.begin() + static_cast<std::ptrdiff_t>(c.firstStatuses.size())),
                  c.firstStatuses);
        EXPECT_EQ(result.processed, static_cast<int>(c.walked.size()));
        EXPECT_EQ(result.fetched, static_cast<int>(c.walked.size()));
        EXPECT_FALSE(result.cancelled);
    }
}

TEST_F(RunEngineTest, RequestsGoHeadThenGetPerRowFollowingRedirects)
{
    serve("/Tarvo/zip/A.zip", filledBody('a', 70000), BaseInstant);
    // The HEAD alone is redirected here; no GET route exists for the old path. The row can succeed
    // only if the GET goes straight to where the HEAD ended up.
    server.route("HEAD", "/Tarvo/kitpack/R.zip", ScriptedServer::status("302 Found", {{"Location", "/moved/R.zip"}}));
    serve("/moved/R.zip", "moved", BaseInstant + 3600);
    serve("/Vintra/vaultbox/B.zip", "b", BaseInstant);
    // The first entry is written with backslashes and still has to be asked for and saved with
    // slashes.
    host.add({"Tarvo\\zip\\A.zip", "Tarvo/kitpack/R.zip", "Vintra/vaultbox/B.zip"});

    const RunResult result = run();

    std::vector<std::string> firstLines;
    for (const auto& r : server.requests())
        firstLines.push_back(r.raw.substr(0, r.raw.find("\r\n")));
    const std::vector<std::string> want = {
        "HEAD /Tarvo/zip/A.zip HTTP/1.1",     "GET /Tarvo/zip/A.zip HTTP/1.1",     "HEAD /Tarvo/kitpack/R.zip HTTP/1.1",
        "HEAD /moved/R.zip HTTP/1.1",         "GET /moved/R.zip HTTP/1.1",         "HEAD /Vintra/vaultbox/B.zip HTTP/1.1",
        "GET /Vintra/vaultbox/B.zip HTTP/1.1"};
    EXPECT_EQ(firstLines, want);
    // The port belongs in the Host header because it is not the default one, and this has to hold
    // for the redirected requests too.
    for (const auto& r : server.requests())
        EXPECT_NE(r.raw.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos) << r.raw;

    EXPECT_EQ(readAll(local("Tarvo/zip/A.zip")), QByteArray::fromStdString(filledBody('a', 70000)));
    // The archive is saved under the name of its entry, while its date and its reported address
    // are those of the place the redirect led to.
    EXPECT_EQ(readAll(local("Tarvo/kitpack/R.zip")), "moved");
    EXPECT_EQ(mTime(local("Tarvo/kitpack/R.zip")).tv_sec, BaseInstant + 3600);
    EXPECT_EQ(readAll(local("Vintra/vaultbox/B.zip")), "b");
    ASSERT_EQ(host.finished.size(), 3u);
    EXPECT_EQ(host.finished[1].url.toStdString(), server.baseUrl() + "moved/R.zip");
    EXPECT_EQ(host.finished[0].bytes, 70000);
    EXPECT_EQ(result.fetched, 3);
    // 70000 bytes of A, the five of "moved" and the one of "b".
    EXPECT_EQ(result.fetchedBytes, 70000 + 5 + 1);
    EXPECT_EQ(host.announced.load(), 1); // the last body's announced size
    EXPECT_EQ(host.received.load(), 1);
    EXPECT_EQ(host.statuses.back(), doneStatus(3, 3));
    for (const char* folder : {"Tarvo/zip", "Tarvo/kitpack", "Vintra/vaultbox"})
        EXPECT_TRUE(QFileInfo(local(folder)).isDir()) << folder;
}

// The copy is stamped with the date of the bytes it holds: the GET answer's
// Last-Modified when it has one (the file may have changed since the HEAD),
// else the HEAD's; the GET's Content-Length judges the body, else the HEAD's.
// The row reports the values it was stamped and judged with.
TEST_F(RunEngineTest, StampAndLengthComeFromTheGetAnswer)
{
    const std::string entry = "Tarvo/zip/Stamp.zip";
    const std::string sitePath = "/" + entry;
    // A date of 0 makes an answer without a Last-Modified, as in serve().
    const auto answer = [](const std::string& body, std::int64_t date) {
        return ScriptedServer::ok(body, "application/zip", date ? httpDate(date) : "");
    };
    struct Case {
        const char* name;
        ScriptedServer::Answer head;
        ScriptedServer::Answer get;
        std::int64_t stamp;      // the copy's time and the row's server date
        std::int64_t size;       // the row's server size
        std::string body;
    };
    const std::string five = filledBody('5', 5000);
    const std::string four = filledBody('4', 4000);
    ScriptedServer::Answer headWithoutLength = answer(five, BaseInstant);
    headWithoutLength.omitContentLength = true;
    ScriptedServer::Answer closeDelimited = answer(five, BaseInstant - 7200);
    closeDelimited.omitContentLength = true;
    // The body ends with the connection, so the GET itself gives no length, and the 5000 of the
    // HEAD has to tell whether it is whole.
    closeDelimited.closeAfter = true;
    // The GET's own values come first and the HEAD's fill the gaps. A body of 4000 is complete
    // although the HEAD said 5000, because the GET announced 4000; with no date on the GET, the
    // stamp is the HEAD's.
    const Case cases[] = {
        {"the GET's date is older than the HEAD's", answer(five, BaseInstant), answer(five, BaseInstant - 3600),
         BaseInstant - 3600, 5000, five},
        {"the GET's date is newer than the HEAD's", answer(five, BaseInstant), answer(five, BaseInstant + 60), BaseInstant + 60,
         5000, five},
        {"the GET has no date", answer(five, BaseInstant), answer(five, 0), BaseInstant, 5000, five},
        {"the GET's length differs from the HEAD's", answer(five, BaseInstant), answer(four, BaseInstant - 60),
         BaseInstant - 60, 4000, four},
        {"the HEAD has no length", headWithoutLength, answer(four, BaseInstant - 60), BaseInstant - 60, 4000, four},
        {"the GET has no length: the HEAD's judges it", answer(five, BaseInstant), closeDelimited, BaseInstant - 7200, 5000,
         five},
    };
    const QString copy = local(QString::fromStdString(entry));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetHost();
        server.clearRoutes();
        QFile::remove(copy);
        server.route("HEAD", sitePath, c.head);
        server.route("GET", sitePath, c.get);
        host.add({entry.c_str()});

        const RunResult result = run();

        EXPECT_EQ(result.fetched, 1);
        // gtest evaluates the streamed text only when the check fails, and then asked has a first
        // entry to show.
        EXPECT_TRUE(host.asked.empty()) << host.asked.front().reason.toStdString();
        EXPECT_EQ(readAll(copy), QByteArray::fromStdString(c.body));
        EXPECT_EQ(mTime(copy).tv_sec, c.stamp);
        ASSERT_EQ(host.finished.size(), 1u);
        EXPECT_EQ(host.finished[0].result, RowResult::Fetched);
        EXPECT_EQ(host.finished[0].bytes, static_cast<std::int64_t>(c.body.size()));
        ASSERT_TRUE(host.finished[0].serverDate.has_value());
        EXPECT_EQ(host.finished[0].serverDate->time_since_epoch().count(), c.stamp);
        EXPECT_EQ(host.finished[0].serverSize, c.size);
    }

    // The next run finds a copy stamped older than the HEAD's date, and fetches it again.
    resetHost();
    server.clearRoutes();
    server.route("HEAD", sitePath, answer(five, BaseInstant));
    server.route("GET", sitePath, answer(five, BaseInstant));
    // The copy left by the last case has the server's 5000 bytes, so its length is right and the
    // older stamp alone brings about the fetch.
    setMTime(copy, BaseInstant - 3600);
    host.add({entry.c_str()});
    EXPECT_EQ(run().fetched, 1);
    EXPECT_EQ(mTime(copy).tv_sec, BaseInstant);
}

// A failed retry after a 302 to the HEAD ends the run by default (the window's
// rule); with setRetryFailureEndsRun(false) it fails only its row, which is
// asked about like any other, and the run goes on.
TEST_F(RunEngineTest, FailedRetryAfterA302EndsTheRunOrOnlyItsRow)
{
    // Keeps one port closed for all the cases below, so that following the redirect there ends in
    // a refused connection at once.
    const ClosedPort closed;
    struct Target {
        const char* name;
        std::string location;
        HttpFailure::Kind kind; // why the retry failed, as a code
    };
    // The first target is followed and fails to connect. The other two are refused for their
    // scheme, so no local file is opened in place of the archive.
    const Target targets[] = {
        {"a closed port", closed.url("Moved.zip"), HttpFailure::Kind::Connect},
        {"a file URL", "file:///etc/hostname", HttpFailure::Kind::Redirect},
        {"another scheme", "ftp://127.0.0.1/Moved.zip", HttpFailure::Kind::Redirect},
    };
    for (const Target& t : targets) {
        for (const bool endsRun : {true, false}) {
            SCOPED_TRACE(std::string(t.name) + (endsRun ? ", ends the run" : ", fails its row"));
            resetHost();
            server.clearRoutes();
            // In the case before, After.zip may have been fetched. It would be current now, and
            // the row that shows the run going on would not report Fetched.
            QDir(save).removeRecursively();
            QDir().mkpath(save);
            server.route("HEAD", "/Tarvo/zip/Moved.zip", ScriptedServer::status("302 Found", {{"Location", t.location}}));
            serve("/Tarvo/zip/After.zip", "after", BaseInstant);
            host.add({"Tarvo/zip/Moved.zip", "Tarvo/zip/After.zip"});
            // One answer for the case in which the row is asked about. When the failure ends the
            // run there is no question, and asked has to stay empty.
            host.answers = {AfterFailure::GoOn};
            retryFailureEndsRun = endsRun;

            const RunResult result = run();

            ASSERT_EQ(host.finished.size(), endsRun ? 1u : 2u);
            EXPECT_EQ(host.finished[0].result, RowResult::Failed);
            EXPECT_FALSE(host.finished[0].reason.isEmpty());
            EXPECT_EQ(host.finished[0].cause.failure, RowFailure::Http);
            EXPECT_EQ(host.finished[0].cause.httpKind, t.kind);
            EXPECT_EQ(result.failed, 1);
            if (endsRun) {
                // Asserted, since the next line reads through the optional. The run's error
                // repeats the row's reason and cause, so a front end that looks at the result
                // alone learns the same.
                ASSERT_TRUE(result.error.has_value());
                EXPECT_EQ(*result.error, host.finished[0].reason);
                EXPECT_EQ(result.errorCause, host.finished[0].cause);
                EXPECT_TRUE(host.asked.empty()) << "the row that ended the run was asked about";
                EXPECT_EQ(result.fetched, 0);
                // The second row could have been fetched, so its missing file shows that the run
                // ended here and did not merely fail one row.
                EXPECT_FALSE(QFileInfo::exists(local("Tarvo/zip/After.zip")));
            } else {
                // error is read in the streamed text only when this check has failed, and so only
                // when it holds a value.
                EXPECT_FALSE(result.error.has_value()) << result.error->toStdString();
                ASSERT_EQ(host.asked.size(), 1u);
                EXPECT_EQ(host.asked[0].reason, host.finished[0].reason);
                EXPECT_EQ(host.asked[0].entry, QStringLiteral("Tarvo/zip/Moved.zip"));
                EXPECT_EQ(host.finished[1].result, RowResult::Fetched);
                EXPECT_EQ(result.fetched, 1);
                EXPECT_EQ(result.processed, 2);
                EXPECT_EQ(readAll(local("Tarvo/zip/After.zip")), "after");
                EXPECT_EQ(host.statuses.back(), doneStatus(2, 2));
            }
            EXPECT_FALSE(QFileInfo::exists(local("Tarvo/zip/Moved.zip")));
        }
    }
    retryFailureEndsRun = true;
}

} // namespace
