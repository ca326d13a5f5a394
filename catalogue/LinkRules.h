#pragma once

#include <QString>

#include <optional>

namespace sorvane {

// The link of an anchor as the routines use it: every "about:" removed, any case.
QString CleanLink(const QString& href);

// Section index page: the entry that a link names, if any.
std::optional<QString> SectionArchiveEntry(const QString& link);
// Sample page: the entry that a link names, if any.
std::optional<QString> PageArchiveEntry(const QString& link);
// Misc index page: whether the link names a sample page to fetch.
bool IsMiscSamplePageLink(const QString& link);

} // namespace sorvane
