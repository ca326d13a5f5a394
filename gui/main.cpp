/*
 * Reads the command line, then starts Qt and shows the main window. Options are handled before
 * QApplication exists, so help, version and usage errors need no display. The language is applied
 * before the window is built, and the site comes from --site or else through the settings.
 */
#include "core/HeapPolicy.h"
#include "core/SiteAddress.h"
#include "gui/Desktop.h"
#include "gui/MainWindow.h"
#include "gui/WindowLanguage.h"
#include "settings/AppSettings.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <string>

using namespace sorvane;

namespace {

enum class ExitStatus { Ok = 0, Usage = 2 };

// The caller picks the stream: stdout when help was asked for, stderr after an unknown option.
void printUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: sorvane [--site URL] [--help] [--version]\n"
                 "Mirrors the sample-program archives of a web site into a local folder.\n"
                 "  --site URL     the site's base address, http:// or https://, ending in /\n"
                 "                 (default: SiteURL in [AppInfo] of the settings file, else %s)\n"
                 "  -h, --help     show this text and exit\n"
                 "  -V, --version  show the version and exit\n",
                 qPrintable(SiteLayout::defaultSiteBaseUrl()));
}

} // namespace

int main(int argc, char** argv)
{
    HeapPolicy::keepFreedMemoryReturned();
    QString site = SiteLayout::defaultSiteBaseUrl();
    bool siteGiven = false; // --site wins over SiteURL of the settings file
    // Arguments are taken in order and the first one that ends the program wins; a later --help
    // does not rescue an earlier bad option.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            return static_cast<int>(ExitStatus::Ok);
        }
        if (arg == "--version" || arg == "-V") {
            std::printf("sorvane %s\n", SORVANE_VERSION);
            return static_cast<int>(ExitStatus::Ok);
        }
        // rfind with position 0 matches only at the start, so this tests for the prefix "--site=".
        if (arg == "--site" || arg.rfind("--site=", 0) == 0) {
            if (arg == "--site" && i + 1 >= argc) {
                std::fprintf(stderr, "sorvane: --site needs a URL\n");
                return static_cast<int>(ExitStatus::Usage);
            }
            // The two-word form moves i on to the value, so the loop does not read it as an
            // option; the other form skips the 7 characters of "--site=". If --site is repeated,
            // the last one counts.
            site = QString::fromLocal8Bit(arg == "--site" ? argv[++i] : argv[i] + std::strlen("--site="));
            siteGiven = true;
            // A value here is the reason the address was refused.
            if (const auto problem = siteAddressProblem(site)) {
                std::fprintf(stderr, "sorvane: %s\n", qPrintable(*problem));
                return static_cast<int>(ExitStatus::Usage);
            }
            continue;
        }
        std::fprintf(stderr, "sorvane: unknown option '%s'\n", argv[i]);
        printUsage(stderr);
        return static_cast<int>(ExitStatus::Usage);
    }

    // Qt is given the program name alone: our options are not Qt's.
    int qtArgc = 1;
    // QApplication keeps referring to both qtArgc and qtArgv, so they must outlive app. The
    // fallback name covers an argc of 0, where argv[0] is null.
    char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("sorvane"), nullptr};
    QApplication app(qtArgc, qtArgv);
    Desktop::prepareApplication(app);
    // Japanese where the user's language is Japanese or unset, English where it is English.
    WindowLanguage::apply(app, WindowLanguage::fromEnvironment());

    // site still holds the built-in default here and is passed along with the settings location.
    if (!siteGiven)
        site = Desktop::siteFromSettings(
            AppSettings::locate(AppSettings::pathBesideExecutable()), site);
    // Declared after app, so the window is destroyed before it, as Qt requires of widgets.
    MainWindow window(site);
    window.show();
    return app.exec();
}
