// sorvane-mirror as a process: against the generated sample site served by the
// real sample server, and against small scripted sites for failures and signals.

#include "catalogue/SiteLayout.h"
#include "core/UniqueFd.h"
#include "download/FolderLock.h"
#include "support/Http2Front.h"
#include "support/QtPrinters.h"
#include "support/SampleSiteServer.h"
#include "support/ScriptedServer.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"
#include "support/TlsFront.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using sorvane::FolderLock;
using sorvane::SiteLayout;
using sorvane::UniqueFd;
using sorvane::test::BaseInstant;
using sorvane::test::bodyInFlight;
using sorvane::test::FileState;
using sorvane::test::Http2Front;
using sorvane::test::httpDate;
using sorvane::test::readAll;
using sorvane::test::readLines;
using sorvane::test::SampleSiteServer;
using sorvane::test::ScriptedServer;
using sorvane::test::setMTime;
using sorvane::test::stateOf;
using sorvane::test::TestCertificates;
using sorvane::test::TlsFront;
using sorvane::test::writeFile;

namespace {

enum ExitCode {
    AllDone = 0,
    SomeFailed = 1,
    UsageError = 2,
    Unreachable = 3,
    FolderInUse = 4,
    Interrupted = 130,
    Terminated = 143,
};

QStringList partFilesBelow(const QString& folder)
{
    QStringList parts;
    for (QDirIterator it(folder, {".sorvane-*"}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
         it.hasNext();)
        parts << it.next();
    return parts;
}

// Every file below folder, hidden ones too.
QStringList filesBelow(const QString& folder)
{
    QStringList found;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();)
        found << it.next();
    return found;
}

// The row lines (not the summary) that name the archive.
QStringList rowLinesOf(const QStringList& out, const QString& archive)
{
    QStringList lines;
    for (const QString& line : out) {
        if (line.contains(archive) && !line.startsWith("summary: "))
            lines << line;
    }
    return lines;
}

// The entry as the program requests it: "\\" read as "/".
QString sitePath(const QString& entry)
{
    QString path = entry;
    return path.replace('\\', '/');
}

struct Result {
    int exitCode = -1;
    bool crashed = false;
    QStringList out; // standard output, line by line
    QString err;
};

// Runs sorvane-mirror to its end; during (if given) runs while it is alive.
Result mirror(const QStringList& args, const std::function<void(QProcess&)>& during = {},
              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProgram(QStringLiteral(SORVANE_MIRROR_EXE));
    process.setArguments(args);
    process.start();
    Result result;
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "sorvane-mirror did not start";
        return result;
    }
    if (during)
        during(process);
    if (!process.waitForFinished(60000)) {
        ADD_FAILURE() << "sorvane-mirror did not end";
        process.kill();
        process.waitForFinished();
    }
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Polls until ready() holds (or a generous limit passes); the outcome is what counts.
bool waitUntil(const std::function<bool()>& ready, int limitMs = 15000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The generated sample site, copied and served by demo/serve_site.py.
class SampleSiteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_NO_FATAL_FAILURE(sample.start(tmp.path()));
        site = sample.site;
        log = sample.requestLog;
        baseUrl = sample.baseUrl;
        catalogue = sample.catalogue;
        files = sample.files;
        save = tmp.filePath("mirror");
    }

    // The request log's lines since the last call, once at least atLeast have landed.
    QStringList requestsSinceLast(int atLeast = 0)
    {
        QStringList fresh;
        waitUntil([&] {
            fresh = readLines(log).mid(seenRequests);
            return fresh.size() >= atLeast;
        }, 5000);
        seenRequests += static_cast<int>(fresh.size());
        return fresh;
    }

    QTemporaryDir tmp;
    SampleSiteServer sample;
    QString site, save, log, baseUrl;
    QStringList catalogue;
    std::map<QString, QString> files; // site path -> file below the site folder
    int seenRequests = 0;
};

TEST_F(SampleSiteTest, FreshMirrorThenConditionalRunThenOneFailedRow)
{
    // Fresh: one line per row, in catalogue order (one lane); a row seen before is up to date.
    const Result first = mirror({"--site", baseUrl, "--to", save, "--jobs", "1"});
    EXPECT_FALSE(first.crashed);
    EXPECT_EQ(first.exitCode, AllDone) << first.err.toStdString();
    QStringList want;
    QStringList seen;
    qint64 bytes = 0;
    for (const QString& entry : catalogue) {
        const QString path = sitePath(entry);
        if (seen.contains(path)) {
            want << "up-to-date " + entry;
        } else {
            seen << path;
            ASSERT_TRUE(files.count(path)) << path.toStdString();
            const qint64 size = QFileInfo(site + "/" + files[path]).size();
            bytes += size;
            want << QStringLiteral("fetched %1 %2").arg(entry).arg(size);
        }
    }
    want << QStringLiteral("summary: fetched %1 (%2 bytes), up-to-date %3, failed 0")
                .arg(seen.size())
                .arg(bytes)
                .arg(catalogue.size() - seen.size());
    EXPECT_EQ(first.out, want);
    for (const auto& [sitePath, file] : files) {
        SCOPED_TRACE(sitePath.toStdString());
        const QString local = save + "/" + sitePath;
        const QString served = site + "/" + file;
        EXPECT_TRUE(readAll(local) == readAll(served));
        EXPECT_EQ(stateOf(local).mtime.tv_sec, stateOf(served).mtime.tv_sec);
    }
    EXPECT_TRUE(partFilesBelow(save).isEmpty());
    const QStringList firstRequests = requestsSinceLast(static_cast<int>(catalogue.size() + files.size()));
    int gets = 0;
    int redirects = 0;
    for (const QString& r : firstRequests) {
        const bool archive = r.startsWith("GET /Tarvo/zip/") || r.startsWith("GET /Tarvo/kitpack/") || r.startsWith("GET /Vintra/");
        // The GET of a moved archive follows its redirect: the site's 302, then the file; an
        // archive listed twice is fetched once, its second row's GET answered 304.
        redirects += archive && r.endsWith(" 302");
        gets += archive && r.endsWith(" 200");
    }
    EXPECT_EQ(gets, static_cast<int>(files.size()));

    // Second: one conditional GET per row, each answered 304: every row up to date, no file touched.
    std::map<QString, FileState> before;
    for (const auto& [sitePath, file] : files)
        before[sitePath] = stateOf(save + "/" + sitePath);
    const Result second = mirror({"--site=" + baseUrl, "--to=" + save, "--jobs=1"});
    EXPECT_EQ(second.exitCode, AllDone) << second.err.toStdString();
    ASSERT_EQ(second.out.size(), catalogue.size() + 1);
    for (int i = 0; i < catalogue.size(); ++i)
        EXPECT_EQ(second.out[i], "up-to-date " + catalogue[i]);
    EXPECT_EQ(second.out.back(),
              QStringLiteral("summary: fetched 0 (0 bytes), up-to-date %1, failed 0").arg(catalogue.size()));
    const auto archiveRequests = [&](int atLeast) {
        QStringList archives;
        for (const QString& r : requestsSinceLast(atLeast)) {
            if (!r.section(' ', 1, 1).endsWith(".htm", Qt::CaseInsensitive))
                archives << r;
        }
        return archives;
    };
    const QStringList conditional = archiveRequests(static_cast<int>(catalogue.size()));
    EXPECT_EQ(conditional.size(), catalogue.size() + redirects) << conditional.join('\n').toStdString();
    for (const QString& r : conditional)
        EXPECT_TRUE(r.startsWith("GET ") && (r.endsWith(" 304") || r.endsWith(" 302"))) << r.toStdString();
    EXPECT_EQ(conditional.filter(QRegularExpression(" 304$")).size(), catalogue.size());
    for (const auto& [sitePath, state] : before)
        EXPECT_TRUE(stateOf(save + "/" + sitePath) == state) << sitePath.toStdString();

    // --head-first asks as the window does: a HEAD per row, and no GET of a current copy.
    const Result headFirst = mirror({"--site", baseUrl, "--to", save, "--jobs", "1", "--head-first"});
    EXPECT_EQ(headFirst.exitCode, AllDone) << headFirst.err.toStdString();
    EXPECT_EQ(headFirst.out, second.out);
    const QStringList heads = archiveRequests(static_cast<int>(catalogue.size()));
    EXPECT_EQ(heads.size(), catalogue.size() + redirects) << heads.join('\n').toStdString();
    for (const QString& r : heads)
        EXPECT_TRUE(r.startsWith("HEAD ")) << r.toStdString();
    for (const auto& [sitePath, state] : before)
        EXPECT_TRUE(stateOf(save + "/" + sitePath) == state) << sitePath.toStdString();

    // Third: one archive gone from the site fails its row; the run goes on.
    const QString gone = "Tarvo/kitpack/GridKit.zip";
    ASSERT_TRUE(files.count(gone));
    ASSERT_TRUE(QFile::remove(site + "/" + files[gone]));
    const Result third = mirror({"--site", baseUrl, "--to", save, "-j", "1"});
    EXPECT_EQ(third.exitCode, SomeFailed);
    ASSERT_EQ(third.out.size(), catalogue.size() + 1);
    int failedLines = 0;
    for (int i = 0; i < catalogue.size(); ++i) {
        if (catalogue[i] == gone) {
            ++failedLines;
            EXPECT_TRUE(third.out[i].startsWith("failed " + gone + ": ")) << third.out[i].toStdString();
            EXPECT_TRUE(third.out[i].contains("404")) << third.out[i].toStdString();
        } else {
            EXPECT_EQ(third.out[i], "up-to-date " + catalogue[i]);
        }
    }
    EXPECT_EQ(failedLines, 1);
    EXPECT_EQ(third.out.back(),
              QStringLiteral("summary: fetched 0 (0 bytes), up-to-date %1, failed 1").arg(catalogue.size() - 1));
    EXPECT_TRUE(stateOf(save + "/" + gone) == before[gone]) << "the copy stays when its row fails";
}

TEST_F(SampleSiteTest, ListPrintsTheCatalogueAndWritesNothing)
{
    const Result result = mirror({"--list", "--site", baseUrl, "--to", save});
    EXPECT_EQ(result.exitCode, AllDone) << result.err.toStdString();
    EXPECT_EQ(result.out, catalogue);
    EXPECT_FALSE(QFileInfo::exists(save));
    for (const QString& line : requestsSinceLast(4))
        EXPECT_TRUE(line.startsWith("GET ") && line.section(' ', 1, 1).endsWith(".htm", Qt::CaseInsensitive)) << line.toStdString();
}

// The environment of a run that trusts the test CA.
QProcessEnvironment trustingTheTestCa()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SORVANE_CA_FILE", QString::fromStdString(TestCertificates::get().caFile()));
    return env;
}

// The sample site over https: a TLS front on loopback relays to the sample server.
TEST_F(SampleSiteTest, MirrorOverTlsAndRefuseACertificateNotTrusted)
{
    const auto plainPort = static_cast<std::uint16_t>(QUrl(baseUrl).port());
    {
        TlsFront front(plainPort, TestCertificates::get().server());
        const Result result = mirror({"--site", QString::fromStdString(front.baseUrl()), "--to", save}, {}, trustingTheTestCa());
        EXPECT_EQ(result.exitCode, AllDone) << result.err.toStdString();
        ASSERT_FALSE(result.out.isEmpty());
        EXPECT_TRUE(result.out.back().endsWith(", failed 0")) << result.out.back().toStdString();
        for (const auto& [sitePath, file] : files) {
            SCOPED_TRACE(sitePath.toStdString());
            EXPECT_TRUE(readAll(save + "/" + sitePath) == readAll(site + "/" + file));
            EXPECT_EQ(stateOf(save + "/" + sitePath).mtime.tv_sec, stateOf(site + "/" + file).mtime.tv_sec);
        }
    }
    // A certificate from a CA nobody trusts: no page is read, so the site counts
    // as unreachable and no row is asked for; the reason names the host.
    TlsFront impostor(plainPort, TestCertificates::get().untrusted());
    const QString elsewhere = tmp.filePath("elsewhere");
    const int requestsBefore = static_cast<int>(readLines(log).size());
    const Result result = mirror({"--site", QString::fromStdString(impostor.baseUrl()), "--to", elsewhere}, {},
                            trustingTheTestCa());
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, Unreachable);
    EXPECT_TRUE((result.err + result.out.join('\n')).contains("certificate of 127.0.0.1 could not be verified"))
        << result.err.toStdString();
    EXPECT_TRUE(result.out.isEmpty()) << result.out.join('\n').toStdString();
    const QStringList written = filesBelow(elsewhere);
    EXPECT_TRUE(written.isEmpty()) << written.join(", ").toStdString();
    EXPECT_EQ(readLines(log).size(), requestsBefore) << "a request went past the refused handshake";
}

// A server that offers HTTP/2 over https gets it for every request of a run,
// the same request fields as over HTTP/1.1; plain http stays HTTP/1.1.
TEST_F(SampleSiteTest, Http2OverHttpsWhereTheServerOffersIt)
{
    if (!Http2Front::available())
        GTEST_SKIP() << "nginx is not installed: no HTTP/2 server to test against";
    Http2Front front(static_cast<std::uint16_t>(QUrl(baseUrl).port()), TestCertificates::get().server());
    for (const bool secure : {true, false}) {
        const std::string base = secure ? front.secureBaseUrl() : front.plainBaseUrl();
        SCOPED_TRACE(base);
        const QString to = tmp.filePath(secure ? "over-https" : "over-http");
        const std::size_t before = front.requests().size();
        const Result result = mirror({"--site", QString::fromStdString(base), "--to", to}, {}, trustingTheTestCa());
        EXPECT_EQ(result.exitCode, AllDone) << result.err.toStdString();
        ASSERT_FALSE(result.out.isEmpty());
        EXPECT_TRUE(result.out.back().endsWith(", failed 0")) << result.out.back().toStdString();
        for (const auto& [sitePath, file] : files) {
            SCOPED_TRACE(sitePath.toStdString());
            EXPECT_TRUE(readAll(to + "/" + sitePath) == readAll(site + "/" + file));
            EXPECT_EQ(stateOf(to + "/" + sitePath).mtime.tv_sec, stateOf(site + "/" + file).mtime.tv_sec);
        }

        // Every request the sample server answered came through the front, in the protocol expected.
        const auto answered = static_cast<std::size_t>(requestsSinceLast().size());
        const auto logged = front.requests(before + answered);
        ASSERT_EQ(logged.size(), before + answered);
        ASSERT_GT(answered, files.size()); // the pages, then a GET per archive
        const std::string authority = base.substr(base.find("127.0.0.1:"));
        const std::vector<std::string> fields = {"Host: " + authority.substr(0, authority.size() - 1),
                                                 "Content-Type: text/html; charset=ISO-8859-1",
                                                 "Accept: text/html, */*",
                                                 "User-Agent: Mozilla/3.0 (compatible; Indy Library)"};
        for (std::size_t i = before; i < logged.size(); ++i) {
            SCOPED_TRACE(logged[i].method + " " + logged[i].target);
            EXPECT_EQ(logged[i].protocol, secure ? "HTTP/2.0" : "HTTP/1.1");
            // An archive listed twice is asked the second time whether its new copy is current.
            std::vector<std::string> sent = logged[i].headers;
            if (logged[i].method == "GET" && !sent.empty() && sent.back().rfind("If-Modified-Since: ", 0) == 0)
                sent.pop_back();
            EXPECT_EQ(sent, fields);
        }
        // The archives share the run's connections: over HTTP/2 as streams of a
        // few, over HTTP/1.1 one row a connection on at most eight.
        std::set<std::string> archiveConnections;
        for (std::size_t i = before; i < logged.size(); ++i) {
            if (!QString::fromStdString(logged[i].target).endsWith(QLatin1String(".htm"), Qt::CaseInsensitive))
                archiveConnections.insert(logged[i].connection);
        }
        EXPECT_LE(archiveConnections.size(), secure ? 4u : 8u);
    }
}

// A small site of scripted answers: the four index pages, one archive linked
// from the first; every other request is answered 404 unless a test serves the rows.
class ScriptedSiteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        save = tmp.filePath("mirror");
        routeIndexPages();
    }

    void routeIndexPages()
    {
        for (const auto& page : SiteLayout::indexPages()) {
            const std::string links = page.kind == sorvane::PageKind::SectionIndex && page.path.contains("prelna")
                ? "<a href=\"012_Intro.htm\">intro</a>"
                : "";
            // Joined as QStrings: GCC 12 at -O3 reports a false -Wrestrict inside
            // libstdc++ for a literal plus a temporary std::string.
            server.route("GET", (QLatin1Char('/') + page.path).toStdString(),
                         ScriptedServer::ok("<html><body>" + links + "</body></html>", "text/html"));
        }
    }

    // The rows of the index pages above, in catalogue order.
    static QStringList rows()
    {
        QStringList all = {"Tarvo/zip/Quellin.zip", "Tarvo\\zip\\012_Intro.zip", "Tarvo/zip/imgkit.zip",
                           "Tarvo/zip/R000_Flexpane.zip"};
        return all + SiteLayout::fixedEntries();
    }

    // Every row's archive is served (HEAD and GET): a small body dated BaseInstant.
    void serveEveryRow()
    {
        for (const QString& entry : rows()) {
            const std::string target = (u'/' + sitePath(entry)).toStdString();
            const auto answer = ScriptedServer::ok("archive " + target, "application/zip", httpDate(BaseInstant));
            server.route("HEAD", target, answer);
            server.route("GET", target, answer);
        }
    }

    // An archive's answer to its HEAD and its GET alike, whichever asks first.
    void route(const std::string& target, const ScriptedServer::Answer& answer)
    {
        server.route("HEAD", target, answer);
        server.route("GET", target, answer);
    }

    // How many requests of that method ("*": any) and target the server has had.
    int requestsFor(const std::string& method, const std::string& target) const
    {
        const auto all = server.requests();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const ScriptedServer::Request& r) {
            return (method == "*" || r.method == method) && r.target == target;
        }));
    }

    QString local(const QString& rel) const { return save + "/" + rel; }

    QTemporaryDir tmp;
    QString save;
    ScriptedServer server;
    QString base = QString::fromStdString(server.baseUrl());
};

// A loopback port that refuses every connection: bound, never listening.
class RefusingPort {
public:
    RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const bool bound = ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
        EXPECT_TRUE(bound);
        port_ = ntohs(address.sin_port);
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

private:
    UniqueFd socket_;
    std::uint16_t port_ = 0;
};

TEST_F(ScriptedSiteTest, SignalDuringALargeBodyKeepsTheOldCopyAndNothingElse)
{
    struct Case {
        const char* name;
        int signal;
        int exitCode; // -1: killed, no exit of its own
    };
    const std::vector<Case> cases = {
        {"SIGTERM", SIGTERM, Terminated},
        {"SIGINT", SIGINT, Interrupted},
        // Even a run killed outright leaves the old copy and nothing beside it.
        {"SIGKILL", SIGKILL, -1},
    };
    const std::string body(300000, 'q');
    constexpr std::size_t StallAt = 100000;
    const QString copy = local("Tarvo/zip/Quellin.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        writeFile(copy, "the old copy");
        setMTime(copy, BaseInstant - 1000);
        const FileState before = stateOf(copy);
        ScriptedServer::Answer answer = ScriptedServer::ok(body, "application/zip", httpDate(BaseInstant));
        server.route("HEAD", "/Tarvo/zip/Quellin.zip", answer);
        answer.stallAfter = StallAt;
        server.route("GET", "/Tarvo/zip/Quellin.zip", answer);

        bool stalled = false;
        // One lane: no row after the interrupted one has been asked for.
        const Result result = mirror({"--site", base, "--to", save, "--jobs", "1"}, [&](QProcess& p) {
            // The body has landed up to the stall: the signal comes mid-body.
            stalled = waitUntil([&] { return bodyInFlight(p.processId(), save) >= static_cast<qint64>(StallAt); });
            ::kill(static_cast<pid_t>(p.processId()), c.signal);
        });
        EXPECT_TRUE(stalled) << "the body never reached the stall";
        EXPECT_EQ(readAll(copy), "the old copy");
        EXPECT_TRUE(stateOf(copy) == before);
        EXPECT_EQ(QDir(local("Tarvo/zip")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList {"Quellin.zip"});
        if (c.exitCode < 0) {
            EXPECT_TRUE(result.crashed);
            continue;
        }
        EXPECT_FALSE(result.crashed) << "the signal is handled, not fatal";
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        ASSERT_FALSE(result.out.isEmpty());
        // The row under way was stopped, not failed; standard error says how the run ended.
        EXPECT_EQ(result.out[0], "stopped Tarvo/zip/Quellin.zip") << result.out.join('\n').toStdString();
        EXPECT_TRUE(result.out.back().contains(", failed 0, stopped at Tarvo/zip/Quellin.zip, "
                                          + QString::number(rows().size()) + " not reached"))
            << result.out.back().toStdString();
        EXPECT_TRUE(result.err.contains(QStringLiteral("sorvane-mirror: the run was stopped by %1 at Tarvo/zip/Quellin.zip, ")
                                       .arg(c.signal == SIGINT ? "SIGINT" : "SIGTERM")))
            << result.err.toStdString();
        // Nothing after the interrupted row was asked for.
        const auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().method + " " + requests.back().target, "GET /Tarvo/zip/Quellin.zip");
    }
}

TEST_F(ScriptedSiteTest, StopOnErrorEndsAtTheFirstFailedRow)
{
    // Only the first archive exists; with --stop-on-error the run ends there.
    server.route("*", "/Tarvo/zip/Quellin.zip", ScriptedServer::status("500 Internal Server Error"));
    server.route("HEAD", "/Tarvo/zip/012_Intro.zip", ScriptedServer::ok("intro", "application/zip", httpDate(BaseInstant)));
    server.route("GET", "/Tarvo/zip/012_Intro.zip", ScriptedServer::ok("intro", "application/zip", httpDate(BaseInstant)));
    struct Case {
        const char* name;
        bool stopOnError;
        bool introFetched;
    };
    for (const Case& c : {Case {"go on", false, true}, Case {"stop on error", true, false}}) {
        SCOPED_TRACE(c.name);
        QDir(save).removeRecursively();
        server.clearRequests();
        QStringList args = {"--site", base, "--to", save, "--jobs", "1"}; // the lines in catalogue order
        if (c.stopOnError)
            args << "--stop-on-error";
        // The 500 is tried again with the default tries; short waits keep the test quick.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("SORVANE_RETRY_WAIT_MS", "5");
        const Result result = mirror(args, {}, environment);
        EXPECT_EQ(result.exitCode, SomeFailed);
        ASSERT_GE(result.out.size(), 2);
        EXPECT_TRUE(result.out[0].startsWith("failed Tarvo/zip/Quellin.zip: ")) << result.out[0].toStdString();
        EXPECT_TRUE(result.out[0].contains("500")) << result.out[0].toStdString();
        if (c.introFetched) {
            EXPECT_EQ(result.out[1], "fetched Tarvo\\zip\\012_Intro.zip 5");
            EXPECT_EQ(readAll(local("Tarvo/zip/012_Intro.zip")), "intro");
            // Every other row is a 404 of the scripted site: one line each.
            const int rows = 4 + static_cast<int>(SiteLayout::fixedEntries().size());
            EXPECT_EQ(result.out.size(), rows + 1);
            EXPECT_TRUE(result.out.back().startsWith("summary: fetched 1 (5 bytes), up-to-date 0, failed "))
                << result.out.back().toStdString();
        } else {
            EXPECT_EQ(result.out.size(), 2);
            EXPECT_TRUE(result.out.back().startsWith("summary: fetched 0 (0 bytes), up-to-date 0, failed 1"))
                << result.out.back().toStdString();
            EXPECT_FALSE(QFileInfo::exists(local("Tarvo/zip/012_Intro.zip")));
            for (const auto& req : server.requests())
                EXPECT_NE(req.target, "/Tarvo/zip/012_Intro.zip");
        }
    }
}

// One exchange per archive: a second run asks each archive with a GET carrying
// If-Modified-Since the copy's time. A server that honours it answers 304 to
// every row; one that ignores it (200 of the same date and length, the body left
// unread) is asked with HEADs once it has done so a few times in a row.
TEST_F(ScriptedSiteTest, AServerThatIgnoresTheConditionIsAskedWithHeads)
{
    constexpr int IgnoredBeforeHeads = 3; // RunEngine::IgnoredConditionsBeforeHead
    const int rowCount = static_cast<int>(rows().size());
    struct Case {
        const char* name;
        bool honours;
        int conditionalGets;
    };
    for (const Case& c : {Case {"honours the condition", true, rowCount}, Case {"ignores it", false, IgnoredBeforeHeads}}) {
        SCOPED_TRACE(c.name);
        QDir(save).removeRecursively();
        server.clearRoutes();
        routeIndexPages();
        for (const QString& entry : rows()) {
            const std::string target = "/" + sitePath(entry).toStdString();
            auto answer = ScriptedServer::ok("archive " + target, "application/zip", httpDate(BaseInstant));
            answer.honourIfModifiedSince = c.honours;
            route(target, answer);
        }
        const Result fresh = mirror({"--site", base, "--to", save, "--jobs", "1"});
        EXPECT_EQ(fresh.exitCode, AllDone) << fresh.err.toStdString();
        server.clearRequests();

        const Result again = mirror({"--site", base, "--to", save, "--jobs", "1"});
        EXPECT_EQ(again.exitCode, AllDone) << again.err.toStdString();
        ASSERT_FALSE(again.out.isEmpty());
        EXPECT_EQ(again.out.back(), QStringLiteral("summary: fetched 0 (0 bytes), up-to-date %1, failed 0").arg(rowCount));
        int gets = 0;
        int heads = 0;
        for (const auto& request : server.requests()) {
            if (request.target.find(".zip") == std::string::npos && request.target.find(".lzh") == std::string::npos)
                continue; // the catalogue's pages
            if (request.method == "GET") {
                ++gets;
                EXPECT_NE(request.raw.find("If-Modified-Since: " + httpDate(BaseInstant)), std::string::npos) << request.raw;
            }
            heads += request.method == "HEAD";
        }
        EXPECT_EQ(gets, c.conditionalGets);
        EXPECT_EQ(heads, rowCount - c.conditionalGets);
    }
}

// Every row's line also goes, time-stamped, to the log in the XDG state folder;
// a second run appends to it.
TEST_F(ScriptedSiteTest, RowLinesAreAppendedToTheLog)
{
    server.route("HEAD", "/Tarvo/zip/012_Intro.zip", ScriptedServer::ok("intro", "application/zip", httpDate(BaseInstant)));
    server.route("GET", "/Tarvo/zip/012_Intro.zip", ScriptedServer::ok("intro", "application/zip", httpDate(BaseInstant)));
    QTemporaryDir state;
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const Result first = mirror({"--site", base, "--to", save});
    const Result second = mirror({"--site", base, "--to", save});
    qputenv("XDG_STATE_HOME", saved);

    // Each run: its start line, its rows' lines as printed, its end line.
    const QStringList log = readLines(state.filePath("sorvane/mirror.log"));
    const auto runLines = [&](const Result& result) {
        return QStringList {"start sorvane-mirror " SORVANE_VERSION " site " + base + " folder " + save}
            + result.out.mid(0, result.out.size() - 1)
            + QStringList {"end exit " + QString::number(result.exitCode) + ": " + result.out.value(result.out.size() - 1).mid(9)};
    };
    const QStringList printed = runLines(first) + runLines(second);
    ASSERT_EQ(log.size(), printed.size()) << log.join('\n').toStdString();
    for (int i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(log[i].toStdString());
        EXPECT_TRUE(log[i].endsWith(" " + printed[i]));
        EXPECT_TRUE(QDateTime::fromString(log[i].section(' ', 0, 0), Qt::ISODate).isValid());
        EXPECT_TRUE(log[i].section(' ', 1, 1).startsWith("sorvane-mirror[")) << "no run tag";
    }
    // The two runs are told apart by their tags.
    EXPECT_NE(log.front().section(' ', 1, 1), log.back().section(' ', 1, 1));
    EXPECT_TRUE(printed.contains("fetched Tarvo\\zip\\012_Intro.zip 5"));
    EXPECT_TRUE(printed.contains("up-to-date Tarvo\\zip\\012_Intro.zip"));
}

// An https site may not send a download down to plain http: a failed archive
// is skipped, this one too, and the run goes on; with --stop-on-error it ends
// the run at the row, which gets its line, and the summary says where it stopped.
TEST_F(ScriptedSiteTest, RedirectFromHttpsToHttpIsRefused)
{
    TlsFront front(server.port(), TestCertificates::get().server());
    route("/Tarvo/zip/012_Intro.zip", ScriptedServer::status("302 Found", {{"Location", server.baseUrl() + "plain/012_Intro.zip"}}));
    server.route("*", "/plain/012_Intro.zip", ScriptedServer::ok("intro", "application/zip", httpDate(BaseInstant)));
    {
        const Result result = mirror({"--site", QString::fromStdString(front.baseUrl()), "--to", save}, {}, trustingTheTestCa());
        EXPECT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, SomeFailed);
        EXPECT_TRUE(result.out.contains("failed Tarvo\\zip\\012_Intro.zip: redirect from https to http refused: " + base
                                   + "plain/012_Intro.zip"))
            << result.out.join('\n').toStdString();
        EXPECT_FALSE(result.err.contains("the run stopped")) << result.err.toStdString();
        ASSERT_FALSE(result.out.isEmpty());
        EXPECT_TRUE(result.out.back().startsWith("summary: ")) << result.out.back().toStdString();
        EXPECT_FALSE(result.out.back().contains("stopped at")) << result.out.back().toStdString();
        // Every row after it was still asked for.
        for (const QString& entry : rows().mid(2))
            EXPECT_EQ(requestsFor("*", (u'/' + sitePath(entry)).toStdString()), 1) << entry.toStdString();
        for (const auto& req : server.requests())
            EXPECT_NE(req.target, "/plain/012_Intro.zip");
        EXPECT_FALSE(QFileInfo::exists(local("Tarvo/zip/012_Intro.zip")));
        server.clearRequests();
    }
    // Under --stop-on-error the row before it must not stop the run first.
    server.route("*", "/Tarvo/zip/Quellin.zip", ScriptedServer::ok("quellin", "application/zip", httpDate(BaseInstant)));
    const Result result = mirror({"--site", QString::fromStdString(front.baseUrl()), "--to", save, "--stop-on-error", "--jobs", "1"},
                            {}, trustingTheTestCa());
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, SomeFailed);
    EXPECT_TRUE((result.err + result.out.join('\n')).contains("redirect from https to http refused")) << result.err.toStdString();
    // Quellin.zip before it, every fixed entry after it.
    const QStringList want = {
        "fetched Tarvo/zip/Quellin.zip 7",
        "failed Tarvo\\zip\\012_Intro.zip: redirect from https to http refused: " + base + "plain/012_Intro.zip",
        QStringLiteral("summary: fetched 1 (7 bytes), up-to-date 0, failed 1, stopped at Tarvo\\zip\\012_Intro.zip, %1 not reached")
            .arg(rows().size() - 2)};
    EXPECT_EQ(result.out, want);
    EXPECT_TRUE(result.err.contains("sorvane-mirror: the run stopped at Tarvo\\zip\\012_Intro.zip: redirect from https to http refused: "))
        << result.err.toStdString();
    for (const auto& req : server.requests())
        EXPECT_NE(req.target, "/plain/012_Intro.zip");
    EXPECT_FALSE(QFileInfo::exists(local("Tarvo/zip/012_Intro.zip")));
    EXPECT_TRUE(partFilesBelow(save).isEmpty());
}

TEST_F(ScriptedSiteTest, UsageErrorsExitWithTwoAndAskNothing)
{
    const QString file = tmp.filePath("a-file");
    writeFile(file, "not a folder");
    const QString port = QString::number(server.port());
    struct Case {
        const char* name;
        QStringList args;
        const char* inMessage; // a piece of the message on standard error
    };
    const std::vector<Case> cases = {
        {"site not absolute", {"--site", "127.0.0.1:" + port + "/", "--to", save}, "127.0.0.1:" },
        {"site with ftp", {"--site", "ftp://127.0.0.1:" + port + "/", "--to", save}, "ftp://"},
        {"site without a trailing slash", {"--site", "http://127.0.0.1:" + port + "/sub", "--to", save}, "/sub"},
        {"site on port 0", {"--site", "http://127.0.0.1:0/", "--to", save}, "port 0: 'http://127.0.0.1:0/'"},
        {"https site on port 0", {"--site", "https://127.0.0.1:0/", "--to", save}, "port 0"},
        {"site without a value", {"--to", save, "--site"}, "--site"},
        {"unknown option", {"--site", base, "--to", save, "--bogus"}, "--bogus"},
        {"save folder below a file", {"--site", base, "--to", file + "/sub"}, "a-file"},
        {"save folder on a drive that does not exist here", {"--site", base, "--to", "D:\\000"}, "D:"},
        {"blank save folder", {"--site", base, "--to", "  "}, "save folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = mirror(c.args);
        EXPECT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, UsageError);
        EXPECT_TRUE(result.out.isEmpty()) << result.out.join('\n').toStdString();
        EXPECT_TRUE(result.err.startsWith("sorvane-mirror: ")) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(QString::fromUtf8(c.inMessage))) << result.err.toStdString();
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(QFileInfo::exists(save));
}

TEST_F(ScriptedSiteTest, HelpAndVersionOnStandardOutput)
{
    const Result help = mirror({"--help"});
    EXPECT_EQ(help.exitCode, AllDone);
    ASSERT_FALSE(help.out.isEmpty());
    EXPECT_TRUE(help.out[0].startsWith("Usage: sorvane-mirror ")) << help.out[0].toStdString();
    const QString usage = help.out.join('\n');
    for (const char* option :
         {"--site", "--to", "--jobs", "--tries", "--wait", "--head-first", "--dry-run", "--json", "--list", "--stop-on-error", "--quiet",
          "--help", "-V, --version", "  --  "})
        EXPECT_TRUE(usage.contains(option)) << option;
    // The default of the command, and how to keep the catalogue's order.
    EXPECT_TRUE(usage.contains("(default 128)")) << usage.toStdString();
    EXPECT_TRUE(usage.contains("--jobs 1 keeps the catalogue's\n                   order")) << usage.toStdString();
    // Every exit status a script may branch on, and what the lock is on.
    for (const char* status : {"  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  130 ", "143"})
        EXPECT_TRUE(usage.contains(status)) << status;
    EXPECT_TRUE(usage.contains("locks FOLDER itself")) << usage.toStdString();
    EXPECT_TRUE(help.err.isEmpty());

    const Result version = mirror({"--version"});
    EXPECT_EQ(version.exitCode, AllDone);
    ASSERT_EQ(version.out.size(), 1);
    EXPECT_TRUE(version.out[0].startsWith("sorvane-mirror ")) << version.out[0].toStdString();
    EXPECT_GT(version.out[0].size(), QStringLiteral("sorvane-mirror ").size());
    EXPECT_TRUE(version.err.isEmpty());
    EXPECT_EQ(server.requestCount(), 0u);
}

// What each way of ending tells a script: the exit status, and the lines that say why.
TEST_F(ScriptedSiteTest, ExitStatusTellsAScriptHowTheRunEnded)
{
    const RefusingPort refusing;
    const int rowCount = static_cast<int>(rows().size());
    std::optional<FolderLock> otherRun;
    const auto indexUrl = [](const QString& base, int page) {
        return base + SiteLayout::indexPages()[static_cast<std::size_t>(page)].path;
    };
    struct Case {
        const char* name;
        QStringList args; // "--to FOLDER --tries 1" follow
        std::function<void()> arrange; // after the index pages and every row are served
        int exitCode;
        QStringList inErr; // pieces of standard error; none: nothing there
        QStringList out;   // patterns each standard output line matches, in order
        std::function<void()> check = [] {};
    };
    const std::vector<Case> cases = {
        {"every archive done", {"--site", base}, [] {}, AllDone, {},
         {QStringLiteral("summary: fetched %1 \\(\\d+ bytes\\), up-to-date 0, failed 0").arg(rowCount)}},
        {"an archive failed",
         {"--site", base},
         [&] { route("/Tarvo/zip/Quellin.zip", ScriptedServer::status("500 Internal Server Error")); },
         SomeFailed,
         {},
         {"failed Tarvo/zip/Quellin\\.zip: .*500.*",
          QStringLiteral("summary: fetched %1 \\(\\d+ bytes\\), up-to-date 0, failed 1").arg(rowCount - 1)}},
        {"a catalogue page could not be read",
         {"--site", base},
         [&] { server.route("GET", "/Tarvo/vexori/vexoriIndex.htm", ScriptedServer::status("404 Not Found")); },
         SomeFailed,
         {"sorvane-mirror: the catalogue page " + indexUrl(base, 1) + " could not be read: ", "404"},
         // The page's own row (its lead archive) is not in the catalogue; every other row is done.
         {QStringLiteral("summary: fetched %1 \\(\\d+ bytes\\), up-to-date 0, failed 0").arg(rowCount - 1)}},
        // A 302 to a target that cannot be fetched: the archive is skipped like any failed one.
        {"the retry after a 302 failed: only its archive fails",
         {"--site", base},
         [&] {
             route("/Tarvo/zip/Quellin.zip",
                   ScriptedServer::status("302 Found", {{"Location", (refusing.baseUrl() + "Quellin.zip").toStdString()}}));
         },
         SomeFailed,
         {},
         {"failed Tarvo/zip/Quellin\\.zip: .+",
          QStringLiteral("summary: fetched %1 \\(\\d+ bytes\\), up-to-date 0, failed 1").arg(rowCount - 1)},
         [&] { EXPECT_EQ(requestsFor("*", "/Tarvo/zip/012_Intro.zip"), 1) << "the run did not go on"; }},
        // With --stop-on-error, the retry's error ends the run.
        {"the retry after a 302 failed under --stop-on-error: the run ends there",
         {"--site", base, "--stop-on-error", "--jobs", "1"},
         [&] {
             route("/Tarvo/zip/Quellin.zip",
                   ScriptedServer::status("302 Found", {{"Location", (refusing.baseUrl() + "Quellin.zip").toStdString()}}));
         },
         SomeFailed,
         {"sorvane-mirror: the run stopped at Tarvo/zip/Quellin.zip: "},
         {"failed Tarvo/zip/Quellin\\.zip: .+",
          QStringLiteral("summary: fetched 0 \\(0 bytes\\), up-to-date 0, failed 1, stopped at Tarvo/zip/Quellin\\.zip, "
                         "%1 not reached").arg(rowCount - 1)},
         [&] { EXPECT_EQ(requestsFor("*", "/Tarvo/zip/012_Intro.zip"), 0) << "a row after the end was asked for"; }},
        {"the site cannot be reached",
         {"--site", refusing.baseUrl()},
         [] {},
         Unreachable,
         {"sorvane-mirror: the site " + refusing.baseUrl() + " could not be reached",
          "the catalogue page " + indexUrl(refusing.baseUrl(), 0) + " could not be read: ",
          "the catalogue page " + indexUrl(refusing.baseUrl(), 1) + " could not be read: ",
          "the catalogue page " + indexUrl(refusing.baseUrl(), 2) + " could not be read: ",
          "the catalogue page " + indexUrl(refusing.baseUrl(), 3) + " could not be read: "},
         {},
         [&] { EXPECT_TRUE(filesBelow(save).isEmpty()) << filesBelow(save).join(", ").toStdString(); }},
        {"another run holds the save folder",
         {"--site", base},
         [&] {
             otherRun.emplace(save);
             ASSERT_TRUE(otherRun->held());
         },
         FolderInUse,
         {"sorvane-mirror: the save folder '" + save + "' is being mirrored by another run"},
         {},
         [&] { EXPECT_EQ(server.requestCount(), 0u) << "a run that may not go on asked the site"; }},
        {"a usage error", {"--site", base, "--jobs", "0"}, [] {}, UsageError, {"--jobs"}, {},
         [&] { EXPECT_EQ(server.requestCount(), 0u); }},
        {"--wait takes a number of seconds", {"--site", base, "--wait=soon"}, [] {}, UsageError, {"--wait=SECONDS", "'soon'"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        otherRun.reset();
        QDir(save).removeRecursively();
        server.clearRoutes();
        routeIndexPages();
        serveEveryRow();
        c.arrange();
        server.clearRequests();

        const Result result = mirror(c.args + QStringList {"--to", save, "--tries", "1"});
        EXPECT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        if (c.inErr.isEmpty()) {
            EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
        }
        for (const QString& piece : c.inErr)
            EXPECT_TRUE(result.err.contains(piece)) << piece.toStdString() << "\nnot in\n" << result.err.toStdString();
        // Standard output: the rows' lines, then the summary; the patterns match some of them in order.
        qsizetype at = 0;
        for (const QString& pattern : c.out) {
            const QRegularExpression line(QRegularExpression::anchoredPattern(pattern));
            while (at < result.out.size() && !line.match(result.out[at]).hasMatch())
                ++at;
            EXPECT_LT(at, result.out.size()) << pattern.toStdString() << "\nnot in order in\n" << result.out.join('\n').toStdString();
            ++at;
        }
        if (c.out.isEmpty()) {
            EXPECT_TRUE(result.out.isEmpty()) << result.out.join('\n').toStdString();
        } else {
            EXPECT_FALSE(result.out.isEmpty());
            EXPECT_TRUE(result.out.value(result.out.size() - 1).startsWith("summary: ")) << result.out.join('\n').toStdString();
        }
        c.check();
    }
}

// One run per save folder: a second run on it exits at once with 4, or with
// --wait runs once the first has ended, however that ended; --list takes no lock.
TEST_F(ScriptedSiteTest, ASecondRunOnTheSameFolderExitsWithFourOrWaitsForTheFirst)
{
    serveEveryRow();
    const std::string body = sorvane::test::filledBody('q', 300000);
    constexpr std::size_t StallAt = 100000;
    ScriptedServer::Answer quellin = ScriptedServer::ok(body, "application/zip", httpDate(BaseInstant));
    server.route("HEAD", "/Tarvo/zip/Quellin.zip", quellin);
    ScriptedServer::Answer stalled = quellin;
    stalled.stallAfter = StallAt;
    server.route("GET", "/Tarvo/zip/Quellin.zip", stalled);

    // The first run holds the folder while its first body hangs.
    QProcess first;
    first.setProgram(QStringLiteral(SORVANE_MIRROR_EXE));
    // One lane: while its body hangs it asks the site nothing more, so every request counted below is the second run's.
    first.setArguments({"--site", base, "--to", save, "--jobs", "1"});
    first.start();
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return bodyInFlight(first.processId(), save) >= static_cast<qint64>(StallAt); }))
        << "the first run's body never reached the stall";

    const QString link = tmp.filePath("link-to-mirror");
    ASSERT_TRUE(QFile::link(save, link));
    struct Case {
        const char* name;
        QString folder;
    };
    for (const Case& c : {Case {"the same folder", save}, Case {"with a trailing slash", save + "/"},
                          Case {"through a link", link}}) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.requestCount();
        const Result result = mirror({"--site", base, "--to", c.folder});
        EXPECT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, FolderInUse);
        EXPECT_TRUE(result.out.isEmpty()) << result.out.join('\n').toStdString();
        EXPECT_EQ(result.err, "sorvane-mirror: the save folder '" + c.folder + "' is being mirrored by another run\n");
        EXPECT_EQ(server.requestCount(), before) << "a run that may not go on asked the site";
    }

    const Result list = mirror({"--list", "--site", base, "--to", save});
    EXPECT_EQ(list.exitCode, AllDone) << list.err.toStdString();
    EXPECT_EQ(list.out, rows());

    // Waiting: the line that says so, then nothing until the lock is free.
    // A waiting run that is stopped just goes; one that waits on runs once
    // the first is killed outright (the kernel ends the lock with its process).
    const auto waitingLine = [](QProcess& p, QString& err) {
        return waitUntil([&] {
            p.waitForReadyRead(20);
            err += QString::fromUtf8(p.readAllStandardError());
            return err.contains("is being mirrored by another run; waiting for it to end");
        });
    };
    {
        SCOPED_TRACE("stopped while waiting");
        const std::size_t before = server.requestCount();
        QString err;
        const Result result = mirror({"--wait", "--site", base, "--to", save}, [&](QProcess& p) {
            EXPECT_TRUE(waitingLine(p, err)) << err.toStdString();
            ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        });
        EXPECT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, Terminated) << (err + result.err).toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << result.out.join('\n').toStdString();
        EXPECT_EQ(server.requestCount(), before);
    }
    QString err;
    const Result waited = mirror({"--wait", "--site", base, "--to", save}, [&](QProcess& p) {
        EXPECT_TRUE(waitingLine(p, err)) << err.toStdString();
        // A run that had not waited would now be stuck in the stalled body.
        server.route("GET", "/Tarvo/zip/Quellin.zip", quellin);
        first.kill();
        EXPECT_TRUE(first.waitForFinished(10000));
    });
    EXPECT_FALSE(waited.crashed);
    EXPECT_EQ(waited.exitCode, AllDone) << (err + waited.err).toStdString();
    EXPECT_TRUE(waited.out.contains("fetched Tarvo/zip/Quellin.zip 300000")) << waited.out.join('\n').toStdString();
    EXPECT_EQ(readAll(local("Tarvo/zip/Quellin.zip")), QByteArray::fromStdString(body));
    EXPECT_EQ(requestsFor("GET", "/Tarvo/zip/Quellin.zip"), 2) << "the first run's and the waiting run's";
}

// A site whose misc page names the first index page's archive again, as
// "Tarvo\zip\Quellin.zip": two rows of one archive, rows 0 and 4.
class TwoRowsOfOneArchiveTest : public ScriptedSiteTest {
protected:
    void SetUp() override
    {
        ScriptedSiteTest::SetUp();
        serveEveryRow();
        server.route("GET", "/Tarvo/olvaro/olvaroIndex.htm", ScriptedServer::ok("<a href=\"again.htm\">again</a>", "text/html"));
        server.route("GET", "/Tarvo/olvaro/again.htm", ScriptedServer::ok("<a href=\"../zip/Quellin.zip\">zip</a>", "text/html"));
        server.route("HEAD", "/Tarvo/zip/Quellin.zip", ScriptedServer::ok(body, "application/zip", httpDate(BaseInstant)));
    }

    const std::string body = sorvane::test::filledBody('q', 400000);
};

// Under --jobs the row that reaches the archive second waits for the first
// to end, then asks the server as usual: its conditional GET finds the copy
// current (a 200 of the same date and length, its body left unread).
TEST_F(TwoRowsOfOneArchiveTest, UnderJobsTheArchiveIsFetchedOnce)
{
    ScriptedServer::Answer slow = ScriptedServer::ok(body, "application/zip", httpDate(BaseInstant));
    slow.delayMsPerBlock = 20; // 25 blocks: every other row ends meanwhile
    server.route("GET", "/Tarvo/zip/Quellin.zip", slow);

    const Result result = mirror({"--site", base, "--to", save, "--jobs", "4"});
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, AllDone) << result.err.toStdString();
    EXPECT_EQ(requestsFor("HEAD", "/Tarvo/zip/Quellin.zip"), 0);
    std::vector<std::string> gets;
    for (const auto& request : server.requests()) {
        if (request.target == "/Tarvo/zip/Quellin.zip")
            gets.push_back(request.raw);
    }
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].find("If-Modified-Since"), std::string::npos) << gets[0];
    EXPECT_NE(gets[1].find("If-Modified-Since: " + httpDate(BaseInstant)), std::string::npos) << gets[1];
    EXPECT_EQ(rowLinesOf(result.out, "Quellin.zip"),
              (QStringList {"fetched Tarvo/zip/Quellin.zip 400000", "up-to-date Tarvo\\zip\\Quellin.zip"}));
    EXPECT_EQ(readAll(local("Tarvo/zip/Quellin.zip")), QByteArray::fromStdString(body));
    EXPECT_TRUE(partFilesBelow(save).isEmpty());
    ASSERT_FALSE(result.out.isEmpty());
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                    QStringLiteral("summary: fetched %1 \\(\\d+ bytes\\), up-to-date 1, failed 0").arg(rows().size())))
                    .match(result.out.back())
                    .hasMatch())
        << result.out.back().toStdString();
}

// A stop while one row waits for another's archive: the waiting row is let go
// and never asked for, and the run ends.
TEST_F(TwoRowsOfOneArchiveTest, AStopEndsTheRowWaitingForTheArchive)
{
    ScriptedServer::Answer stalled = ScriptedServer::ok(body, "application/zip", httpDate(BaseInstant));
    constexpr std::size_t StallAt = 100000;
    stalled.stallAfter = StallAt;
    server.route("GET", "/Tarvo/zip/Quellin.zip", stalled);
    // Every other row is done once its copy bears the server's date, the last
    // step of a row: a stop before that would cancel it too.
    const auto othersDone = [&] {
        for (const QString& entry : rows()) {
            struct stat info {};
            if (!entry.contains(QLatin1String("Quellin"))
                && (::stat(QFile::encodeName(local(sitePath(entry))).constData(), &info) != 0
                    || info.st_mtime != BaseInstant))
                return false;
        }
        return true;
    };

    const Result result = mirror({"--site", base, "--to", save, "--jobs", "4"}, [&](QProcess& p) {
        // The body hangs and every other row is done: the second Quellin row
        // has been reached and waits.
        EXPECT_TRUE(waitUntil([&] { return bodyInFlight(p.processId(), save) >= static_cast<qint64>(StallAt) && othersDone(); }));
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    });
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, Terminated) << result.err.toStdString();
    EXPECT_EQ(requestsFor("GET", "/Tarvo/zip/Quellin.zip"), 1);
    EXPECT_EQ(requestsFor("*", "/Tarvo/zip/Quellin.zip"), 1) << "the waiting row was asked for";
    EXPECT_EQ(rowLinesOf(result.out, "Quellin.zip"), QStringList {"stopped Tarvo/zip/Quellin.zip"});
    ASSERT_FALSE(result.out.isEmpty());
    EXPECT_TRUE(result.out.back().endsWith(", failed 0, stopped at Tarvo/zip/Quellin.zip, 2 not reached"))
        << result.out.back().toStdString();
    EXPECT_FALSE(QFileInfo::exists(local("Tarvo/zip/Quellin.zip")));
    EXPECT_TRUE(partFilesBelow(save).isEmpty());
}

// A failed retry after a 302 fails only its archive, with one lane or several:
// the run goes on to every other row (without --stop-on-error).
TEST_F(ScriptedSiteTest, FailedRetryAfterA302SkipsOnlyItsArchive)
{
    const RefusingPort refusing;
    for (const QString& jobs : {QStringLiteral("1"), QStringLiteral("3")}) {
        SCOPED_TRACE(jobs.toStdString());
        QDir(save).removeRecursively();
        server.clearRoutes();
        routeIndexPages();
        serveEveryRow();
        route("/Tarvo/zip/012_Intro.zip",
              ScriptedServer::status("302 Found", {{"Location", (refusing.baseUrl() + "012_Intro.zip").toStdString()}}));
        server.clearRequests();

        const Result result = mirror({"--site", base, "--to", save, "--jobs", jobs, "--tries", "1"});
        EXPECT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, SomeFailed) << result.err.toStdString();
        EXPECT_FALSE(result.err.contains("the run stopped")) << result.err.toStdString();
        EXPECT_EQ(rowLinesOf(result.out, "012_Intro.zip").size(), 1);
        ASSERT_FALSE(result.out.isEmpty());
        EXPECT_EQ(result.out.back(), QStringLiteral("summary: fetched %1 (%2 bytes), up-to-date 0, failed 1")
                                    .arg(rows().size() - 1)
                                    .arg(result.out.back().section('(', 1).section(' ', 0, 0)))
            << result.out.back().toStdString();
        // Every row was asked for.
        for (const QString& entry : rows())
            EXPECT_GE(requestsFor("*", (u'/' + sitePath(entry)).toStdString()), 1) << entry.toStdString();
        EXPECT_FALSE(QFileInfo::exists(local("Tarvo/zip/012_Intro.zip")));
    }
}

// Under --jobs, an error that ends the run (a failed retry after a 302 under
// --stop-on-error) ends it for every lane: the rows under way end, and no lane
// takes another.
// With --stop-on-error under lanes the failed row is the stop: the row in
// flight on the other lane is reported as stopped, not failed, and counted
// with the rows not reached; no row starts after the stop.
// Rows beyond eight do not open connections of their own over HTTP/1.1,
// however many --jobs asks for: the rows in flight are one a connection.
TEST_F(ScriptedSiteTest, OverHttp11AtMostEightConnectionsWhateverTheJobs)
{
    // Bodies that take a while, so that rows overlap.
    for (const QString& entry : rows()) {
        ScriptedServer::Answer answer = ScriptedServer::ok(sorvane::test::filledBody('r', 4 * 4096), "application/zip",
                                                           httpDate(BaseInstant));
        answer.blockSize = 4096;
        answer.delayMsPerBlock = 20;
        route((u'/' + sitePath(entry)).toStdString(), answer);
    }
    server.clearRequests();
    const Result result = mirror({"--site", base, "--to", save, "--jobs", "32", "--tries", "1"});
    EXPECT_EQ(result.exitCode, AllDone) << result.err.toStdString();
    std::set<int> connections;
    int archives = 0;
    for (const auto& request : server.requests()) {
        if (QString::fromStdString(request.target).endsWith(QLatin1String(".zip"))) {
            connections.insert(request.connection);
            ++archives;
        }
    }
    EXPECT_EQ(archives, rows().size());
    EXPECT_LE(connections.size(), 8u);
    EXPECT_GT(connections.size(), 1u); // and yet more than one at a time
}

TEST_F(ScriptedSiteTest, UnderJobsStopOnErrorNamesTheFailedRow)
{
    serveEveryRow();
    ScriptedServer::Answer stalled = ScriptedServer::ok(sorvane::test::filledBody('q', 300000), "application/zip", httpDate(BaseInstant));
    stalled.stallAfter = 100000;
    server.route("GET", "/Tarvo/zip/Quellin.zip", stalled);
    for (const char* method : {"HEAD", "GET"})
        server.route(method, "/Tarvo/zip/012_Intro.zip", ScriptedServer::status("404 Not Found"));
    const int notReached = static_cast<int>(rows().size()) - 1;
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "lines");
        QDir(save).removeRecursively();
        server.clearRequests();
        QStringList args = {"--site", base, "--to", save, "--jobs", "2", "--tries", "1", "--stop-on-error"};
        if (json)
            args << "--json";
        const Result result = mirror(args);
        EXPECT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, SomeFailed) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(QStringLiteral("sorvane-mirror: the run stopped at Tarvo\\zip\\012_Intro.zip, %1 not reached: "
                                                  "it failed and --stop-on-error was given")
                                       .arg(notReached)))
            << result.err.toStdString();
        if (json) {
            ASSERT_FALSE(result.out.isEmpty());
            const QJsonObject summary = QJsonDocument::fromJson(result.out.back().toUtf8()).object();
            EXPECT_EQ(summary.value("failed"), 1);
            EXPECT_EQ(summary.value("not_reached"), notReached);
            EXPECT_EQ(summary.value("stopped_at"), "Tarvo\\zip\\012_Intro.zip");
            QStringList results;
            for (const QString& line : result.out.mid(0, result.out.size() - 1))
                results << QJsonDocument::fromJson(line.toUtf8()).object().value("result").toString();
            results.sort();
            EXPECT_EQ(results, (QStringList {"failed", "stopped"}));
        } else {
            EXPECT_EQ(rowLinesOf(result.out, "Quellin.zip"), QStringList {"stopped Tarvo/zip/Quellin.zip"});
            EXPECT_EQ(rowLinesOf(result.out, "012_Intro.zip").size(), 1);
            EXPECT_TRUE(result.out.value(result.out.size() - 1)
                            .endsWith(QStringLiteral(", failed 1, stopped at Tarvo\\zip\\012_Intro.zip, %1 not reached").arg(notReached)))
                << result.out.join('\n').toStdString();
        }
        for (const QString& entry : rows().mid(2))
            EXPECT_EQ(requestsFor("*", "/" + sitePath(entry).toStdString()), 0) << entry.toStdString();
    }
}

TEST_F(ScriptedSiteTest, UnderJobsAnErrorThatEndsTheRunStopsEveryLane)
{
    const RefusingPort refusing;
    serveEveryRow();
    // One lane hangs in the first row's body, so the other lane takes the second row, whose 302 ends the run.
    ScriptedServer::Answer stalled = ScriptedServer::ok(sorvane::test::filledBody('q', 300000), "application/zip", httpDate(BaseInstant));
    constexpr std::size_t StallAt = 100000;
    stalled.stallAfter = StallAt;
    server.route("GET", "/Tarvo/zip/Quellin.zip", stalled);
    route("/Tarvo/zip/012_Intro.zip",
          ScriptedServer::status("302 Found", {{"Location", (refusing.baseUrl() + "012_Intro.zip").toStdString()}}));

    const Result result = mirror({"--site", base, "--to", save, "--jobs", "2", "--tries", "1", "--stop-on-error"}, [&](QProcess& p) {
        QString out;
        EXPECT_TRUE(waitUntil([&] {
            p.waitForReadyRead(20);
            out += QString::fromUtf8(p.readAllStandardOutput());
            return out.contains("failed Tarvo\\zip\\012_Intro.zip: ")
                && bodyInFlight(p.processId(), save) >= static_cast<qint64>(StallAt);
        })) << out.toStdString();
        // The hanging body ends; its lane finds the run over.
        server.closeConnections();
    });
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, SomeFailed) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("the run stopped at Tarvo\\zip\\012_Intro.zip: ")) << result.err.toStdString();
    EXPECT_EQ(rowLinesOf(result.out, "Quellin.zip").size(), 1) << "the row under way comes to its end";
    EXPECT_TRUE(result.out.value(result.out.size() - 1)
                    .endsWith(QStringLiteral(", failed 2, stopped at Tarvo\\zip\\012_Intro.zip, %1 not reached")
                                  .arg(rows().size() - 2)))
        << result.out.join('\n').toStdString();
    for (const QString& entry : rows().mid(2))
        EXPECT_EQ(requestsFor("*", (u'/' + sitePath(entry)).toStdString()), 0) << entry.toStdString();
}

} // namespace

// The server goes away during a run: the row under way spends its tries, every
// later row gets one try and no wait, each is reported, and the command says
// that the site could not be reached. A List against a site that is not there
// spends its tries on the first page only.
TEST(VanishingSiteTest, ASiteThatGoesAwayIsNoticedOnce)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    auto server = std::make_unique<ScriptedServer>();
    const QString base = QString::fromStdString(server->baseUrl());
    for (const auto& page : SiteLayout::indexPages())
        server->route("GET", (QLatin1Char('/') + page.path).toStdString(),
                      ScriptedServer::ok("<html><body></body></html>", "text/html"));
    ScriptedServer::Answer held;
    held.hold = true; // the first archive's request is never answered: the server goes away under it
    const QStringList rows = SiteLayout::fixedEntries();
    for (const QString& entry : rows)
        server->route("*", "/" + sitePath(entry).toStdString(), held);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Long enough that the server has gone (its last connection closed, its
    // port no longer listening) before the first row's second try.
    environment.insert("SORVANE_RETRY_WAIT_MS", "500");

    const Result result = mirror({"--site", base, "--to", tmp.filePath("mirror"), "--jobs", "1"}, [&](QProcess&) {
        // The first held row is under way (the rows before it are answered 404 at once).
        const std::string held = "/" + sitePath(rows.first()).toStdString();
        EXPECT_TRUE(waitUntil([&] {
            const auto all = server->requests();
            return std::any_of(all.begin(), all.end(), [&](const ScriptedServer::Request& q) { return q.target == held; });
        }));
        server.reset();
    }, environment);

    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, SomeFailed) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("sorvane-mirror: the site " + base + " could not be reached")) << result.err.toStdString();
    for (const QString& entry : rows)
        EXPECT_EQ(rowLinesOf(result.out, entry).size(), 1) << entry.toStdString();
    // Only the first row was tried again (twice, for three tries in all).
    EXPECT_EQ(result.err.count(QRegularExpression("^retry ", QRegularExpression::MultilineOption)), 2) << result.err.toStdString();
    EXPECT_EQ(result.out.filter("the host could not be reached before").size(), rows.size() - 1) << result.out.join('\n').toStdString();

    const RefusingPort refusing;
    const Result list = mirror({"--site", refusing.baseUrl(), "--list"}, {}, environment);
    EXPECT_EQ(list.exitCode, Unreachable);
    EXPECT_EQ(list.err.count("gave up after 3 tries"), 1) << list.err.toStdString();
    EXPECT_EQ(list.err.count("the host could not be reached before"),
              static_cast<qsizetype>(SiteLayout::indexPages().size() - 1)) << list.err.toStdString();
}

// Through a server that drops kept connections, answers 503 now and then and
// resets archive bodies part way, a mirror still finishes whole: every archive
// byte for byte, exit status 0, in catalogue order and with four lanes.
TEST(TroubledSiteTest, MirrorFinishesWholeThroughNetworkTrouble)
{
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        SampleSiteServer sample;
        ASSERT_NO_FATAL_FAILURE(sample.startWithTrouble(tmp.path(), 20 + jobs));
        const QString save = tmp.filePath("mirror");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("SORVANE_RETRY_WAIT_MS", "5");
        const Result result = mirror({"--site", sample.baseUrl, "--to", save, "--tries", "12", "--jobs",
                                 QString::number(jobs)},
                                {}, environment);
        EXPECT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, AllDone) << result.err.toStdString();
        for (const auto& [sitePath, file] : sample.files) {
            SCOPED_TRACE(sitePath.toStdString());
            EXPECT_TRUE(readAll(save + "/" + sitePath) == readAll(sample.site + "/" + file));
        }
        EXPECT_TRUE(partFilesBelow(save).isEmpty());
        // The trouble did happen: busy answers, and tries in the error stream.
        EXPECT_TRUE(readLines(sample.requestLog).filter(QRegularExpression(" 503$")).size() > 0);
        EXPECT_TRUE(result.err.contains("retry ")) << result.err.toStdString();
    }
}

namespace {

// A link on the site whose name holds a line feed, a carriage return and
// terminal commands: what the command prints and logs keeps each of its
// lines whole and sends the terminal nothing, and no file takes the name.
TEST_F(ScriptedSiteTest, ControlCharactersFromLinksAreEscapedEverywhere)
{
    const std::string forged = "013&#10;fetched Tarvo\\zip\\FORGED.zip 999&#13;&#27;]0;owned&#7;&#27;[2J%2e%1";
    for (const auto& page : SiteLayout::indexPages()) {
        if (page.kind != sorvane::PageKind::SectionIndex || !page.path.contains("prelna"))
            continue;
        const std::string links = "<a href=\"012_Intro.htm\">intro</a><a href=\"" + forged + ".htm\">x</a>";
        server.route("GET", (QLatin1Char('/') + page.path).toStdString(),
                     ScriptedServer::ok("<html><body>" + links + "</body></html>", "text/html"));
    }
    serveEveryRow();
    QTemporaryDir state;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", state.path());
    const Result result = mirror({"--site", base, "--to", save}, {}, env);
    const Result listed = mirror({"--list", "--site", base, "--to", save}, {}, env);
    const QStringList log = readLines(state.filePath("sorvane/mirror.log"));

    const QRegularExpression control(QStringLiteral("[\\x00-\\x08\\x0b-\\x1f\\x7f-\\x9f]"));
    const QString escapedEntry = "Tarvo\\zip\\013\\x0afetched Tarvo\\zip\\FORGED.zip 999\\x0d\\x1b]0;owned\\x07\\x1b[2J%2e%1.zip";
    EXPECT_TRUE(result.out.contains("failed " + escapedEntry + ": the entry holds a control character"))
        << result.out.join('\n').toStdString();
    EXPECT_TRUE(listed.out.contains(escapedEntry)) << listed.out.join('\n').toStdString();
    struct Stream {
        const char* name;
        QStringList lines;
    };
    const std::vector<Stream> streams = {
        {"standard output", result.out}, {"standard error", result.err.split('\n')}, {"the log", log}, {"--list", listed.out}};
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.name);
        for (const QString& line : s.lines) {
            EXPECT_FALSE(line.contains(control)) << line.toStdString();
            EXPECT_FALSE(line.section(' ', s.lines == log ? 1 : 0).startsWith("fetched Tarvo\\zip\\FORGED")) << line.toStdString();
        }
    }
    EXPECT_TRUE(log.size() >= rows().size()) << log.join('\n').toStdString();
    EXPECT_EQ(result.exitCode, SomeFailed);
    for (const auto& req : server.requests())
        EXPECT_EQ(req.target.find("FORGED"), std::string::npos) << req.target;
    EXPECT_EQ(QDir(local("Tarvo/zip")).entryList({"*FORGED*"}, QDir::AllEntries | QDir::Hidden | QDir::System),
              QStringList {});
}

// A run killed outright leaves its named part file (SORVANE_PART_FILES=named,
// or one killed inside the commit of a body that replaces a copy, left here
// by hand as it would be); the next run, one lane or several, removes them.
TEST_F(ScriptedSiteTest, ARunAfterAKilledRunLeavesNoPartFile)
{
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        ASSERT_TRUE(QDir(save).removeRecursively());
        server.clearRoutes();
        routeIndexPages();
        serveEveryRow();
        const std::string body(300000, 'q');
        constexpr std::size_t StallAt = 100000;
        ScriptedServer::Answer answer = ScriptedServer::ok(body, "application/zip", httpDate(BaseInstant));
        server.route("HEAD", "/Tarvo/zip/Quellin.zip", answer);
        answer.stallAfter = StallAt;
        server.route("GET", "/Tarvo/zip/Quellin.zip", answer);
        QProcessEnvironment named = QProcessEnvironment::systemEnvironment();
        named.insert("SORVANE_PART_FILES", "named");
        bool stalled = false;
        const Result killed = mirror({"--site", base, "--to", save, "--jobs", "1"}, [&](QProcess& p) {
            stalled = waitUntil([&] { return bodyInFlight(p.processId(), save) >= static_cast<qint64>(StallAt); });
            ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        }, named);
        EXPECT_TRUE(stalled) << "the body never reached the stall";
        EXPECT_TRUE(killed.crashed);
        ASSERT_EQ(partFilesBelow(save).size(), 1) << "the killed run left its part file";
        // Killed between the part file's names in the commit: the whole body, named, beside the copy.
        writeFile(local("Tarvo/kitpack/.sorvane-k1lled00.part"), "a whole body");

        server.route("GET", "/Tarvo/zip/Quellin.zip", ScriptedServer::ok(body, "application/zip", httpDate(BaseInstant)));
        for (const char* partFiles : {"named", "unnamed"}) {
            SCOPED_TRACE(partFiles);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("SORVANE_PART_FILES", partFiles);
            const Result rerun = mirror({"--site", base, "--to", save, "--jobs", jobs}, {}, env);
            EXPECT_EQ(rerun.exitCode, AllDone) << rerun.err.toStdString();
            EXPECT_TRUE(partFilesBelow(save).isEmpty()) << partFilesBelow(save).join(' ').toStdString();
            EXPECT_EQ(readAll(local("Tarvo/zip/Quellin.zip")), QByteArray::fromStdString(body));
        }
    }
}

} // namespace

namespace {

// sorvane-mirror on a pseudo-terminal of the given width, standard output and
// error both on it, as in a terminal window.
class PtyMirror {
public:
    PtyMirror(const QStringList& args, int columns, const char* term)
    {
        // Everything the child needs is made before the fork: after it, only exec.
        std::vector<std::string> argv = {SORVANE_MIRROR_EXE};
        for (const QString& a : args)
            argv.push_back(a.toStdString());
        std::vector<std::string> envp;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "TERM=", 5) != 0 && std::strncmp(*e, "COLUMNS=", 8) != 0)
                envp.emplace_back(*e);
        }
        envp.push_back(std::string("TERM=") + term);
        std::vector<char*> argvPointers, envPointers;
        for (std::string& a : argv)
            argvPointers.push_back(a.data());
        argvPointers.push_back(nullptr);
        for (std::string& e : envp)
            envPointers.push_back(e.data());
        envPointers.push_back(nullptr);
        winsize size {};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        int master = -1;
        pid_ = ::forkpty(&master, nullptr, nullptr, &size);
        if (pid_ == 0) {
            ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
            ::_exit(127);
        }
        master_ = UniqueFd(master);
        EXPECT_GT(pid_, 0) << "forkpty failed";
    }
    ~PtyMirror()
    {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }

    // The terminal is resized, as a window is: the kernel tells the program by SIGWINCH.
    void resize(int columns)
    {
        winsize size {};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        EXPECT_EQ(::ioctl(master_.get(), TIOCSWINSZ, &size), 0);
    }

    // Reads until ready() holds for what came so far.
    bool waitFor(const std::function<bool(const QByteArray&)>& ready)
    {
        return waitUntil([&] {
            pump(20);
            return ready(output_);
        });
    }

    // Reads to the end of the output; the exit status.
    int finish()
    {
        while (pump(1000)) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Everything the terminal got, its line ends as the program wrote them.
    QByteArray output() const { return QByteArray(output_).replace("\r\n", "\n"); }
    const QByteArray& raw() const { return output_; }
    qsizetype received() const { return output_.size(); }
    pid_t pid() const { return pid_; }

private:
    // False once the program has closed the terminal.
    bool pump(int timeoutMs)
    {
        pollfd p {master_.get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return true;
        char buffer[4096];
        const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
        if (n <= 0)
            return false; // EIO: every end of the terminal's other side is closed
        output_.append(buffer, n);
        return true;
    }

    pid_t pid_ = -1;
    UniqueFd master_;
    QByteArray output_;
    bool ended_ = false;
};

// What a terminal shows of the live line: each drawing of it, "\r" LINE "ESC [K",
// and the other text (row lines and messages) besides; of the raw output from
// the first drawing at or after byte from, up to byte until.
struct Screen {
    QStringList liveLines;
    QStringList otherLines;
};

Screen readScreen(const QByteArray& raw, qsizetype from = 0, qsizetype until = -1)
{
    Screen screen;
    const QByteArray clear = "\x1b[K";
    if (from > 0)
        from = raw.indexOf('\r', from); // not the tail of a drawing begun before
    if (from < 0)
        return screen;
    const QByteArray output = raw.mid(from, until < 0 ? -1 : until - from).replace("\r\n", "\n");
    QByteArray other;
    for (const QByteArray& piece : output.split('\r')) {
        const qsizetype at = piece.indexOf(clear);
        if (at >= 0) {
            if (at > 0)
                screen.liveLines << QString::fromUtf8(piece.left(at));
            other += piece.mid(at + clear.size());
        } else {
            other += piece;
        }
    }
    screen.otherLines = QString::fromUtf8(other).split('\n', Qt::SkipEmptyParts);
    return screen;
}

// Two archives whose bodies stop part way and stay open, so that both rows
// are in flight at once until the server lets them go.
class StalledBodiesTest : public ScriptedSiteTest {
protected:
    void SetUp() override
    {
        ScriptedSiteTest::SetUp();
        serveEveryRow();
        stall("/Tarvo/zip/Quellin.zip", 300000, 100000);
        stall("/Tarvo/zip/imgkit.zip", 50000, 20000);
    }

    void stall(const std::string& target, std::size_t size, std::size_t at)
    {
        ScriptedServer::Answer answer = ScriptedServer::ok(sorvane::test::filledBody('q', size), "application/zip", httpDate(BaseInstant));
        server.route("HEAD", target, answer);
        answer.stallAfter = at;
        server.route("GET", target, answer);
    }
};

// The live line under a real pseudo-terminal: each lane's bytes with its own
// row and size, one line that fits the width, following the terminal as it is
// resized, and never a line of its own in the scrollback.
TEST_F(StalledBodiesTest, TheLiveLineFitsThePseudoTerminalAndFollowsItsSize)
{
    PtyMirror pty({"--site", base, "--to", save, "--tries", "1"}, 200, "xterm-256color");
    const auto lastLive = [](const QByteArray& raw, qsizetype from = 0) {
        const QStringList live = readScreen(raw, from).liveLines;
        return live.isEmpty() ? QString() : live.back();
    };
    // Both bodies at their stall: each row shows its own bytes of its own size.
    EXPECT_TRUE(pty.waitFor([&](const QByteArray& out) {
        const QString line = lastLive(out);
        return line.contains("| Quellin.zip 97.7 KiB/293.0 KiB") && line.contains("| imgkit.zip 19.5 KiB/48.8 KiB");
    })) << pty.output().toStdString();
    const QString wide = lastLive(pty.raw());
    EXPECT_TRUE(QRegularExpression("^\\[\\d+/\\d+\\] 11[78]\\.\\d KiB [\\d.]+ (B|KiB)/s( ETA \\d+:\\d\\d)? \\| ").match(wide).hasMatch()) << wide.toStdString();

    // Narrower: 60, then 45 columns; each width is taken up from the next drawing on.
    struct Step {
        int columns;
        qsizetype from = 0;      // where the output stood when the terminal was resized
        qsizetype followed = -1; // the first drawing that fits it
    };
    std::vector<Step> steps = {{60}, {45}};
    for (Step& step : steps) {
        step.from = pty.received();
        pty.resize(step.columns);
        EXPECT_TRUE(pty.waitFor([&](const QByteArray& out) {
            const QString line = lastLive(out, step.from);
            return !line.isEmpty() && line.size() < step.columns;
        })) << step.columns;
    }
    server.closeConnections();
    EXPECT_EQ(pty.finish(), SomeFailed);

    const QByteArray out = pty.output();
    const QByteArray raw = pty.raw();
    const Screen all = readScreen(raw);
    ASSERT_FALSE(all.liveLines.isEmpty());
    for (const QString& line : all.liveLines)
        EXPECT_LT(line.size(), 200) << line.toStdString();
    // From the first drawing that fits a width on, every drawing fits it (one column left free).
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].columns);
        const qsizetype until = i + 1 < steps.size() ? steps[i + 1].from : -1;
        const QStringList live = readScreen(raw, steps[i].from, until).liveLines;
        const auto first = std::find_if(live.begin(), live.end(), [&](const QString& l) { return l.size() < steps[i].columns; });
        ASSERT_NE(first, live.end());
        for (auto it = first; it != live.end(); ++it)
            EXPECT_LT(it->size(), steps[i].columns) << it->toStdString();
    }
    // Everything else is whole lines: the rows, the summary, no progress of its own.
    for (const QString& line : all.otherLines) {
        EXPECT_TRUE(QRegularExpression("^(fetched|up-to-date|failed|summary:) ").match(line).hasMatch())
            << line.toStdString();
    }
    EXPECT_EQ(all.otherLines.filter(QRegularExpression("^failed Tarvo/zip/(Quellin|imgkit)\\.zip: ")).size(), 2)
        << out.toStdString();
}

// No escape sequence where the terminal cannot take one (TERM=dumb: the line is
// drawn with carriage returns and spaces, within the width) or where there is
// no terminal (a pipe: no live line at all).
TEST_F(StalledBodiesTest, NoEscapeSequencesForADumbTerminalOrAPipe)
{
    {
        SCOPED_TRACE("TERM=dumb");
        PtyMirror pty({"--site", base, "--to", save, "--tries", "1"}, 60, "dumb");
        // A drawing with a row in flight, however much of its name fits, with its
        // bytes and size or, where the count of the rows beside it takes the room, how far it is.
        const QRegularExpression drawn("\r\\[\\d+/\\d+\\][^\r\n]* \\| [^\r\n]*(KiB/|\\d%)");
        EXPECT_TRUE(pty.waitFor([&](const QByteArray& out) { return drawn.match(QString::fromUtf8(out)).hasMatch(); }))
            << pty.output().toStdString();
        server.closeConnections();
        EXPECT_EQ(pty.finish(), SomeFailed);
        const QByteArray out = pty.output();
        EXPECT_FALSE(out.contains('\x1b')) << out.toStdString();
        for (const QByteArray& line : out.split('\n')) {
            for (const QByteArray& drawn : line.split('\r')) {
                if (drawn.startsWith('[') || drawn.trimmed().isEmpty()) {
                    EXPECT_LT(drawn.size(), 60) << drawn.toStdString();
                }
            }
        }
        EXPECT_TRUE(out.contains("\nsummary: ") || out.startsWith("summary: ")) << out.toStdString();
    }
    {
        SCOPED_TRACE("a pipe");
        QDir(save).removeRecursively();
        const Result result = mirror({"--site", base, "--to", save, "--tries", "1"}, [&](QProcess& p) {
            EXPECT_TRUE(waitUntil([&] { return bodyInFlight(p.processId(), save) >= 100000; }));
            // Long enough for a terminal's line to have been drawn a few times.
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            server.closeConnections();
        });
        EXPECT_EQ(result.exitCode, SomeFailed) << result.err.toStdString();
        const QString all = result.out.join('\n') + result.err;
        EXPECT_FALSE(all.contains(QChar(0x1b)) || all.contains('\r')) << all.toStdString();
        EXPECT_FALSE(result.err.contains("KiB")) << result.err.toStdString();
    }
}

// --json: one object per row and one for the summary, every line parsed as JSON.
TEST_F(ScriptedSiteTest, JsonPrintsOneObjectPerRowAndTheSummary)
{
    serveEveryRow();
    route("/Tarvo/zip/Quellin.zip", ScriptedServer::status("500 Internal Server Error"));
    const Result result = mirror({"--json", "--site", base, "--to", save, "--tries", "1"});
    EXPECT_EQ(result.exitCode, SomeFailed) << result.err.toStdString();
    std::vector<QJsonObject> objects;
    for (const QString& line : result.out) {
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        ASSERT_TRUE(document.isObject()) << line.toStdString();
        objects.push_back(document.object());
    }
    ASSERT_EQ(objects.size(), static_cast<std::size_t>(rows().size() + 1));
    QStringList entries;
    for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
        const QJsonObject& row = objects[i];
        const QString entry = row.value("entry").toString();
        SCOPED_TRACE(entry.toStdString());
        entries << entry;
        EXPECT_EQ(row.value("type"), "row");
        if (entry == "Tarvo/zip/Quellin.zip") {
            EXPECT_EQ(row.value("result"), "failed");
            EXPECT_TRUE(row.value("reason").toString().contains("500"));
            EXPECT_EQ(row.value("url"), base + "Tarvo/zip/Quellin.zip");
            EXPECT_TRUE(row.value("server_date").isNull());
            continue;
        }
        const QString target = "/" + sitePath(entry);
        EXPECT_EQ(row.value("result"), "fetched");
        EXPECT_EQ(row.value("url"), base + target.mid(1));
        EXPECT_EQ(row.value("path"), save + target);
        EXPECT_EQ(row.value("bytes").toInteger(), QString("archive " + target).size());
        EXPECT_EQ(QDateTime::fromString(row.value("server_date").toString(), Qt::ISODate).toSecsSinceEpoch(),
                  static_cast<qint64>(BaseInstant));
        EXPECT_TRUE(row.value("reason").isNull());
        EXPECT_EQ(readAll(save + target), "archive " + target.toUtf8());
    }
    QStringList sortedEntries = entries, sortedRows = rows();
    sortedEntries.sort();
    sortedRows.sort();
    EXPECT_EQ(sortedEntries, sortedRows);
    const QJsonObject& summary = objects.back();
    EXPECT_EQ(summary.value("type"), "summary");
    EXPECT_EQ(summary.value("fetched"), rows().size() - 1);
    EXPECT_EQ(summary.value("up_to_date"), 0);
    EXPECT_EQ(summary.value("failed"), 1);
    EXPECT_EQ(summary.value("total"), rows().size());
    EXPECT_EQ(summary.value("not_reached"), 0);
    EXPECT_TRUE(summary.value("stopped_at").isNull());

    // The catalogue too: one object per entry.
    const Result listed = mirror({"--list", "--json", "--site", base});
    EXPECT_EQ(listed.exitCode, AllDone);
    ASSERT_EQ(listed.out.size(), rows().size());
    for (int i = 0; i < rows().size(); ++i) {
        const QJsonObject entry = QJsonDocument::fromJson(listed.out[i].toUtf8()).object();
        EXPECT_EQ(entry.value("entry"), rows()[i]);
        EXPECT_EQ(entry.value("url"), base + rows()[i]);
    }
}

// -V and --: what a reader of other commands expects.
TEST_F(ScriptedSiteTest, ShortVersionAndTheEndOfTheOptions)
{
    const Result shortVersion = mirror({"-V"});
    const Result longVersion = mirror({"--version"});
    EXPECT_EQ(shortVersion.exitCode, AllDone);
    EXPECT_EQ(shortVersion.out, longVersion.out);
    ASSERT_EQ(shortVersion.out.size(), 1);
    EXPECT_TRUE(shortVersion.out[0].startsWith("sorvane-mirror ")) << shortVersion.out[0].toStdString();

    // "--" ends the options; the command takes nothing after them, not even an option's look-alike.
    const Result ended = mirror({"--list", "--site", base, "--"});
    EXPECT_EQ(ended.exitCode, AllDone) << ended.err.toStdString();
    EXPECT_EQ(ended.out, rows());
    const std::size_t before = server.requestCount();
    struct Case {
        const char* name;
        QStringList args;
        const char* named;
    };
    for (const Case& c : {Case {"an option after --", {"--list", "--", "--help"}, "'--help'"},
                          Case {"a word after --", {"--list", "--site", base, "--", "extra"}, "'extra'"},
                          Case {"a word without --", {"--list", "--site", base, "extra"}, "'extra'"}}) {
        SCOPED_TRACE(c.name);
        const Result result = mirror(c.args);
        EXPECT_EQ(result.exitCode, UsageError);
        EXPECT_TRUE(result.out.isEmpty()) << result.out.join('\n').toStdString();
        EXPECT_TRUE(result.err.startsWith("sorvane-mirror: unexpected argument ")) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(c.named)) << result.err.toStdString();
    }
    EXPECT_EQ(server.requestCount(), before);
}

// Every file and folder below root with what shows a change.
std::map<QString, FileState> treeOf(const QString& root)
{
    std::map<QString, FileState> tree;
    for (QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        tree[path] = stateOf(path);
    }
    return tree;
}

// --dry-run: what a run would fetch, found with HEADs only; nothing is written,
// not even the save folder, its lock or the log.
TEST_F(SampleSiteTest, DryRunAsksWithHeadsOnlyAndWritesNothing)
{
    QTemporaryDir state;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", state.path());
    const auto onlyHeads = [&](const QStringList& requests) {
        for (const QString& r : requests) {
            if (r.startsWith("GET "))
                EXPECT_TRUE(r.section(' ', 1, 1).endsWith(".htm", Qt::CaseInsensitive)) << r.toStdString();
            else
                EXPECT_TRUE(r.startsWith("HEAD ")) << r.toStdString();
        }
    };

    // Nothing mirrored yet: every archive would be fetched, with the size the
    // server gave, once: a second listing of one (another spelling of its
    // entry) finds the copy the first has fetched, as in the run.
    const Result fresh = mirror({"--dry-run", "--site", baseUrl, "--to", save}, {}, env);
    EXPECT_EQ(fresh.exitCode, AllDone) << fresh.err.toStdString();
    ASSERT_EQ(fresh.out.size(), catalogue.size() + 1);
    QSet<QString> listed;
    int firstListings = 0;
    for (int i = 0; i < catalogue.size(); ++i) {
        const QString path = sitePath(catalogue[i]);
        ASSERT_TRUE(files.count(path)) << path.toStdString();
        const QString key = QDir::cleanPath(path);
        if (listed.contains(key)) {
            EXPECT_EQ(fresh.out[i], "up-to-date " + catalogue[i]);
            continue;
        }
        listed.insert(key);
        ++firstListings;
        EXPECT_EQ(fresh.out[i], QStringLiteral("would fetch %1 %2").arg(catalogue[i]).arg(QFileInfo(site + "/" + files[path]).size()));
    }
    EXPECT_LT(firstListings, catalogue.size()) << "the sample site lists an archive twice";
    const QString predicted = QStringLiteral("summary: would fetch %1 (").arg(firstListings);
    EXPECT_TRUE(fresh.out.back().startsWith(predicted)) << fresh.out.back().toStdString();
    EXPECT_FALSE(QFileInfo::exists(save)) << "the dry run made the save folder";
    onlyHeads(requestsSinceLast(static_cast<int>(catalogue.size())));

    // The run does what the dry run said: the same counts.
    const Result mirrored = mirror({"--site", baseUrl, "--to", save}, {}, env);
    ASSERT_EQ(mirrored.exitCode, AllDone) << mirrored.err.toStdString();
    ASSERT_FALSE(mirrored.out.isEmpty());
    EXPECT_EQ(mirrored.out.back().section(" (", 0, 0), predicted.section(" (", 0, 0).replace("would fetch", "fetched"));
    EXPECT_EQ(mirrored.out.back().section("), ", 1), fresh.out.back().section("), ", 1));

    // Mirrored, then one copy made older and one removed: those two would be fetched.
    requestsSinceLast(static_cast<int>(catalogue.size()));
    const QString older = "Tarvo/kitpack/GridKit.zip";
    const QString removed = sitePath(catalogue.front());
    ASSERT_TRUE(files.count(older));
    ASSERT_NE(older, removed);
    setMTime(save + "/" + older, BaseInstant - 86400 * 3650);
    ASSERT_TRUE(QFile::remove(save + "/" + removed));
    const auto stateBefore = treeOf(state.path());
    const auto before = treeOf(save);

    const Result dry = mirror({"-n", "--json", "--site", baseUrl, "--to", save}, {}, env);
    EXPECT_EQ(dry.exitCode, AllDone) << dry.err.toStdString();
    ASSERT_EQ(dry.out.size(), catalogue.size() + 1);
    int wouldFetch = 0;
    for (int i = 0; i < catalogue.size(); ++i) {
        const QJsonObject row = QJsonDocument::fromJson(dry.out[i].toUtf8()).object();
        const QString path = sitePath(row.value("entry").toString());
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(row.value("entry"), catalogue[i]);
        const bool stale = path == older || path == removed;
        EXPECT_EQ(row.value("result"), stale ? "would-fetch" : "up-to-date");
        if (stale) {
            EXPECT_EQ(row.value("bytes").toInteger(), QFileInfo(site + "/" + files[path]).size());
        }
        wouldFetch += stale;
    }
    const QJsonObject summary = QJsonDocument::fromJson(dry.out.back().toUtf8()).object();
    EXPECT_EQ(summary.value("would_fetch"), wouldFetch);
    EXPECT_EQ(summary.value("up_to_date"), catalogue.size() - wouldFetch);
    EXPECT_TRUE(treeOf(save) == before) << "the dry run touched the save folder";
    EXPECT_TRUE(treeOf(state.path()) == stateBefore) << "the dry run wrote the log";
    onlyHeads(requestsSinceLast(static_cast<int>(catalogue.size())));
}

// A dry run says of each row, in the catalogue's order whatever --jobs says,
// what a run would do: a failed HEAD fails, a current copy is up to date, and
// a server that refused HEAD is asked no more (a run's conditional GET would
// decide); it never sends a GET for an archive and leaves the folder as it was.
TEST_F(ScriptedSiteTest, DryRunSaysWhatARunWouldDoWithEachRow)
{
    serveEveryRow();
    server.route("HEAD", "/Tarvo/zip/Quellin.zip", ScriptedServer::status("500 Internal Server Error"));
    server.route("HEAD", "/Tarvo/zip/imgkit.zip", ScriptedServer::status("501 Not Implemented"));
    const QString intro = local("Tarvo/zip/012_Intro.zip");
    writeFile(intro, "archive /Tarvo/zip/012_Intro.zip");
    setMTime(intro, BaseInstant);
    const auto before = treeOf(save);

    const Result result = mirror({"--dry-run", "--jobs", "4", "--site", base, "--to", save, "--tries", "1"});
    EXPECT_EQ(result.exitCode, SomeFailed) << result.err.toStdString();
    const QStringList all = rows();
    ASSERT_EQ(result.out.size(), all.size() + 1) << result.out.join('\n').toStdString();
    EXPECT_TRUE(result.out[0].startsWith("failed Tarvo/zip/Quellin.zip: ") && result.out[0].contains("500")) << result.out[0].toStdString();
    EXPECT_EQ(result.out[1], "up-to-date Tarvo\\zip\\012_Intro.zip");
    for (int i = 2; i < all.size(); ++i)
        EXPECT_EQ(result.out[i], "would fetch " + all[i] + " (the server takes no HEAD: a conditional GET would decide)");
    EXPECT_EQ(result.out.back(), QStringLiteral("summary: would fetch %1 (0 bytes), up-to-date 1, failed 1").arg(all.size() - 2));

    for (const auto& request : server.requests()) {
        if (request.method == "GET") {
            EXPECT_TRUE(QString::fromStdString(request.target).endsWith(".htm")) << request.target;
        }
    }
    EXPECT_EQ(requestsFor("HEAD", "/Tarvo/zip/imgkit.zip"), 1);
    for (const QString& entry : all.mid(3))
        EXPECT_EQ(requestsFor("HEAD", (u'/' + sitePath(entry)).toStdString()), 0) << entry.toStdString();
    EXPECT_TRUE(treeOf(save) == before);
}

// The dry run predicts the run: a folder planted as a link out of the save
// folder fails its rows in both with the same line, and a save folder that is
// a file or a FIFO is refused by both with status 2.
TEST_F(ScriptedSiteTest, DryRunFailsWhatTheRunFailsAndRefusesWhatItRefuses)
{
    serveEveryRow();
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    ASSERT_TRUE(QDir().mkpath(save + "/Tarvo"));
    ASSERT_TRUE(QFile::link(outside.path(), save + "/Tarvo/zip"));
    const QString copy = outside.filePath("Quellin.zip");
    writeFile(copy, "archive /Tarvo/zip/Quellin.zip");
    setMTime(copy, BaseInstant); // current, were the link followed

    const Result dry = mirror({"--dry-run", "--site", base, "--to", save, "--tries", "1", "--jobs", "1"});
    const Result run = mirror({"--site", base, "--to", save, "--tries", "1", "--jobs", "1"});
    EXPECT_EQ(dry.exitCode, SomeFailed) << dry.err.toStdString();
    EXPECT_EQ(run.exitCode, SomeFailed) << run.err.toStdString();
    const QStringList dryLines = rowLinesOf(dry.out, "Quellin.zip");
    ASSERT_EQ(dryLines.size(), 1);
    EXPECT_TRUE(dryLines[0].startsWith("failed Tarvo/zip/Quellin.zip: ")) << dryLines[0].toStdString();
    EXPECT_EQ(dryLines, rowLinesOf(run.out, "Quellin.zip"));
    EXPECT_EQ(readAll(copy), "archive /Tarvo/zip/Quellin.zip");

    const QString file = tmp.filePath("a-file");
    writeFile(file, "not a folder");
    const QString fifo = tmp.filePath("a-fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& to : {file, fifo, file + "/below"}) {
        SCOPED_TRACE(to.toStdString());
        const Result dryTo = mirror({"--dry-run", "--site", base, "--to", to});
        const Result runTo = mirror({"--site", base, "--to", to});
        EXPECT_EQ(runTo.exitCode, UsageError) << runTo.err.toStdString();
        EXPECT_EQ(dryTo.exitCode, UsageError) << dryTo.err.toStdString();
        EXPECT_EQ(dryTo.err, runTo.err);
    }
}

// The user service and timer: the keys a daily run needs, systemd's own check
// where it is installed, and the service's command, run with the values of an
// environment file as the README shows it, mirrors the site.
TEST_F(ScriptedSiteTest, TheUserServiceAndTimerRunTheMirrorDaily)
{
    serveEveryRow();
    const QString units = QStringLiteral(SORVANE_SOURCE_DIR "/data/systemd/");
    // "[Section] Key" -> value, as systemd reads a unit (comments and blank lines skipped).
    const auto read = [](const QString& path) {
        std::map<QString, QString> keys;
        QString section;
        for (const QString& raw : readLines(path)) {
            const QString line = raw.trimmed();
            if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
                continue;
            if (line.startsWith('[')) {
                section = line;
                continue;
            }
            keys[section + " " + line.section('=', 0, 0).trimmed()] = line.section('=', 1).trimmed();
        }
        return keys;
    };
    auto service = read(units + "sorvane-mirror.service.in");
    auto timer = read(units + "sorvane-mirror.timer");
    EXPECT_EQ(service["[Service] Type"], "oneshot");
    EXPECT_EQ(service["[Service] EnvironmentFile"], "%h/.config/sorvane/mirror.env");
    // A run that hangs ends, so later timer runs start; a held folder is waited
    // for a bounded time; a user manager has no network-online.target, so an
    // unreachable site (status 3) is tried again later instead.
    EXPECT_EQ(service["[Service] TimeoutStartSec"], "6h");
    EXPECT_TRUE(service["[Service] ExecStart"].contains(QRegularExpression(" --wait=\\d+ ")))
        << service["[Service] ExecStart"].toStdString();
    EXPECT_EQ(service["[Service] Restart"], "on-failure");
    EXPECT_EQ(service["[Service] RestartPreventExitStatus"], "1 2 4 SIGINT SIGTERM");
    EXPECT_FALSE(service["[Service] RestartSec"].isEmpty());
    for (const char* key : {"[Unit] After", "[Unit] Wants", "[Unit] Requires"})
        EXPECT_FALSE(service[key].contains("network-online.target")) << key;
    EXPECT_EQ(service["[Service] NoNewPrivileges"], "yes");
    EXPECT_EQ(service["[Service] ProtectSystem"], "full");
    EXPECT_EQ(timer["[Timer] OnCalendar"], "daily");
    EXPECT_EQ(timer["[Timer] Persistent"], "true");
    EXPECT_EQ(timer["[Install] WantedBy"], "timers.target");

    // The environment file of the README, with this test's site and folder.
    // The README's block that begins "# ~/.config/sorvane/mirror.env".
    QStringList readmeEnv;
    QStringList block;
    bool inBlock = false;
    for (const QString& line : readLines(QStringLiteral(SORVANE_SOURCE_DIR "/README.md"))) {
        if (line.startsWith("```")) {
            if (inBlock && block.value(0) == "# ~/.config/sorvane/mirror.env")
                readmeEnv = block;
            inBlock = !inBlock;
            block.clear();
        } else if (inBlock) {
            block << line;
        }
    }
    ASSERT_FALSE(readmeEnv.isEmpty()) << "no mirror.env block in the README";
    std::map<QString, QString> values;
    for (const QString& line : readmeEnv) {
        if (!line.startsWith('#') && line.contains('='))
            values[line.section('=', 0, 0)] = line.section('=', 1);
    }
    ASSERT_EQ(values.size(), 2u) << readmeEnv.join('\n').toStdString();
    ASSERT_TRUE(values.count("SORVANE_SITE") && values.count("SORVANE_FOLDER"));
    values["SORVANE_SITE"] = base;
    values["SORVANE_FOLDER"] = save;

    // ExecStart as systemd expands it: "${NAME}" is one word.
    QStringList words = service["[Service] ExecStart"].split(' ', Qt::SkipEmptyParts);
    ASSERT_FALSE(words.isEmpty());
    EXPECT_EQ(words.takeFirst(), "@SORVANE_MIRROR_PATH@");
    for (QString& word : words) {
        const QRegularExpressionMatch name = QRegularExpression("^\\$\\{(\\w+)\\}$").match(word);
        if (name.hasMatch()) {
            ASSERT_TRUE(values.count(name.captured(1))) << word.toStdString();
            word = values[name.captured(1)];
        }
    }
    const Result result = mirror(words);
    EXPECT_EQ(result.exitCode, AllDone) << words.join(' ').toStdString() << "\n" << result.err.toStdString();
    for (const QString& entry : rows())
        EXPECT_TRUE(QFileInfo::exists(local(sitePath(entry)))) << entry.toStdString();

    // systemd's own reading of both units, where systemd-analyze is at hand.
    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    if (analyze.isEmpty())
        return;
    QTemporaryDir copy;
    QFile serviceIn(units + "sorvane-mirror.service.in");
    ASSERT_TRUE(serviceIn.open(QIODevice::ReadOnly));
    writeFile(copy.filePath("sorvane-mirror.service"),
              QString::fromUtf8(serviceIn.readAll()).replace("@SORVANE_MIRROR_PATH@", SORVANE_MIRROR_EXE).toUtf8());
    ASSERT_TRUE(QFile::copy(units + "sorvane-mirror.timer", copy.filePath("sorvane-mirror.timer")));
    QProcess verify;
    verify.start(analyze, {"verify", "--man=no", copy.filePath("sorvane-mirror.service"), copy.filePath("sorvane-mirror.timer")});
    ASSERT_TRUE(verify.waitForFinished(60000));
    const QString said = QString::fromUtf8(verify.readAllStandardError() + verify.readAllStandardOutput());
    EXPECT_EQ(verify.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.trimmed().isEmpty()) << said.toStdString();

    // The sandbox as systemd rates it for a user service (9.8, "UNSAFE", without one).
    QTemporaryDir runtime;
    QProcess security;
    QProcessEnvironment securityEnv = QProcessEnvironment::systemEnvironment();
    securityEnv.insert("XDG_RUNTIME_DIR", runtime.path()); // the offline check still wants one
    security.setProcessEnvironment(securityEnv);
    security.start(analyze, {"security", "--offline=true", "--user", copy.filePath("sorvane-mirror.service")});
    ASSERT_TRUE(security.waitForFinished(60000));
    const QString rated = QString::fromUtf8(security.readAllStandardOutput() + security.readAllStandardError());
    const QRegularExpressionMatch level = QRegularExpression("Overall exposure level for [^:]+: (\\d+\\.\\d+)").match(rated);
    ASSERT_TRUE(level.hasMatch()) << rated.toStdString();
    EXPECT_LT(level.captured(1).toDouble(), 5.0) << rated.toStdString();
}

} // namespace
