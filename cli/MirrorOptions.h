#pragma once

#include "net/RetryPolicy.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace sorvane {

// The command line of sorvane-mirror.
struct MirrorOptions {
    // Rows in flight by default. On https with HTTP/2 they are streams of one
    // connection: behind a 20 ms relay 2,026 current archives took 0.73 s at
    // 128, 1.02 s at 64, 1.73 s at 32, 5.8 s at 8 (fresh: 1.1, 1.5, 2.0, 7.3 s).
    // Over HTTP/1.1 at most one row a connection, 8 connections to a host,
    // whatever this says. 128 is nginx's limit of streams on a connection.
    static constexpr int DefaultJobs = 128;

    QString site;
    bool siteGiven = false; // --site: wins over SiteURL of the settings file
    std::optional<QString> saveFolder; // --to; else DefaultDir of sorvane's settings file
    bool listOnly = false;
    bool stopOnError = false;
    bool waitForFolder = false; // --wait: wait while another run holds the save folder, instead of exit status 4
    std::optional<int> waitSeconds; // --wait=SECONDS: the longest wait, then exit status 4; none: no limit
    bool quiet = false;
    bool dryRun = false; // HEADs only: say what a run would fetch, write nothing
    bool json = false;   // one JSON object per row and one for the summary on standard output
    int jobs = DefaultJobs; // rows fetched at once; 1 keeps the catalogue's order, as the window does
    // Each archive asked with a HEAD before its GET, as the window does; by
    // default the GET alone asks (conditional on the copy's time when there is one).
    bool headFirst = false;
    int tries = 0; // tries of one request that fails for a passing reason; 1: no retry; 0: the default
    // --min-speed: the fewest bytes a second, over the client's window, before an
    // exchange fails as too slow (0: no such limit); none: the environment's or the default.
    std::optional<std::int64_t> minSpeed;
    bool help = false;
    bool version = false;
};

// Parses argv[1..]; on a usage error returns nothing and sets error.
std::optional<MirrorOptions> parseMirrorOptions(int argc, const char* const* argv, QString& error);

QString mirrorUsage();

} // namespace sorvane
