#pragma once

#include <QString>

#include <optional>

namespace sorvane {

// The link of an anchor as the routines use it: every "about:" removed, any case.
QString cleanLink(const QString& href);

// Section index page: the entry that a link names, if any.
std::optional<QString> sectionArchiveEntry(const QString& link);
// Sample page: the entry that a link names, if any.
std::optional<QString> pageArchiveEntry(const QString& link);
// Misc index page: whether the link names a sample page to fetch.
bool isMiscSamplePageLink(const QString& link);

} // namespace sorvane
