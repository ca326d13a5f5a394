#pragma once

#include <QString>

#include <optional>

namespace sorvane {

// The command line of sorvane-mirror.
struct MirrorOptions {
    static constexpr int DefaultJobs = 4;

    QString site;
    std::optional<QString> saveFolder; // --to; else DefaultDir of sorvane's settings file
    bool listOnly = false;
    bool stopOnError = false;
    bool waitForFolder = false; // --wait: wait while another run holds the save folder, instead of exit status 4
    bool quiet = false;
    bool dryRun = false; // HEADs only: say what a run would fetch, write nothing
    bool json = false;   // one JSON object per row and one for the summary on standard output
    int jobs = DefaultJobs; // rows fetched at once; 1 keeps the catalogue's order, as the window does
    int tries = 0; // tries of one request that fails for a passing reason; 1: no retry; 0: the default
    bool help = false;
    bool version = false;
};

// Parses argv[1..]; on a usage error returns nothing and sets error.
std::optional<MirrorOptions> parseMirrorOptions(int argc, const char* const* argv, QString& error);

QString mirrorUsage();

} // namespace sorvane
