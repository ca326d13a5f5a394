// Prints the program's built-in site layout, one fact per line, so that the
// generated sample site always matches what the program will ask for.
//
//   base <site base URL>
//   index section <page path> <lead entry>
//   index misc <page path>
//   sample-folder <folder of the misc index page's sample pages>
//   entry-prefix <prefix of parsed entries>
//   folder <local folder>
//   fixed <entry>
//
// Lines come in this order; index and fixed lines in the layout's order.
// No field holds a blank.
#include "catalogue/SiteLayout.h"

#include <QTextStream>

int main()
{
    using sorvane::PageKind;
    using sorvane::SiteLayout;

    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);

    out << "base " << SiteLayout::defaultSiteBaseUrl() << '\n';
    for (const auto& page : SiteLayout::indexPages()) {
        if (page.kind == PageKind::SectionIndex)
            out << "index section " << page.path << ' ' << page.leadEntry << '\n';
        else
            out << "index misc " << page.path << '\n';
    }
    out << "sample-folder " << SiteLayout::samplePageFolder() << '\n';
    out << "entry-prefix " << SiteLayout::parsedEntryPrefix() << '\n';
    for (const auto& folder : SiteLayout::localFolders())
        out << "folder " << folder << '\n';
    for (const auto& entry : SiteLayout::fixedEntries())
        out << "fixed " << entry << '\n';
    out.flush();
    return out.status() == QTextStream::Ok ? 0 : 1;
}
