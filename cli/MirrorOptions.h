#pragma once

#include <QString>

#include <optional>

namespace sorvane {

// The command line of sorvane-mirror.
struct MirrorOptions {
    QString site;
    std::optional<QString> saveFolder; // --to; else DefaultDir of sorvane's settings file
    bool listOnly = false;
    bool stopOnError = false;
    bool waitForFolder = false; // --wait: wait while another run holds the save folder, instead of exit status 4
    bool quiet = false;
    int jobs = 1; // rows fetched at once; 1 keeps the window's order
    int tries = 3; // tries of one request that fails for a passing reason; 1: no retry
    bool help = false;
    bool version = false;
};

// Parses argv[1..]; on a usage error returns nothing and sets error.
std::optional<MirrorOptions> parseMirrorOptions(int argc, const char* const* argv, QString& error);

QString mirrorUsage();

} // namespace sorvane
