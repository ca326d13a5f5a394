#pragma once

#include "net/RetryPolicy.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace sorvane {

// The command line of sorvane-mirror.
struct MirrorOptions {
    // Rows at once, each on a connection of its own: on the 2,026-archive bench
    // site 8 took 5.8 s fresh behind a 20 ms relay where 4 took 11 s, and no
    // longer over loopback (0.27 s against 0.28-0.46 s fresh, 0.07 s against
    // 0.09 s up to date); 16 is faster still but more than 8 connections to one host.
    static constexpr int DefaultJobs = 8;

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
