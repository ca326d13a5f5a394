#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>

namespace sorvane::test {

// The generated sample site (the demo_site target), copied into a folder of the
// test's own so a test may change it, and served by demo/serve_site.py on a free
// loopback port, which logs every request line.
class SampleSiteServer {
public:
    SampleSiteServer() = default;
    ~SampleSiteServer(); // stops the server
    SampleSiteServer(const SampleSiteServer&) = delete;
    SampleSiteServer& operator=(const SampleSiteServer&) = delete;

    // Copies the site into folder/site and starts serving it; a failure is a
    // fatal test failure (call it under ASSERT_NO_FATAL_FAILURE).
    void start(const QString& folder);
    // The same behind ordinary network trouble (see demo/serve_site.py --chaos).
    void startWithTrouble(const QString& folder, int seed);

    QString site;                     // the copy
    QString requestLog;               // one line per request: "METHOD target"
    QString baseUrl;                  // "http://127.0.0.1:<port>/"
    QStringList catalogue;            // the rows List must give, in order
    std::map<QString, QString> files; // site path -> file below site

private:
    void startServing(const QString& folder, const QStringList& extra);
    QProcess server_;
};

} // namespace sorvane::test
