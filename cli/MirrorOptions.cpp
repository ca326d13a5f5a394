/*
 * Turns the program's arguments into a MirrorOptions in two passes, and builds the help text.
 * splitShortOptions() first takes bundled short options apart, then parseMirrorOptions() walks the
 * resulting list once from left to right, setting one field or more per option. The first argument
 * that does not fit ends the parse with a message in error and no options at all. Help and version
 * requests only set flags in the result, so a bad argument after them is still a usage error.
 */
#include "cli/MirrorOptions.h"

#include "catalogue/SiteLayout.h"
#include "core/SiteAddress.h"
#include "net/HttpValues.h"

#include <string>
#include <vector>

namespace sorvane {

namespace {
// These are the upper ends of the accepted ranges: a larger value is refused with a message, not
// lowered to fit.
constexpr int MaxJobs = 128;
constexpr int MaxTries = 100;
constexpr int MaxWaitSeconds = 7 * 24 * 3600; // a week: longer is a schedule's mistake
// The shift is done on a 64-bit one, since 1 << 40 would not fit an int.
constexpr std::int64_t MaxMinSpeed = std::int64_t{1} << 40;

// The short options that take no value; -j is the one that takes one.
bool isShortFlag(char c)
{
    // Keep this in step with the tests in parseMirrorOptions(). A letter known only there would
    // work alone, as two characters pass the split untouched, but be refused inside a bundle.
    return c == 'h' || c == 'V' || c == 'n' || c == 'q';
}

// The arguments with short options taken apart as getopt does: "-qn" is "-q"
// "-n", "-j2" is "-j" "2", "-qj2" is "-q" "-j" "2". Long options and words stay.
std::vector<std::string> splitShortOptions(int argc, const char* const* argv, QString& error, bool& ok)
{
    std::vector<std::string> args;
    bool optionsEnded = false;
    ok = true;
    // The word after an option that takes a separate value is that value, even "-12".
    const auto takesValue = [&args] {
        // back() must not be called on an empty vector.
        if (args.empty())
            return false;
        // This looks at the list already split, so "-qj" "2" works too: the split leaves "-j"
        // last, and "2" is then kept as its value.
        const std::string& last = args.back();
        // Each option that reads the next argument as its value must be listed, or "--to -backup"
        // would have its folder taken for a bundle. --wait is absent because its value comes only
        // attached.
        return last == "-j" || last == "--jobs" || last == "--tries" || last == "--site" || last == "--to"
            || last == "--min-speed";
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The size test comes before the two index tests, so an empty argument or a lone "-" is
        // never read past its end. It also lets a single option such as "-q" through as it is.
        if (optionsEnded || takesValue() || arg.size() <= 2 || arg[0] != '-' || arg[1] == '-') {
            optionsEnded = optionsEnded || arg == "--";
            args.push_back(arg);
            continue;
        }
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const char c = arg[k];
            if (c == 'j') {
                args.push_back("-j");
                // All that follows the j is its value: "-j2q" becomes "-j" "2q", which the number
                // check refuses later. With nothing behind the j, the next argument serves as the
                // value.
                if (k + 1 < arg.size())
                    args.push_back(arg.substr(k + 1));
                break;
            }
            // One unknown letter refuses the whole command line. The message names both the letter
            // and its bundle, as '-x' in '-qx'.
            if (!isShortFlag(c)) {
                error = QStringLiteral("unknown option '-%1' in '%2'").arg(QString(QLatin1Char(c)), QString::fromLocal8Bit(argv[i]));
                ok = false;
                // The empty list alone would look like a command without arguments; ok tells the
                // two apart.
                return {};
            }
            args.push_back(std::string("-") + c);
        }
    }
    return args;
}
} // namespace

std::optional<MirrorOptions> parseMirrorOptions(int argc, const char* const* argv, QString& error)
{
    MirrorOptions options;
    // The default leaves siteGiven false, so a caller can tell it from an address given with
    // --site, even the same one.
    options.site = SiteLayout::defaultSiteBaseUrl();
    bool split = false;
    const std::vector<std::string> args = splitShortOptions(argc, argv, error, split);
    if (!split)
        return std::nullopt;
    const int argCount = static_cast<int>(args.size());
    bool optionsEnded = false; // after "--" every argument is an operand, and the command takes none
    for (int i = 0; i < argCount; ++i) {
        const std::string& arg = args[static_cast<std::size_t>(i)];
        // An empty argument passes this test and ends as an unknown option in the last branch.
        // After "--" even "-q" or a second "--" is refused here.
        if (optionsEnded || (arg.size() > 0 && arg[0] != '-')) {
            error = QStringLiteral("unexpected argument '%1' (the command takes options only)").arg(QString::fromLocal8Bit(arg.c_str()));
            return std::nullopt;
        }
        // "--name value" or "--name=value" ("-j value" after the split above).
        const auto value = [&](const std::string& name) -> std::optional<QString> {
            if (arg == name) {
                if (i + 1 >= argCount) {
                    error = QStringLiteral("%1 needs a value").arg(QString::fromStdString(name));
                    return std::nullopt;
                }
                // The next argument is taken whatever it looks like: "--to --list" names a folder
                // "--list". Advancing i keeps the loop from reading it again as an option, while
                // arg still refers to the option itself.
                return QString::fromLocal8Bit(args[static_cast<std::size_t>(++i)].c_str());
            }
            // This relies on the caller having matched name plus "=" first. "--to=" gives an empty
            // value, not a missing one.
            return QString::fromLocal8Bit(arg.substr(name.size() + 1).c_str());
        };
        // The "=" belongs to the prefix so that "--jobsx=2" is not taken for --jobs.
        const auto is = [&](const std::string& name) { return arg == name || arg.rfind(name + "=", 0) == 0; };
        // A whole number from 1 to most, named "--name" in the message.
        const auto count = [&](const std::string& name, int most) -> std::optional<int> {
            const auto text = value(name);
            if (!text)
                return std::nullopt;
            bool ok = false;
            const int n = text->toInt(&ok);
            // ok is false for empty text, for anything but a number and for one too large for an
            // int. Zero is refused as well, which keeps tries == 0 free to mean that no number was
            // given.
            if (!ok || n < 1 || n > most) {
                // The user's text is put in last, so a "%1" within it is not replaced. A bad "-j"
                // is reported under its long name.
                error = QStringLiteral("%1 takes a number from 1 to %2, got '%3'")
                            .arg(QString::fromStdString(name == "-j" ? std::string("--jobs") : name))
                            .arg(most)
                            .arg(*text);
                return std::nullopt;
            }
            return n;
        };

        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version" || arg == "-V") {
            options.version = true;
        } else if (arg == "--list") {
            options.listOnly = true;
        } else if (arg == "--dry-run" || arg == "-n") {
            options.dryRun = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--wait") {
            // waitSeconds is left alone: a plain --wait after "--wait=5" keeps the limit of 5.
            options.waitForFolder = true;
        } else if (arg == "--head-first") {
            options.headFirst = true;
        } else if (arg.rfind("--wait=", 0) == 0) {
            // The limit is optional, so only attached: "--wait 60" would read 60 as an operand.
            bool ok = false;
            const QString text = QString::fromLocal8Bit(arg.substr(std::string("--wait=").size()).c_str());
            const int seconds = text.toInt(&ok);
            // Zero is a valid limit here, unlike in count(). "--wait=" without digits fails the
            // conversion and is refused.
            if (!ok || seconds < 0 || seconds > MaxWaitSeconds) {
                error = QStringLiteral("--wait=SECONDS takes a number from 0 to %1, got '%2'").arg(MaxWaitSeconds).arg(text);
                return std::nullopt;
            }
            options.waitForFolder = true;
            options.waitSeconds = seconds;
        } else if (arg == "--stop-on-error") {
            options.stopOnError = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (is("--site")) {
            const auto site = value("--site");
            if (!site)
                return std::nullopt;
            // The address is checked before it is stored, and the problem's own text becomes the
            // error message.
            if (const auto problem = siteAddressProblem(*site)) {
                error = *problem;
                return std::nullopt;
            }
            options.site = *site;
            options.siteGiven = true;
        } else if (is("--jobs") || arg == "-j") {
            // count() must get the spelling that was used, because value() compares it with arg:
            // with "--jobs" for a "-j" it would cut beyond the end of the argument. "-j=4" arrives
            // as "-j" "=4" and is refused as no number.
            const auto jobs = count(arg == "-j" ? std::string("-j") : std::string("--jobs"), MaxJobs);
            if (!jobs)
                return std::nullopt;
            options.jobs = *jobs;
        } else if (is("--tries")) {
            const auto tries = count("--tries", MaxTries);
            if (!tries)
                return std::nullopt;
            options.tries = *tries;
        } else if (is("--min-speed")) {
            // count() does not serve here: zero is allowed and the range needs 64 bits.
            const auto text = value("--min-speed");
            if (!text)
                return std::nullopt;
            bool ok = false;
            const qlonglong bytes = text->toLongLong(&ok);
            if (!ok || bytes < 0 || bytes > MaxMinSpeed) {
                error = QStringLiteral("--min-speed takes a number of bytes a second from 0 (no limit) up, got '%1'").arg(*text);
                return std::nullopt;
            }
            // A given 0 is stored as a value, so that "no limit" stays distinct from an option
            // that was not given.
            options.minSpeed = bytes;
        } else if (is("--to")) {
            const auto folder = value("--to");
            if (!folder)
                return std::nullopt;
            // The folder is stored as given, even when empty; nothing here looks at the disk.
            options.saveFolder = *folder;
        } else {
            // Flags are compared whole, so one with a value attached, such as "--list=1", ends
            // here too.
            error = QStringLiteral("unknown option '%1'").arg(QString::fromLocal8Bit(arg.c_str()));
            return std::nullopt;
        }
    }
    // No combination of options is refused: --list with --dry-run, for example, comes back with
    // both set.
    return options;
}

QString mirrorUsage()
{
    // The three markers are filled by one arg() call, so a percent sign in the site address is not
    // taken for a marker. The rest is fixed text: a new option or a changed limit has to be
    // written here by hand.
    return QStringLiteral(
               "Usage: sorvane-mirror [--site URL] [--to FOLDER] [--jobs N] [--tries N]\n"
               "                      [--wait[=SECONDS]] [--min-speed BYTES] [--head-first] [--dry-run]\n"
               "                      [--json] [--list] [--stop-on-error] [--quiet] [--help] [--version] [--]\n"
               "Mirrors the sample-program archives of the site into FOLDER without a window:\n"
               "reads the catalogue, then fetches every archive whose local copy is older than\n"
               "the server's, as the Download button of sorvane does.\n"
               "  --site URL       the site's base address, http:// or https://, ending in /\n"
               "                   (default: SiteURL in [AppInfo] of sorvane's settings file,\n"
               "                   else %1)\n"
               "  --to FOLDER      the save folder (default: DefaultDir of sorvane's settings file)\n"
               "  -j, --jobs N     fetch up to N archives at once (default %2): one a connection,\n"
               "                   at most 8 connections, or as streams of HTTP/2 connections;\n"
               "                   lines then come as rows end. --jobs 1 keeps the catalogue's\n"
               "                   order, as the window does\n"
               "  --tries N        send a request that fails for a passing reason (no connection,\n"
               "                   a reset, a silence, a cut body, 408/429/500/502/503/504) up to\n"
               "                   N times in all, waiting 1 s, then 2 s, ... (at most 30 s) or\n"
               "                   the server's Retry-After up to 60 s (1: no retry; default 9\n"
               "                   when the server answers, 3 with no connection)\n"
               "  --head-first     ask for each archive with a HEAD, then GET it when the copy is\n"
               "                   older, as the window does (default: one GET per archive, with\n"
               "                   If-Modified-Since the copy's time when there is a copy)\n"
               "  --wait[=SECONDS] when another run holds FOLDER, wait for it to end, at most\n"
               "                   SECONDS (then exit with status 4); without a limit for as long\n"
               "                   as it takes (default: exit at once with status 4)\n"
               "  --min-speed BYTES  fail an exchange that receives fewer than BYTES a second\n"
               "                   over 120 s (default %3, or SORVANE_HTTP_MIN_SPEED; 0: no limit)\n"
               "  -n, --dry-run    print what a run would fetch: HEAD requests only, one row at a\n"
               "                   time; nothing is written, FOLDER is neither made nor locked\n"
               "  --json           print one JSON object per row and one for the summary on\n"
               "                   standard output (with --list: one per entry), for scripts\n"
               "  --list           print the catalogue and exit\n"
               "  --stop-on-error  stop at the first archive that fails (default: go on)\n"
               "  -q, --quiet      print only failures (with --json: no live line, no try lines)\n"
               "  -h, --help       print this help and exit\n"
               "  -V, --version    print the version and exit\n"
               "  --               end of the options (the command takes no other arguments)\n"
               "Short options bundle and take their value attached: -qn, -j2, -qj2.\n"
               "One run per save folder: a run locks FOLDER itself (an flock on the folder) until\n"
               "it ends; the lock goes with the process, however it ends. --list locks nothing.\n"
               "Exit status:\n"
               "  0    every archive done\n"
               "  1    some archives failed, the catalogue was partial, or the run stopped early\n"
               "       (--stop-on-error; with it, also a failed retry after a 302 ends the run)\n"
               "  2    usage error, a bad SiteURL in the settings, or a save folder that cannot\n"
               "       be used\n"
               "  3    the site could not be reached: no page of the catalogue was read\n"
               "  4    another run holds the save folder (see --wait)\n"
               "  130  interrupted by SIGINT; 143 by SIGTERM\n")
        .arg(SiteLayout::defaultSiteBaseUrl(), QString::number(MirrorOptions::DefaultJobs),
             QString::number(HttpLimits::DefaultMinBytesPerSecond));
}

} // namespace sorvane
